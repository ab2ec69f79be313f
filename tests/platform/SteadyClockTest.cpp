#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "WaitUntil.h"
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

// The stop flag is set by another thread, which then wakes the pauses, as
// the window destruction asks the worker threads to stop.
TEST(SteadyClockTest, AStopSetAndAnnouncedMeanwhileEndsALongPause) {
    std::atomic<bool> stop{false};
    std::atomic<bool> paused{false};
    std::thread stopper([&] {
        // Bounded like every wait; a pause that never looks at its stop fails below.
        WaitUntil([&] { return paused.load(); }, 10000, 1);
        stop = true;
        Clock().WakeSleepers();
    });
    const int64_t before = Clock().NowMs();
    const bool whole = Clock().SleepUnless(10000, [&] {
        paused = true;
        return stop.load();
    });
    const int64_t took = Clock().NowMs() - before;
    stopper.join();
    EXPECT_FALSE(whole);
    EXPECT_LT(took, 10000);
}

// A worker thread that pauses for its period wakes once for it, not every
// few milliseconds to look at its stop flag: the flag's setter announces it.
TEST(SteadyClockTest, APauseLooksAtItsStopOnlyAtItsStartAndItsEnd) {
    int looks = 0;
    EXPECT_TRUE(Clock().SleepUnless(200, [&] {
        ++looks;
        return false;
    }));
    // Start and end; one more for a wake-up the pause did not ask for.
    EXPECT_LE(looks, 3);
}

}  // namespace
