#include "voicesdk/audio/PulseStream.h"

#include <cstdint>

#include "voicesdk/audio/AudioFormat.h"

namespace {
constexpr uint32_t kPlaybackBlocksQueued = 4;
}

pa_simple* OpenPulseStream(pa_stream_direction_t direction, const std::string& device,
                           size_t blockSamples) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = AudioFormat::kSampleRate;
    spec.channels = 1;
    const uint32_t blockBytes = static_cast<uint32_t>(blockSamples * sizeof(int16_t));
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.tlength = blockBytes * kPlaybackBlocksQueued;
    attr.fragsize = blockBytes;
    const bool record = direction == PA_STREAM_RECORD;
    int error = 0;
    return pa_simple_new(nullptr, kPulseClientName, direction,
                         device.empty() ? nullptr : device.c_str(), record ? "microphone" : "voice",
                         &spec, nullptr, &attr, &error);
}
