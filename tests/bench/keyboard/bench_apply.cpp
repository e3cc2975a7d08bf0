// Applying a full keyboard profile against the virtual keyboard, through the real hidraw code:
// settings record, two macros of 10 and 20 events, per-key colours and the key table. Prints the
// reports one apply sends, its time, and that time over (reports x one bare round trip to the
// same node measured in the same repetition).
//
//   bench_apply [--applies=N] [--repetitions=R] [--receiver]
//
// Every ConfigEnd waits 10 ms before it is sent (the command set's rule, so that the keyboard has
// stored what came before); the ratio is also given without those fixed waits, which is what the
// host's own work adds to the reports.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devicelink/commands.h"
#include "devicelink/discovery.h"
#include "devices/keyboard_device.h"
#include "platform/trace.h"
#include "profiles/data_folders.h"
#include "profiles/profile_library.h"
#include "profiles/side_stores.h"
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

int fail(const char* what) {
    std::fprintf(stderr, "bench_apply: %s\n", what);
    return 1;
}

bool makeMacro(MacroStore& store, int events) {
    const int index = store.newMacro();
    std::vector<MacroStepInput> steps;
    for (int i = 0; i < events; ++i) {
        Json::Value e(Json::objectValue);
        e["Action"] = i % 2 ? "up" : "down";
        e["Button"] = 4 + i / 2;
        e["Type"] = 1;
        steps.push_back({e, std::to_string(20 + i)});
    }
    return index >= 0 && store.saveSteps(index, steps);
}

} // namespace

