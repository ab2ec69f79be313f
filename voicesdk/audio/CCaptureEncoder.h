// The capture path after the device: speexdsp preprocessing (voice activity detection and
// automatic gain control), the send decision with hangover, and Opus encoding with in-band FEC
// (each packet carries a coarse copy of the frame before it, sized by the expected loss).
// Owned and used by one thread (the engine's capture thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct OpusEncoder;
struct SpeexPreprocessState_;

namespace voicesdk {

class CCaptureEncoder {
public:
    using Emit = std::function<void(const uint8_t* data, size_t size, bool terminator)>;

    // Frames sent after speech ends, so word endings and short pauses are not cut.
    static constexpr int kHangoverMs = 200;
    // Opus in its speech mode (SILK below 8 kHz, CELT above), the one that can carry FEC.
    // 40 kbit/s is the most that a murmur with its default limit (72 kbit/s a user, counted with
    // 32 bytes of IP, UDP and crypt overhead a packet) passes in 10 ms frames: it drops what a
    // user sends beyond it. bench/audio_bench, log-spectral distance to the input (dB, lower is
    // better): 6.5 without loss against the old CELT-only mode's 5.9, 7.2 while it spends on a
    // 5 % FEC copy; where 5 % of the frames were lost 7.5 against 6.7 overall but 8.4 against
    // 10.4 in the windows that held a lost frame. Complexity 8 gains 0.1 to 0.3 dB for twice the
    // CPU, 5 loses a little; at 3 the encoder takes some 11 to 13 ms of CPU per second of speech, a
    // little over twice the old mode's.
    static constexpr int kBitrate = 40000;
    static constexpr int kComplexity = 3;
    // Voice activity: speexdsp's speech probability (in percent) must reach kSpeechProbability
    // and the frame's level kSpeechLevelDb (dB full scale). speexdsp's own VAD flag is a stopgap
    // in that library, and its probability alone calls a quiet room speech until its noise
    // estimate has settled; the level gate covers that.
    static constexpr int kSpeechProbability = 35;
    static constexpr double kSpeechLevelDb = -50.0;

    explicit CCaptureEncoder(int frameMs);
    ~CCaptureEncoder();
    CCaptureEncoder(const CCaptureEncoder&) = delete;
    CCaptureEncoder& operator=(const CCaptureEncoder&) = delete;

    bool IsValid() const { return m_pEncoder && m_pPreprocess; }
    size_t FrameSamples() const { return m_nFrameSamples; }

    void SetVad(bool on);
    void SetAgc(bool on);
    // The share of packets the network is expected to lose (percent, clamped to 0..100). The
    // encoder spends that much more on the FEC copy; at 0 it sends none.
    void SetExpectedLoss(int percent);
    int ExpectedLoss() const { return m_nExpectedLoss; }
    // How far the encoder looks ahead (samples at 48 kHz): its share of the latency.
    int LookaheadSamples() const;

    // Takes one frame of FrameSamples() samples (changed in place by the preprocessor) and calls
    // `emit` for the packet to send, if any. With VAD off every frame is sent.
    void Process(int16_t* frame, const Emit& emit);

    // Ends a running talk spurt with one silent frame that carries the terminator flag, so
    // listeners stop showing the talker at once; then forgets the encoder's state. Nothing is
    // sent when no spurt runs.
    void EndSpurt(const Emit& emit);

    // Forgets a running talk spurt without sending anything.
    void Reset();

private:
    bool IsSpeech(int16_t* frame);
    void Encode(const int16_t* frame, bool terminator, const Emit& emit);

    size_t m_nFrameSamples;
    int m_nHangoverFrames;
    OpusEncoder* m_pEncoder = nullptr;
    SpeexPreprocessState_* m_pPreprocess = nullptr;
    bool m_bVad = false;
    bool m_bAgc = false;
    int m_nExpectedLoss = 0;
    bool m_bInSpurt = false;
    int m_nHangoverLeft = 0;
    std::vector<uint8_t> m_Packet;
};

}  // namespace voicesdk
