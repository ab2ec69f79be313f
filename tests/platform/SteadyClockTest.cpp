#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/CSteadyClock.h"

namespace {

platform::IClock& Clock() { return platform::CSteadyClock::Instance(); }

TEST(SteadyClockTest, AWholePauseReturnsTrueAndTheTimeHasPassed) {
    const int64_t before = Clock().NowMs();
    EXPECT_TRUE(Clock().SleepUnless(30, [] { return false; }));
    EXPECT_GE(Clock().NowMs() - before, 30);
    Clock().Pause(5);
    EXPECT_GE(Clock().NowMs() - before, 35);
}

TEST(SteadyClockTest, AStopThatHoldsAlreadyEndsThePauseBeforeItBegins) {
    const int64_t before = Clock().NowMs();
    EXPECT_FALSE(Clock().SleepUnless(10000, [] { return true; }));
    EXPECT_FALSE(Clock().SleepUnless(0, [] { return true; }));
    EXPECT_LT(Clock().NowMs() - before, 10000);
}

// The stop flag is set by another thread without telling the clock, as the
// window destruction sets the worker threads' state.
TEST(SteadyClockTest, AStopSetMeanwhileEndsALongPause) {
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
    });
    const int64_t before = Clock().NowMs();
    const bool whole = Clock().SleepUnless(10000, [&] { return stop.load(); });
    const int64_t took = Clock().NowMs() - before;
    stopper.join();
    EXPECT_FALSE(whole);
    EXPECT_LT(took, 10000);
}

}  // namespace
