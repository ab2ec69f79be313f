// Capture that delivers silence in real time: a headless machine's microphone.
#pragma once

#include "voicesdk/audio/CRealTimePacer.h"
#include "voicesdk/audio/IAudioCaptureDevice.h"

namespace voicesdk {

class CSilenceCaptureDevice : public IAudioCaptureDevice {
public:
    CSilenceCaptureDevice();
    bool Read(int16_t* samples, size_t count) override;

private:
    CRealTimePacer m_Pacer;
};

}  // namespace voicesdk