int main(int argc, char** argv) {
    int applies = 50, repetitions = 5;
    bool receiver = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--applies="))
            applies = std::atoi(argv[i] + 10);
        else if (arg.starts_with("--repetitions="))
            repetitions = std::atoi(argv[i] + 14);
        else if (arg == "--receiver")
            receiver = true;
        else
            applies = 0;
        if (applies < 1 || repetitions < 1) {
            std::fprintf(stderr, "usage: bench_apply [--applies=N] [--repetitions=R] "
                                 "[--receiver]\n");
            return 2;
        }
    }
    trace::setEnabled(false);

    testing::TempDir temp;
    testing::ScopedEnv data("XDG_DATA_HOME", temp.file("data"));
    testing::ScopedEnv config("XDG_CONFIG_HOME", temp.file("config"));
    vdev::VirtualDeviceHost host(temp.file("vd"));
    const int cable = host.addDevice(vdev::DeviceModel::Keyboard);
    const int twin = host.addDevice(vdev::DeviceModel::KeyboardReceiver, cable);
    if (cable < 0 || twin < 0 || !host.start()) return fail("the virtual keyboard did not start");
    const int id = receiver ? twin : cable;
    const int row = receiver ? 2 : 0;
    testing::ScopedEnv sysfs("QUASAR_SYSFS_ROOT", host.sysfsRoot());
    testing::ScopedEnv dev("QUASAR_DEV_ROOT", host.devRoot());

    InterfaceSlots slots;
    HidDevice probe;
    claimNewInterfaces(probe, slots);
    if (!slots[row].connected) return fail("the keyboard's command interface was not found");

    // The profile: macros on keys 1 and 2, a changed key, per-key colours in the custom group.
    MacroStore store(userDataFolder("keyboard"));
    store.load();
    if (!makeMacro(store, 10) || !makeMacro(store, 20)) return fail("the macros were not stored");
    ProfileLibrary library("keyboard");
    library.loadProfileList();
    CZentrovaKeyboardDevice kb;
    kb.setUpWithoutPage(slots[row]);
    kb.setCurrentProfileName(library.selectedUuid());
    kb.loadProfile();
    KeyList keys = kb.keyList();
    keys[1].current.action = {KindMacro, 0, 0};
    keys[2].current.action = {KindMacro, 1, 0};
    keys[3].current.action = {KindKeyboard, 0x01, 0x04};
    kb.replaceKeyList(keys);
    std::vector<CustomLightColor> colours(170);
    for (int i = 0; i < 170; ++i)
        colours[i] = {static_cast<std::uint8_t>(i), 0x80, static_cast<std::uint8_t>(255 - i), 255};
    kb.profile().setCustomLightColors(kb.profile().getCustomLightGroup(), colours);
    if (!kb.saveProfile()) return fail("cannot save the profile");

    const int mode = receiver ? CommandChannel::kReceiverMode : CommandChannel::kCableMode;
    if (!openChannel(kb.channel(), slots[row].devicePath, mode)) return fail("cannot open");
    if (kb.readDeviceConfig() != kStatusOk) return fail("cannot read the keyboard");

    // The bare round trip: one 64-byte report written to the node and its answer read, on a
    // connection of its own (every client of a node gets every answer).
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, host.nodePath(id).c_str(), sizeof addr.sun_path - 1);
    const auto request = buildRequest(static_cast<std::uint8_t>(CommandCode::ReadStatus), 8, 0);
    auto bareTrip = [&](int trips) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            std::exit(fail("cannot connect to the node"));
        const auto start = Clock::now();
        for (int i = 0; i < trips; ++i) {
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != 64)
                std::exit(fail("bare send failed"));
            std::uint8_t answer[64];
            for (;;) {
                const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
                if (n <= 0) std::exit(fail("bare receive failed"));
                if (answer[0] == 4 && answer[3] == request[3]) break;
            }
        }
        const double each = std::chrono::duration<double>(Clock::now() - start).count() / trips;
        ::close(fd);
        return each;
    };

    // The host's own part: the same apply with the channel closed (files, no reports).
    closeChannel(kb.channel());
    const auto hostStart = Clock::now();
    for (int a = 0; a < applies; ++a)
        kb.applyProfileToDevice();
    const double hostWork =
        std::chrono::duration<double>(Clock::now() - hostStart).count() / applies;

    // What a 10 ms sleep really takes on this machine now (the ConfigEnd waits).
    auto sleepTime = [] {
        const auto start = Clock::now();
        for (int i = 0; i < 20; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::chrono::duration<double>(Clock::now() - start).count() / 20;
    };

    // Of that, reading the profile file alone.
    const auto loadStart = Clock::now();
    for (int a = 0; a < applies; ++a)
        kb.loadProfile();
    const double loadWork =
        std::chrono::duration<double>(Clock::now() - loadStart).count() / applies;

    std::vector<double> applyTimes, tripTimes, ratios, netRatios, transferRatios;
    std::size_t reports = 0, configEnds = 0;
    for (int r = 0; r < repetitions; ++r) {
        closeChannel(kb.channel()); // the bare client has the node to itself
        const double trip = bareTrip(2000);
        if (!openChannel(kb.channel(), slots[row].devicePath, mode)) return fail("cannot reopen");
        host.clearReceived(id);
        const auto start = Clock::now();
        for (int a = 0; a < applies; ++a) {
            const auto result = kb.applyProfileToDevice();
            if (!result.ok()) return fail("an apply failed");
        }
        const double apply = std::chrono::duration<double>(Clock::now() - start).count() / applies;
        const auto received = host.receivedReports(id);
        reports = received.size() / applies;
        configEnds = 0;
        for (const auto& report : received)
            if (report.size() > 3 && report[3] == 2) ++configEnds;
        configEnds /= applies;
        const double fixedWaits = sleepTime() * static_cast<double>(configEnds);
        applyTimes.push_back(apply);
        tripTimes.push_back(trip);
        ratios.push_back(apply / (static_cast<double>(reports) * trip));
        netRatios.push_back((apply - fixedWaits) / (static_cast<double>(reports) * trip));
        transferRatios.push_back((apply - fixedWaits - hostWork) /
                                 (static_cast<double>(reports) * trip));
        std::printf("repetition %d: %zu reports, apply %.3f ms, bare trip %.1f us, ratio %.1f, "
                    "without the ConfigEnd waits %.2f, the transfer alone %.2f\n",
                    r + 1, reports, apply * 1e3, trip * 1e6, ratios.back(), netRatios.back(),
                    transferRatios.back());
    }
    std::printf("medians of %d repetitions of %d applies (%s):\n", repetitions, applies,
                receiver ? "receiver" : "cable");
    std::printf("reports per apply              : %zu (of which %zu ConfigEnd, 10 ms wait each)\n",
                reports, configEnds);
    std::printf("time per apply                 : %.3f ms\n", median(applyTimes) * 1e3);
    std::printf("bare round trip                : %.1f us\n", median(tripTimes) * 1e6);
    std::printf("time / (reports x bare trip)   : %.2f\n", median(ratios));
    std::printf("  without the ConfigEnd waits  : %.2f\n", median(netRatios));
    std::printf("host work of an apply (files)  : %.3f ms (measured with the channel closed)\n",
                hostWork * 1e3);
    std::printf("  of which loading the profile : %.3f ms\n", loadWork * 1e3);
    std::printf("the transfer alone / (reports x bare trip): %.2f  (apply - waits - host work)\n",
                median(transferRatios));
    return 0;
}
