/*
 * Control and voice frames share one deque in arrival order, and a voiceMs above 0 marks an entry
 * as voice. m_nVoiceMs stays the sum of those values, which is what the bound on old audio is
 * measured by.
 */
#include "voicesdk/session/COutgoingQueue.h"

#include <algorithm>

namespace voicesdk {

void COutgoingQueue::PushControl(std::vector<uint8_t> frame) {
    m_Entries.push_back({std::move(frame), 0});
}

void COutgoingQueue::PushVoice(std::vector<uint8_t> frame, int durationMs) {
    // At least 1 ms, since an entry with 0 would pass for a control message: never dropped, and
    // sent even when voice is held back.
    const int duration = std::max(durationMs, 1);
    m_Entries.push_back({std::move(frame), duration});
    m_nVoiceMs += duration;
    while (m_nVoiceMs > kMaxVoiceMs) DropOldestVoice();
}

void COutgoingQueue::DropOldestVoice() {
    const auto oldest = std::find_if(m_Entries.begin(), m_Entries.end(),
                                     [](const SEntry& entry) { return entry.voiceMs > 0; });
    if (oldest == m_Entries.end()) return;
    m_nVoiceMs -= oldest->voiceMs;
    ++m_nDroppedVoice;
    m_Entries.erase(oldest);
}

std::vector<uint8_t> COutgoingQueue::Take(bool withVoice) {
    std::vector<uint8_t> bytes;
    std::deque<SEntry> kept;
    for (SEntry& entry : m_Entries) {
        if (entry.voiceMs > 0 && !withVoice) {
            kept.push_back(std::move(entry));
            continue;
        }
        bytes.insert(bytes.end(), entry.bytes.begin(), entry.bytes.end());
    }
    // Held voice keeps its order and its place in m_nVoiceMs.
    m_Entries.swap(kept);
    if (withVoice) m_nVoiceMs = 0;
    return bytes;
}

}  // namespace voicesdk
