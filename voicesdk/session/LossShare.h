#pragma once
#include <algorithm>
#include <cstdint>

namespace voicesdk {

// How a loss figure follows counts of packets that came and packets that were lost, for our
// uplink (the server's reports) and for each listener (CListenerLoss) alike.
namespace LossShare {

// The share in percent, rounded up, of `lost` among `good + lost` new packets; 0 for none.
inline int Percent(uint64_t good, uint64_t lost) {
    const uint64_t total = good + lost;
    return total == 0 ? 0 : static_cast<int>((lost * 100 + total - 1) / total);
}

// The figure after a new measurement: never below it, and down by half the difference at a
// time, so that one bad moment keeps the protection up for a while.
inline int Decayed(int previous, int measured) {
    return std::max(measured, (previous + measured) / 2);
}

}  // namespace LossShare
}  // namespace voicesdk
