#include "ChunksAhead.h"

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace velmora::core;

namespace {

// Every chunk arrives once and in order, whether the producer ends, throws part-way, or is
// abandoned by a taker that stops early. The producer appends to the buffer it is given back, so
// a buffer handed back with an earlier chunk's text in it would show.
TEST(ChunksAhead, HandsOnEveryChunkInOrderThenTheEndOrTheProducersError) {
    struct Case {
        int chunks;   // the producer makes this many
        int throwsAt; // and then throws, when not -1
        int depth;
    };
    for (const Case c : {Case{0, -1, 3}, Case{1, -1, 3}, Case{50, -1, 1}, Case{50, -1, 3},
                         Case{0, 0, 3}, Case{7, 7, 2}}) {
        int made = 0;
        ChunksAhead ahead(ChunksAhead::pulling([&](std::string& chunk) {
                              if (made == c.throwsAt)
                                  throw std::runtime_error("encoding failed");
                              if (made == c.chunks)
                                  return false;
                              chunk += std::to_string(made++);
                              return true;
                          }),
                          static_cast<std::size_t>(c.depth));
        std::vector<std::string> taken;
        std::string chunk;
        bool threw = false;
        try {
            while (ahead.next(chunk))
                taken.push_back(chunk);
        } catch (const std::runtime_error& e) {
            threw = true;
            EXPECT_STREQ(e.what(), "encoding failed");
        }
        std::vector<std::string> expected;
        for (int i = 0; i < c.chunks; ++i)
            expected.push_back(std::to_string(i));
        EXPECT_EQ(taken, expected) << c.chunks;
        EXPECT_EQ(threw, c.throwsAt != -1) << c.chunks;
    }
}

TEST(ChunksAhead, AnAbandonedProducerStopsAFewChunksAhead) {
    std::atomic<int> made = 0;
    {
        ChunksAhead ahead(
            [&](const ChunksAhead::Sink& sink) {
                for (std::string chunk;;) { // would never end
                    chunk = std::to_string(made++);
                    sink(chunk);
                }
            },
            2);
        std::string chunk;
        ASSERT_TRUE(ahead.next(chunk));
        EXPECT_EQ(chunk, "0");
    }
    // The taken chunk, two waiting, and at most the one in the making when it was told to stop.
    EXPECT_LE(made.load(), 4);
}

// Every buffer a pipeline filled is kept, emptied, for the next one's producer to fill, even
// with a slow taker, for whom the producer fills as many as the pipeline can hold.
TEST(ChunksAhead, EveryBufferOfAPipelineOutlivesItEmptied) {
    const std::size_t big = std::size_t{1} << 20;
    std::set<const char*> used;
    {
        int made = 0;
        ChunksAhead ahead(ChunksAhead::pulling([&](std::string& chunk) {
            chunk.assign(big, static_cast<char>('a' + made));
            return made++ < 12;
        }));
        for (std::string chunk; ahead.next(chunk);) {
            ASSERT_EQ(chunk.size(), big);
            used.insert(chunk.data());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::set<const char*> kept;
    const std::size_t none = std::string().capacity(); // what keptBuffer() gives with none left
    for (;;) {
        const std::string buffer = ChunksAhead::keptBuffer();
        if (buffer.capacity() <= none)
            break;
        EXPECT_TRUE(buffer.empty());
        EXPECT_GE(buffer.capacity(), big);
        kept.insert(buffer.data());
    }
    for (const char* buffer : used)
        EXPECT_EQ(kept.count(buffer), 1u) << "a buffer of " << used.size() << " was not kept";
}

} // namespace
