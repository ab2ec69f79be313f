// Playback to a PulseAudio sink (PipeWire desktops serve the same protocol) through the
// asynchronous API. The sound server paces the mixer: it asks for data as its queue runs low, and
// the mixer mixes each block only then, so the queue can stay short without running dry. Each
// underrun lengthens the queue by a block and is written to the underrun log (a CBlockTimeLog
// line: samples written so far, time).
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "voicesdk/audio/CBlockTimeLog.h"
#include "voicesdk/audio/IAudioPlaybackDevice.h"
#include "voicesdk/audio/PulseStream.h"

namespace voicesdk {

class CPulsePlaybackDevice : public IAudioPlaybackDevice {
public:
    // What the server keeps queued for the stream at first, the sink's own buffer included
    // (bench/device_latency_bench: 20 ms ran dry now and then on a busy machine, 30 ms did not on
    // a quiet one); each underrun adds one block, up to kMaxTargetMs.
    static constexpr int kTargetMs = 30;
    static constexpr int kMaxTargetMs = 80;

    // `sink` empty = the server's default sink. Returns nullptr when the server cannot be reached
    // or the sink does not exist. `underrunLogPath` empty: underruns are not logged.
    static std::unique_ptr<CPulsePlaybackDevice> Open(const std::string& sink, size_t blockSamples,
                                                      const std::string& underrunLogPath);
    ~CPulsePlaybackDevice() override;
    CPulsePlaybackDevice(const CPulsePlaybackDevice&) = delete;
    CPulsePlaybackDevice& operator=(const CPulsePlaybackDevice&) = delete;

    bool WaitForRoom(size_t count) override;
    bool Write(const int16_t* samples, size_t count) override;
    // A resting stream runs empty; the sound server then neither asks for data nor waits for it,
    // and that underrun is no sign of a busy machine (the queue stays as it is). Going on, the
    // queue is filled with silence up to one block short of the target, as at the start, so the
    // next blocks are paced as before. Only a stream that has started playing may rest: one that
    // never did holds the sink at its longest latency, and a null sink then takes half a second
    // to ask for what comes.
    bool CanRest() const override { return m_bStarted; }
    bool Rest(bool resting) override;

private:
    using Clock = std::chrono::steady_clock;
    using EReadiness = EPulseReadiness;

    explicit CPulsePlaybackDevice(const std::string& underrunLogPath);
    bool Connect(const std::string& sink, size_t blockSamples);
    bool WaitUntilReady(EReadiness (CPulsePlaybackDevice::*check)() const);
    EReadiness ContextReadiness() const;  // with the loop locked
    EReadiness StreamReadiness() const;   // with the loop locked
    unsigned EventCount();
    bool WaitForEvent(unsigned seen, Clock::time_point deadline);
    void Drain();

    static void OnEvent(void* self);
    static void OnContextState(pa_context* context, void* self);
    static void OnStreamState(pa_stream* stream, void* self);
    static void OnWriteRequest(pa_stream* stream, size_t bytes, void* self);
    static void OnUnderflow(pa_stream* stream, void* self);
    static void OnDrained(pa_stream* stream, int success, void* self);

    pa_threaded_mainloop* m_pLoop = nullptr;
    pa_context* m_pContext = nullptr;
    pa_stream* m_pStream = nullptr;
    // The server's callbacks count events here; the mixer thread waits on them with a timeout,
    // which the loop's own wait has not.
    std::mutex m_EventMutex;
    std::condition_variable m_EventWake;
    unsigned m_nEvents = 0;
    bool m_bDrained = false;
    std::atomic<uint64_t> m_nWritten{0};
    std::atomic<bool> m_bResting{false};  // set by the mixer thread, read by the loop's underflow
    size_t m_nBlockBytes = 0;
    bool m_bStarted = false;  // the mixer thread's: the target has been written once
    CBlockTimeLog m_UnderrunLog;
};

}  // namespace voicesdk
