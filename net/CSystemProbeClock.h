#pragma once
#include <condition_variable>
#include <mutex>

#include "net/IProbeClock.h"

namespace net {

// The monotonic tick count with pauses that Interrupt() cuts short, so that a
// thread in the middle of a probe can be stopped without waiting out its
// pauses. Callable from any thread.
class CSystemProbeClock : public IProbeClock {
public:
    CSystemProbeClock();
    ~CSystemProbeClock() override;
    CSystemProbeClock(const CSystemProbeClock&) = delete;
    CSystemProbeClock& operator=(const CSystemProbeClock&) = delete;

    uint32_t TickCount() override;
    void SleepMs(int milliseconds) override;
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
