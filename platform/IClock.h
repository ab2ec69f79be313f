#pragma once
#include <cstdint>
#include <functional>

namespace platform {

// The time and the pauses of a worker thread, so that tests can run the
// thread on a clock they move themselves. CSteadyClock is the real one; the
// ping monitor's net::CInterruptibleClock is also real, with pauses that its
// owner can cut short.
class IClock {
public:
    virtual ~IClock() = default;

    // Milliseconds of a clock that never goes back; the origin is arbitrary.
    virtual int64_t NowMs() = 0;
    // The same milliseconds cut to 32 bits, wrapping like the system tick count.
    uint32_t TickCount() { return static_cast<uint32_t>(NowMs()); }

    // Pauses for the milliseconds, and ends early once stop() holds. True when
    // the whole pause passed and stop() still does not hold at its end. An
    // empty stop makes a plain pause, which always returns true. stop() is
    // called on the pausing thread and must not use the clock. It is looked
    // at when the pause begins, when it ends and after each WakeSleepers, so
    // whoever makes it hold calls WakeSleepers afterwards.
    virtual bool SleepUnless(int milliseconds, const std::function<bool()>& stop) = 0;

    // Tells the pauses under way that their stop conditions may hold now.
    // Any thread.
    virtual void WakeSleepers() = 0;

    // A plain pause.
    void Pause(int milliseconds) { SleepUnless(milliseconds, std::function<bool()>()); }

    // A descriptor that becomes readable once the clock's pauses are cut
    // short for good, so that a wait on a socket can end with them; -1 when
    // the clock has none.
    virtual int InterruptDescriptor() { return -1; }
};

}  // namespace platform
