// The device rig's skew check on recordings made up here: clicks at the same samples on both
// channels pass; an offset, a drift or a missing click fails.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ClickTrain.h"
#include "RigSkewCheck.h"

namespace {
constexpr int kRate = ClickTrain::kSampleRate;
constexpr size_t kPeriod = kRate * ClickTrain::kPeriodMs / 1000;
constexpr int kClicks = 10;

// A channel with a 4 ms tone burst every period; click i starts `delay(i)` samples late.
template <typename Delay>
std::vector<int16_t> Channel(Delay delay, int skipClick = -1) {
    std::vector<int16_t> samples(kPeriod * (kClicks + 1), 0);
    for (int click = 0; click < kClicks; ++click) {
        if (click == skipClick) continue;
        const size_t start = kPeriod / 2 + kPeriod * static_cast<size_t>(click) + delay(click);
        for (size_t i = 0; i < kRate * 4 / 1000; ++i)
            samples[start + i] =
                static_cast<int16_t>(10000 * std::sin(2 * std::numbers::pi * 2000.0 * i / kRate));
    }
    return samples;
}

size_t Ms(double ms) { return static_cast<size_t>(std::lround(ms * kRate / 1000)); }
}  // namespace

TEST(RigSkewCheck, PassesOnlyWhenBothChannelsCarryEveryClickAtTheSameSample) {
    struct Case {
        const char* name;
        std::vector<int16_t> right;
        bool passes;
    };
    const auto none = [](int) { return size_t{0}; };
    const std::vector<int16_t> left = Channel(none);
    const Case cases[] = {
        {"aligned", Channel(none), true},
        {"within the limit", Channel([](int) { return Ms(0.2); }), true},
        {"right 5 ms late", Channel([](int) { return Ms(5); }), false},
        {"right 2 ms early", std::vector<int16_t>(left.begin() + Ms(2), left.end()), false},
        {"drifting by 0.2 ms a click", Channel([](int click) { return Ms(0.2 * click); }), false},
        {"a click missing on the right", Channel(none, 4), false},
    };
    for (const Case& c : cases) {
        const RigSkewCheck::SResult result = RigSkewCheck::Check(left, c.right);
        EXPECT_EQ(result.passed, c.passes) << c.name << ": " << RigSkewCheck::Describe(result);
        EXPECT_EQ(result.leftClicks, static_cast<size_t>(kClicks)) << c.name;
    }
}
