// Runs a producer of chunks on a thread of its own, a few chunks ahead of the one who takes
// them, so that reading or encoding a big file overlaps with what is done with each piece. The
// thread is kept for the next producer: under Wine starting one costs more than encoding a
// tenth of a million lines.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::core {

class ChunksAhead {
public:
    // Hands the chunk over; waits while depth chunks are waiting to be taken. Gives back in
    // chunk an empty string, with the room of a chunk taken before when there is one: a large
    // buffer allocated anew for every chunk costs more than its content on some systems' heaps
    // (Windows' under Wine: a fresh megabyte takes longer than encoding it). For the same reason
    // a few buffers outlive the pipeline, for the next one.
    using Sink = std::function<void(std::string& chunk)>;

    // produce gives every chunk to its sink, then returns; it may throw, and next() then throws
    // the same once the chunks before are taken. Where no thread can be had, it runs at once
    // and every chunk waits in memory.
    static constexpr std::size_t kDepth = 3;
    explicit ChunksAhead(std::function<void(const Sink&)> produce, std::size_t depth = kDepth);
    // For a producer that is asked for one chunk at a time and returns false at the end.
    static std::function<void(const Sink&)> pulling(std::function<bool(std::string&)> next);
    // An emptied buffer of a pipeline that has ended, or else an empty string, for a producer's
    // first chunk.
    static std::string keptBuffer();
    // Stops the producer at its next chunk, and waits for it.
    ~ChunksAhead();
    ChunksAhead(const ChunksAhead&) = delete;
    ChunksAhead& operator=(const ChunksAhead&) = delete;

    // The next chunk, in place of chunk, whose buffer the producer may fill again; false once
    // the producer has returned and every chunk is taken, when chunk's buffer is kept too.
    bool next(std::string& chunk);

private:
    void run();
    void put(std::string& chunk, bool bounded);
    static void keep(std::string buffer);

    std::function<void(const Sink&)> produce_;
    std::size_t depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> ready_;
    std::vector<std::string> spare_; // taken chunks' buffers, emptied
    bool done_ = false, stop_ = false;
    std::exception_ptr error_;
    std::future<void> worker_; // valid while the producer runs on a thread
};

} // namespace velmora::core
