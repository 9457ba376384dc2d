// Runs a producer of chunks on a thread of its own, a few chunks ahead of the one who takes
// them, so that encoding a big file and writing it overlap.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class ChunksAhead {
public:
    // produce replaces its chunk with the next one and returns false once there is none; it may
    // throw, and next() then throws the same once the chunks before are taken.
    explicit ChunksAhead(std::function<bool(std::string&)> produce, std::size_t depth = 3);
    // Stops the producer after the chunk it is making, and waits for it.
    ~ChunksAhead();
    ChunksAhead(const ChunksAhead&) = delete;
    ChunksAhead& operator=(const ChunksAhead&) = delete;

    bool next(std::string& chunk);

private:
    void run();

    std::function<bool(std::string&)> produce_;
    std::size_t depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> ready_;
    bool done_ = false, stop_ = false;
    std::exception_ptr error_;
    std::thread worker_; // not started when no thread could be had: next() then produces itself
};
