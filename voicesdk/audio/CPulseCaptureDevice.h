// Capture from a PulseAudio source (PipeWire desktops serve the same protocol) through the
// asynchronous API, on a main loop that the reading thread runs itself: it sleeps in poll until
// the server delivers the next fragment (one block), so a block costs that one wake-up, with no
// loop thread of the library's own to hand it over. Used by one thread at a time (the engine's
// capture thread once it runs).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "voicesdk/audio/IAudioCaptureDevice.h"
#include "voicesdk/audio/PulseStream.h"

struct pa_mainloop;

namespace voicesdk {

class CPulseCaptureDevice : public IAudioCaptureDevice {
public:
    // `source` empty = the server's default source. Returns nullptr when the server cannot be
    // reached or the source does not exist.
    static std::unique_ptr<CPulseCaptureDevice> Open(const std::string& source,
                                                     size_t blockSamples);
    ~CPulseCaptureDevice() override;
    CPulseCaptureDevice(const CPulseCaptureDevice&) = delete;
    CPulseCaptureDevice& operator=(const CPulseCaptureDevice&) = delete;

    bool Read(int16_t* samples, size_t count) override;

    // Captured audio waiting to be read beyond this is dropped.
    static constexpr std::chrono::milliseconds kMaxBacklog{30};
    // A server that delivers nothing for this long has failed the device. Longer than the 2 s
    // blocks in which an idle null sink's monitor delivers.
    static constexpr std::chrono::milliseconds kStallTimeout{3000};

private:
    using Clock = std::chrono::steady_clock;
    using EReadiness = EPulseReadiness;

    CPulseCaptureDevice() = default;
    bool Connect(const std::string& source, size_t blockSamples);
    bool WaitUntilReady(EReadiness (CPulseCaptureDevice::*check)() const);
    EReadiness ContextReadiness() const;
    EReadiness StreamReadiness() const;
    bool RunLoop(Clock::time_point until);
    bool TakeDelivered();
    bool CatchUp(size_t blockSamples);

    pa_mainloop* m_pLoop = nullptr;
    pa_context* m_pContext = nullptr;
    pa_stream* m_pStream = nullptr;
    // Samples delivered by the server and not yet read, oldest first.
    std::vector<int16_t> m_Pending;
};

}  // namespace voicesdk
