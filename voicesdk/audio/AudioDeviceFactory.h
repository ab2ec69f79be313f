// Chooses and opens the engine's devices from a device text. The environment settings
// ZELTO_VOICE_CAPTURE and ZELTO_VOICE_PLAYBACK, when set and not empty, take the place of the
// text the program passed, so tests and headless machines can redirect a program unchanged.
//
// Capture texts:  ""/"pulse" default PulseAudio source, "pulse:NAME" or "NAME" that source,
//                 "silence", "file:PATH" (wave file, looped), "fileonce:PATH" (once, then silence).
// Playback texts: ""/"pulse" default PulseAudio sink, "pulse:NAME" or "NAME" that sink,
//                 "null" (discarded), "file:PATH" (48 kHz mono 16-bit wave, with PATH.times).
// ZELTO_VOICE_CAPTURE_TIMES=PATH makes file capture log the time of each block it delivers;
// ZELTO_VOICE_UNDERRUN_LOG=PATH makes PulseAudio playback log each underrun.
#pragma once

#include <memory>
#include <string>

#include "voicesdk/audio/IAudioCaptureDevice.h"
#include "voicesdk/audio/IAudioPlaybackDevice.h"

namespace voicesdk {

// The device text in force: the environment's when set, else `requested` (nullptr = "").
std::string EffectiveCaptureSpec(const char* requested);
std::string EffectivePlaybackSpec(const char* requested);

// Return nullptr when the device cannot be opened.
std::unique_ptr<IAudioCaptureDevice> OpenCaptureDevice(const std::string& spec,
                                                       size_t blockSamples);
std::unique_ptr<IAudioPlaybackDevice> OpenPlaybackDevice(const std::string& spec,
                                                         size_t blockSamples);

}  // namespace voicesdk
