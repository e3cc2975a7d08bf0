#pragma once
// Hot-plug benchmarks: a device is plugged at any moment of a polling loop's period, so each change
// waits a random part of that period before it happens. This is the workload's timing, not a wait
// for anything: the benchmark waits for what it measures by condition. Seeded, so runs compare.

#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

namespace quasar::testing {

class RandomPhase {
public:
    explicit RandomPhase(std::chrono::microseconds period, std::uint32_t seed = 12345)
        : period_(period), random_(seed) {}
    // Lets a random part of the period pass. The wait is the benchmark's workload (when in a
    // polling period a device is plugged), never a way to wait for a result.
    void pass() {
        std::this_thread::sleep_for(std::chrono::microseconds(random_() % period_.count()));
    }

private:
    std::chrono::microseconds period_;
    std::mt19937 random_;
};

} // namespace quasar::testing
