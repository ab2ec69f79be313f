// The audio engine's mixer: per-speaker jitter buffers and Opus decoding, mixing with local wave
// files, the volumes and the output switch, and the playback device with its pacing.
//
// Threads: a mixer thread, for the mixer's whole life, writes the playback device and calls
// onTalkStatus, always in the order the events happened. All public calls may come from any
// thread, except that the callback must not call ClosePlayback or destroy the mixer. It shares
// nothing with the capture.
//
// ZELTO_VOICE_LATE_FRAME_WAIT_MS=0..500 sets the mixer's wait for a late frame (default
// kLateFrameWait). Defaults: output on.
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
#include "voicesdk/audio/IAudioPlaybackDevice.h"

namespace voicesdk {

class CSpeaker;

class CAudioMixer {
public:
    struct SCallbacks {
        // A remote speaker started (true) / stopped (false) being heard.
        std::function<void(uint32_t session, bool talking)> onTalkStatus;
    };

    // When the sound output asks for the next block and a speaker's next frame has not come,
    // the mixer waits this long for it before it conceals. The output still holds most of its
    // queue then (PulseAudio asks with 15 ms left of the 25 ms it grants for our target), so a
    // frame that comes within the wait plays in its place: no concealment and no 10 ms more
    // delay, which a packet that missed its tick by a little would otherwise cost. The jitter
    // buffer's target still counts such a packet as late.
    static constexpr auto kLateFrameWait = std::chrono::milliseconds(4);
    // Bounds on what remote peers and callers can make the mixer hold.
    static constexpr size_t kMaxSpeakers = 64;
    static constexpr size_t kMaxWaves = 8;

    explicit CAudioMixer(SCallbacks cb);
    ~CAudioMixer();
    CAudioMixer(const CAudioMixer&) = delete;
    CAudioMixer& operator=(const CAudioMixer&) = delete;

    // A device that cannot be opened is still remembered: the sound output is tried again once a
    // second.
    EAudioResult OpenPlayback(const char* device);
    void ClosePlayback();
    void SetOutputMuted(bool muted);  // true: nothing is played
    // "volume_modifier" (voices) and "volume_factor_wave" (wave files): gain in dB, e.g. "5.5".
    EAudioResult SetPlaybackValue(const std::string& ident, const std::string& value);
    EAudioResult PlayWaveFile(const std::string& path);  // local playback, mixed in
    // Received voice of another user (Opus payload of a Mumble voice packet), any thread.
    // False when the payload is no Opus audio and was dropped.
    bool OnVoicePacket(uint32_t session, uint64_t sequence, const uint8_t* data, size_t size,
                       bool terminator);
    void RemoveSpeaker(uint32_t session);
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
    const std::chrono::milliseconds m_LateFrameWait;

    std::atomic<bool> m_bPlaybackFailing{false};  // follows the device state under m_DeviceMutex
    std::atomic<bool> m_bOutputMuted{false};
    std::atomic<float> m_fVoiceGain{1.0f};
    std::atomic<float> m_fWaveGain{1.0f};

    // m_DeviceMutex is held by the mixer while it waits for the device and while it writes, so
    // closing waits for either. Other threads take it with LockDeviceAsCaller.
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
