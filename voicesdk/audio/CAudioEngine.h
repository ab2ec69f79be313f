// The voice library's audio engine: microphone capture, preprocessing and Opus encoding on one
// side (CAudioCapture); per-speaker jitter buffers, Opus decoding, mixing with local wave files and
// playback on the other (CAudioMixer). The engine owns the two and hands each call to its side;
// they share nothing, so neither side's lock ever waits for the other's thread.
//
// Threads: a capture thread (while a capture device is open) calls onEncodedFrame and onFrameCopy;
// a mixer thread (for the engine's whole life) writes the playback device and calls onTalkStatus,
// always in the order the events happened. All public calls may come from any thread, except that
// the callbacks must not call CloseCapture, ClosePlayback or destroy the engine.
//
// Devices are chosen by text, see AudioDeviceFactory.h (ZELTO_VOICE_CAPTURE, ZELTO_VOICE_PLAYBACK).
// The frame length and the second copies follow ZELTO_VOICE_FRAME_MS and ZELTO_VOICE_FRAME_COPIES
// (CAudioCapture.h), the mixer's wait for a late frame ZELTO_VOICE_LATE_FRAME_WAIT_MS
// (CAudioMixer.h).
// Defaults: input deactivated (a new connection sends nothing until the program switches the
// input on), output on, "vad" and "agc" on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "voicesdk/audio/AudioResult.h"
#include "voicesdk/audio/CAudioCapture.h"
#include "voicesdk/audio/CAudioMixer.h"

namespace voicesdk {

class CAudioEngine {
public:
    // onEncodedFrame and onFrameCopy on the capture thread (CAudioCapture), onTalkStatus on the
    // mixer thread (CAudioMixer).
    struct SCallbacks : CAudioCapture::SCallbacks, CAudioMixer::SCallbacks {};

    // The two sides' settings and bounds, also under the engine's name.
    using ECopies = CAudioCapture::ECopies;
    static constexpr int kDefaultFrameMs = CAudioCapture::kDefaultFrameMs;
    static constexpr auto kLateFrameWait = CAudioMixer::kLateFrameWait;
    static constexpr size_t kMaxSpeakers = CAudioMixer::kMaxSpeakers;
    static constexpr size_t kMaxWaves = CAudioMixer::kMaxWaves;

    explicit CAudioEngine(SCallbacks cb);
    CAudioEngine(const CAudioEngine&) = delete;
    CAudioEngine& operator=(const CAudioEngine&) = delete;

    // A device that cannot be opened is still remembered: the
    // microphone is tried again whenever the input is on, the sound output once a second.
    EAudioResult OpenCapture(const char* device) { return m_Capture.Open(device); }
    EAudioResult OpenPlayback(const char* device) { return m_Mixer.OpenPlayback(device); }
    void CloseCapture() { m_Capture.Close(); }
    void ClosePlayback() { m_Mixer.ClosePlayback(); }
    // true: nothing is encoded/sent
    void SetInputDeactivated(bool deactivated) { m_Capture.SetInputDeactivated(deactivated); }
    void SetOutputMuted(bool muted) { m_Mixer.SetOutputMuted(muted); }  // true: nothing is played
    // What the network reports to the capture path, see CAudioCapture.h. Any thread.
    void SetExpectedPacketLoss(int percent) { m_Capture.SetExpectedPacketLoss(percent); }
    void SetPathLossSeen(bool seen) { m_Capture.SetPathLossSeen(seen); }
    void SetBandwidthLimit(int bitsPerSecond) { m_Capture.SetBandwidthLimit(bitsPerSecond); }
    bool CopiesWanted() const { return m_Capture.CopiesWanted(); }
    int BandwidthLimit() const { return m_Capture.BandwidthLimit(); }
    // "vad", "agc": "true"/"false".
    EAudioResult SetPreProcessorValue(const std::string& ident, const std::string& value) {
        return m_Capture.SetPreProcessorValue(ident, value);
    }
    // "volume_modifier" (voices) and "volume_factor_wave" (wave files): gain in dB, e.g. "5.5".
    EAudioResult SetPlaybackValue(const std::string& ident, const std::string& value) {
        return m_Mixer.SetPlaybackValue(ident, value);
    }
    // local playback, mixed in
    EAudioResult PlayWaveFile(const std::string& path) { return m_Mixer.PlayWaveFile(path); }
    // Received voice of another user (Opus payload of a Mumble voice packet), any thread.
    // False when the payload is no Opus audio and was dropped.
    bool OnVoicePacket(uint32_t session, uint64_t sequence, const uint8_t* data, size_t size,
                       bool terminator) {
        return m_Mixer.OnVoicePacket(session, sequence, data, size, terminator);
    }
    void RemoveSpeaker(uint32_t session) { m_Mixer.RemoveSpeaker(session); }
    int FrameMs() const { return m_Capture.FrameMs(); }  // 10 or 20: duration of one encoded frame
    // The microphone is wanted (input on) but the last try to open it failed.
    bool CaptureFailing() const { return m_Capture.Failing(); }
    // A sound output was asked for but none is open. Never waits for the device, so the status
    // display may poll it while the mixer writes or a reopen is under way.
    bool PlaybackFailing() const { return m_Mixer.PlaybackFailing(); }

private:
    // Members end in reverse order: the capture, declared last, is closed and its thread joined
    // first, then the mixer's thread stops and the sound output closes.
    CAudioMixer m_Mixer;
    CAudioCapture m_Capture;
};

}  // namespace voicesdk
