#include "platform/CSteadyClock.h"

#include <algorithm>
#include <chrono>

#include "platform/TickCount.h"

namespace platform {

CSteadyClock& CSteadyClock::Instance() {
    static CSteadyClock clock;
    return clock;
}

int64_t CSteadyClock::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool CSteadyClock::SleepUnless(int milliseconds, const std::function<bool()>& stop) {
    if (!stop) {
        platform::SleepMs(milliseconds);
        return true;
    }
    constexpr int kStepMs = 20;
    for (int left = milliseconds; left > 0; left -= kStepMs) {
        if (stop()) return false;
        platform::SleepMs(std::min(left, kStepMs));
    }
    return !stop();
}

}  // namespace platform
