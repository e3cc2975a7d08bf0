// Processor time of the keyboard's lighting worker (a timed program run, not Google Benchmark):
// the worker alone with the preview hidden, and with a preview repainted at 60 frames a second
// (a painter thread that reads the 170 entries whenever they changed), for a moving effect and
// for a still one. Prints the share of one core and the worker's wake-ups per second.
//
// Run: build/tests/bench/lighting/bench_worker [--seconds N]   (default 30 per case)

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "devices/lighting_worker.h"

using namespace quasar;

namespace {

double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void runCase(const char* name, int effect, bool visible, int seconds) {
    KeyboardLighting lighting;
    LightInfoValues v;
    v.selectItem = static_cast<std::uint8_t>(effect);
    v.multiColor = 1;
    v.fx = 1;
    v.light = 4;
    v.speed = 0;
    lighting.selectEffect(v);
    LightingWorker worker(lighting);
    worker.setPreviewVisible(visible);
    worker.start();

    std::atomic<bool> done{false};
    std::atomic<long> repaints{0};
    std::thread painter;
    if (visible)
        painter = std::thread([&] {
            const auto frame = std::chrono::microseconds(16667);
            auto next = std::chrono::steady_clock::now();
            unsigned sum = 0;
            while (!done) {
                next += frame;
                std::this_thread::sleep_until(next);
                if (!lighting.canvas().takeChanged()) continue;
                for (int i = 0; i < lighting.canvas().lightCount(); ++i)
                    sum += lighting.canvas().getLightColor(i).red;
                ++repaints;
            }
            if (sum == 1) std::puts("");
        });

    const double cpu0 = cpuSeconds();
    const auto wakes0 = worker.wakeCount();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    const auto wakes = worker.wakeCount() - wakes0;
    done = true;
    if (painter.joinable()) painter.join();
    worker.stop();
    std::printf("%-34s cpu %6.3f%% of one core   worker wake-ups %7.1f/s   repaints %5.1f/s\n",
                name, 100.0 * cpu / wall, static_cast<double>(wakes) / wall,
                static_cast<double>(repaints.load()) / wall);
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 30;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_worker [--seconds N]\n");
            return 2;
        }
    }
    if (seconds <= 0) {
        std::fprintf(stderr, "bench_worker: --seconds needs a positive number\n");
        return 2;
    }
    runCase("wave, preview hidden", 1, false, seconds);
    runCase("wave, preview shown at 60/s", 1, true, seconds);
    runCase("static colour, preview shown at 60/s", 6, true, seconds);
    return 0;
}
