#include "voicesdk/audio/CSpeaker.h"

#include <opus/opus.h>
#include <speex/speex_jitter.h>

#include <algorithm>

#include "voicesdk/audio/AudioFormat.h"

namespace voicesdk {

namespace {
constexpr spx_int32_t kTick = static_cast<spx_int32_t>(AudioFormat::kSamplesPer10Ms);
// A sequence this far behind the last one means the sender started counting afresh.
constexpr uint64_t kSequenceRestart = 100;
// Bounds the decode loop for senders of frames shorter than 10 ms.
constexpr int kMaxDecodesPerTick = 8;
}  // namespace

CSpeaker::CSpeaker(Clock::time_point now)
    : m_Payload(kMaxPayloadBytes), m_Pcm(AudioFormat::kMaxPacketSamples), m_LastPacket(now) {
    int error = 0;
    m_pDecoder = opus_decoder_create(AudioFormat::kSampleRate, 1, &error);
    m_pJitter = jitter_buffer_init(kTick);
    if (m_pJitter) {
        // Start with half a tick of margin; the buffer grows its delay itself when packets come
        // late. (bench/device_latency_bench: a full tick cost about 5 ms more, none spiked under
        // load.)
        spx_int32_t margin = kTick / 2;
        jitter_buffer_ctl(m_pJitter, JITTER_BUFFER_SET_MARGIN, &margin);
    }
}

CSpeaker::~CSpeaker() {
    if (m_pDecoder) opus_decoder_destroy(m_pDecoder);
    if (m_pJitter) jitter_buffer_destroy(m_pJitter);
}

bool CSpeaker::Put(uint64_t sequence, const uint8_t* data, size_t size, bool terminator,
                   Clock::time_point now) {
    if (size > kMaxPayloadBytes || (size > 0 && !data)) return false;
    if (size > 0) {
        const int samples = opus_packet_get_nb_samples(data, static_cast<opus_int32>(size),
                                                       AudioFormat::kSampleRate);
        if (samples <= 0 || samples > static_cast<int>(AudioFormat::kMaxPacketSamples))
            return false;
        if (m_bStarted && sequence + kSequenceRestart < m_nLastSequence)
            jitter_buffer_reset(m_pJitter);
        JitterBufferPacket packet{};
        packet.data = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
        packet.len = static_cast<spx_uint32_t>(size);
        packet.timestamp = static_cast<spx_uint32_t>(sequence * AudioFormat::kSamplesPer10Ms);
        packet.span = static_cast<spx_uint32_t>(samples);
        jitter_buffer_put(m_pJitter, &packet);
        m_nLastSequence = sequence;
        m_bStarted = true;
    }
    m_LastPacket = now;
    m_bTerminated = m_bTerminated || terminator;
    return true;
}

void CSpeaker::MixInto(int32_t* mix) {
    for (int i = 0; i < kMaxDecodesPerTick && m_Decoded.size() < AudioFormat::kSamplesPer10Ms;
         ++i) {
        if (!DecodeNext()) break;
    }
    const size_t n = std::min(m_Decoded.size(), AudioFormat::kSamplesPer10Ms);
    for (size_t i = 0; i < n; ++i) mix[i] += m_Decoded[i];
    m_Decoded.erase(m_Decoded.begin(), m_Decoded.begin() + static_cast<long>(n));
    jitter_buffer_tick(m_pJitter);
}

bool CSpeaker::IsFinished(Clock::time_point now) const {
    if (now - m_LastPacket > kSilenceTimeout) return true;
    if (!m_bTerminated || !m_Decoded.empty()) return false;
    spx_int32_t waiting = 0;
    jitter_buffer_ctl(m_pJitter, JITTER_BUFFER_GET_AVAILABLE_COUNT, &waiting);
    return waiting == 0;
}

bool CSpeaker::DecodeNext() {
    JitterBufferPacket packet{};
    packet.data = m_Payload.data();
    packet.len = static_cast<spx_uint32_t>(m_Payload.size());
    spx_int32_t offset = 0;
    int16_t* pcm = m_Pcm.data();
    std::fill(m_Pcm.begin(), m_Pcm.end(), int16_t{0});
    const int got = jitter_buffer_get(m_pJitter, &packet, kTick, &offset);
    if (got == JITTER_BUFFER_OK) {
        const int n = opus_decode(m_pDecoder, reinterpret_cast<const unsigned char*>(packet.data),
                                  static_cast<opus_int32>(packet.len), pcm,
                                  static_cast<int>(m_Pcm.size()), 0);
        // A packet that fails to decode is heard as a gap of its length.
        AppendDecoded(pcm, n > 0 ? n : static_cast<int>(packet.span));
        return true;
    }
    // A lost or late packet in the middle of a spurt is concealed by the decoder; after the
    // terminator, a missing packet is just the end.
    if (!m_bStarted || m_bTerminated) return false;
    const int n = opus_decode(m_pDecoder, nullptr, 0, pcm, kTick, 0);
    AppendDecoded(pcm, n > 0 ? n : kTick);
    return true;
}

void CSpeaker::AppendDecoded(const int16_t* pcm, int count) {
    m_Decoded.insert(m_Decoded.end(), pcm, pcm + count);
}

}  // namespace voicesdk
