// What a quasarctl command costs through the running program against the same command talking to
// the keyboard itself: a timed run of the real quasarctl against the virtual keyboard, once with
// a program (its bus service and a connected keyboard object) and once without. Prints the median
// of each and their ratio.
//   build/tests/bench/bus/bench_bus_commands [RUNS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bus/bus_fixture.h"
#include "devicelink/command_channel.h"
#include "devicelink/device_tables.h"
#include "devicelink/discovery.h"
#include "platform/hid/hid_device.h"
#include "profiles/profile_library.h"
#include "shell/bus_service.h"
#include "vdev/virtual_device.h"

namespace {

using namespace quasar;
using namespace quasar::testing;

// Takes a copy so it can sort. For an even count it returns the upper middle: sorted {1,2,3,4}
// gives index 2, the value 3. An empty vector, which is what a failed command leaves, gives 0.
double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the command `runs` times; the milliseconds of each run (empty when one failed).
std::vector<double> timeCommand(const std::vector<std::string>& words, int runs) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        // The real quasarctl binary is argv[0]; the command's words follow it.
        std::vector<std::string> argv{QUASARCTL_PATH};
        argv.insert(argv.end(), words.begin(), words.end());
        // The timed span covers starting the process, its whole run and its exit.
        const auto start = std::chrono::steady_clock::now();
        ChildProcess child(argv);
        const auto status = child.wait(60000);
        const auto end = std::chrono::steady_clock::now();
        // A run that does not finish within 60 s or exits non-zero discards the earlier runs too,
        // so that command's median becomes 0.
        if (!status || *status != 0) {
            std::fprintf(stderr, "bench_bus_commands: %s", child.err().c_str());
            return {};
        }
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    // Defaults to 20 runs. Non-numeric text parses as 0 and is raised to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    TempDir temp;
    // Points data, config and runtime directories into the temporary folder, so profiles and other
    // files stay out of the user's own.
    ScopedEnv data("XDG_DATA_HOME", temp.file("data"));
    ScopedEnv config("XDG_CONFIG_HOME", temp.file("config"));
    ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path());
    vdev::VirtualDeviceHost host(temp.file("vd"));
    if (host.addDevice(vdev::DeviceModel::Keyboard) < 0 || !host.start()) {
        std::fprintf(stderr, "bench_bus_commands: the virtual keyboard did not start\n");
        return 1;
    }
    // Sends discovery to the virtual host's device tree instead of the real one.
    ScopedEnv sysfs("QUASAR_SYSFS_ROOT", host.sysfsRoot());
    ScopedEnv dev("QUASAR_DEV_ROOT", host.devRoot());

    const std::vector<std::vector<std::string>> commands = {
        {"settings", "keyboard", "--winlock", "1"},
        {"keys", "keyboard", "set", "5", "Ctrl+A"},
        {"info"},
    };
    // Taken before any bus or program exists, so here quasarctl talks to the keyboard itself.
    std::vector<std::vector<double>> direct;
    for (const auto& words : commands)
        direct.push_back(timeCommand(words, runs));

    PrivateBus bus;
    if (!bus.ok()) {
        std::fprintf(stderr, "bench_bus_commands: dbus-daemon did not start\n");
        return 1;
    }
    ProgramThread program;
    auto directory = std::make_unique<KeyboardDirectory>();
    std::unique_ptr<BusService> service;
    bool started = false;
    // Everything the program owns is built on the program's thread. `started` is read after `run`
    // returns.
    program.run([&] {
        InterfaceSlots slots;
        HidDevice probe;
        (void)claimNewInterfaces(probe, slots);
        auto kb = std::make_unique<CZentrovaKeyboardDevice>();
        kb->setUpWithoutPage(slots[0]);
        ProfileLibrary library("keyboard");
        library.loadProfileList();
        kb->setCurrentProfileName(library.selectedUuid());
        // If the channel does not open or the configuration cannot be read, the function returns
        // early, `started` stays false and main exits with 1.
        if (!openChannel(kb->channel(), slots[0].devicePath, CommandChannel::kCableMode) ||
            kb->readDeviceConfig() != kStatusOk)
            return;
        kb->loadProfile();
        directory->add(std::move(kb), true);
        service = std::make_unique<BusService>(program.toolkit(), *directory);
        std::string error;
        started = service->start(error) == BusService::StartResult::Started;
    });
    if (!started) {
        std::fprintf(stderr, "bench_bus_commands: the test program did not start\n");
        return 1;
    }
    std::printf("%-40s %12s %12s %8s\n", "command (median of runs)", "direct ms", "program ms",
                "ratio");
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // The same commands again, now that the service is running with the keyboard object
        // connected.
        const std::vector<double> through = timeCommand(commands[i], runs);
        std::string name;
        // Joins the words with spaces, e.g. "keys keyboard set 5 Ctrl+A".
        for (const auto& w : commands[i])
            name += (name.empty() ? "" : " ") + w;
        const double d = medianMs(direct[i]), p = medianMs(through);
        // The ratio is program time over direct time, e.g. 18.0 / 12.0 prints 1.50. It is 0 when
        // the direct median is 0, which avoids dividing by zero.
        std::printf("%-40s %12.1f %12.1f %8.2f\n", name.c_str(), d, p, d > 0 ? p / d : 0.0);
    }
    // The service holds a reference to the directory, so it is reset first, on the thread that
    // built both.
    program.run([&] {
        service.reset();
        directory.reset();
    });
    return 0;
}
