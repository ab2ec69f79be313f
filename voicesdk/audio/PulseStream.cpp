#include "voicesdk/audio/PulseStream.h"

#include <cstdint>

#include "voicesdk/audio/AudioFormat.h"

namespace voicesdk {

pa_simple* OpenPulseRecordStream(const std::string& device, size_t blockSamples) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = AudioFormat::kSampleRate;
    spec.channels = 1;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(blockSamples * sizeof(int16_t));
    int error = 0;
    return pa_simple_new(nullptr, kPulseClientName, PA_STREAM_RECORD,
                         device.empty() ? nullptr : device.c_str(), "microphone", &spec, nullptr,
                         &attr, &error);
}

}  // namespace voicesdk
