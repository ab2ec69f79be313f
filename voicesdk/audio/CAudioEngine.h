// The voice library's audio engine: microphone capture, preprocessing and Opus encoding on one
// side; per-speaker jitter buffers, Opus decoding, mixing with local wave files and playback on
// the other.
//
// Threads: a capture thread (while a capture device is open) calls onEncodedFrame; a mixer thread
// (for the engine's whole life) writes the playback device and calls onTalkStatus, always in the
// order the events happened. All public calls may come from any thread, except that the callbacks
// must not call CloseCapture, ClosePlayback or destroy the engine.
//
// Devices are chosen by text, see AudioDeviceFactory.h (ZELTO_VOICE_CAPTURE, ZELTO_VOICE_PLAYBACK).
// ZELTO_VOICE_FRAME_MS=10 or 20 picks the encoded frame length (default kDefaultFrameMs).
// ZELTO_VOICE_LATE_FRAME_WAIT_MS=0..500 sets the mixer's wait for a late frame (default
// kLateFrameWait).
// ZELTO_VOICE_FRAME_COPIES=auto, on or off: when the capture path sends each frame a second time
// (CFrameCopies): while the path loses packets, to the server or on to a listener (auto, the
// default), always, or never; on and auto alike only within the server's bandwidth limit.
// Defaults: input deactivated (a new connection sends nothing until the program switches the
// input on), output on, "vad" and "agc" on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "voicesdk/audio/AudioResult.h"
#include "voicesdk/audio/IAudioCaptureDevice.h"
#include "voicesdk/audio/IAudioPlaybackDevice.h"

namespace voicesdk {

class CSpeaker;

class CAudioEngine {
public:
    struct SCallbacks {
        // One encoded Opus frame from the capture path, ready to send; terminator=true on the last
        // frame of a talk spurt.
        std::function<void(const uint8_t* data, size_t size, bool terminator)> onEncodedFrame;
        // The second copy of the frame sent `framesBack` frames before the one onEncodedFrame
        // just gave, to go out under that frame's sequence number (CFrameCopies). Capture thread.
        std::function<void(const uint8_t* data, size_t size, int framesBack)> onFrameCopy;
        // A remote speaker started (true) / stopped (false) being heard.
        std::function<void(uint32_t session, bool talking)> onTalkStatus;
    };

    // When the capture path sends each frame a second time (ZELTO_VOICE_FRAME_COPIES).
    enum class ECopies { Auto, On, Off };

    // 10 ms frames: against 20 ms they save 10 ms of mouth-to-ear latency (bench/
    // device_latency_bench) for twice the packets the server forwards to every listener, about a
    // fifth more bandwidth in the TCP tunnel (72 against 56 kbit/s at 40 kbit/s Opus) and a little
    // more CPU (bench/audio_bench). Latency is what a live auction sells on.
    static constexpr int kDefaultFrameMs = 10;
    // When the sound output asks for the next block and a speaker's next frame has not come,
    // the mixer waits this long for it before it conceals. The output still holds most of its
    // queue then (PulseAudio asks with 15 ms left of the 25 ms it grants for our target), so a
    // frame that comes within the wait plays in its place: no concealment and no 10 ms more
    // delay, which a packet that missed its tick by a little would otherwise cost. The jitter
    // buffer's target still counts such a packet as late.
    static constexpr auto kLateFrameWait = std::chrono::milliseconds(4);
    // Bounds on what remote peers and callers can make the engine hold.
    static constexpr size_t kMaxSpeakers = 64;
    static constexpr size_t kMaxWaves = 8;

    explicit CAudioEngine(SCallbacks cb);
    ~CAudioEngine();
    CAudioEngine(const CAudioEngine&) = delete;
    CAudioEngine& operator=(const CAudioEngine&) = delete;

