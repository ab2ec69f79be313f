#pragma once
#include "WaitUntil.h"

// The older name of WaitUntil (tests/support/WaitUntil.h) with its 10 ms pace,
// kept for the supervision tests that still call it.
template <typename Condition>
bool WaitFor(Condition condition, int timeoutMs) {
    return WaitUntil(condition, timeoutMs, 10);
}
