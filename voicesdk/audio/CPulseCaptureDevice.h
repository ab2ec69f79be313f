// Capture from a PulseAudio source (PipeWire desktops serve the same protocol) through the
// blocking simple API; the engine's capture thread is the only caller.
#pragma once

#include <memory>
#include <string>

#include "voicesdk/audio/IAudioCaptureDevice.h"

struct pa_simple;

namespace voicesdk {

class CPulseCaptureDevice : public IAudioCaptureDevice {
public:
    // `source` empty = the server's default source. Returns nullptr when the server cannot be
    // reached or the source does not exist.
    static std::unique_ptr<CPulseCaptureDevice> Open(const std::string& source,
                                                     size_t blockSamples);
    ~CPulseCaptureDevice() override;

    bool Read(int16_t* samples, size_t count) override;

    // Captured audio waiting to be read beyond this is dropped.
    static constexpr unsigned long long kMaxBacklogUs = 30000;

private:
    void DropBacklog();
    explicit CPulseCaptureDevice(pa_simple* stream);
    pa_simple* m_pStream;
};

}  // namespace voicesdk
