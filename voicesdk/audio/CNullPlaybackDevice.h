// Playback that discards its samples in real time: a headless machine's speaker.
#pragma once

#include "voicesdk/audio/CRealTimePacer.h"
#include "voicesdk/audio/IAudioPlaybackDevice.h"

namespace voicesdk {

class CNullPlaybackDevice : public IAudioPlaybackDevice {
public:
    CNullPlaybackDevice();
    bool WaitForRoom(size_t count) override;
    bool Write(const int16_t* samples, size_t count) override;

private:
    CRealTimePacer m_Pacer;
};

}  // namespace voicesdk
