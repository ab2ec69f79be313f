/*
 * Loads a whole wave file into memory up front, so that each read only waits on the pacer, logs
 * the block's time and copies samples.
 */
#include "voicesdk/audio/CFileCaptureDevice.h"

#include <algorithm>

#include "voicesdk/audio/AudioFormat.h"
#include "voicesdk/audio/WaveLoader.h"

namespace voicesdk {

std::unique_ptr<CFileCaptureDevice> CFileCaptureDevice::Open(const std::string& path, bool loop,
                                                             const std::string& timeLogPath) {
    std::vector<int16_t> samples;
    // An empty file is refused here because a looping Read would otherwise wrap to position 0
    // forever without copying a sample.
    if (WaveLoader::Load(path, samples) != EAudioResult::Ok || samples.empty()) return nullptr;
    return std::unique_ptr<CFileCaptureDevice>(
        new CFileCaptureDevice(std::move(samples), loop, timeLogPath));
}

CFileCaptureDevice::CFileCaptureDevice(std::vector<int16_t> samples, bool loop,
                                       const std::string& timeLogPath)
    : m_Samples(std::move(samples)),
      m_bLoop(loop),
      m_Pacer(AudioFormat::kSampleRate),
      m_TimeLog(timeLogPath) {}

bool CFileCaptureDevice::Read(int16_t* samples, size_t count) {
    m_Pacer.WaitFor(count);
    // Logged before the count is added, so the index is that of the block's first sample; it keeps
    // growing across loops and trailing silence.
    m_TimeLog.Record(m_nDelivered);
    m_nDelivered += count;
    size_t done = 0;
    while (done < count) {
        // With 1000 samples and blocks of 480, the third block takes the last 40, then 440 from
        // the start, or zeros when not looping.
        if (m_nPos == m_Samples.size()) {
            if (!m_bLoop) break;
            m_nPos = 0;
        }
        const size_t n = std::min(count - done, m_Samples.size() - m_nPos);
        std::copy_n(m_Samples.data() + m_nPos, n, samples + done);
        m_nPos += n;
        done += n;
    }
    std::fill(samples + done, samples + count, int16_t{0});
    return true;
}

}  // namespace voicesdk
