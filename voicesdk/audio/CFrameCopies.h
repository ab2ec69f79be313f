// A second copy of each voice frame, sent kDelayMs after the first under the same sequence
// number. A burst of loss shorter than that delay takes at most one of the two copies, and a
// listener keeps whichever comes first (CJitterBuffer counts the other as a duplicate); murmur
// forwards both as it forwards any voice packet.
//
// The copies double what the talker sends, so each goes out only while it fits the server's
// limit for a user's voice (its ServerSync max_bandwidth), counted as murmur counts it: every
// datagram with its IP, UDP and crypt headers. With murmur's default limit (72 kbit/s) 10 ms
// frames at CCaptureEncoder::kBitrate take nearly all of it, so no copy goes; README tells the
// house the limit that lets them through.
//
// Owned and used by one thread (the engine's capture thread, or a relay's feed reader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace voicesdk {

class CFrameCopies {
public:
    // (data, size, framesBack): a copy of the frame sent `framesBack` frames before the one just
    // sent.
    using Emit = std::function<void(const uint8_t* data, size_t size, int framesBack)>;

    // Crosses bursts of up to about 60 ms: wirefilter's bursts of 5 packets on average (3 %
    // loss) take both copies of a frame in about one burst in twenty at this delay. A listener
    // that waits for a copy plays that much later until its buffer has caught up again
    // (bench/audio_bench, docs/benchmarks.md).
    static constexpr int kDelayMs = 60;
    // What murmur adds to each voice packet's length when it counts (IP 20, UDP 8, crypt 4), and
    // the most our voice header takes (type, sequence and length).
    static constexpr int kCountedOverheadBytes = 32 + 7;
    // The share of the limit the frames and their copies may take, so that the encoder's
    // variable bit rate and murmur's own window keep clear of the limit.
    static constexpr int kLimitSharePercent = 90;

    explicit CFrameCopies(int frameMs);

    // Whether copies are wanted now (the path loses packets, or the user asked for them).
    void SetWanted(bool wanted) { m_bWanted = wanted; }
    // The server's limit for a user's voice in bit/s; 0 (not known): no copies.
    void SetLimit(int bitsPerSecond) { m_nLimitBits = bitsPerSecond > 0 ? bitsPerSecond : 0; }
    int DelayFrames() const { return m_nDelayFrames; }
    int FrameMs() const { return m_nFrameMs; }

    // One frame just sent: calls `emit` with the copy due now, if one is due and fits. A
    // terminator ends the spurt and every copy still held with it.
    void OnFrame(const uint8_t* data, size_t size, bool terminator, const Emit& emit);

    // Forgets the frames held (a new spurt starts afresh).
    void Reset();

private:
    bool Fits(size_t copyBytes) const;

    int m_nFrameMs;
    int m_nDelayFrames;
    size_t m_nWindowFrames;
    bool m_bWanted = false;
    int m_nLimitBits = 0;
    std::deque<std::vector<uint8_t>> m_Held;  // the frames of the last kDelayMs, oldest first
    std::deque<size_t> m_Counted;             // bytes murmur counted per frame, last second
};

}  // namespace voicesdk
