#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace voicesdk {

// How often lines of one kind reach the log, so that a peer repeating itself
// cannot fill the disk: a burst of kBurst lines passes, after which a line
// passes once per kIntervalMs (the allowance grows back to the burst while the
// kind is quiet). The lines held back are counted, so the next line written
// can say how many. The kinds are the program's own words, never a peer's
// text, so there are only as many as the code names. Thread-safe.
class CLogThrottle {
public:
    static constexpr int64_t kBurst = 5;
    static constexpr int64_t kIntervalMs = 1000;

    // Whether a line of `kind` is written at `nowMs` (any monotonic clock).
    // When it is, `held` is the number of lines of that kind held back since
    // the last one written.
    bool Admit(const std::string& kind, int64_t nowMs, uint64_t& held);
    // The kinds that held lines back since their last written line, with the
    // counts, which start again from zero.
    std::vector<std::pair<std::string, uint64_t>> TakeHeld();

private:
    struct SKind {
        int64_t creditMs = kBurst * kIntervalMs;
        int64_t lastMs = 0;
        uint64_t held = 0;
    };

    std::mutex m_Mutex;  // guards m_Kinds
    std::map<std::string, SKind> m_Kinds;
};

}  // namespace voicesdk
