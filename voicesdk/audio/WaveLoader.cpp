/*
 * Turns a wave file into one in-memory run of mono 16-bit samples at the engine's rate. Load opens
 * the file and checks its header before any buffer is sized from it, then ReadMono pulls the audio
 * in blocks and mixes it down. Resample runs last, and only when the file's rate differs from the
 * engine's. The caller's vector is assigned only after reading has succeeded, so an error return
 * leaves it as it was.
 */
#include "voicesdk/audio/WaveLoader.h"

#include <sndfile.h>
#include <speex/speex_resampler.h>

#include <memory>

#include "voicesdk/audio/AudioFormat.h"

namespace voicesdk {

namespace {
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 384000;
constexpr size_t kReadBlockFrames = 4096;
constexpr int kResamplerQuality = 5;

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

// Reads all frames, averaging the channels of each frame into one sample.
bool ReadMono(SNDFILE* file, int channels, std::vector<int16_t>& mono) {
    // sf_readf_short counts frames, not samples: 4096 stereo frames need room for 8192 values.
    std::vector<int16_t> block(kReadBlockFrames * channels);
    for (;;) {
        const sf_count_t frames = sf_readf_short(file, block.data(), kReadBlockFrames);
        if (frames < 0) return false;
        // Zero frames can mean the end or a read error; only the file's error state tells them
        // apart.
        if (frames == 0) return sf_error(file) == SF_ERR_NO_ERROR;
        for (sf_count_t f = 0; f < frames; ++f) {
            int sum = 0;
            for (int c = 0; c < channels; ++c) sum += block[f * channels + c];
            // Summed in int, so loud channels cannot overflow; 1000 and -501 give 499 / 2 = 249,
            // truncated toward zero.
            mono.push_back(static_cast<int16_t>(sum / channels));
        }
    }
}

std::vector<int16_t> Resample(const std::vector<int16_t>& mono, int rate) {
    int err = 0;
    SpeexResamplerState* st =
        speex_resampler_init(1, rate, AudioFormat::kSampleRate, kResamplerQuality, &err);
    if (!st) return {};
    // Skips the filter's start-up delay, which would otherwise put silence before the first
    // sample.
    speex_resampler_skip_zeros(st);
    const size_t expected = mono.size() * AudioFormat::kSampleRate / rate;
    // One second at 44100 Hz gives 48000 expected plus 10 ms (480) of slack; outLen comes back as
    // the count really written, and the resize trims to it.
    std::vector<int16_t> out(expected + AudioFormat::kSamplesPer10Ms);
    spx_uint32_t inLen = static_cast<spx_uint32_t>(mono.size());
    spx_uint32_t outLen = static_cast<spx_uint32_t>(out.size());
    speex_resampler_process_int(st, 0, mono.data(), &inLen, out.data(), &outLen);
    speex_resampler_destroy(st);
    out.resize(outLen);
    return out;
}
}  // namespace

EAudioResult WaveLoader::Load(const std::string& path, std::vector<int16_t>& samples) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        // libsndfile reports a file it cannot parse the same way as a missing one; tell them apart.
        FILE* probe = fopen(path.c_str(), "rb");
        if (!probe) return EAudioResult::WaveUnreadable;
        fclose(probe);
        return EAudioResult::WaveUnsupported;
    }
    if (info.channels < 1 || info.samplerate < kMinRate || info.samplerate > kMaxRate ||
        info.frames <= 0 || info.frames > static_cast<sf_count_t>(info.samplerate) * kMaxSeconds) {
        return EAudioResult::WaveUnsupported;
    }
    std::vector<int16_t> mono;
    mono.reserve(static_cast<size_t>(info.frames));
    if (!ReadMono(file.get(), info.channels, mono)) return EAudioResult::WaveUnreadable;
    if (mono.empty()) return EAudioResult::WaveUnsupported;
    samples = info.samplerate == AudioFormat::kSampleRate ? std::move(mono)
                                                          : Resample(mono, info.samplerate);
    return EAudioResult::Ok;
}

}  // namespace voicesdk
