// Reads a whole wave file (any rate and channel count libsndfile understands) into the engine's
// format: 48 kHz mono 16 bit, channels averaged, rate converted with the speexdsp resampler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "voicesdk/audio/AudioResult.h"

namespace voicesdk {

class CWaveLoader {
public:
    // Longest file accepted, so a huge file cannot take unbounded memory.
    static constexpr int kMaxSeconds = 600;

    // Ok with `samples` filled, WaveUnreadable when the file cannot be opened or read,
    // WaveUnsupported for a file that is empty, too long or of an odd rate.
    static EAudioResult Load(const std::string& path, std::vector<int16_t>& samples);

private:
    static std::vector<int16_t> Resample(const std::vector<int16_t>& mono, int rate);
};

}  // namespace voicesdk
