/*
 * Each kind has its own credit in milliseconds: passing time adds to it, a written line spends
 * kIntervalMs, and a refused line raises a count that either Admit or TakeHeld hands out once.
 */
#include "voicesdk/session/CLogThrottle.h"

#include <algorithm>

namespace voicesdk {

bool CLogThrottle::Admit(const std::string& kind, int64_t nowMs, uint64_t& held) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto [entry, isNew] = m_Kinds.try_emplace(kind);
    SKind& state = entry->second;
    if (isNew) state.lastMs = nowMs;
    // A clock that went back gives nothing, and the allowance never exceeds the burst.
    constexpr int64_t kFullMs = kBurst * kIntervalMs;
    if (nowMs > state.lastMs) {
        const int64_t elapsed = nowMs - state.lastMs;
        // Testing the gap first keeps a huge one out of the sum, which could overflow. Credit 300
        // after 800 ms becomes 1100: one line passes, 100 stays.
        state.creditMs = elapsed >= kFullMs ? kFullMs : std::min(kFullMs, state.creditMs + elapsed);
        state.lastMs = nowMs;
    }
    if (state.creditMs < kIntervalMs) {
        ++state.held;
        return false;
    }
    state.creditMs -= kIntervalMs;
    held = state.held;
    state.held = 0;
    return true;
}

std::vector<std::pair<std::string, uint64_t>> CLogThrottle::TakeHeld() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<std::pair<std::string, uint64_t>> held;
    for (auto& [kind, state] : m_Kinds) {
        if (state.held == 0) continue;
        held.emplace_back(kind, state.held);
        // The credit is left alone, so collecting counts lets no extra line through.
        state.held = 0;
    }
    return held;
}

}  // namespace voicesdk
