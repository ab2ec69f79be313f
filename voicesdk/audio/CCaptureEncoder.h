// The capture path after the device: speexdsp preprocessing (voice activity detection and
// automatic gain control), the send decision with hangover, and Opus encoding.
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
    static constexpr int kBitrate = 40000;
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
    bool m_bInSpurt = false;
    int m_nHangoverLeft = 0;
    std::vector<uint8_t> m_Packet;
};

}  // namespace voicesdk
