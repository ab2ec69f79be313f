#include "voicesdk/audio/CPulseCaptureDevice.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

#include "voicesdk/audio/AudioFormat.h"

namespace voicesdk {

namespace {
constexpr auto kConnectTimeout = std::chrono::seconds(5);
// Passes of the loop that may go to catching up after a stall: at least a fragment each, so this
// covers seconds of backlog.
constexpr int kMaxCatchUpPasses = 400;
constexpr size_t kMaxBacklogSamples =
    AudioFormat::kSamplesPer10Ms * CPulseCaptureDevice::kMaxBacklog.count() / 10;
}  // namespace

std::unique_ptr<CPulseCaptureDevice> CPulseCaptureDevice::Open(const std::string& source,
                                                               size_t blockSamples) {
    std::unique_ptr<CPulseCaptureDevice> device(new CPulseCaptureDevice());
    if (!device->Connect(source, blockSamples)) return nullptr;
    return device;
}

CPulseCaptureDevice::~CPulseCaptureDevice() {
    if (m_pStream) {
        pa_stream_disconnect(m_pStream);
        pa_stream_unref(m_pStream);
    }
    if (m_pContext) {
        pa_context_disconnect(m_pContext);
        pa_context_unref(m_pContext);
    }
    if (m_pLoop) pa_mainloop_free(m_pLoop);
}

bool CPulseCaptureDevice::Connect(const std::string& source, size_t blockSamples) {
    m_pLoop = pa_mainloop_new();
    if (!m_pLoop) return false;
    m_pContext = pa_context_new(pa_mainloop_get_api(m_pLoop), kPulseClientName);
    if (!m_pContext || pa_context_connect(m_pContext, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0 ||
        !WaitUntilReady(&CPulseCaptureDevice::ContextReadiness))
        return false;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, AudioFormat::kSampleRate, 1};
    m_pStream = pa_stream_new(m_pContext, "microphone", &spec, nullptr);
    if (!m_pStream) return false;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    // One fragment per block, and the source's own latency fitted to it: the server sends each
    // block as soon as it is whole, and sends nothing in between.
    attr.fragsize = static_cast<uint32_t>(blockSamples * sizeof(int16_t));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(m_pStream, source.empty() ? nullptr : source.c_str(), &attr,
                                 flags) < 0)
        return false;
    return WaitUntilReady(&CPulseCaptureDevice::StreamReadiness);
}

bool CPulseCaptureDevice::WaitUntilReady(EReadiness (CPulseCaptureDevice::*check)() const) {
    const auto deadline = Clock::now() + kConnectTimeout;
    for (;;) {
        const EReadiness readiness = (this->*check)();
        if (readiness != EReadiness::kWaiting) return readiness == EReadiness::kReady;
        if (Clock::now() >= deadline || !RunLoop(deadline)) return false;
    }
}

CPulseCaptureDevice::EReadiness CPulseCaptureDevice::ContextReadiness() const {
    return PulseContextReadiness(m_pContext);
}

CPulseCaptureDevice::EReadiness CPulseCaptureDevice::StreamReadiness() const {
    return PulseStreamReadiness(m_pContext, m_pStream);
}

// Sleeps until the server sends something or `until` comes, then handles what came.
bool CPulseCaptureDevice::RunLoop(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
    if (pa_mainloop_prepare(m_pLoop, static_cast<int>(std::max<int64_t>(0, left.count()))) < 0)
        return false;
    return pa_mainloop_poll(m_pLoop) >= 0 && pa_mainloop_dispatch(m_pLoop) >= 0;
}

bool CPulseCaptureDevice::Read(int16_t* samples, size_t count) {
    if (!CatchUp(count)) return false;
    const auto deadline = Clock::now() + kStallTimeout;
    while (m_Pending.size() < count) {
        if (Clock::now() >= deadline || !RunLoop(deadline) || !TakeDelivered()) return false;
    }
    std::copy_n(m_Pending.begin(), count, samples);
    m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(count));
    return true;
}

// Moves every fragment the stream holds into m_Pending; false when the stream has failed.
bool CPulseCaptureDevice::TakeDelivered() {
    if (StreamReadiness() != EReadiness::kReady) return false;
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(m_pStream, &data, &bytes) < 0) return false;
        if (bytes == 0) return true;
        const size_t delivered = bytes / sizeof(int16_t);
        // A hole in the stream (no data for a stretch) reads as silence.
        if (data) {
            const auto* first = static_cast<const int16_t*>(data);
            m_Pending.insert(m_Pending.end(), first, first + delivered);
        } else {
            m_Pending.insert(m_Pending.end(), delivered, int16_t{0});
        }
        pa_stream_drop(m_pStream);
    }
}

// A reader that fell behind once (a busy machine) would otherwise stay behind by that much for
// the rest of the stream. The loop takes one piece from the socket per pass, so what arrived
// meanwhile is taken first, pass by pass (a bounded number); beyond the bound the whole blocks
// waiting are dropped, so the next block is fresh. False when the stream has failed.
bool CPulseCaptureDevice::CatchUp(size_t blockSamples) {
    for (int pass = 0; pass < kMaxCatchUpPasses; ++pass) {
        const int handled = pa_mainloop_iterate(m_pLoop, 0, nullptr);
        if (handled < 0 || !TakeDelivered()) return false;
        if (handled == 0) break;
    }
    if (m_Pending.size() > kMaxBacklogSamples) {
        const size_t stale = m_Pending.size() - m_Pending.size() % blockSamples;
        m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(stale));
    }
    return true;
}

}  // namespace voicesdk
