// The rate limit of log lines that carry a server's texts, on a clock the test gives.
#include <gtest/gtest.h>

#include "voicesdk/session/CLogThrottle.h"

using namespace voicesdk;

TEST(VoicesdkLogThrottle, ABurstPassesThenOneLinePerIntervalWithTheHeldCount) {
    struct Step {
        const char* kind;
        int64_t nowMs;
        bool admitted;
        uint64_t held;  // only read when admitted
    };
    const Step steps[] = {
        {"denied", 0, true, 0},
        {"denied", 0, true, 0},
        {"denied", 0, true, 0},
        {"denied", 0, true, 0},
        {"denied", 0, true, 0},
        {"denied", 0, false, 0},
        {"denied", 999, false, 0},
        {"other", 999, true, 0},  // a kind of its own
        {"denied", 1000, true, 2},
        {"denied", 1001, false, 0},
        {"denied", 1500, false, 0},
        {"denied", 2000, true, 2},
        // A clock that goes back earns nothing.
        {"denied", 100, false, 0},
        // A long quiet time gives the burst back, and no more than that.
        {"denied", 100000, true, 1},
        {"denied", 100000, true, 0},
        {"denied", 100000, true, 0},
        {"denied", 100000, true, 0},
        {"denied", 100000, true, 0},
        {"denied", 100000, false, 0},
    };
    CLogThrottle throttle;
    int index = 0;
    for (const Step& step : steps) {
        uint64_t held = 99;
        EXPECT_EQ(throttle.Admit(step.kind, step.nowMs, held), step.admitted) << "step " << index;
        if (step.admitted) {
            EXPECT_EQ(held, step.held) << "step " << index;
        }
        ++index;
    }
    const std::vector<std::pair<std::string, uint64_t>> expected = {{"denied", 1}};
    EXPECT_EQ(throttle.TakeHeld(), expected);
    EXPECT_TRUE(throttle.TakeHeld().empty()) << "the counts start again";
}

TEST(VoicesdkLogThrottle, AStormOfAMillionLinesWritesAFewPerSecond) {
    CLogThrottle throttle;
    uint64_t admitted = 0;
    uint64_t reported = 0;
    constexpr int64_t kStormMs = 5000;
    for (int64_t line = 0; line < 1000000; ++line) {
        uint64_t held = 0;
        if (throttle.Admit("denied", line * kStormMs / 1000000, held)) {
            ++admitted;
            reported += held;
        }
    }
    for (const auto& entry : throttle.TakeHeld()) reported += entry.second;
    EXPECT_LE(admitted, static_cast<uint64_t>(CLogThrottle::kBurst + kStormMs / 1000));
    EXPECT_EQ(admitted + reported, 1000000u) << "every line held back is counted";
}
