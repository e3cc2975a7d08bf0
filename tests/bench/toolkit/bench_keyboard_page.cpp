// How long one lighting frame of the real keyboard page takes to draw with the Qt toolkit
// (offscreen): every key light gets a new colour and the window repaints what changed through
// its own backing store, as it does on screen. The skin is the program's own.
// Run: build/tests/bench/toolkit/bench_keyboard_page

#include "devicelink/device_tables.h"
#include "shell/toolkit/qt/qt_internal.h"
#include "shell/toolkit/qt/qt_toolkit.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace quasar;
using namespace quasar::ui;

namespace {

struct Page {
    Page() {
        static int argc = 1;
        static char arg0[] = "bench_keyboard_page";
        static char* argv[] = {arg0, nullptr};
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        tk = createQtToolkit(argc, argv);
        win = tk->createWindow(DeviceViewTable[1].pageLayoutFile);
        win->show();
        // The page names its keys by key index ("key_N", N < 126).
        for (int i = 0; i < 126; ++i)
            if (auto* key = as<IDeviceKeyButton>(win->findControl("key_" + std::to_string(i))))
                keys.push_back(key);
        QApplication::processEvents();
    }
    std::unique_ptr<Toolkit> tk;
    std::unique_ptr<Window> win;
    std::vector<IDeviceKeyButton*> keys;
};

Page& page() {
    static Page p;
    return p;
}

// changed: how many keys (spread over the board) take a new colour each frame.
void BM_KeyboardPageFrame(benchmark::State& state) {
    Page& p = page();
    const auto changed = static_cast<std::size_t>(state.range(0));
    std::uint32_t step = 0;
    for (auto _ : state) {
        ++step;
        for (std::size_t i = 0; i < p.keys.size(); ++i) {
            if ((i * changed) % p.keys.size() >= changed) continue;
            p.keys[i]->setLight(
                true, (step * 2654435761u + static_cast<std::uint32_t>(i) * 40503u) & 0xFFFFFF,
                255);
        }
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_KeyboardPageFrame)
    ->Arg(88)
    ->Arg(8)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
