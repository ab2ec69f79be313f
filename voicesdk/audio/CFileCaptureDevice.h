// Capture from a wave file, delivered in real time as if a microphone recorded it. The file is
// converted to 48 kHz mono on open. Looping repeats it forever; otherwise silence follows its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "voicesdk/audio/CBlockTimeLog.h"
#include "voicesdk/audio/CRealTimePacer.h"
#include "voicesdk/audio/IAudioCaptureDevice.h"

namespace voicesdk {

class CFileCaptureDevice : public IAudioCaptureDevice {
public:
    // Returns nullptr when the file cannot be read. `timeLogPath` (may be empty) receives the time
    // of each block, its sample index counted from the start of the file's first pass.
    static std::unique_ptr<CFileCaptureDevice> Open(const std::string& path, bool loop,
                                                    const std::string& timeLogPath);

    bool Read(int16_t* samples, size_t count) override;

private:
    CFileCaptureDevice(std::vector<int16_t> samples, bool loop, const std::string& timeLogPath);

    std::vector<int16_t> m_Samples;
    bool m_bLoop;
    size_t m_nPos = 0;
    uint64_t m_nDelivered = 0;
    CRealTimePacer m_Pacer;
    CBlockTimeLog m_TimeLog;
};

}  // namespace voicesdk
