#include "KeptThreads.h"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace velmora::core;

namespace {

// More work than threads, some of it failing: every result and every error reaches its own
// future, and work handed over while every thread is busy is still done.
TEST(KeptThreads, EveryTaskEndsInItsOwnFutureWithItsResultOrError) {
    KeptThreads threads(2);
    for (int round = 0; round < 3; ++round) { // the threads are kept from round to round
        std::vector<std::future<int>> results;
        for (int i = 0; i < 40; ++i)
            results.push_back(threads.run([i] {
                if (i % 7 == 3)
                    throw std::runtime_error("part " + std::to_string(i));
                return i * i;
            }));
        for (int i = 0; i < 40; ++i) {
            if (i % 7 == 3) {
                try {
                    results[i].get();
                    ADD_FAILURE() << "part " << i << " did not fail";
                } catch (const std::runtime_error& e) {
                    EXPECT_EQ(std::string(e.what()), "part " + std::to_string(i));
                }
            } else {
                EXPECT_EQ(results[i].get(), i * i);
            }
        }
    }
}

// Two parts that wait for each other end only when they run side by side, whether the threads
// were started beforehand or as the parts came.
TEST(KeptThreads, PartsRunSideBySide) {
    for (const bool prepared : {false, true}) {
        KeptThreads threads(2);
        if (prepared)
            threads.prepare();
        std::atomic<int> arrived = 0;
        const auto meet = [&] {
            ++arrived;
            while (arrived.load() < 2)
                std::this_thread::yield();
            return true;
        };
        std::future<bool> first = threads.run(meet), second = threads.run(meet);
        EXPECT_TRUE(first.get()) << prepared;
        EXPECT_TRUE(second.get()) << prepared;
    }
}

// Every part runs once, and all have ended when the call returns, whatever their number against
// the threads'; the first part that threw (by number) is the one rethrown, after the others end.
TEST(KeptThreads, RunPartsRunsEachPartOnceAndReturnsWhenAllHaveEnded) {
    KeptThreads threads(2);
    for (const std::size_t count :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{40}}) {
        std::vector<std::atomic<int>> runs(count);
        std::atomic<std::size_t> ended = 0;
        threads.runParts(count, [&](std::size_t p) {
            std::this_thread::sleep_for(std::chrono::milliseconds(p % 3));
            ++runs[p];
            ++ended;
        });
        EXPECT_EQ(ended.load(), count);
        for (std::size_t p = 0; p < count; ++p)
            EXPECT_EQ(runs[p].load(), 1) << "part " << p << " of " << count;
    }
    for (const std::size_t failing : {std::size_t{0}, std::size_t{5}}) {
        std::atomic<std::size_t> ended = 0;
        try {
            threads.runParts(12, [&](std::size_t p) {
                std::this_thread::sleep_for(std::chrono::milliseconds(p % 4));
                ++ended;
                if (p == failing || p == 9)
                    throw std::runtime_error("part " + std::to_string(p));
            });
            ADD_FAILURE() << "no part failed";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "part " + std::to_string(failing));
        }
        EXPECT_EQ(ended.load(), 12u);
    }
}

// Parts asked for from one of the threads themselves run there: handed to the others, they could
// wait behind the asking thread's own work for ever (here, with one thread, always).
TEST(KeptThreads, PartsAskedForOnAKeptThreadRunThere) {
    auto* const threads = new KeptThreads(1); // left, should the parts never end
    std::future<int> ran = threads->run([threads] {
        std::atomic<int> parts = 0;
        threads->runParts(3, [&](std::size_t) { ++parts; });
        return parts.load();
    });
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ran.get(), 3);
    delete threads;
}

// Parts that end around the time the caller stops waiting awake and goes to sleep: the last
// part's end must always wake it (a wait that can miss it hangs here, as std::latch's did with
// GCC 12 on Windows).
TEST(KeptThreads, RunPartsWakesTheCallerWhenThePartsEndLate) {
    KeptThreads threads(2);
    for (int round = 0; round < 1000; ++round) {
        std::atomic<int> ended = 0;
        threads.runParts(3, [&](std::size_t p) {
            if (p != 0)
                std::this_thread::sleep_for(std::chrono::microseconds(1800 + 100 * (round % 10)));
            ++ended;
        });
        ASSERT_EQ(ended.load(), 3) << "round " << round;
    }
}

} // namespace
