// One remote speaker on the playback side: a speexdsp jitter buffer that orders the received
// Opus packets, and the Opus decoder that turns them into 10 ms blocks for the mixer.
// Not thread-safe: the engine calls it under its speaker lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct OpusDecoder;
struct JitterBuffer_;

namespace voicesdk {

class CSpeaker {
public:
    using Clock = std::chrono::steady_clock;

    // Largest Opus payload accepted; a real one for 120 ms of speech is far smaller.
    static constexpr size_t kMaxPayloadBytes = 4096;
    // A speaker is heard no longer after this much time without a packet. Longer than a lost
    // TCP segment takes to come again, so one retransmission does not end the talk spurt; a
    // sender that ends its spurt properly (terminator flag) is finished at once anyway.
    static constexpr auto kSilenceTimeout = std::chrono::milliseconds(600);

    explicit CSpeaker(Clock::time_point now);
    ~CSpeaker();
    CSpeaker(const CSpeaker&) = delete;
    CSpeaker& operator=(const CSpeaker&) = delete;

    bool IsValid() const { return m_pDecoder && m_pJitter; }

    // Queues one packet. Returns false and keeps nothing when the payload is not a plausible Opus
    // packet; an empty payload only carries the terminator flag.
    bool Put(uint64_t sequence, const uint8_t* data, size_t size, bool terminator,
             Clock::time_point now);

    // Adds this speaker's next 10 ms (AudioFormat::kSamplesPer10Ms samples) to `mix`.
    void MixInto(int32_t* mix);

    // True once the talk spurt has ended: its last packet was played or none came for a while.
    bool IsFinished(Clock::time_point now) const;

private:
    bool DecodeNext();
    void AppendDecoded(const int16_t* pcm, int count);

    OpusDecoder* m_pDecoder = nullptr;
    JitterBuffer_* m_pJitter = nullptr;
    std::deque<int16_t> m_Decoded;
    std::vector<char> m_Payload;  // scratch for one packet out of the jitter buffer
    std::vector<int16_t> m_Pcm;   // scratch for one decoded packet
    Clock::time_point m_LastPacket;
    uint64_t m_nLastSequence = 0;
    bool m_bTerminated = false;
    bool m_bStarted = false;
};

}  // namespace voicesdk
