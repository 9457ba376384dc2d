#include "ChunksAhead.h"

#include <system_error>
#include <utility>

namespace velmora::core {

namespace {

// Thrown through the producer when the taker has gone.
struct Stopped {};

} // namespace

ChunksAhead::ChunksAhead(std::function<void(const Sink&)> produce, std::size_t depth)
    : produce_(std::move(produce)), depth_(depth == 0 ? 1 : depth) {
    try {
        worker_ = std::thread([this] { run(); });
        return;
    } catch (const std::system_error&) {
    }
    try {
        produce_([this](std::string& chunk) { put(chunk, false); });
    } catch (...) {
        error_ = std::current_exception();
    }
    done_ = true;
}

std::function<void(const ChunksAhead::Sink&)>
ChunksAhead::pulling(std::function<bool(std::string&)> next) {
    return [next = std::move(next)](const Sink& sink) {
        for (std::string chunk; next(chunk);)
            sink(chunk);
    };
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

void ChunksAhead::put(std::string& chunk, bool bounded) {
    std::unique_lock lock(mutex_);
    if (bounded)
        changed_.wait(lock, [this] { return stop_ || ready_.size() < depth_; });
    if (stop_)
        throw Stopped{};
    ready_.push_back(std::move(chunk));
    chunk.clear(); // a moved-from string is only valid
    if (!spare_.empty()) {
        chunk.swap(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();
    changed_.notify_all();
}

void ChunksAhead::run() {
    std::exception_ptr error;
    try {
        produce_([this](std::string& chunk) { put(chunk, true); });
    } catch (const Stopped&) {
    } catch (...) {
        error = std::current_exception();
    }
    {
        const std::lock_guard lock(mutex_);
        error_ = error;
        done_ = true;
    }
    changed_.notify_all();
}

bool ChunksAhead::next(std::string& chunk) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty() || done_; });
    if (!ready_.empty()) {
        // The taker's last chunk is done with: its buffer goes to the producer. It never needs
        // more than can wait, with the one it fills.
        if (spare_.size() <= depth_ && chunk.capacity() > 0) {
            chunk.clear();
            spare_.push_back(std::move(chunk));
        }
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

} // namespace velmora::core
