// Reads a whole wave file (any rate and channel count libsndfile understands) into the engine's
// format: 48 kHz mono 16 bit, channels averaged, rate converted with the speexdsp resampler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "voicesdk/audio/AudioResult.h"

namespace voicesdk {

namespace WaveLoader {

// Longest file accepted, so a huge file cannot take unbounded memory.
constexpr int kMaxSeconds = 600;

// Ok with `samples` filled, WaveUnreadable when the file cannot be opened or read,
// WaveUnsupported for a file that is empty, too long or of an odd rate.
EAudioResult Load(const std::string& path, std::vector<int16_t>& samples);

}  // namespace WaveLoader

}  // namespace voicesdk
