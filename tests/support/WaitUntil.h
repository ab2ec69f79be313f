#pragma once
#include <chrono>
#include <thread>

// Polls `condition` every `pollMs` until it holds or `timeoutMs` passed, and
// returns its last answer: every wait of the tests and benchmarks is bounded.
template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs, int pollMs = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}
