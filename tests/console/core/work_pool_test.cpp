#include "core/work_pool.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace ombrel {
namespace {

using namespace std::chrono_literals;

// Jobs that all wait at one latch: the pool must run as many at once as its
// limit, and no more.
TEST(WorkPool, RunsUpToItsLimitAtOnceAndEveryJobInTheEnd) {
    std::atomic<int> now{0}, most{0}, done{0};
    std::latch release(1);
    {
        WorkPool pool(3);
        for (int i = 0; i < 12; ++i) {
            pool.start([&] {
                const int n = ++now;
                int seen = most.load();
                while (n > seen && !most.compare_exchange_weak(seen, n)) {}
                release.wait();
                --now;
                ++done;
            });
        }
        // Three take a job each and wait at the latch; nine stay queued.
        for (int i = 0; i < 2000 && now.load() < 3; ++i)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(now.load(), 3);
        release.count_down();
        pool.wait_idle();
        EXPECT_EQ(done.load(), 12);
    }
    EXPECT_EQ(most.load(), 3);
}

TEST(WorkPool, ClosingRunsWhatWasQueuedBeforeItJoins) {
    std::atomic<int> done{0};
    {
        WorkPool pool(1);
        for (int i = 0; i < 5; ++i)
            pool.start([&] {
                std::this_thread::sleep_for(2ms);
                ++done;
            });
    }
    EXPECT_EQ(done.load(), 5);
}

TEST(WorkPool, IdleAtOnceWhenNothingWasStartedAndReusableAfterIdle) {
    WorkPool pool(2);
    pool.wait_idle();
    std::atomic<int> done{0};
    for (int round = 0; round < 3; ++round) {
        pool.start([&] { ++done; });
        pool.wait_idle();
        EXPECT_EQ(done.load(), round + 1);
    }
}

}  // namespace
}  // namespace ombrel
