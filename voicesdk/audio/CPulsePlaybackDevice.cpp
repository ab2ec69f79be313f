/*
 * Plays mono 16-bit blocks on a PulseAudio sink through the library's threaded main loop. The
 * callbacks run on the loop's thread, where they count an event and wake the playing thread, which
 * then takes the loop lock and looks at the state itself. Per block the caller uses Rest,
 * WaitForRoom and Write; an underrun outside a rest lengthens the server's queue. Callbacks take
 * m_EventMutex with the loop lock held, so no other thread may take the loop lock while it holds
 * m_EventMutex.
 */
#include "voicesdk/audio/CPulsePlaybackDevice.h"

#include <vector>

#include "voicesdk/audio/AudioFormat.h"

namespace voicesdk {

namespace {
// Applies to the context and to the stream in turn, so Open can take about twice this.
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kDrainTimeout = std::chrono::milliseconds(500);
// The longest wait for a request, in block lengths: longer means the server has stopped asking
// (a corked or suspended stream), and the mixer goes on by the clock.
constexpr int kRoomWaitBlocks = 3;

// Holds the threaded loop's lock for one scope.
class LoopLock {
public:
    // Not for use in the callbacks: they run on the loop's thread with this lock already held.
    explicit LoopLock(pa_threaded_mainloop* loop) : m_pLoop(loop) {
        pa_threaded_mainloop_lock(m_pLoop);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_pLoop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_pLoop;
};

// Multiplies before it divides, so lengths that are no multiple of 10 ms come out right: at 48
// kHz, 25 ms are 480 * 25 / 10 = 1200 samples, or 2400 bytes.
uint32_t BytesOfMs(int ms) {
    return static_cast<uint32_t>(AudioFormat::kSamplesPer10Ms * static_cast<size_t>(ms) / 10 *
                                 sizeof(int16_t));
}

std::chrono::microseconds Duration(size_t samples) {
    return std::chrono::microseconds(samples * 1000000 / AudioFormat::kSampleRate);
}
}  // namespace

std::unique_ptr<CPulsePlaybackDevice> CPulsePlaybackDevice::Open(
    const std::string& sink, size_t blockSamples, const std::string& underrunLogPath) {
    std::unique_ptr<CPulsePlaybackDevice> device(new CPulsePlaybackDevice(underrunLogPath));
    // After a failed Connect the destructor releases whatever had been created so far.
    if (!device->Connect(sink, blockSamples)) return nullptr;
    return device;
}

CPulsePlaybackDevice::CPulsePlaybackDevice(const std::string& underrunLogPath)
    : m_UnderrunLog(underrunLogPath) {}

CPulsePlaybackDevice::~CPulsePlaybackDevice() {
    // Connect creates the loop first, so without one there is no context or stream either.
    if (!m_pLoop) return;
    {
        // The drained stream's end is no underrun.
        LoopLock lock(m_pLoop);
        if (m_pStream) pa_stream_set_underflow_callback(m_pStream, nullptr, nullptr);
    }
    // Called without the loop lock, since it waits for a callback that the loop's thread can
    // deliver only while the lock is free.
    Drain();
    {
        LoopLock lock(m_pLoop);
        if (m_pStream) {
            // The callbacks go first, so that disconnecting does not call back into an object
            // being destroyed.
            pa_stream_set_state_callback(m_pStream, nullptr, nullptr);
            pa_stream_set_write_callback(m_pStream, nullptr, nullptr);
            pa_stream_disconnect(m_pStream);
            pa_stream_unref(m_pStream);
        }
        if (m_pContext) {
            pa_context_set_state_callback(m_pContext, nullptr, nullptr);
            pa_context_disconnect(m_pContext);
            pa_context_unref(m_pContext);
        }
    }
    // Stopping waits for the loop's thread to end, which needs the lock, so it must be released by
    // now.
    pa_threaded_mainloop_stop(m_pLoop);
    pa_threaded_mainloop_free(m_pLoop);
}

bool CPulsePlaybackDevice::Connect(const std::string& sink, size_t blockSamples) {
    m_nBlockBytes = blockSamples * sizeof(int16_t);
    m_pLoop = pa_threaded_mainloop_new();
    // The loop runs from here on, so everything below touches the context and the stream under its
    // lock only.
    if (!m_pLoop || pa_threaded_mainloop_start(m_pLoop) < 0) return false;
    {
        LoopLock lock(m_pLoop);
        m_pContext = pa_context_new(pa_threaded_mainloop_get_api(m_pLoop), kPulseClientName);
        if (!m_pContext) return false;
        pa_context_set_state_callback(m_pContext, OnContextState, this);
        if (pa_context_connect(m_pContext, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return false;
    }
    if (!WaitUntilReady(&CPulsePlaybackDevice::ContextReadiness)) return false;
    {
        LoopLock lock(m_pLoop);
        const pa_sample_spec spec{PA_SAMPLE_S16LE, AudioFormat::kSampleRate, 1};
        m_pStream = pa_stream_new(m_pContext, "voice", &spec, nullptr);
        if (!m_pStream) return false;
        pa_stream_set_state_callback(m_pStream, OnStreamState, this);
        pa_stream_set_write_callback(m_pStream, OnWriteRequest, this);
        pa_stream_set_underflow_callback(m_pStream, OnUnderflow, this);
        const uint32_t blockBytes = static_cast<uint32_t>(blockSamples * sizeof(int16_t));
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = BytesOfMs(kTargetMs);
        // The default prebuffer equals tlength: playback starts once the target is filled.
        attr.prebuf = static_cast<uint32_t>(-1);
        // Requests come in whole blocks, and OnUnderflow lengthens the queue by the granted value
        // of this.
        attr.minreq = blockBytes;
        attr.fragsize = static_cast<uint32_t>(-1);
        // Adjusting the latency makes tlength the whole latency, the sink's buffer included.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(m_pStream, sink.empty() ? nullptr : sink.c_str(), &attr,
                                       flags, nullptr, nullptr) < 0)
            return false;
    }
    return WaitUntilReady(&CPulsePlaybackDevice::StreamReadiness);
}

bool CPulsePlaybackDevice::WaitUntilReady(EReadiness (CPulsePlaybackDevice::*check)() const) {
    const auto deadline = Clock::now() + kConnectTimeout;
    for (;;) {
        // The count is taken before the state is read: an event that comes between the check and
        // the wait changes it, so WaitForEvent returns at once instead of sleeping through it.
        const unsigned seen = EventCount();
        EReadiness readiness;
        {
            LoopLock lock(m_pLoop);
            readiness = (this->*check)();
        }
        if (readiness != EReadiness::kWaiting) return readiness == EReadiness::kReady;
        if (!WaitForEvent(seen, deadline)) return false;
    }
}

CPulsePlaybackDevice::EReadiness CPulsePlaybackDevice::ContextReadiness() const {
    return PulseContextReadiness(m_pContext);
}

CPulsePlaybackDevice::EReadiness CPulsePlaybackDevice::StreamReadiness() const {
    return PulseStreamReadiness(m_pContext, m_pStream);
}

unsigned CPulsePlaybackDevice::EventCount() {
    std::lock_guard<std::mutex> lock(m_EventMutex);
    return m_nEvents;
}

// False when the deadline passed without an event after `seen`.
bool CPulsePlaybackDevice::WaitForEvent(unsigned seen, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_EventMutex);
    return m_EventWake.wait_until(lock, deadline, [&] { return m_nEvents != seen; });
}

// Returns true when there is room and also when the wait runs out, so a silent server cannot hold
// up the mixer; false means the stream has failed. A 10 ms block waits 30 ms at most for a
// request.
bool CPulsePlaybackDevice::WaitForRoom(size_t count) {
    const size_t bytes = count * sizeof(int16_t);
    const auto deadline = Clock::now() + Duration(count) * kRoomWaitBlocks;
    for (;;) {
        const unsigned seen = EventCount();
        {
            LoopLock lock(m_pLoop);
            if (StreamReadiness() == EReadiness::kFailed) return false;
            const size_t writable = pa_stream_writable_size(m_pStream);
            if (writable != static_cast<size_t>(-1) && writable >= bytes) return true;
        }
        if (!WaitForEvent(seen, deadline)) return true;
    }
}

bool CPulsePlaybackDevice::Write(const int16_t* samples, size_t count) {
    const size_t bytes = count * sizeof(int16_t);
    LoopLock lock(m_pLoop);
    if (StreamReadiness() == EReadiness::kFailed) return false;
    const size_t writable = pa_stream_writable_size(m_pStream);
    // After a wait that ran out, a part of the block may have been asked for: the rest goes into
    // the queue ahead of the request. Nothing asked for: the server has stopped taking data.
    if (writable == static_cast<size_t>(-1) || writable == 0) return true;
    // Without a free callback the library copies the samples, so the caller may reuse its buffer
    // on return.
    if (pa_stream_write(m_pStream, samples, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
    m_nWritten += count;
    m_bStarted = m_bStarted || m_nWritten * sizeof(int16_t) >= BytesOfMs(kTargetMs);
    return true;
}

// While resting, an empty queue is expected and OnUnderflow ignores it. On the way back to
// playing, silence refills the queue, so that the first blocks do not run dry at once.
bool CPulsePlaybackDevice::Rest(bool resting) {
    // Called before every block: a stream that plays is watched by WaitForRoom and Write.
    if (!resting && !m_bResting) return true;
    // OnUnderflow reads m_bResting on the loop's thread, so it changes under the lock only.
    LoopLock lock(m_pLoop);
    if (StreamReadiness() == EReadiness::kFailed) return false;
    if (resting || !m_bResting) {
        m_bResting = resting;
        return true;
    }
    const size_t writable = pa_stream_writable_size(m_pStream);
    if (writable != static_cast<size_t>(-1) && writable > m_nBlockBytes) {
        // Whole blocks of silence, with room for one block left for the Write that follows: with
        // 960-byte blocks and 4000 bytes writable, (4000 - 960) / 960 gives 3 blocks, 2880 bytes,
        // and leaves 1120.
        const std::vector<uint8_t> silence((writable - m_nBlockBytes) / m_nBlockBytes *
                                           m_nBlockBytes);
        if (!silence.empty() && pa_stream_write(m_pStream, silence.data(), silence.size(), nullptr,
                                                0, PA_SEEK_RELATIVE) < 0)
            return false;
        // Silence counts too, so the position logged at an underrun covers everything queued.
        m_nWritten += silence.size() / sizeof(int16_t);
    }
    m_bResting = false;
    return true;
}

// Lets the queued tail play out; its length is bounded by the small target.
void CPulsePlaybackDevice::Drain() {
    {
        LoopLock lock(m_pLoop);
        if (!m_pStream || StreamReadiness() != EReadiness::kReady) return;
        pa_operation* drain = pa_stream_drain(m_pStream, OnDrained, this);
        if (!drain) return;
        // This gives up only our reference; the drain itself goes on.
        pa_operation_unref(drain);
    }
    std::unique_lock<std::mutex> lock(m_EventMutex);
    // The flag is tested before sleeping, so a drain that finished already is not missed. After
    // the timeout the destructor goes on and cuts off what is left.
    m_EventWake.wait_for(lock, kDrainTimeout, [this] { return m_bDrained; });
}

void CPulsePlaybackDevice::OnEvent(void* self) {
    auto* device = static_cast<CPulsePlaybackDevice*>(self);
    {
        std::lock_guard<std::mutex> lock(device->m_EventMutex);
        ++device->m_nEvents;
    }
    device->m_EventWake.notify_all();
}

void CPulsePlaybackDevice::OnContextState(pa_context*, void* self) { OnEvent(self); }
void CPulsePlaybackDevice::OnStreamState(pa_stream*, void* self) { OnEvent(self); }
void CPulsePlaybackDevice::OnWriteRequest(pa_stream*, size_t, void* self) { OnEvent(self); }
void CPulsePlaybackDevice::OnDrained(pa_stream*, int, void* self) {
    auto* device = static_cast<CPulsePlaybackDevice*>(self);
    {
        std::lock_guard<std::mutex> lock(device->m_EventMutex);
        // Set before OnEvent notifies, so that Drain finds it true when it wakes. The success
        // argument is ignored: a failed drain ends the wait as well.
        device->m_bDrained = true;
    }
    OnEvent(self);
}

// A machine too busy for the target gets a longer queue, one block per underrun up to the
// bound: a few underruns, then steady playback a little later.
void CPulsePlaybackDevice::OnUnderflow(pa_stream* stream, void* self) {
    auto* device = static_cast<CPulsePlaybackDevice*>(self);
    if (device->m_bResting) return;
    device->m_UnderrunLog.Record(device->m_nWritten);
    device->m_UnderrunLog.Flush();
    const pa_buffer_attr* current = pa_stream_get_buffer_attr(stream);
    // A step that would pass the bound is not taken at all, nor shortened: with 10 ms steps and a
    // bound of 45 ms, a 40 ms queue would stay at 40.
    if (!current || current->tlength + current->minreq > BytesOfMs(kMaxTargetMs)) return;
    pa_buffer_attr longer = *current;
    longer.tlength += current->minreq;
    // The answer is not waited for, as that would block the loop's thread that has to receive it.
    if (pa_operation* change = pa_stream_set_buffer_attr(stream, &longer, nullptr, nullptr))
        pa_operation_unref(change);
}

}  // namespace voicesdk
