#pragma once
#include "platform/IClock.h"

namespace platform {

// The real clock: CLOCK_MONOTONIC and the thread's own sleeps. It has no
// state, so one instance serves every thread.
class CSteadyClock : public IClock {
public:
    static CSteadyClock& Instance();

    int64_t NowMs() override;
    // Sleeps in steps of at most 20 ms and looks at stop() before each, so a
    // stop request (a flag that another thread sets without telling anyone)
    // ends the pause within one step. A plain pause is one sleep.
    bool SleepUnless(int milliseconds, const std::function<bool()>& stop) override;
};

}  // namespace platform
