/*
 * Keeps the newest values in order of arrival, dropping the oldest once full, and works out each
 * statistic afresh when asked.
 */
#include "voicesdk/audio/CSlidingWindow.h"

#include <algorithm>

namespace voicesdk {

CSlidingWindow::CSlidingWindow(size_t capacity) : m_nCapacity(std::max<size_t>(capacity, 1)) {}

void CSlidingWindow::Add(int64_t value) {
    if (m_Values.size() == m_nCapacity) m_Values.pop_front();
    m_Values.push_back(value);
}

void CSlidingWindow::Clear() { m_Values.clear(); }

int64_t CSlidingWindow::Min() const {
    return m_Values.empty() ? 0 : *std::min_element(m_Values.begin(), m_Values.end());
}

int64_t CSlidingWindow::Max() const {
    return m_Values.empty() ? 0 : *std::max_element(m_Values.begin(), m_Values.end());
}

int64_t CSlidingWindow::Percentile(int percent) const {
    if (m_Values.empty()) return 0;
    // nth_element reorders what it works on, and Add needs m_Values in order of arrival to drop
    // the oldest.
    m_Scratch.assign(m_Values.begin(), m_Values.end());
    const size_t count = m_Scratch.size();
    // The rank of the value that `percent` % of them reach: ceil(count * percent / 100), from 1.
    const size_t rank = (count * static_cast<size_t>(std::clamp(percent, 0, 100)) + 99) / 100;
    // Ten values at 95 % give (950 + 99) / 100 = rank 10, so index 9; 0 % gives rank 0, held at
    // index 0.
    const auto nth = m_Scratch.begin() + static_cast<long>(rank > 0 ? rank - 1 : 0);
    std::nth_element(m_Scratch.begin(), nth, m_Scratch.end());
    return *nth;
}

}  // namespace voicesdk
