#include "voicesdk/audio/CAudioCapture.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "voicesdk/audio/AudioDeviceFactory.h"
#include "voicesdk/audio/AudioFormat.h"
#include "voicesdk/audio/CCaptureEncoder.h"
#include "voicesdk/audio/CFrameCopies.h"

namespace voicesdk {

namespace {
constexpr size_t kBlock = AudioFormat::kSamplesPer10Ms;
constexpr auto kReopenInterval = std::chrono::seconds(1);

int FrameMsFromEnvironment() {
    const char* env = getenv("ZELTO_VOICE_FRAME_MS");
    if (env && std::string(env) == "10") return 10;
    if (env && std::string(env) == "20") return 20;
    return CAudioCapture::kDefaultFrameMs;
}

CAudioCapture::ECopies CopiesFromEnvironment() {
    const char* env = getenv("ZELTO_VOICE_FRAME_COPIES");
    if (env && std::string(env) == "on") return CAudioCapture::ECopies::On;
    if (env && std::string(env) == "off") return CAudioCapture::ECopies::Off;
    return CAudioCapture::ECopies::Auto;
}

bool ParseBool(const std::string& text, bool& value) {
    if (text != "true" && text != "false") return false;
    value = text == "true";
    return true;
}
}  // namespace

CAudioCapture::CAudioCapture(SCallbacks cb)
    : m_Callbacks(std::move(cb)),
      m_nFrameMs(FrameMsFromEnvironment()),
      m_Copies(CopiesFromEnvironment()) {}

CAudioCapture::~CAudioCapture() { Close(); }

EAudioResult CAudioCapture::Open(const char* device) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Thread.joinable()) return EAudioResult::DeviceInUse;
    const std::string spec = EffectiveCaptureSpec(device);
    // Opened here so the caller learns at once whether the device exists; it is held only while
    // the input is on, so a listening client leaves the microphone free.
    auto opened = OpenCaptureDevice(spec, kBlock * m_nFrameMs / 10);
    const bool found = opened != nullptr;
    if (m_bInputDeactivated) {
        opened.reset();
    } else {
        m_bFailing = !found;
    }
    // A missing microphone is tried again each time the input is switched on.
    m_strSpec = spec;
    m_bStop = false;
    m_Thread =
        std::thread([this, dev = std::move(opened)]() mutable { CaptureLoop(std::move(dev)); });
    return found ? EAudioResult::Ok : EAudioResult::NoCaptureDevice;
}

void CAudioCapture::Close() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStop = true;
        thread = std::move(m_Thread);
    }
    m_Wake.notify_all();
    if (thread.joinable()) thread.join();
    m_bFailing = false;
}

void CAudioCapture::SetInputDeactivated(bool deactivated) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bInputDeactivated = deactivated;
    }
    m_Wake.notify_all();
}

EAudioResult CAudioCapture::SetPreProcessorValue(const std::string& ident,
                                                 const std::string& value) {
    std::atomic<bool>* target = ident == "vad" ? &m_bVad : ident == "agc" ? &m_bAgc : nullptr;
    if (!target) return EAudioResult::UnknownPreprocessor;
    bool on = false;
    if (!ParseBool(value, on)) return EAudioResult::BadPreprocessorValue;
    *target = on;
    return EAudioResult::Ok;
}

void CAudioCapture::SetExpectedPacketLoss(int percent) { m_nExpectedLoss = percent; }

void CAudioCapture::SetPathLossSeen(bool seen) { m_bPathLossSeen = seen; }

void CAudioCapture::SetBandwidthLimit(int bitsPerSecond) { m_nBandwidthLimit = bitsPerSecond; }

bool CAudioCapture::CopiesWanted() const {
    return m_Copies == ECopies::On || (m_Copies == ECopies::Auto && m_bPathLossSeen.load());
}

void CAudioCapture::CaptureLoop(std::unique_ptr<IAudioCaptureDevice> device) {
    CCaptureEncoder encoder(m_nFrameMs);
    CFrameCopies copies(m_nFrameMs);
    // Every frame sent also passes the copies, which send the copy due with it.
    const CCaptureEncoder::Emit emit = [this, &copies](const uint8_t* data, size_t size,
                                                       bool terminator) {
        if (m_Callbacks.onEncodedFrame) m_Callbacks.onEncodedFrame(data, size, terminator);
        copies.OnFrame(data, size, terminator, m_Callbacks.onFrameCopy);
    };
    std::vector<int16_t> frame(encoder.FrameSamples());
    bool vad = !m_bVad, agc = !m_bAgc;  // forces the first update
    int loss = encoder.ExpectedLoss();
    for (;;) {
        // The input went off: listeners learn at once that the speech has ended.
        if (m_bInputDeactivated) encoder.EndSpurt(emit);
        if (!WaitWhileInputOff(device)) break;
        if (vad != m_bVad) encoder.SetVad(vad = m_bVad);
        if (agc != m_bAgc) encoder.SetAgc(agc = m_bAgc);
        if (!device->Read(frame.data(), frame.size())) {
            device.reset();
            encoder.EndSpurt(emit);
            continue;
        }
        if (m_bInputDeactivated) continue;
        if (loss != m_nExpectedLoss) encoder.SetExpectedLoss(loss = m_nExpectedLoss);
        copies.SetWanted(CopiesWanted());
        copies.SetLimit(BandwidthLimit());
        encoder.Process(frame.data(), emit);
    }
    encoder.EndSpurt(emit);
}

// Holds the device only while the input is on, so a listening client leaves the microphone
// free; reopens it (once a second while that fails) when the input comes back on.
// Returns false when the capture is to end.
bool CAudioCapture::WaitWhileInputOff(std::unique_ptr<IAudioCaptureDevice>& device) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        if (m_bStop) return false;
        if (m_bInputDeactivated) {
            device.reset();
            m_bFailing = false;
            m_Wake.wait(lock, [this] { return m_bStop || !m_bInputDeactivated; });
            continue;
        }
        if (device) return true;
        const std::string spec = m_strSpec;
        lock.unlock();
        device = TryOpen(spec);
        lock.lock();
        if (!device) m_Wake.wait_for(lock, kReopenInterval);
    }
}

std::unique_ptr<IAudioCaptureDevice> CAudioCapture::TryOpen(const std::string& spec) {
    auto device = OpenCaptureDevice(spec, kBlock * m_nFrameMs / 10);
    m_bFailing = device == nullptr;
    return device;
}

}  // namespace voicesdk
