#include "voicesdk/audio/CPulseCaptureDevice.h"

#include <pulse/simple.h>

#include "voicesdk/audio/PulseStream.h"

namespace voicesdk {

std::unique_ptr<CPulseCaptureDevice> CPulseCaptureDevice::Open(const std::string& source,
                                                               size_t blockSamples) {
    pa_simple* stream = OpenPulseRecordStream(source, blockSamples);
    if (!stream) return nullptr;
    return std::unique_ptr<CPulseCaptureDevice>(new CPulseCaptureDevice(stream));
}

CPulseCaptureDevice::CPulseCaptureDevice(pa_simple* stream) : m_pStream(stream) {}

CPulseCaptureDevice::~CPulseCaptureDevice() { pa_simple_free(m_pStream); }

bool CPulseCaptureDevice::Read(int16_t* samples, size_t count) {
    int error = 0;
    if (pa_simple_read(m_pStream, samples, count * sizeof(int16_t), &error) < 0) return false;
    DropBacklog();
    return true;
}

// A reader that fell behind once (a busy machine) would otherwise stay behind by that much for
// the rest of the stream: what waits beyond the bound is dropped, so the next frame is fresh.
void CPulseCaptureDevice::DropBacklog() {
    int error = 0;
    const pa_usec_t waiting = pa_simple_get_latency(m_pStream, &error);
    if (waiting != static_cast<pa_usec_t>(-1) && waiting > kMaxBacklogUs)
        pa_simple_flush(m_pStream, &error);
}

}  // namespace voicesdk
