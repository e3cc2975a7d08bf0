/*
 * Google Benchmark timings of the platform HID layer: parsing the keyboard interface's report
 * descriptor, decoding one usage from an input report, enumerating a fake hidraw tree of 4 or 32
 * nodes, and a 64-byte write and read through a socket node served in this process. Each benchmark
 * builds its fixture before the timed loop, so only the parse, decode, listing or round trip is
 * measured.
 */
#include <benchmark/benchmark.h>

#include "platform/hid/hid_device.h"
#include "platform/hid/report_descriptor.h"
#include "platform/hid_tree.h"

namespace {

using namespace quasar;

void BM_ParseKeyboardDescriptor(benchmark::State& state) {
    // A fresh ReportDescriptor is parsed on every iteration, so no state carries over from one
    // parse to the next.
    const auto d = testing::keyboardInterfaceDescriptor();
    for (auto _ : state) {
        hid::ReportDescriptor r;
        benchmark::DoNotOptimize(hid::parseReportDescriptor(d.data(), d.size(), r));
        benchmark::DoNotOptimize(r.collections.data());
    }
    // The bytes-processed figure is iterations times descriptor size, so the report also shows a
    // parse throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_ParseKeyboardDescriptor);

// The event listener's path: one 16-bit code out of a report of the event collection.
void BM_DecodeEventReport(benchmark::State& state) {
    const auto d = testing::keyboardInterfaceDescriptor();
    hid::ReportDescriptor r;
    if (!hid::parseReportDescriptor(d.data(), d.size(), r)) {
        state.SkipWithError("descriptor refused");
        return;
    }
    // This assumes the descriptor parses into at least three collections, the third being the
    // event collection.
    const hid::Collection& events = r.collections[2];
    const std::uint8_t report[3] = {0x03, 0x05, 0x05};
    std::uint16_t usages[1];
    for (auto _ : state) {
        // n is set again before every call because getUsages takes it by pointer and may change
        // it.
        std::uint32_t n = 1;
        benchmark::DoNotOptimize(hid::getUsages(events, hid::ReportKind::Input, 0x0C, usages, &n,
                                                report, sizeof report));
        benchmark::DoNotOptimize(usages[0]);
    }
}
BENCHMARK(BM_DecodeEventReport);

// What the discovery loop pays every 100 ms: list, read sysfs and parse every node's descriptor.
void BM_EnumerateNodes(benchmark::State& state) {
    testing::HidTree tree;
    // state.range(0) nodes are plugged, numbered from 0, with serve left false.
    for (unsigned n = 0; n < static_cast<unsigned>(state.range(0)); ++n) {
        testing::NodeSpec s;
        s.number = n;
        s.descriptor = testing::keyboardInterfaceDescriptor();
        s.serve = false;
        tree.plug(s);
    }
    HidDevice hid;
    for (auto _ : state) {
        if (!hid.enumerateInterfaces()) state.SkipWithError("enumeration failed");
        benchmark::DoNotOptimize(hid.interfacePathCount());
    }
    // The paths counter is taken from the last enumeration, after the loop has ended.
    state.counters["paths"] = static_cast<double>(hid.interfacePathCount());
}
BENCHMARK(BM_EnumerateNodes)->Arg(4)->Arg(32)->Unit(benchmark::kMicrosecond);

// One 64-byte report written by the host and one read back through a socket node.
void BM_SocketWriteAndRead(benchmark::State& state) {
    testing::HidTree tree;
    testing::NodeSpec s;
    s.number = 0;
    s.descriptor = testing::keyboardInterfaceDescriptor();
    auto* server = tree.plug(s);
    HidDevice hid;
    if (!hid.open(tree.nodePath(0) + "#vid_320f&pid_5064&mi_01&col04",
                  {.readAccess = true, .writeAccess = true, .overlapped = true}) ||
        !server->waitClients(1)) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<std::uint8_t> out(64, 0), in(64, 0);
    out[0] = 4;
    for (auto _ : state) {
        if (!hid.write(out.data(), 64, nullptr, 1000)) state.SkipWithError("write failed");
        // The server waits for the host's report and broadcasts it back, so each iteration is one
        // full write and read round trip.
        server->broadcast(*server->waitMessage());
        std::uint32_t got = 0;
        if (!hid.read(in.data(), 64, &got, 1000)) state.SkipWithError("read failed");
    }
}
BENCHMARK(BM_SocketWriteAndRead)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
