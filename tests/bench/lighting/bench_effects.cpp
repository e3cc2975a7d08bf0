// One step of each keyboard effect routine over the 170 lights (the audio effect once per audio
// mode), and the number of heap allocations a step makes. Reactive effects get a key press every
// 16 steps and the audio drawings a fresh spectrum every step, so they draw rather than idle.

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "devices/keyboard_lighting.h"
#include "support/allocation_count.h"

using quasar::testing::gAllocations;

using namespace quasar;

namespace {

// Allocations are read just before and after the loop, so those made by building the lighting and
// selecting the effect are not counted.
void stepEffect(benchmark::State& state, int effect, int audioMode) {
    KeyboardLighting lighting;
    LightInfoValues v;
    v.selectItem = static_cast<std::uint8_t>(effect);
    v.multiColor = 1;
    v.fx = 1;
    v.light = 4;
    v.red = 200;
    v.green = 120;
    v.blue = 40;
    AudioLightValues a;
    a.audioMode = static_cast<std::uint8_t>(audioMode);
    a.sevenColor = 1;
    lighting.setAudioLightSettings(a);
    lighting.selectEffect(v);
    std::int32_t spectrum[25];
    // The levels are fed once before the loop; only effect 29 gets fresh input on every step.
    const std::int32_t levels[6] = {30, 200, 90, 0, 0, 0};
    lighting.feedAudioLevels(levels, 6);

    // The clock given to stepEffect starts at 1000 and advances by 12 per step.
    std::uint32_t now = 1000;
    std::uint32_t n = 0;
    const std::uint64_t before = gAllocations.load();
    for (auto _ : state) {
        if (effect == 29) {
            // Each spectrum value lies in 0..2000; for n = 1 and i = 2 it is (37 + 182) % 2001 =
            // 219.
            for (int i = 0; i < 25; ++i)
                spectrum[i] = static_cast<std::int32_t>((n * 37 + i * 91) % 2001);
            lighting.feedAudioSpectrum(spectrum, 25);
        } else if (n % 16 == 0) {
            // A key is sent state 1 at n % 16 == 0 and state 2 eight steps later, on key n / 16 %
            // 88; n = 40 sends state 2 to key 2.
            lighting.keyReaction(static_cast<int>(n / 16 % 88), 1);
        } else if (n % 16 == 8) {
            lighting.keyReaction(static_cast<int>(n / 16 % 88), 2);
        }
        lighting.stepEffect(now);
        now += 12;
        ++n;
        // Reading light 50 after each step keeps the step's work from being optimised away.
        benchmark::DoNotOptimize(lighting.canvas().getLightColor(50));
    }
    // kAvgIterations divides the total by the iteration count, so the counter is allocations per
    // step.
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(gAllocations.load() - before),
                                                  benchmark::Counter::kAvgIterations);
}

} // namespace

int main(int argc, char** argv) {
    for (int e = 1; e <= 30; ++e) {
        // Effect 19 is left out of this loop.
        if (e == 19) continue;
        if (e == 29) {
            // Effect 29 is registered seven times, once for each audio mode 0 to 6, as
            // effect_29_audio_0 to effect_29_audio_6.
            for (int m = 0; m <= 6; ++m)
                benchmark::RegisterBenchmark(("effect_29_audio_" + std::to_string(m)).c_str(),
                                             stepEffect, 29, m);
            continue;
        }
        char name[32];
        // The zero-padded number keeps names such as effect_05 and effect_10 in numeric order when
        // sorted.
        std::snprintf(name, sizeof name, "effect_%02d", e);
        benchmark::RegisterBenchmark(name, stepEffect, e, 0);
    }
    // Playback of a custom light file's step (effects 0, 19 and above 30).
    benchmark::RegisterBenchmark("effect_00_steps", [](benchmark::State& s) {
        KeyboardLighting lighting;
        CustomEffectStep step{0, 1, 4, 3, 1, 10, 20, 30, 500, 0};
        lighting.setEffectSteps({step, step});
        LightInfoValues v;
        lighting.selectEffect(v);
        std::uint32_t now = 1000;
        const std::uint64_t before = gAllocations.load();
        for (auto _ : s) {
            lighting.stepEffect(now);
            // This case advances the clock by 6 per step, half the step of the other cases.
            now += 6;
        }
        s.counters["allocs"] = benchmark::Counter(static_cast<double>(gAllocations.load() - before),
                                                  benchmark::Counter::kAvgIterations);
    });
    benchmark::Initialize(&argc, argv);
    // Registration happens before Initialize; any argument the library does not know ends the run
    // with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
