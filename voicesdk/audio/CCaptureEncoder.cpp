#include "voicesdk/audio/CCaptureEncoder.h"

#include <opus/opus.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>

#include "voicesdk/audio/AudioFormat.h"

namespace voicesdk {

namespace {
// Opus's largest packet for one frame.
constexpr size_t kMaxPacketBytes = 1275;
// The speech mode, because only its SILK layer carries in-band FEC; its look-ahead is 6.5 ms
// against the CELT-only low-delay mode's 2.5 ms (bench/audio_bench, docs/benchmarks.md).
constexpr int kApplication = OPUS_APPLICATION_VOIP;

double LevelDb(const int16_t* frame, size_t count) {
    double energy = 0;
    for (size_t i = 0; i < count; ++i) energy += static_cast<double>(frame[i]) * frame[i];
    constexpr double kFullScale = 32768.0 * 32768.0;
    constexpr double kFloor = 1e-12;
    return 10.0 * std::log10(energy / static_cast<double>(count) / kFullScale + kFloor);
}
}  // namespace

CCaptureEncoder::CCaptureEncoder(int frameMs)
    : m_nFrameSamples(AudioFormat::kSamplesPer10Ms * frameMs / 10),
      m_nHangoverFrames(kHangoverMs / frameMs),
      m_Packet(kMaxPacketBytes) {
    int error = 0;
    m_pEncoder = opus_encoder_create(AudioFormat::kSampleRate, 1, kApplication, &error);
    if (m_pEncoder) {
        opus_encoder_ctl(m_pEncoder, OPUS_SET_BITRATE(kBitrate));
        opus_encoder_ctl(m_pEncoder, OPUS_SET_COMPLEXITY(kComplexity));
        // Told it is voice, the encoder never falls back to its CELT-only mode, which would
        // leave the frame without an FEC copy; at complexity 7 and up its own guess takes
        // speech for music in about half the frames.
        opus_encoder_ctl(m_pEncoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
        opus_encoder_ctl(m_pEncoder, OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(m_pEncoder, OPUS_SET_PACKET_LOSS_PERC(m_nExpectedLoss));
    }
    m_pPreprocess =
        speex_preprocess_state_init(static_cast<int>(m_nFrameSamples), AudioFormat::kSampleRate);
    int off = 0;
    if (m_pPreprocess) speex_preprocess_ctl(m_pPreprocess, SPEEX_PREPROCESS_SET_DENOISE, &off);
    SetVad(false);
    SetAgc(false);
}

CCaptureEncoder::~CCaptureEncoder() {
    if (m_pEncoder) opus_encoder_destroy(m_pEncoder);
    if (m_pPreprocess) speex_preprocess_state_destroy(m_pPreprocess);
}

void CCaptureEncoder::SetVad(bool on) { m_bVad = on; }

void CCaptureEncoder::SetExpectedLoss(int percent) {
    m_nExpectedLoss = std::clamp(percent, 0, 100);
    if (m_pEncoder) opus_encoder_ctl(m_pEncoder, OPUS_SET_PACKET_LOSS_PERC(m_nExpectedLoss));
}

int CCaptureEncoder::LookaheadSamples() const {
    opus_int32 lookahead = 0;
    if (m_pEncoder) opus_encoder_ctl(m_pEncoder, OPUS_GET_LOOKAHEAD(&lookahead));
    return lookahead;
}

void CCaptureEncoder::SetAgc(bool on) {
    m_bAgc = on;
    int value = on ? 1 : 0;
    if (m_pPreprocess) speex_preprocess_ctl(m_pPreprocess, SPEEX_PREPROCESS_SET_AGC, &value);
}

void CCaptureEncoder::Process(int16_t* frame, const Emit& emit) {
    if (!IsValid()) return;
    if (IsSpeech(frame)) {
        m_bInSpurt = true;
        m_nHangoverLeft = m_nHangoverFrames;
        Encode(frame, false, emit);
        return;
    }
    if (!m_bInSpurt) return;
    if (--m_nHangoverLeft > 0) {
        Encode(frame, false, emit);
        return;
    }
    m_bInSpurt = false;
    Encode(frame, true, emit);
}

void CCaptureEncoder::EndSpurt(const Emit& emit) {
    if (!m_bInSpurt) return;
    if (IsValid()) {
        const std::vector<int16_t> silence(m_nFrameSamples, 0);
        Encode(silence.data(), true, emit);
    }
    Reset();
}

void CCaptureEncoder::Reset() {
    m_bInSpurt = false;
    m_nHangoverLeft = 0;
    if (m_pEncoder) opus_encoder_ctl(m_pEncoder, OPUS_RESET_STATE);
}

bool CCaptureEncoder::IsSpeech(int16_t* frame) {
    // With both switches off the signal passes untouched: an open microphone.
    if (!m_bVad && !m_bAgc) return true;
    const double level = LevelDb(frame, m_nFrameSamples);
    speex_preprocess_run(m_pPreprocess, frame);
    if (!m_bVad) return true;
    int probability = 0;
    speex_preprocess_ctl(m_pPreprocess, SPEEX_PREPROCESS_GET_PROB, &probability);
    return probability >= kSpeechProbability && level >= kSpeechLevelDb;
}

void CCaptureEncoder::Encode(const int16_t* frame, bool terminator, const Emit& emit) {
    const opus_int32 size = opus_encode(m_pEncoder, frame, static_cast<int>(m_nFrameSamples),
                                        m_Packet.data(), static_cast<opus_int32>(m_Packet.size()));
    if (size > 0 && emit) emit(m_Packet.data(), static_cast<size_t>(size), terminator);
}

}  // namespace voicesdk
