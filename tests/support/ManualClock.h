#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

#include "platform/IClock.h"

// A clock that stands still until the test moves it, for worker threads that
// pause on a platform::IClock. A pause returns once the time has reached its
// end, or once its stop condition holds; while it waits, it looks at the
// condition every millisecond of real time, so a test may also set a thread's
// stop flag without telling the clock.
//
//   ManualClock clock;
//   state.UseClock(clock);   // before the thread starts
//   ASSERT_TRUE(clock.RunUntil([&] { return Reported(); }, 10));
//
// RunUntil moves the time pause by pause, so the thread runs its cycles one
// after another, as fast as it can and never more of them than asked. The
// steps assume one thread pausing on the clock at a time. Every wait for the
// thread is bounded in real time. All members may be called from any thread.
class ManualClock : public platform::IClock {
public:
    ManualClock() = default;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    int64_t NowMs() override;
    bool SleepUnless(int milliseconds, const std::function<bool()>& stop) override;
    void WakeSleepers() override;

    // Moves the time on; the pauses whose end has come return.
    void Advance(int milliseconds);
    // Waits until a thread is in a pause whose end is still to come; false
    // when none was within the time.
    bool WaitForSleeper(int timeoutMs = kSettleTimeoutMs);
    // Until done() holds, and at most maxWakes times: waits until the thread
    // pauses again, then moves the time to the end of that pause. done() is
    // looked at while the thread pauses, so it sees whole cycles. Returns
    // done(); false too when the thread neither paused nor made done() hold
    // within kSettleTimeoutMs of real time.
    bool RunUntil(const std::function<bool()>& done, int maxWakes);
    // While on, every pause ends at once, the time jumping to its end: a
    // thread that is asked to stop can then finish whatever it still waits for.
    void SetRunFree(bool runFree);

    static constexpr int kSettleTimeoutMs = 5000;

private:
    bool HasSleeperLocked() const;

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int64_t m_nNowMs = 0;
    bool m_bRunFree = false;
    std::multiset<int64_t> m_Ends;  // the ends of the pauses under way
};
