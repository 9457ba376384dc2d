#include "KeptThreads.h"

#include <atomic>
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

} // namespace
