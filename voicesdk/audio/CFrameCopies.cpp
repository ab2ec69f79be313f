#include "voicesdk/audio/CFrameCopies.h"

#include <algorithm>

namespace voicesdk {

namespace {
// The window over which the rate is kept below the limit.
constexpr int kWindowMs = 1000;
}  // namespace

CFrameCopies::CFrameCopies(int frameMs)
    : m_nFrameMs(std::max(1, frameMs)),
      m_nDelayFrames(std::max(1, kDelayMs / m_nFrameMs)),
      m_nWindowFrames(static_cast<size_t>(std::max(1, kWindowMs / m_nFrameMs))) {}

void CFrameCopies::OnFrame(const uint8_t* data, size_t size, bool terminator, const Emit& emit) {
    size_t counted = size + kCountedOverheadBytes;
    if (terminator) {
        Reset();
    } else {
        m_Held.emplace_back(data, data + size);
        if (m_Held.size() > static_cast<size_t>(m_nDelayFrames)) {
            const std::vector<uint8_t>& copy = m_Held.front();
            const size_t copyCounted = copy.size() + kCountedOverheadBytes;
            if (m_bWanted && emit && Fits(counted + copyCounted)) {
                emit(copy.data(), copy.size(), m_nDelayFrames);
                counted += copyCounted;
            }
            m_Held.pop_front();
        }
    }
    m_Counted.push_back(counted);
    if (m_Counted.size() > m_nWindowFrames) m_Counted.pop_front();
}

void CFrameCopies::Reset() { m_Held.clear(); }

// Whether this frame's bytes with those of the frames before it in the window stay within the
// share of the limit over the time those frames take.
bool CFrameCopies::Fits(size_t frameBytes) const {
    if (m_nLimitBits <= 0) return false;
    const size_t before = std::min(m_Counted.size(), m_nWindowFrames - 1);
    size_t sum = frameBytes;
    for (size_t i = m_Counted.size() - before; i < m_Counted.size(); ++i) sum += m_Counted[i];
    const int64_t spanMs = static_cast<int64_t>(before + 1) * m_nFrameMs;
    const int64_t allowedBytes =
        static_cast<int64_t>(m_nLimitBits) * spanMs / 8000 * kLimitSharePercent / 100;
    return static_cast<int64_t>(sum) <= allowedBytes;
}

}  // namespace voicesdk
