// How soon the program shows a virtual keyboard that was plugged in, and hides it once it was
// unplugged: from the moment its node is made (replug) to its strip item shown, and from the
// moment it is unplugged to the item hidden; the median of N rounds each. The main window and the
// device manager run as in the program (Qt offscreen, the window thread in its own loop, the
// device folder watched); a second thread plugs and waits.
//
//   bench_hotplug [rounds = 20] [unrelated nodes = 20]

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "devices/keyboard_device.h"
#include "shell/device_manager.h"
#include "shell/main_window.h"
#include "shell/messages.h"
#include "shell/startup.h"
#include "shell/toolkit/qt/qt_toolkit.h"
#include "support/random_phase.h"
#include "support/temp_dir.h"
#include "vdev/virtual_device.h"

using namespace quasar;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// When the keyboard's item was last shown and hidden (set on the window thread).
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> shown, hidden;

    void note(bool visible) {
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        (visible ? shown : hidden) = now;
        changed.notify_all();
    }
    bool await(std::optional<Clock::time_point>& which, Clock::time_point& at) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return which.has_value(); }))
            return false;
        at = *which;
        which.reset();
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int unrelated = argc > 2 ? std::max(0, std::atoi(argv[2])) : 20;
    quasar::testing::TempDir temp;
    quasar::testing::ScopedEnv data("XDG_DATA_HOME", temp.file("data"));
    quasar::testing::ScopedEnv config("XDG_CONFIG_HOME", temp.file("config"));
    quasar::testing::ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    vdev::VirtualDeviceHost host(temp.file("vd"));
    for (int i = 0; i < unrelated; ++i)
        host.addForeignDevice(static_cast<std::uint16_t>(0x1000 + i), 0x0001);
    const int keyboard = host.addDevice(vdev::DeviceModel::Keyboard);
    if (keyboard < 0 || !host.start()) {
        std::fprintf(stderr, "bench_hotplug: cannot serve the virtual keyboard\n");
        return 1;
    }
    quasar::testing::ScopedEnv sysfs("QUASAR_SYSFS_ROOT", host.sysfsRoot());
    quasar::testing::ScopedEnv dev("QUASAR_DEV_ROOT", host.devRoot());

    auto toolkit = ui::createQtToolkit(argc, argv);
    registerProductMessage();
    registerGuidMessages();
    int status = 0;
    {
        CMainWnd wnd(*toolkit);
        if (!wnd.create()) {
            std::fprintf(stderr, "bench_hotplug: the main window cannot be built\n");
            return 1;
        }
        DeviceManager devices(*toolkit, *wnd.window(), {}, deviceManagerHooks(wnd));
        connectDeviceManager(wnd, devices);
        Seen seen;
        devices.addDeviceListener([&](CZentrovaUSBDevice* device, bool shown) {
            if (device == static_cast<CZentrovaUSBDevice*>(devices.keyboards().front()))
                seen.note(shown);
        });

        std::vector<double> arrivals, removals;
        std::thread driver([&] {
            Clock::time_point at;
            auto fail = [&](const char* what) {
                std::fprintf(stderr, "bench_hotplug: %s\n", what);
                status = 1;
                toolkit->quit(1);
            };
            if (!seen.await(seen.shown, at)) return fail("the keyboard was never shown");
            // A device is plugged at any moment: each change waits a random part of 100 ms.
            quasar::testing::RandomPhase phase(std::chrono::milliseconds(100));
            for (int i = 0; i < rounds; ++i) {
                phase.pass();
                auto start = Clock::now();
                host.unplug(keyboard);
                if (!seen.await(seen.hidden, at)) return fail("the keyboard was never hidden");
                removals.push_back(ms(at - start));
                phase.pass();
                start = Clock::now();
                host.replug(keyboard);
                if (!seen.await(seen.shown, at)) return fail("the keyboard was never shown again");
                arrivals.push_back(ms(at - start));
            }
            toolkit->quit(0);
        });
        toolkit->runLoop();
        driver.join();
        wnd.destroy();
        if (status == 0) {
            std::printf("median of %d rounds, %d unrelated hidraw nodes\n", rounds, unrelated);
            std::printf("node made -> strip item shown:    %8.2f ms\n", median(arrivals));
            std::printf("node gone -> strip item hidden:   %8.2f ms\n", median(removals));
        }
    }
    toolkit.reset();
    return status;
}
