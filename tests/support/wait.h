#pragma once
// Waiting for a condition in tests: look at it until it holds or the deadline passes. The
// deadline only bounds a failing test; a passing one goes on as soon as the condition holds.

#include <chrono>
#include <functional>
#include <thread>

namespace quasar::testing {

// Waits (bounded) until condition holds; the result says whether it did.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace quasar::testing
