#include "ChunksAhead.h"

#include <system_error>
#include <utility>

ChunksAhead::ChunksAhead(std::function<bool(std::string&)> produce, std::size_t depth)
    : produce_(std::move(produce)), depth_(depth == 0 ? 1 : depth) {
    try {
        worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
}

ChunksAhead::~ChunksAhead() {
    if (!worker_.joinable())
        return;
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void ChunksAhead::run() {
    try {
        for (;;) {
            std::string chunk;
            const bool more = produce_(chunk);
            std::unique_lock lock(mutex_);
            if (!more) {
                done_ = true;
                break;
            }
            changed_.wait(lock, [this] { return stop_ || ready_.size() < depth_; });
            if (stop_)
                return;
            ready_.push_back(std::move(chunk));
            lock.unlock();
            changed_.notify_all();
        }
    } catch (...) {
        const std::lock_guard lock(mutex_);
        error_ = std::current_exception();
        done_ = true;
    }
    changed_.notify_all();
}

bool ChunksAhead::next(std::string& chunk) {
    if (!worker_.joinable())
        return produce_(chunk);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty() || done_; });
    if (!ready_.empty()) {
        chunk = std::move(ready_.front());
        ready_.pop_front();
        lock.unlock();
        changed_.notify_all();
        return true;
    }
    if (error_)
        std::rethrow_exception(error_);
    return false;
}
