// The audio engine's capture side: the microphone, the input switch, preprocessing (VAD, AGC) and
// Opus encoding, the second copies of frames (CFrameCopies) and what the network reports for them
// (expected loss, loss seen, bandwidth limit).
//
// Threads: a capture thread, while a device is open, reads the device and calls onEncodedFrame
// and onFrameCopy. All public calls may come from any thread, except that the callbacks must not
// call Close or destroy the capture. It shares nothing with the mixer.
//
// ZELTO_VOICE_FRAME_MS=10 or 20 picks the encoded frame length (default kDefaultFrameMs).
// ZELTO_VOICE_FRAME_COPIES=auto, on or off: when the capture path sends each frame a second time
// (CFrameCopies): while the path loses packets, to the server or on to a listener (auto, the
// default), always, or never; on and auto alike only within the server's bandwidth limit.
// Defaults: input deactivated (a new connection sends nothing until the program switches the
// input on), "vad" and "agc" on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "voicesdk/audio/AudioResult.h"
#include "voicesdk/audio/IAudioCaptureDevice.h"

namespace voicesdk {

class CAudioCapture {
public:
    struct SCallbacks {
        // One encoded Opus frame from the capture path, ready to send; terminator=true on the last
        // frame of a talk spurt.
        std::function<void(const uint8_t* data, size_t size, bool terminator)> onEncodedFrame;
        // The second copy of the frame sent `framesBack` frames before the one onEncodedFrame
        // just gave, to go out under that frame's sequence number (CFrameCopies). Capture thread.
        std::function<void(const uint8_t* data, size_t size, int framesBack)> onFrameCopy;
    };

    // When the capture path sends each frame a second time (ZELTO_VOICE_FRAME_COPIES).
    enum class ECopies { Auto, On, Off };

    // 10 ms frames: against 20 ms they save 10 ms of mouth-to-ear latency (bench/
    // device_latency_bench) for twice the packets the server forwards to every listener, about a
    // fifth more bandwidth in the TCP tunnel (72 against 56 kbit/s at 40 kbit/s Opus) and a little
    // more CPU (bench/audio_bench). Latency is what a live auction sells on.
    static constexpr int kDefaultFrameMs = 10;

    explicit CAudioCapture(SCallbacks cb);
    ~CAudioCapture();
    CAudioCapture(const CAudioCapture&) = delete;
    CAudioCapture& operator=(const CAudioCapture&) = delete;

    // A device that cannot be opened is still remembered: the microphone is tried again whenever
    // the input is on.
    EAudioResult Open(const char* device);
    void Close();
    void SetInputDeactivated(bool deactivated);  // true: nothing is encoded/sent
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
    int FrameMs() const { return m_nFrameMs; }  // 10 or 20: duration of one encoded frame
    // The microphone is wanted (input on) but the last try to open it failed.
    bool Failing() const { return m_bFailing.load(); }

private:
    void CaptureLoop(std::unique_ptr<IAudioCaptureDevice> device);
    bool WaitWhileInputOff(std::unique_ptr<IAudioCaptureDevice>& device);
    std::unique_ptr<IAudioCaptureDevice> TryOpen(const std::string& spec);

    SCallbacks m_Callbacks;
    const int m_nFrameMs;
    const ECopies m_Copies;

    std::atomic<bool> m_bInputDeactivated{true};
    std::atomic<bool> m_bFailing{false};
    std::atomic<bool> m_bVad{true};
    std::atomic<bool> m_bAgc{true};
    std::atomic<int> m_nExpectedLoss{0};
    std::atomic<bool> m_bPathLossSeen{false};
    std::atomic<int> m_nBandwidthLimit{0};

    // The device belongs to the capture thread once it runs.
    std::mutex m_Mutex;  // guards m_strSpec, m_bStop, m_Thread
    std::condition_variable m_Wake;
    std::string m_strSpec;
    bool m_bStop = false;
    std::thread m_Thread;
};

}  // namespace voicesdk
