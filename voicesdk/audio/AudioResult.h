#pragma once

namespace voicesdk {

// What a call of the audio engine comes to. The engine knows nothing of the
// C interface: the connection handler turns each result into the result code
// of ts3client.h that the program is handed.
enum class EAudioResult {
    Ok,
    DeviceInUse,             // the engine has that kind of device open already
    NoCaptureDevice,         // the microphone could not be opened (tried again later)
    NoPlaybackDevice,        // the sound output could not be opened (tried again later)
    UnknownPreprocessor,     // no such capture setting
    BadPreprocessorValue,    // a capture setting's value is no "true" or "false"
    UnknownPlaybackSetting,  // no such playback setting
    BadGain,                 // a playback setting's value is no gain in dB
    TooManyWaves,            // as many wave files play as the engine mixes at once
    WaveUnreadable,          // the wave file cannot be opened or read
    WaveUnsupported,         // the wave file is empty, too long or of an odd rate
};

}  // namespace voicesdk
