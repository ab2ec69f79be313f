#pragma once
#include <condition_variable>
#include <mutex>

#include "platform/IClock.h"

namespace net {

// The monotonic clock with pauses that Interrupt() cuts short, so that a
// thread in the middle of a probe can be stopped without waiting out its
// pauses or a reply. Callable from any thread.
class CInterruptibleClock : public platform::IClock {
public:
    CInterruptibleClock();
    ~CInterruptibleClock() override;
    CInterruptibleClock(const CInterruptibleClock&) = delete;
    CInterruptibleClock& operator=(const CInterruptibleClock&) = delete;

    int64_t NowMs() override;
    // Ends at its end, once stop() holds or once the clock is interrupted;
    // true only when the whole pause passed and stop() does not hold.
    bool SleepUnless(int milliseconds, const std::function<bool()>& stop) override;
    void WakeSleepers() override;
    // An eventfd, readable from the first Interrupt() on.
    int InterruptDescriptor() override { return m_nInterruptFd; }

    // Ends the current pause and makes every later one return at once.
    void Interrupt();

private:
    int m_nInterruptFd;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_bInterrupted = false;
};

}  // namespace net
