/*
 * Turns listeners' running packet counts into one worst-case loss figure. NextRound picks sessions
 * and marks them asked, OnStats accepts one answer per mark and updates that session's figure, and
 * Percent reads the figures that are still recent. A session needs two accepted answers before it
 * has a figure.
 */
#include "voicesdk/session/CListenerLoss.h"

#include <algorithm>

#include "voicesdk/session/LossShare.h"

namespace voicesdk {

std::vector<uint32_t> CListenerLoss::NextRound(std::vector<uint32_t> mates) {
    // The binary searches below need sorted order, and dropping duplicates keeps a session from
    // being asked twice in one round.
    std::sort(mates.begin(), mates.end());
    mates.erase(std::unique(mates.begin(), mates.end()), mates.end());
    for (auto it = m_Listeners.begin(); it != m_Listeners.end();) {
        it = std::binary_search(mates.begin(), mates.end(), it->first) ? std::next(it)
                                                                       : m_Listeners.erase(it);
    }
    std::vector<uint32_t> round;
    if (mates.empty()) return round;
    // Searching by value works even if the last asked session has left. With mates 3, 5, 8, 9, 12
    // and last 8, the round is 9, 12, 3, 5.
    auto next = std::upper_bound(mates.begin(), mates.end(), m_nLastAsked);
    const size_t count = std::min(kAskedPerRound, mates.size());
    for (size_t i = 0; i < count; ++i) {
        if (next == mates.end()) next = mates.begin();
        round.push_back(*next);
        m_Listeners[*next].asked = true;
        ++next;
    }
    m_nLastAsked = round.back();
    return round;
}

bool CListenerLoss::OnStats(uint32_t session, uint32_t good, uint32_t lost, int64_t nowMs) {
    const auto found = m_Listeners.find(session);
    if (found == m_Listeners.end() || !found->second.asked) return false;
    SListener& listener = found->second;
    listener.asked = false;
    // The counts are unsigned, so subtracting after a restart would wrap to a huge change.
    const bool wentBack = good < listener.good || lost < listener.lost;
    if (listener.counted && !wentBack) {
        listener.percent = LossShare::Decayed(
            listener.percent, LossShare::Percent(good - listener.good, lost - listener.lost));
        listener.answeredMs = nowMs;
    }
    listener.counted = true;
    listener.good = good;
    listener.lost = lost;
    return true;
}

int CListenerLoss::Percent(int64_t nowMs) const {
    int worst = 0;
    for (const auto& entry : m_Listeners) {
        const SListener& listener = entry.second;
        if (listener.percent > 0 && nowMs - listener.answeredMs <= kHoldMs)
            worst = std::max(worst, listener.percent);
    }
    return worst;
}

void CListenerLoss::Reset() {
    m_Listeners.clear();
    m_nLastAsked = 0;
}

int CListenerLoss::Combine(int uplinkPercent, int listenerPercent) {
    const int up = std::clamp(uplinkPercent, 0, 100);
    // The division truncates what is subtracted: 5 and 5 give 10 - 0 = 10, for an exact 9.75.
    const int down = std::clamp(listenerPercent, 0, 100);
    // 1 - (1 - up)(1 - down), rounded up as the figures themselves are.
    return up + down - (up * down) / 100;
}

}  // namespace voicesdk
