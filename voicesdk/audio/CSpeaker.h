// One remote speaker on the playback side: its jitter buffer (CJitterBuffer, which orders the
// received Opus packets, decodes them and follows the network's delay), the end of its talk
// spurt, and its 10 ms blocks for the mixer.
// Not thread-safe: the engine calls it under its speaker lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "voicesdk/audio/CJitterBuffer.h"

namespace voicesdk {

class CSpeaker {
public:
    using Clock = CJitterBuffer::Clock;

    // Largest Opus payload accepted; a real one for 120 ms of speech is far smaller.
    static constexpr size_t kMaxPayloadBytes = 4096;
    // A speaker is heard no longer after this much time without a packet. Longer than a lost
    // TCP segment takes to come again, so one retransmission does not end the talk spurt; a
    // sender that ends its spurt properly (terminator flag) is finished at once anyway.
    static constexpr auto kSilenceTimeout = std::chrono::milliseconds(600);

    explicit CSpeaker(Clock::time_point now);
    CSpeaker(const CSpeaker&) = delete;
    CSpeaker& operator=(const CSpeaker&) = delete;

    bool IsValid() const { return m_Buffer.IsValid(); }

    // Queues one packet that arrived at `now`. Returns false and keeps nothing when the payload is
    // not a plausible Opus packet; an empty payload only carries the terminator flag.
    bool Put(uint64_t sequence, const uint8_t* data, size_t size, bool terminator,
             Clock::time_point now);

    // The mixer's tick has come; see CJitterBuffer::BeginTick and AwaitsDueFrame.
    void BeginTick() { m_Buffer.BeginTick(); }
    bool AwaitsDueFrame() const { return m_Buffer.AwaitsDueFrame(); }

    // Adds this speaker's next 10 ms (AudioFormat::kSamplesPer10Ms samples) to `mix`.
    void MixInto(int32_t* mix);

    // True once the talk spurt has ended: its last packet was played or none came for a while.
    bool IsFinished(Clock::time_point now) const;

    // The jitter buffer's counts and delays.
    CJitterBuffer::SStats Stats() const { return m_Buffer.Stats(); }

private:
    CJitterBuffer m_Buffer;
    std::vector<int16_t> m_Block;  // scratch for one block out of the buffer
    Clock::time_point m_LastPacket;
    bool m_bTerminated = false;
};

}  // namespace voicesdk
