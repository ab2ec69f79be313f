// A sink for the audio engine's mixed output: 48 kHz, mono, signed 16 bit.
// The mixer waits for the device's demand first and mixes only then, so a block is as fresh as
// possible when it reaches the device.
#pragma once

#include <cstddef>
#include <cstdint>

namespace voicesdk {

class IAudioPlaybackDevice {
public:
    virtual ~IAudioPlaybackDevice() = default;

    // Blocks until the device wants `count` more samples: the sound server's request, or the
    // wall clock for devices without a clock of their own. Waits at most a few block lengths, so a
    // stalled sound server does not stop the mixer. Returns false when the device has failed; the
    // caller then drops it.
    virtual bool WaitForRoom(size_t count) = 0;
    // Plays `count` samples without waiting (a device with no room for them drops them). Returns
    // false when the device has failed. These calls come only from the engine's mixer thread.
    virtual bool Write(const int16_t* samples, size_t count) = 0;

    // Whether the mixer may stop writing while there is nothing to play, rather than feed the
    // device silence block by block: a sound server's stream then waits, empty, asking for
    // nothing. A file and a null output go on by the clock (a recording keeps its silence).
    virtual bool CanRest() const { return false; }
    // Rest(true) when the mixer stops writing (and then about once a second), Rest(false) before
    // it writes again, which gives the device back its usual queue. False when it has failed.
    virtual bool Rest(bool /*resting*/) { return true; }
};

}  // namespace voicesdk
