// Processor time of a process that holds one connected virtual keyboard with its lighting worker
// and cable event listener (a timed program run, not Google Benchmark): with the keyboard's
// picture hidden, and shown with a repaint at 60 frames a second. Each case runs in a child
// process of its own, beside an idle child process (the same program, loaded and waiting) whose
// time is the floor; the virtual keyboard is served by this parent process. Prints each case's
// share of one core, the same above the floor, and the worker's wake-ups per second.
//
// The repaint reads the colour table whenever the keyboard object says it changed
// (pushLightFrame without a page); the toolkit's own drawing of the widgets is not in it.
// A third case ("page", when built with the Qt toolkit) shows the keyboard's real page in an
// offscreen Qt window and drives pushLightFrame from a 5 ms toolkit timer, as the device strip's
// frame timer does: the keyboard paints its light widgets at most once per display frame and
// Qt draws them, so the figure holds the widgets' drawing as well.
//
// Run: build/tests/bench/lighting/bench_keyboard_idle [--seconds N]   (default 30 per case)

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "devicelink/discovery.h"
#include "devices/keyboard_device.h"
#include "profiles/profile_library.h"
#include "vdev/virtual_device.h"
#ifdef QUASAR_BENCH_QT
#include "shell/toolkit/qt/qt_toolkit.h"
#endif

using namespace quasar;

namespace {

double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The child: "idle", "hidden", "shown" or "page". Prints "cpu_seconds wall_seconds wakes
// repaints".
int runChild(const std::string& mode, int seconds) {
#ifdef QUASAR_BENCH_QT
    std::unique_ptr<ui::Toolkit> toolkit;
    std::unique_ptr<ui::Window> window;
    if (mode == "page") {
        static int argc = 1;
        static char arg0[] = "bench_keyboard_idle";
        static char* argv[] = {arg0, nullptr};
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        toolkit = ui::createQtToolkit(argc, argv);
        window = toolkit->createWindow(DeviceViewTable[1].pageLayoutFile);
        if (!window) {
            std::fprintf(stderr, "bench_keyboard_idle: the keyboard page cannot be built\n");
            return 1;
        }
    }
#else
    if (mode == "page") {
        std::printf("0 1 0 -1\n"); // not built with the Qt toolkit
        return 0;
    }
#endif
    std::unique_ptr<CZentrovaKeyboardDevice> kb;
    if (mode != "idle") {
        InterfaceSlots slots;
        HidDevice probe;
        claimNewInterfaces(probe, slots);
        if (!slots[0].connected || !slots[1].connected) {
            std::fprintf(stderr, "bench_keyboard_idle: no virtual keyboard found\n");
            return 1;
        }
        kb = std::make_unique<CZentrovaKeyboardDevice>();
        kb->setUpWithoutPage(slots[0]);
#ifdef QUASAR_BENCH_QT
        if (window) {
            // The set-up calls of the device manager, with the page in the window.
            const DeviceView& view = DeviceViewTable[1];
            kb->setPageLayoutFile(view.pageLayoutFile);
            kb->setMainWindow(window.get(), window->root());
            kb->setKeyCount(view.keyCount);
            kb->setLightCount(view.lightCount);
            kb->bindPageWidgets();
            window->show();
        }
#endif
        ProfileLibrary library("keyboard");
        library.loadProfileList();
        kb->setCurrentProfileName(library.selectedUuid());
        if (!openChannel(kb->channel(), slots[0].devicePath, connectionModeOfKind(slots[0].kind)) ||
            !kb->attachEventInterface(slots[1].devicePath, kEventCable)) {
            std::fprintf(stderr, "bench_keyboard_idle: the virtual keyboard cannot be opened\n");
            return 1;
        }
        kb->onConnected();
        kb->showFunctionPage(1);
        kb->setPreviewVisible(mode == "shown" || mode == "page");
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = cpuSeconds();
    const std::uint64_t wakes0 = kb ? kb->lightingWorker().wakeCount() : 0;
    long repaints = 0;
    const auto end = start + std::chrono::seconds(seconds);
#ifdef QUASAR_BENCH_QT
    if (mode == "page") {
        ui::FunctionReceiver frames([&](ui::Notification& n) {
            if (n.wParam == 1000 && kb->pushLightFrame()) ++repaints;
            if (n.wParam == 1) toolkit->quit(0);
        });
        toolkit->setTimer(&frames, 1000, 5);
        toolkit->setTimer(&frames, 1, seconds * 1000);
        toolkit->runLoop();
        toolkit->killTimers(&frames);
    } else
#endif
        if (mode == "shown") {
        const auto frame = std::chrono::microseconds(16667);
        for (auto next = start + frame; next < end; next += frame) {
            std::this_thread::sleep_until(next);
            if (kb->pushLightFrame()) ++repaints;
        }
    } else {
        std::this_thread::sleep_until(end);
    }
    const double cpu = cpuSeconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t wakes = kb ? kb->lightingWorker().wakeCount() - wakes0 : 0;
    std::printf("%.6f %.6f %llu %ld\n", cpu, wall, static_cast<unsigned long long>(wakes),
                repaints);
    return 0;
}

struct Figures {
    double cpu = 0, wall = 1;
    unsigned long long wakes = 0;
    long repaints = 0;
    bool ok = false;
};

Figures runCase(const char* self, const char* mode, int seconds) {
    const std::string cmd =
        std::string("'") + self + "' --child " + mode + " --seconds " + std::to_string(seconds);
    Figures f;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return f;
    f.ok = std::fscanf(p, "%lf %lf %llu %ld", &f.cpu, &f.wall, &f.wakes, &f.repaints) == 4;
    f.ok = ::pclose(p) == 0 && f.ok;
    return f;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 30;
    std::string child;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--child") && i + 1 < argc) {
            child = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench_keyboard_idle [--seconds N]\n");
            return 2;
        }
    }
    if (seconds < 1) seconds = 1;
    if (!child.empty()) return runChild(child, seconds);

