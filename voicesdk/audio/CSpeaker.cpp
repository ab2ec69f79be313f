/*
 * Passes one talker's packets to the jitter buffer and adds the blocks read back to a shared mix,
 * while packet times and the terminator decide when the talker is finished.
 */
#include "voicesdk/audio/CSpeaker.h"

#include "voicesdk/audio/AudioFormat.h"

namespace voicesdk {

CSpeaker::CSpeaker(Clock::time_point now)
    : m_Block(AudioFormat::kSamplesPer10Ms), m_LastPacket(now) {}

bool CSpeaker::Put(uint64_t sequence, const uint8_t* data, size_t size, bool terminator,
                   Clock::time_point now) {
    if (size > kMaxPayloadBytes || (size > 0 && !data)) return false;
    if (size > 0 && m_Buffer.Put(sequence, data, size, now) == CJitterBuffer::EPut::Invalid)
        return false;
    // An empty payload gets here without touching the buffer and renews the timeout too.
    m_LastPacket = now;
    if (terminator && !m_bTerminated) {
        m_bTerminated = true;
        m_Buffer.EndSpurt();
    }
    return true;
}

void CSpeaker::MixInto(int32_t* mix) {
    m_Buffer.ReadBlock(m_Block.data());
    // The 32 bit sum leaves room for several loud speakers.
    for (size_t i = 0; i < m_Block.size(); ++i) mix[i] += m_Block[i];
}

bool CSpeaker::IsFinished(Clock::time_point now) const {
    if (now - m_LastPacket > kSilenceTimeout) return true;
    return m_bTerminated && m_Buffer.IsDrained();
}

}  // namespace voicesdk
