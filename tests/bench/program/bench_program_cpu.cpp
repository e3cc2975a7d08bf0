// Processor time of the whole desktop program (a timed program run, not Google Benchmark): the
// real `quasar` runs on the offscreen platform against virtual devices served by this process,
// and its user + system time is read from /proc over a window of N seconds once it has settled.
//
// Cases, each in a program run of its own:
//   floor: a bare process (sleep), and the program with no device, window shown and hidden;
//   one device: a cable keyboard running a moving effect, window shown and hidden;
//   two devices: the same keyboard and a cable mouse, window shown and hidden.
// "Shown" is the window as the program shows it after its first device scan (visible, not
// minimised; the keyboard's page is selected and its lights are painted live). "Hidden" is the
// window closed as its close button does (`quasar --hide-after-show`): it goes to the
// notification area, or is minimised where there is none (the offscreen platform), and the
// device pages are no longer painted. Each device case is printed beside the program's own idle
// floor in the same window state, above it and as a ratio.
//
// Run: build/tests/bench/program/bench_program_cpu
//   QUASAR_BENCH_SECONDS   length of each measured window (default 60)
//   QUASAR_BENCH_WARMUP    seconds a program runs before its window is measured (default 5),
//                          counted from when its bus lists its devices online
//   QUASAR_BENCH_EFFECT    the keyboard's lighting effect (default 1, a wave across the board)
//   QUASAR_BENCH_CASES     only the named cases, separated by commas (default all): "bare",
//                          "none-shown", "none-hidden", "keyboard-shown", "keyboard-hidden",
//                          "keyboard+mouse-shown", "keyboard+mouse-hidden". A device case runs
//                          its floor (the "none-" case of its window state) as well.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#ifdef DBUS_DAEMON_PATH
#include <systemd/sd-bus.h>

#include "support/private_bus.h"
#include "support/program_bus.h"
#endif
#include "vdev/virtual_device.h"

using quasar::testing::ChildOptions;
using quasar::testing::ChildProcess;

namespace {

int envSeconds(const char* name, int fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    const int n = std::atoi(v);
    return n > 0 ? n : fallback;
}

// User + system time of a process (all its threads), in seconds; < 0 when it cannot be read.
double processSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name (field 2) may hold spaces: the fields after it follow its closing parenthesis.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// True when the case is to run: no QUASAR_BENCH_CASES, or the case is among its names.
bool wanted(const std::string& name) {
    const char* v = std::getenv("QUASAR_BENCH_CASES");
    if (!v || !*v) return true;
    std::istringstream names(v);
    std::string n;
    while (std::getline(names, n, ','))
        if (n == name) return true;
    return false;
}

// Waits until the program's service lists `online` devices as online (bounded: a program that
// never gets there is measured all the same, and said so). True when it did; without a bus to
// ask, true at once.
bool waitOnline([[maybe_unused]] ChildProcess& child, [[maybe_unused]] int online) {
#ifdef DBUS_DAEMON_PATH
    if (online < 0) return true;
    return quasar::testing::waitForProgramOnline(online, nullptr, 60000,
                                                 [&] { return !child.running(); });
#else
    return true;
#endif
}

struct Share {
    bool ok = false;
    double percent = 0; // of one core
};

// Runs argv, lets it settle for `warmup` seconds, then measures `seconds`. Both waits are the
// measurement itself, not synchronisation: a share of a core is processor time over wall time, so
// the window has to pass in real time; the warm-up keeps start-up (first scan, connect, profile
// apply) out of the idle figure.
// With `online` >= 0 the warm-up starts once the program's bus lists that many devices online
// (its first scan and connects done, whatever the machine's load).
Share measure(const std::vector<std::string>& argv, const std::vector<std::string>& env, int warmup,
              int seconds, int online = -1) {
    Share s;
    ChildOptions options;
    options.env = env;
    options.stderrToStdout = true;
    ChildProcess child(argv, options);
    if (!child.started()) return s;
    if (!waitOnline(child, online))
        std::fprintf(stderr, "bench_program_cpu: %s: %d device(s) not online on its bus\n",
                     argv[0].c_str(), online);
    std::this_thread::sleep_for(std::chrono::seconds(warmup));
    const double cpu0 = processSeconds(child.pid());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu1 = processSeconds(child.pid());
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    child.signal(SIGTERM); // the program ends as its tray menu's "exit" ends it
    const auto status = child.wait(30000);
    if (cpu0 < 0 || cpu1 < 0) {
        std::fprintf(stderr, "bench_program_cpu: %s ended early:\n%s\n", argv[0].c_str(),
                     child.out().c_str());
        return s;
    }
    if (!status) std::fprintf(stderr, "bench_program_cpu: %s did not end\n", argv[0].c_str());
    s.ok = true;
    s.percent = 100.0 * (cpu1 - cpu0) / wall;
    return s;
}

// Serves the models from `folder` while it lives.
struct Devices {
    Devices(const std::string& folder, const std::vector<quasar::vdev::DeviceModel>& models)
        : host(folder) {
        ok = true;
        for (auto m : models)
            ok = ok && host.addDevice(m) >= 0;
        count = static_cast<int>(models.size());
        ok = ok && host.start();
    }
    std::vector<std::string> env() const {
        return {"QUASAR_SYSFS_ROOT=" + host.sysfsRoot(), "QUASAR_DEV_ROOT=" + host.devRoot()};
    }
    quasar::vdev::VirtualDeviceHost host;
    bool ok = false;
    int count = 0;
};

} // namespace

