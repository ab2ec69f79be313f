// A source of microphone samples for the audio engine: 48 kHz, mono, signed 16 bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace voicesdk {

class IAudioCaptureDevice {
public:
    virtual ~IAudioCaptureDevice() = default;

    // Fills `count` samples. Blocks for about their duration, so the caller's loop runs in real
    // time. Returns false when the device has failed; the caller then drops it.
    // Called only by the engine's capture thread.
    virtual bool Read(int16_t* samples, size_t count) = 0;
};

}  // namespace voicesdk
