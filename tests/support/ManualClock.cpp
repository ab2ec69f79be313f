#include "ManualClock.h"

#include <algorithm>
#include <chrono>

namespace {
constexpr std::chrono::milliseconds kLookAgain(1);
}

int64_t ManualClock::NowMs() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nowMs;
}

bool ManualClock::SleepUnless(int milliseconds, const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const int64_t end = m_nowMs + std::max(milliseconds, 0);
    const auto entry = m_ends.insert(end);
    m_changed.notify_all();
    bool stopped = false;
    for (;;) {
        if (stop && stop()) {
            stopped = true;
            break;
        }
        if (m_bRunFree) m_nowMs = std::max(m_nowMs, end);
        if (m_nowMs >= end) break;
        m_changed.wait_for(lock, kLookAgain);
    }
    m_ends.erase(entry);
    m_changed.notify_all();
    return !stopped && !(stop && stop());
}

void ManualClock::Advance(int milliseconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nowMs += std::max(milliseconds, 0);
    m_changed.notify_all();
}

bool ManualClock::HasSleeperLocked() const { return m_ends.upper_bound(m_nowMs) != m_ends.end(); }

bool ManualClock::WaitForSleeper(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return HasSleeperLocked(); });
}

bool ManualClock::RunUntil(const std::function<bool()>& done, int maxWakes) {
    for (int wakes = 0;; ++wakes) {
        const auto giveUp =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleTimeoutMs);
        for (;;) {
            if (done()) return true;
            std::unique_lock<std::mutex> lock(m_mutex);
            if (HasSleeperLocked()) break;
            if (std::chrono::steady_clock::now() >= giveUp) {
                lock.unlock();
                return done();
            }
            m_changed.wait_for(lock, kLookAgain);
        }
        // The thread pauses and cannot change anything until the time moves,
        // so this answer stands for the cycle it has just ended.
        if (done()) return true;
        if (wakes == maxWakes) return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto next = m_ends.upper_bound(m_nowMs);
        if (next != m_ends.end()) m_nowMs = *next;
        m_changed.notify_all();
    }
}

void ManualClock::SetRunFree(bool runFree) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRunFree = runFree;
    m_changed.notify_all();
}