    // The keyboard's data and the virtual keyboard live in a folder of their own.
    char folder[] = "/tmp/quasar-bench-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const std::string root = folder;
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    vdev::VirtualDeviceHost host(root + "/vd");
    if (host.addDevice(vdev::DeviceModel::Keyboard) < 0 || !host.start()) {
        std::fprintf(stderr, "bench_keyboard_idle: the virtual keyboard cannot be served\n");
        return 1;
    }
    ::setenv("QUASAR_SYSFS_ROOT", host.sysfsRoot().c_str(), 1);
    ::setenv("QUASAR_DEV_ROOT", host.devRoot().c_str(), 1);

    std::printf("%d s per case, one process each; share of one core\n", seconds);
    const Figures idle = runCase(argv[0], "idle", seconds);
    if (!idle.ok) return 1;
    const double floor = 100.0 * idle.cpu / idle.wall;
    std::printf("%-34s %7.3f %%\n", "idle process (floor)", floor);
    int status = 0;
    for (const char* mode : {"hidden", "shown", "page"}) {
        const Figures f = runCase(argv[0], mode, seconds);
        if (!f.ok) {
            std::fprintf(stderr, "bench_keyboard_idle: the %s case failed\n", mode);
            status = 1;
            continue;
        }
        if (f.repaints < 0) continue; // the page case without the Qt toolkit
        const double share = 100.0 * f.cpu / f.wall;
        std::printf("%-34s %7.3f %%  above floor %7.3f %%  wake-ups %7.1f/s  repaints %5.1f/s\n",
                    !std::strcmp(mode, "hidden")  ? "keyboard, preview hidden"
                    : !std::strcmp(mode, "shown") ? "keyboard, preview shown (60/s)"
                                                  : "keyboard page in Qt, 5 ms frame timer",
                    share, share - floor, static_cast<double>(f.wakes) / f.wall,
                    static_cast<double>(f.repaints) / f.wall);
    }
    host.stop();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}
