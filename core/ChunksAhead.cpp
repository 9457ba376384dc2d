#include "ChunksAhead.h"

#include "KeptThreads.h"

#include <limits>
#include <system_error>
#include <utility>

namespace velmora::core {

namespace {

// Thrown through the producer when the taker has gone.
struct Stopped {};

// The buffers kept between pipelines: as many as one pipeline (of the usual depth) has at a
// time, so that the next needs no new one: the chunks waiting, the one being filled and the one
// the taker holds.
constexpr std::size_t kKeptBuffers = ChunksAhead::kDepth + 2;
// Smaller ones are not worth keeping.
constexpr std::size_t kWorthKeeping = 64 * 1024;

struct KeptBuffers {
    std::mutex mutex;
    std::vector<std::string> buffers;
};

KeptBuffers& keptBuffers() {
    static KeptBuffers* const kept = new KeptBuffers; // for the process's life
    return *kept;
}

// Never fewer than the producers alive, so none waits behind another; left for the process's
// end to take, as the search's threads are.
KeptThreads& producerThreads() {
    static KeptThreads* const threads = new KeptThreads(std::numeric_limits<std::size_t>::max());
    return *threads;
}

} // namespace

ChunksAhead::ChunksAhead(std::function<void(const Sink&)> produce, std::size_t depth)
    : produce_(std::move(produce)), depth_(depth == 0 ? 1 : depth) {
    // All but the producer's first (pulling() takes it); the taker's first is the first chunk.
    while (spare_.size() + 1 < kKeptBuffers) {
        std::string buffer = keptBuffer();
        if (buffer.capacity() < kWorthKeeping)
            break;
        spare_.push_back(std::move(buffer));
    }
    try {
        worker_ = producerThreads().run([this] { run(); });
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
        std::string chunk = keptBuffer();
        while (next(chunk))
            sink(chunk);
        keep(std::move(chunk));
    };
}

std::string ChunksAhead::keptBuffer() {
    KeptBuffers& kept = keptBuffers();
    const std::lock_guard lock(kept.mutex);
    if (kept.buffers.empty())
        return {};
    std::string buffer = std::move(kept.buffers.back());
    kept.buffers.pop_back();
    return buffer;
}

void ChunksAhead::keep(std::string buffer) {
    if (buffer.capacity() < kWorthKeeping)
        return;
    buffer.clear();
    KeptBuffers& kept = keptBuffers();
    const std::lock_guard lock(kept.mutex);
    if (kept.buffers.size() < kKeptBuffers)
        kept.buffers.push_back(std::move(buffer));
}

ChunksAhead::~ChunksAhead() {
    if (worker_.valid()) {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        worker_.wait();
    }
    for (std::string& buffer : spare_)
        keep(std::move(buffer));
    for (std::string& buffer : ready_)
        keep(std::move(buffer));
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
        if (spare_.size() <= depth_ && chunk.capacity() >= kWorthKeeping) {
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
    // The taker is done with its last chunk too: it is kept with the others.
    if (chunk.capacity() >= kWorthKeeping) {
        spare_.push_back(std::move(chunk));
        chunk = std::string();
    }
    return false;
}

} // namespace velmora::core
