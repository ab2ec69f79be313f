// A text file with one line per audio block, "<index of the block's first sample> <CLOCK_MONOTONIC
// microseconds>", so benchmarks in other processes can tell when each sample passed the device.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace voicesdk {

class CBlockTimeLog {
public:
    // An empty path or one that cannot be created gives a log that records nothing.
    explicit CBlockTimeLog(const std::string& path);
    ~CBlockTimeLog();
    CBlockTimeLog(const CBlockTimeLog&) = delete;
    CBlockTimeLog& operator=(const CBlockTimeLog&) = delete;

    void Record(uint64_t firstSample);
    void Flush();

private:
    FILE* m_pFile = nullptr;
};

}  // namespace voicesdk
