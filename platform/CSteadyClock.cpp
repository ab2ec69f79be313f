#include "platform/CSteadyClock.h"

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
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The waker takes the mutex after making the condition hold, so a wake-up cannot fall between
    // the look at the condition and the wait.
    return !m_Wake.wait_until(lock, end, stop);
}

void CSteadyClock::WakeSleepers() {
    { std::lock_guard<std::mutex> lock(m_Mutex); }
    m_Wake.notify_all();
}

}  // namespace platform
