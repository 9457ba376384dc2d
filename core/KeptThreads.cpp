#include "KeptThreads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora::core {

namespace {

// The threads that a thread serves, if any: parts handed to them from one of their own would wait
// behind its own work, for ever where it is the only one.
thread_local const KeptThreads* servedBy = nullptr;

} // namespace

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

void KeptThreads::runParts(std::size_t count, const std::function<void(std::size_t)>& part) {
    if (count == 0)
        return;
    // Whoever sees it at 0 may return, so lowering it is the last a part's thread does with
    // this call's memory (see partEnded). (Not std::latch: with GCC 12 on Windows its wait can
    // miss the count's end and sleep for ever.)
    std::atomic<std::size_t> left = count;
    std::vector<std::exception_ptr> errors(count);
    const auto runOne = [&](std::size_t p) noexcept {
        try {
            part(p);
        } catch (...) {
            errors[p] = std::current_exception();
        }
        partEnded(left);
    };
    std::size_t handedOver = 1;
    for (; handedOver < count && servedBy != this; ++handedOver) {
        try {
            enqueue([&runOne, handedOver] { runOne(handedOver); });
        } catch (...) { // no thread to be had, or no memory to hand it over: done here
            break;
        }
    }
    for (std::size_t p = handedOver; p < count; ++p)
        runOne(p);
    runOne(0);
    // The parts are cut to about one size, so the others end soon after this one: waiting
    // awake a little spares the wake-up, which on Windows is a call into the system.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (left.load(std::memory_order_acquire) != 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    std::unique_lock lock(partsMutex_);
    partsEnded_.wait(lock, [&] { return left.load(std::memory_order_acquire) == 0; });
    lock.unlock();
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
}

// A member, so that after the count is lowered only the object's own mutex and condition are
// touched, never the caller's frame that the count lives in: its caller may have returned.
void KeptThreads::partEnded(std::atomic<std::size_t>& left) noexcept {
    const std::lock_guard lock(partsMutex_);
    if (left.fetch_sub(1, std::memory_order_acq_rel) == 1)
        partsEnded_.notify_all();
}

void KeptThreads::serve() {
    servedBy = this;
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
