// What a call through the session bus service costs against calling the same thing in the
// program: a property read (client -> daemon -> the service's bus thread and back), a method
// (the same, plus the hand-over to the window thread and the reply from there), and the bare
// call of the window's hook. A private dbus-daemon of the benchmark's own carries the calls.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include <systemd/sd-bus.h>

#include "bus/bus_fixture.h"
#include "shell/bus_api.h"
#include "shell/bus_service.h"

namespace {

using namespace quasar;
using namespace quasar::testing;

// Shared state for the benchmarks below. `ok` becomes true only when the private bus is up, the
// service has started and the client has connected; otherwise every bus benchmark skips. `light`
// is atomic because the service's hooks and the window-thread sends write it away from the
// benchmark's own thread.
struct Setup {
    PrivateBus bus;
    ProgramThread program;
    KeyboardDirectory directory;
    std::atomic<bool> light{true};
    std::unique_ptr<BusService> service;
    sd_bus* client = nullptr;
    bool ok = false;

    Setup() {
        // Each failure returns early and leaves `ok` false.
        if (!bus.ok()) return;
        BusHooks hooks;
        hooks.lightControl = [this] { return light.load(); };
        hooks.setLightControl = [this](bool on) { light = on; };
        std::string error;
        BusService::StartResult result = BusService::StartResult::Failed;
        // The service is built and started on the program's thread. `result` and `error` are
        // captured by reference and read right after `send` returns, so this relies on `send`
        // having run the function by then.
        program.toolkit().send([&] {
            service = std::make_unique<BusService>(program.toolkit(), directory, hooks);
            result = service->start(error);
        });
        if (result != BusService::StartResult::Started) {
            std::fprintf(stderr, "bench_bus: %s\n", error.c_str());
            return;
        }
        // The client is a separate connection on the user bus; the benchmarks call the service
        // through it.
        ok = sd_bus_open_user(&client) >= 0;
    }
    ~Setup() {
        if (client) sd_bus_flush_close_unref(client);
        // The service is destroyed on the program's thread, the same thread it was built on.
        program.toolkit().send([&] { service.reset(); });
    }
};

// A function-local static, built on the first benchmark's call and shared by all bus benchmarks,
// so the daemon and service start only once per run.
Setup& setup() {
    static Setup s;
    return s;
}

void BM_BusPropertyRead(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) return state.SkipWithError("no private bus");
    for (auto _ : state) {
        std::uint32_t version = 0;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // The 'u' type reads `ApiVersion` as a 32-bit unsigned value. This measures one full round
        // trip with no hand-over to the window thread.
        if (sd_bus_get_property_trivial(s.client, busapi::kBusName, busapi::kManagerPath,
                                        busapi::kManagerInterface, "ApiVersion", &error, 'u',
                                        &version) < 0)
            return state.SkipWithError("Get failed");
        benchmark::DoNotOptimize(version);
    }
}
BENCHMARK(BM_BusPropertyRead)->Unit(benchmark::kMicrosecond);

void BM_BusMethodThroughTheWindowThread(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) return state.SkipWithError("no private bus");
    bool on = false;
    for (auto _ : state) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(s.client, busapi::kBusName, busapi::kManagerPath,
                               busapi::kManagerInterface, "SetLightControl", &error, &reply, "b",
                               on ? 1 : 0) < 0)
            return state.SkipWithError("SetLightControl failed");
        // Each reply is released inside the loop, so replies do not pile up over thousands of
        // iterations.
        sd_bus_message_unref(reply);
        // Alternates the value, so each call asks for a real change of the light-control state.
        on = !on;
    }
}
BENCHMARK(BM_BusMethodThroughTheWindowThread)->Unit(benchmark::kMicrosecond);

void BM_WindowThreadSend(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) return state.SkipWithError("no private bus");
    bool on = false;
    for (auto _ : state) {
        // Measures only the hand-over to the program's thread and back, with no bus involved.
        s.program.toolkit().send([&] { s.light = on; });
        on = !on;
    }
}
BENCHMARK(BM_WindowThreadSend)->Unit(benchmark::kMicrosecond);

// Needs no Setup, so this baseline still runs when no bus could be started.
void BM_BareHookCall(benchmark::State& state) {
    std::atomic<bool> light{false};
    std::function<void(bool)> hook = [&](bool on) { light = on; };
    bool on = false;
    for (auto _ : state) {
        hook(on);
        on = !on;
        benchmark::DoNotOptimize(light);
    }
}
BENCHMARK(BM_BareHookCall);

} // namespace

BENCHMARK_MAIN();
