#include "KeptThreads.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace velmora::core {

KeptThreads::KeptThreads(std::size_t most) : most_(std::max<std::size_t>(1, most)) {}

KeptThreads::~KeptThreads() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_.notify_all();
    ended_.wait(lock, [this] { return threads_ == 0; });
}

KeptThreads& KeptThreads::shared() {
    // Left for the process's end to take: joining them while statics are torn down could hang.
    static KeptThreads* const threads =
        new KeptThreads(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8) - 1);
    return *threads;
}

bool KeptThreads::startOne() {
    try {
        std::thread(&KeptThreads::serve, this).detach();
    } catch (const std::system_error&) {
        return false;
    }
    ++threads_;
    ++idle_;
    return true;
}

void KeptThreads::prepare() {
    const std::lock_guard lock(mutex_);
    while (threads_ < most_ && startOne()) {
    }
}

void KeptThreads::enqueue(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && threads_ < most_ && !startOne() && threads_ == 0) {
        jobs_.pop_back(); // nobody would ever take it
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    lock.unlock();
    work_.notify_one();
}

void KeptThreads::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            --threads_;
            --idle_;
            ended_.notify_all();
            return;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        --idle_;
        lock.unlock();
        job(); // a packaged task: what it throws goes to its future
        lock.lock();
        ++idle_;
    }
}

} // namespace velmora::core