int main() {
    const int seconds = envSeconds("QUASAR_BENCH_SECONDS", 60);
    const int warmup = envSeconds("QUASAR_BENCH_WARMUP", 5);
    const int effect = envSeconds("QUASAR_BENCH_EFFECT", 1);

    char pattern[] = "/tmp/quasar-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::string root = pattern;
    // The program's folders, its single-instance lock and its bus name are this run's own.
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    std::filesystem::create_directories(root + "/run");
    ::chmod((root + "/run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("QUASAR_TRACE");
    bool busAnswers = false; // the program's devices can be seen coming online on its bus
#ifdef DBUS_DAEMON_PATH
    quasar::testing::PrivateBus bus;
    busAnswers = bus.ok();
    if (!bus.ok())
        std::fprintf(stderr,
                     "bench_program_cpu: no private bus; the program runs without its service\n");
#else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
#endif
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");

    using quasar::vdev::DeviceModel;
    Devices none(root + "/vd0", {});
    Devices one(root + "/vd1", {DeviceModel::Keyboard});
    Devices two(root + "/vd2", {DeviceModel::Keyboard, DeviceModel::Mouse});
    if (!none.ok || !one.ok || !two.ok) {
        std::fprintf(stderr, "bench_program_cpu: the virtual devices cannot be served\n");
        return 1;
    }
    // The keyboard's profile runs a moving effect (stored in the profile, sent to the keyboard).
    {
        ChildOptions options;
        options.env = one.env();
        options.stderrToStdout = true;
        ChildProcess ctl(
            {QUASARCTL_PROGRAM, "lighting", "keyboard", "set", "--effect", std::to_string(effect)},
            options);
        const auto status = ctl.wait(30000);
        if (!status || *status != 0) {
            std::fprintf(stderr, "bench_program_cpu: the effect cannot be set:\n%s\n",
                         ctl.out().c_str());
            return 1;
        }
    }

    std::printf("%d s a case after %d s to settle, one program run each, offscreen; keyboard "
                "effect %d; share of one core\n",
                seconds, warmup, effect);
    if (wanted("bare")) {
        const Share bare =
            measure({"/bin/sleep", std::to_string(warmup + seconds + 60)}, {}, warmup, seconds);
        if (bare.ok) std::printf("%-40s %8.3f %%\n", "bare process (sleep)", bare.percent);
    }
    int status = 0;
    struct Window {
        const char* name;
        std::vector<std::string> args;
        Share floor;
    } windows[] = {{"shown", {}, {}}, {"hidden", {"--hide-after-show"}, {}}};
    const struct {
        const char* name;
        Devices& devices;
    } sets[] = {{"keyboard", one}, {"keyboard + mouse", two}};
    auto caseName = [](std::string set, const Window& w) {
        set.erase(std::remove(set.begin(), set.end(), ' '), set.end());
        return set + "-" + w.name;
    };
    auto run = [&](Devices& devices, const Window& w) {
        std::vector<std::string> argv{QUASAR_PROGRAM};
        argv.insert(argv.end(), w.args.begin(), w.args.end());
        return measure(argv, devices.env(), warmup, seconds, busAnswers ? devices.count : -1);
    };
    for (Window& w : windows) {
        bool needed = wanted(caseName("none", w));
        for (const auto& set : sets)
            needed = needed || wanted(caseName(set.name, w));
        if (!needed) continue;
        w.floor = run(none, w);
        if (!w.floor.ok) {
            status = 1;
            continue;
        }
        std::printf("%-40s %8.3f %%\n",
                    (std::string("quasar, no device, window ") + w.name + " (floor)").c_str(),
                    w.floor.percent);
    }
    for (const auto& set : sets)
        for (const Window& w : windows) {
            if (!wanted(caseName(set.name, w))) continue;
            const Share s = run(set.devices, w);
            if (!s.ok || !w.floor.ok) {
                status = 1;
                continue;
            }
            const std::string label = std::string("quasar, ") + set.name + ", window " + w.name;
            std::printf("%-40s %8.3f %%  floor %7.3f %%  above %7.3f %%  ratio %6.1f\n",
                        label.c_str(), s.percent, w.floor.percent, s.percent - w.floor.percent,
                        w.floor.percent > 0 ? s.percent / w.floor.percent : 0.0);
            std::fflush(stdout);
        }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}
