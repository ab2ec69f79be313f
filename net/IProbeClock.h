#pragma once
#include <cstdint>

namespace net {

// Tick count and pauses of the echo probe, so tests can run it on their own time.
class IProbeClock {
public:
    virtual ~IProbeClock() = default;
    // Milliseconds, 32-bit, wrapping like the system tick count.
    virtual uint32_t TickCount() = 0;
    virtual void SleepMs(int milliseconds) = 0;
    // A descriptor that becomes readable once the clock is interrupted, so that
    // a wait for a reply can end with the pauses; -1 when the clock has none.
    virtual int InterruptDescriptor() { return -1; }
};

}  // namespace net
