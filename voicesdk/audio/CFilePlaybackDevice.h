// Playback into a wave file (48 kHz mono 16 bit), written in real time as a speaker would play it.
// The header is brought up to date every second and on close, so the file of a killed process is
// still readable. "<path>.times" receives the time of every block (see CBlockTimeLog).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>

#include "voicesdk/audio/CBlockTimeLog.h"
#include "voicesdk/audio/CRealTimePacer.h"
#include "voicesdk/audio/IAudioPlaybackDevice.h"

namespace voicesdk {

class CFilePlaybackDevice : public IAudioPlaybackDevice {
public:
    // Returns nullptr when the file cannot be created.
    static std::unique_ptr<CFilePlaybackDevice> Open(const std::string& path);
    ~CFilePlaybackDevice() override;

    bool WaitForRoom(size_t count) override;
    bool Write(const int16_t* samples, size_t count) override;

private:
    CFilePlaybackDevice(SNDFILE* file, const std::string& path);

    SNDFILE* m_pFile;
    uint64_t m_nWritten = 0;
    uint64_t m_nSinceSync = 0;
    CRealTimePacer m_Pacer;
    CBlockTimeLog m_TimeLog;
};

}  // namespace voicesdk
