// The last few values of a measurement (arrival delays, clock offsets) and their order
// statistics, for the jitter buffer's playout decisions.
// Not thread-safe: owned by one CJitterBuffer, which its speaker's lock guards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace voicesdk {

class CSlidingWindow {
public:
    // Keeps the last `capacity` values (at least one).
    explicit CSlidingWindow(size_t capacity);

    void Add(int64_t value);
    void Clear();
    bool Empty() const { return m_Values.empty(); }
    size_t Size() const { return m_Values.size(); }

    // Order statistics of the values held; 0 while the window is empty.
    int64_t Min() const;
    int64_t Max() const;
    // The smallest value that at least `percent` % of the values do not exceed (0..100).
    int64_t Percentile(int percent) const;

private:
    size_t m_nCapacity;
    std::deque<int64_t> m_Values;
    mutable std::vector<int64_t> m_Scratch;  // reused by Percentile to spare an allocation
};

}  // namespace voicesdk
