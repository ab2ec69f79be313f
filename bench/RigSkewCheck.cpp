/*
 * Finds the click onsets of both channels, pairs each left onset with its nearest right one and
 * judges the rig by the distances between them. Check fills the result, and Describe turns it into
 * one line of text.
 */
#include "RigSkewCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ClickTrain.h"

namespace {
constexpr double kHalfPeriodUs = ClickTrain::kPeriodMs * 1000.0 / 2;

// The onset in `times` nearest to `us`; false when none lies within half a period.
bool Nearest(const std::vector<double>& times, double us, double& found) {
    // The search needs ascending times. Only the first onset at or after us and the one before it
    // can be nearest; on a tie the later one stays, as the second test is strict.
    auto after = std::lower_bound(times.begin(), times.end(), us);
    double best = kHalfPeriodUs;
    if (after != times.end() && *after - us < best) best = *after - us, found = *after;
    if (after != times.begin() && us - *std::prev(after) < best)
        best = us - *std::prev(after), found = *std::prev(after);
    return best < kHalfPeriodUs;
}
}  // namespace

RigSkewCheck::SResult RigSkewCheck::Check(const std::vector<int16_t>& left,
                                          const std::vector<int16_t>& right) {
    const std::vector<double> leftTimes = ClickTrain::OnsetTimesUs(left);
    const std::vector<double> rightTimes = ClickTrain::OnsetTimesUs(right);
    SResult result;
    result.leftClicks = leftTimes.size();
    result.rightClicks = rightTimes.size();
    std::vector<double> offsets;
    for (double us : leftTimes) {
        double match = 0;
        if (Nearest(rightTimes, us, match)) offsets.push_back((match - us) / 1000.0);
    }
    result.matched = offsets.size();
    for (double ms : offsets)
        result.largestOffsetMs = std::max(result.largestOffsetMs, std::abs(ms));
    result.medianOffsetMs = ClickTrain::Percentile(offsets, 0.5);
    // Equal counts make a missing or extra click fail however small the offsets are: left 5, right
    // 6, matched 5 does not pass. Without the minimum, two channels without onsets would pass with
    // 0 clicks.
    result.passed = result.matched >= kMinClicks && result.matched == result.leftClicks &&
                    result.matched == result.rightClicks && result.largestOffsetMs <= kMaxOffsetMs;
    return result;
}

std::string RigSkewCheck::Describe(const SResult& result) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "rig skew check %s: clicks left %zu, right %zu, matched %zu; offset median %.3f "
                  "ms, largest %.3f ms "
                  "(limit %.1f ms)",
                  result.passed ? "passed" : "FAILED", result.leftClicks, result.rightClicks,
                  result.matched, result.medianOffsetMs, result.largestOffsetMs, kMaxOffsetMs);
    return text;
}
