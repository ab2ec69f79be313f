#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The device rig's check of itself: one click train played into both of its devices at once must
// come out of the two channels of its recording at the same samples. A rig that fails would put
// its own offset into every latency it measures.
class RigSkewCheck {
public:
    // Largest offset between the channels of one click that still passes.
    static constexpr double kMaxOffsetMs = 0.5;
    static constexpr size_t kMinClicks = 3;

    struct SResult {
        size_t leftClicks = 0;
        size_t rightClicks = 0;
        size_t matched = 0;          // clicks found on both channels within half a period
        double medianOffsetMs = 0;   // right minus left
        double largestOffsetMs = 0;  // the largest offset in either direction
        bool passed = false;
    };

    static SResult Check(const std::vector<int16_t>& left, const std::vector<int16_t>& right);
    static std::string Describe(const SResult& result);
};
