// Many bidders in one process, for benchmarks of a whole auction house: each session connects to
// the voice server as a bidder of its own (own identity and nickname) and times every voice
// packet it receives. Every `decodeEvery`-th session also decodes what it hears and notes when
// each click onset arrived, as heard by a speaker that plays a packet the moment it comes.
// Sessions need no sound device and no audio engine, so hundreds fit in one process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace voicesdk {
class CMumbleSession;
}  // namespace voicesdk

class CLoadListener {
public:
    struct SOptions {
        std::string host;
        uint16_t port = 0;
        std::string password;
        size_t sessions = 1;
        size_t decodeEvery = 10;
    };
    struct SSessionFigures {
        uint64_t packets = 0;
        double largestGapMs = 0;      // between two packets received
        std::vector<double> onsetUs;  // CLOCK_MONOTONIC; decoding sessions only
        bool decoded = false;
    };
    static constexpr size_t kMaxSessions = 1000;

    explicit CLoadListener(SOptions options);
    ~CLoadListener();
    CLoadListener(const CLoadListener&) = delete;
    CLoadListener& operator=(const CLoadListener&) = delete;

    // Starts every session (they connect on their own threads); false when one could not start.
    bool Start();
    size_t Established() const;
    uint64_t Packets(size_t session) const;
    // Ends every session; the figures are complete after this.
    void Stop();
    std::vector<SSessionFigures> Figures() const;

private:
    class CEar;
    SOptions m_Options;
    std::vector<std::unique_ptr<CEar>> m_Ears;
    std::vector<std::shared_ptr<voicesdk::CMumbleSession>> m_Sessions;
};
