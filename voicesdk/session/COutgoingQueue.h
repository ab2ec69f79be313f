#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace voicesdk {

// What the session's other threads queued for the server, in order: control
// messages, which are few and always kept, and voice frames, of which at
// most kMaxVoiceMs are held. On a stall the oldest voice goes first, so what
// reaches the listeners once the link moves again is the latest speech, not
// speech from tens of seconds ago. Not thread-safe: the session guards it.
class COutgoingQueue {
public:
    static constexpr int kMaxVoiceMs = 1000;

    void PushControl(std::vector<uint8_t> frame);
    // `durationMs` is the audio the frame carries.
    void PushVoice(std::vector<uint8_t> frame, int durationMs);

    // The queued bytes in order; without `withVoice` only the control
    // messages, and the voice stays queued (still bounded).
    std::vector<uint8_t> Take(bool withVoice);

    bool HasVoice() const { return m_nVoiceMs > 0; }
    int VoiceMs() const { return m_nVoiceMs; }
    uint64_t DroppedVoiceFrames() const { return m_nDroppedVoice; }

private:
    struct SEntry {
        std::vector<uint8_t> bytes;
        int voiceMs = 0;  // 0 for a control message
    };
    void DropOldestVoice();

    std::deque<SEntry> m_Entries;
    int m_nVoiceMs = 0;
    uint64_t m_nDroppedVoice = 0;
};

}  // namespace voicesdk
