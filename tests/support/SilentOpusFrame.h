#pragma once
// One real Opus frame of silence, as a talker would send it, for tests that feed a session's
// input. Header only: its users link Opus through the voice library.
#include <opus/opus.h>

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> SilentOpusFrame(int samples) {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    if (!encoder) return {};
    std::vector<int16_t> pcm(static_cast<size_t>(samples), 0);
    std::vector<uint8_t> out(400);
    const int size =
        opus_encode(encoder, pcm.data(), samples, out.data(), static_cast<opus_int32>(out.size()));
    opus_encoder_destroy(encoder);
    out.resize(size > 0 ? static_cast<size_t>(size) : 0);
    return out;
}