    // A device that cannot be opened is still remembered: the
    // microphone is tried again whenever the input is on, the sound output once a second.
    EAudioResult OpenCapture(const char* device);
    EAudioResult OpenPlayback(const char* device);
    void CloseCapture();
    void ClosePlayback();
    void SetInputDeactivated(bool deactivated);  // true: nothing is encoded/sent
    void SetOutputMuted(bool muted);             // true: nothing is played
    // The share of voice packets the network loses now (percent, clamped to 0..100), as the
    // transport measures it: the encoder sizes its FEC copy for it. Any thread; the capture
    // thread applies it before the next frame it encodes. 0 (no FEC copy) until called.
    void SetExpectedPacketLoss(int percent);
    // Whether the transport saw packets lost lately, ours on the way to the server or a
    // listener's on the way from it (the server's reports): the capture path then sends each
    // frame a second time, within the server's bandwidth limit (bit/s, as the server announced
    // it; 0 until then: no second copies). Any thread.
    void SetPathLossSeen(bool seen);
    void SetBandwidthLimit(int bitsPerSecond);
    // What the capture path applies to its CFrameCopies before each frame, for a path that
    // sends frames of its own (a relay's voice feed) under the same rules. Any thread.
    bool CopiesWanted() const;
    int BandwidthLimit() const { return m_nBandwidthLimit.load(); }
    // "vad", "agc": "true"/"false".
    EAudioResult SetPreProcessorValue(const std::string& ident, const std::string& value);
    // "volume_modifier" (voices) and "volume_factor_wave" (wave files): gain in dB, e.g. "5.5".
    EAudioResult SetPlaybackValue(const std::string& ident, const std::string& value);
    EAudioResult PlayWaveFile(const std::string& path);  // local playback, mixed in
    // Received voice of another user (Opus payload of a Mumble voice packet), any thread.
    // False when the payload is no Opus audio and was dropped.
    bool OnVoicePacket(uint32_t session, uint64_t sequence, const uint8_t* data, size_t size,
                       bool terminator);
    void RemoveSpeaker(uint32_t session);
    int FrameMs() const;  // 10 or 20: duration of one encoded frame
    // The microphone is wanted (input on) but the last try to open it failed.
    bool CaptureFailing() const { return m_bCaptureFailing.load(); }
    // A sound output was asked for but none is open. Never waits for the device, so the status
    // display may poll it while the mixer writes or a reopen is under way.
    bool PlaybackFailing() const { return m_bPlaybackFailing.load(); }

private:
    struct SWaveVoice {
        std::vector<int16_t> samples;
        size_t pos = 0;
    };
    struct STalkEvent {
        uint32_t session;
        bool talking;
    };

    void CaptureLoop(std::unique_ptr<IAudioCaptureDevice> device);
    bool WaitWhileInputOff(std::unique_ptr<IAudioCaptureDevice>& device);
    std::unique_ptr<IAudioCaptureDevice> TryOpenCapture(const std::string& spec);
    void MixerLoop();
    bool WaitForSomethingToPlay();
    void RestDevice(bool resting);
    void WaitForLateFrames();
    bool AnySpeakerAwaitsFrame() const;
    void MixBlock(int16_t* out, std::vector<STalkEvent>& events);
    bool WaitForDevice();
    std::unique_lock<std::mutex> LockDeviceAsCaller();
    void WriteBlock(const int16_t* block);
    void DropFailedPlayback();
    void ReopenFailedPlayback();
    bool HasNothingToPlay();

    SCallbacks m_Callbacks;
    const int m_nFrameMs;
    const std::chrono::milliseconds m_LateFrameWait;

    std::atomic<bool> m_bInputDeactivated{true};
    std::atomic<bool> m_bCaptureFailing{false};
    std::atomic<bool> m_bPlaybackFailing{false};  // follows the device state under m_DeviceMutex
    std::atomic<bool> m_bOutputMuted{false};
    std::atomic<bool> m_bVad{true};
    std::atomic<bool> m_bAgc{true};
    std::atomic<int> m_nExpectedLoss{0};
    const ECopies m_Copies;
    std::atomic<bool> m_bPathLossSeen{false};
    std::atomic<int> m_nBandwidthLimit{0};
    std::atomic<float> m_fVoiceGain{1.0f};
    std::atomic<float> m_fWaveGain{1.0f};

    // Capture side: the device belongs to the capture thread once it runs.
    std::mutex m_CaptureMutex;  // guards m_strCaptureSpec, m_bCaptureStop, m_CaptureThread
    std::condition_variable m_CaptureWake;
    std::string m_strCaptureSpec;
    bool m_bCaptureStop = false;
    std::thread m_CaptureThread;

    // Playback side. m_DeviceMutex is held by the mixer while it waits for the device and while it
    // writes, so closing waits for either. Other threads take it with LockDeviceAsCaller.
    std::mutex m_DeviceMutex;
    std::condition_variable m_DeviceFree;  // a caller took the device lock
    std::atomic<int> m_nDeviceCallers{0};  // other threads waiting for the device lock
    std::unique_ptr<IAudioPlaybackDevice> m_pPlayback;
    std::string m_strPlaybackSpec;
    std::string m_strFailedPlaybackSpec;  // a device that failed while playing, retried
    std::chrono::steady_clock::time_point m_LastReopen;

    // Mixer state, shared with the network thread.
    std::mutex m_MixMutex;
    std::condition_variable m_MixWake;
    std::map<uint32_t, std::unique_ptr<CSpeaker>> m_Speakers;
    std::vector<SWaveVoice> m_Waves;
    std::vector<STalkEvent> m_PendingEvents;
    bool m_bMixerStop = false;
    bool m_bWaitingForLateFrame = false;  // the mixer waits on m_MixWake for a packet
    std::thread m_MixerThread;
};

}  // namespace voicesdk
