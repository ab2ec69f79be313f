#pragma once
#include <condition_variable>
#include <mutex>

#include "platform/IClock.h"

namespace platform {

// The real clock: CLOCK_MONOTONIC and the thread's own sleeps. One instance
// serves every thread.
class CSteadyClock : public IClock {
public:
    static CSteadyClock& Instance();

    int64_t NowMs() override;
    // A pause with a stop condition waits on a condition variable, so the
    // thread wakes at its end or when WakeSleepers is called, not every few
    // milliseconds to look at a flag. A plain pause is one sleep.
    bool SleepUnless(int milliseconds, const std::function<bool()>& stop) override;
    // Wakes every pause of every thread; each looks at its own condition and
    // goes on waiting unless it holds.
    void WakeSleepers() override;

private:
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
};

}  // namespace platform
