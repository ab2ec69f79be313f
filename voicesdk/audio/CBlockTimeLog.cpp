/*
 * Writes pairs of sample index and monotonic time through stdio, which may hold lines back until
 * Flush or the destructor; without an open file each call does nothing.
 */
#include "voicesdk/audio/CBlockTimeLog.h"

#include <time.h>

#include <cinttypes>

namespace voicesdk {

CBlockTimeLog::CBlockTimeLog(const std::string& path) {
    if (!path.empty()) m_pFile = fopen(path.c_str(), "w");
}

CBlockTimeLog::~CBlockTimeLog() {
    if (m_pFile) fclose(m_pFile);
}

void CBlockTimeLog::Record(uint64_t firstSample) {
    if (!m_pFile) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 5000 ns give 2000005.
    const uint64_t us = static_cast<uint64_t>(ts.tv_sec) * 1000000u + ts.tv_nsec / 1000;
    fprintf(m_pFile, "%" PRIu64 " %" PRIu64 "\n", firstSample, us);
}

void CBlockTimeLog::Flush() {
    if (m_pFile) fflush(m_pFile);
}

}  // namespace voicesdk
