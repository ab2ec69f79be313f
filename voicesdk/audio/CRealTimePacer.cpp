#include "voicesdk/audio/CRealTimePacer.h"

#include <thread>

namespace voicesdk {

namespace {
constexpr auto kMaxLag = std::chrono::milliseconds(200);
}

CRealTimePacer::CRealTimePacer(int sampleRate) : m_nSampleRate(sampleRate), m_Start(Clock::now()) {}

void CRealTimePacer::WaitFor(size_t count) {
    // A block is due when its last sample would have left a real device's clock.
    m_nSamplesDue += count;
    const auto due =
        m_Start + std::chrono::microseconds(m_nSamplesDue * 1000000ULL / m_nSampleRate);
    const auto now = Clock::now();
    if (now - due > kMaxLag) {
        m_Start = now;
        m_nSamplesDue = 0;
        return;
    }
    std::this_thread::sleep_until(due);
}

}  // namespace voicesdk
