// How soon the discovery loop tells its owner of a virtual keyboard: from the moment its node is
// made (replug) to the arrival of its command interface, and from the moment it is unplugged to
// the removal; the median of N rounds each, with the device folder watched, and with the watch
// off and the slow pass run every 100 ms (how often a polling loop would look). Also the cost
// of one full pass. Nodes of other vendors may be added to make the passes realistic.
//
//   bench_discovery [rounds = 20] [unrelated nodes = 20]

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

#include "devicelink/discovery_loop.h"
#include "platform/sync.h"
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

// Times when the loop told of the keyboard's command interface (slot 0).
struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> arrived, removed;
    bool firstPass = false;

    void onNotice(const DiscoveryNotice& n) {
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        if (n.type == DiscoveryNotice::FirstPassDone) firstPass = true;
        if (n.slot == 0 && n.type == DiscoveryNotice::Arrived) arrived = now;
        if (n.slot == 0 && n.type == DiscoveryNotice::Removed) removed = now;
        changed.notify_all();
    }
    Clock::time_point await(std::optional<Clock::time_point>& which) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return which.has_value(); })) {
            std::fprintf(stderr, "bench_discovery: the loop never told of the keyboard\n");
            std::exit(1);
        }
        const auto t = *which;
        which.reset();
        return t;
    }
};

struct Result {
    double arrival, removal, pass;
};

Result measure(vdev::VirtualDeviceHost& host, int keyboard, bool watched, int rounds) {
    Watch watch;
    DiscoveryTiming timing;
    timing.watch = watched;
    timing.fallbackMs = watched ? kInfinite : 100;
    timing.watchedFallbackMs = kInfinite;
    DiscoveryLoop loop([&](const DiscoveryNotice& n) { watch.onNotice(n); }, timing);
    if (!loop.start()) {
        std::fprintf(stderr, "bench_discovery: cannot start the loop\n");
        std::exit(1);
    }
    watch.await(watch.arrived); // the keyboard is plugged at the start
    std::vector<double> arrivals, removals, passes;
    // A device is plugged at any moment of a polling loop's period: each change waits a random
    // part of 100 ms first, so that the polled figures are not all taken just after a pass.
    quasar::testing::RandomPhase phase(std::chrono::milliseconds(100));
    for (int i = 0; i < rounds; ++i) {
        phase.pass();
        auto start = Clock::now();
        host.unplug(keyboard);
        removals.push_back(ms(watch.await(watch.removed) - start));
        phase.pass();
        start = Clock::now();
        host.replug(keyboard);
        arrivals.push_back(ms(watch.await(watch.arrived) - start));
    }
    for (int i = 0; i < rounds; ++i) {
        const std::uint64_t before = loop.passCount();
        const auto start = Clock::now();
        loop.requestPass();
        while (loop.passCount() == before)
            std::this_thread::yield();
        passes.push_back(ms(Clock::now() - start));
    }
    loop.stop();
    return {median(arrivals), median(removals), median(passes)};
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int unrelated = argc > 2 ? std::max(0, std::atoi(argv[2])) : 20;
    quasar::testing::TempDir temp;
    vdev::VirtualDeviceHost host(temp.path());
    for (int i = 0; i < unrelated; ++i)
        host.addForeignDevice(static_cast<std::uint16_t>(0x1000 + i), 0x0001);
    const int keyboard = host.addDevice(vdev::DeviceModel::Keyboard);
    if (keyboard < 0 || !host.start()) {
        std::fprintf(stderr, "bench_discovery: cannot serve the virtual keyboard\n");
        return 1;
    }
    quasar::testing::ScopedEnv sysfs("QUASAR_SYSFS_ROOT", host.sysfsRoot());
    quasar::testing::ScopedEnv dev("QUASAR_DEV_ROOT", host.devRoot());

    std::printf("median of %d rounds, %d unrelated hidraw nodes\n", rounds, unrelated);
    std::printf("%-28s %12s %12s %14s\n", "", "arrival ms", "removal ms", "full pass ms");
    const Result watched = measure(host, keyboard, true, rounds);
    std::printf("%-28s %12.2f %12.2f %14.2f\n", "watched (inotify)", watched.arrival,
                watched.removal, watched.pass);
    const Result polled = measure(host, keyboard, false, rounds);
    std::printf("%-28s %12.2f %12.2f %14.2f\n", "polled every 100 ms", polled.arrival,
                polled.removal, polled.pass);
    return 0;
}
