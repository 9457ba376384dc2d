// Threads kept for the process's life, for work cut into parts that run side by side: on some
// systems (Windows under Wine, for one) starting a thread costs more than searching a million
// lines, so a search must not start its own each time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace velmora::core {

class KeptThreads {
public:
    // At most `most` threads, started as work comes while all are busy.
    explicit KeptThreads(std::size_t most);
    // Waits for the work handed over to be done, then for the threads to end.
    ~KeptThreads();
    KeptThreads(const KeptThreads&) = delete;
    KeptThreads& operator=(const KeptThreads&) = delete;

    // One less than the processors, never torn down, so no exit waits for them.
    static KeptThreads& shared();

    // Starts every thread now, where a caller has time to spare (waiting for a file, say),
    // so that the first work handed over does not wait for one to start. Never throws.
    void prepare();

    // Runs task on one of the threads; the future holds its result or its exception. Throws
    // std::system_error when there is no thread and none can be started.
    template <class Task> auto run(Task task) -> std::future<decltype(task())> {
        auto packaged = std::make_shared<std::packaged_task<decltype(task())()>>(std::move(task));
        auto result = packaged->get_future();
        enqueue([packaged] { (*packaged)(); });
        return result;
    }

    // Runs part(0) on the calling thread and part(1) to part(count - 1) on the threads, side by
    // side, and returns once every one has ended; then rethrows the exception of the first part
    // that threw. Where no thread can be had, or the caller is one of these threads, the calling
    // thread runs them all. Unlike run(), it
    // makes no synchronization object per call: on Windows each one costs a call into the
    // system, and under Wine one to another process.
    void runParts(std::size_t count, const std::function<void(std::size_t)>& part);

private:
    void enqueue(std::function<void()> job);
    bool startOne(); // with mutex_ held
    void serve();
    void partEnded(std::atomic<std::size_t>& left) noexcept;

    std::size_t most_;
    std::mutex mutex_;
    std::condition_variable work_, ended_;
    bool stopping_ = false;
    std::deque<std::function<void()>> jobs_;
    std::size_t threads_ = 0, idle_ = 0;
    std::mutex partsMutex_;
    std::condition_variable partsEnded_;
};

} // namespace velmora::core
