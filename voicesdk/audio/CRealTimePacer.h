// Paces a loop that produces or consumes audio blocks to the wall clock, for devices that have
// no hardware clock of their own (files, silence, null output).
#pragma once

#include <chrono>
#include <cstddef>

namespace voicesdk {

class CRealTimePacer {
public:
    explicit CRealTimePacer(int sampleRate);

    // Sleeps until the next `count` samples are due (the moment their last one would have passed
    // a real device). A caller that fell far behind
    // (a stalled machine) starts afresh instead of rushing to catch up.
    void WaitFor(size_t count);

private:
    using Clock = std::chrono::steady_clock;
    int m_nSampleRate;
    Clock::time_point m_Start;
    unsigned long long m_nSamplesDue = 0;
};

}  // namespace voicesdk
