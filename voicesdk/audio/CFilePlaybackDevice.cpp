/*
 * Writes blocks to a wave file at the pace of a real output. WaitForRoom does all the pacing and
 * Write none, so a caller must wait before each write to keep real time.
 */
#include "voicesdk/audio/CFilePlaybackDevice.h"

#include "voicesdk/audio/AudioFormat.h"

namespace voicesdk {

std::unique_ptr<CFilePlaybackDevice> CFilePlaybackDevice::Open(const std::string& path) {
    SF_INFO info{};
    info.samplerate = AudioFormat::kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return nullptr;
    return std::unique_ptr<CFilePlaybackDevice>(new CFilePlaybackDevice(file, path));
}

CFilePlaybackDevice::CFilePlaybackDevice(SNDFILE* file, const std::string& path)
    : m_pFile(file), m_Pacer(AudioFormat::kSampleRate), m_TimeLog(path + ".times") {}

CFilePlaybackDevice::~CFilePlaybackDevice() {
    // sf_close writes the final chunk sizes into the header.
    sf_close(m_pFile);
}

bool CFilePlaybackDevice::WaitForRoom(size_t count) {
    m_Pacer.WaitFor(count);
    return true;
}

bool CFilePlaybackDevice::Write(const int16_t* samples, size_t count) {
    // Logged before m_nWritten grows, so blocks of 480 are listed as 0, 480, 960.
    m_TimeLog.Record(m_nWritten);
    if (sf_write_short(m_pFile, samples, static_cast<sf_count_t>(count)) !=
        static_cast<sf_count_t>(count)) {
        return false;
    }
    m_nWritten += count;
    m_nSinceSync += count;
    // At 48 kHz, blocks of 480 get here on every 100th write. m_nWritten is not reset along with
    // this counter, since it is the running index for the time log.
    if (m_nSinceSync >= static_cast<uint64_t>(AudioFormat::kSampleRate)) {
        m_nSinceSync = 0;
        sf_command(m_pFile, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        sf_write_sync(m_pFile);
        m_TimeLog.Flush();
    }
    return true;
}

}  // namespace voicesdk
