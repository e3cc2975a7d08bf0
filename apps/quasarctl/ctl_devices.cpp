// quasarctl devices: the supported devices, one entry per device (not per interface), with the
// class, kind, connection, whether the command interface opens, and the selected profile of the
// class.
//
// While the desktop program runs it owns the devices, and this command asks it for its device
// objects (askRunningProgram); otherwise one discovery pass finds what is plugged in.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "apps/quasarctl/ctl.h"
#include "apps/quasarctl/ctl_bus.h"
#include "apps/quasarctl/ctl_link.h"
#include "devicelink/device_tables.h"
#include "devicelink/discovery.h"
#include "platform/hid/hid_device.h"
#include "profiles/profile_library.h"

namespace quasarctl {

namespace {

using namespace quasar;

struct DeviceEntry {
    std::string className; // "keyboard", "mouse", "MousePad", "HD"
    int kind = 0;
    bool receiver = false;
    bool online = false;
    std::optional<std::string> profile; // the selected profile's name; none without one
    std::string path;                   // the command interface, or the program's object path
};

// The class of a kind: 1 and 9 keyboard, 2 and 6 mouse, 3 mousepad, 7 headset.
const char* classNameOfKind(std::uint16_t kind) {
    switch (kind) {
    case 1:
    case 9:
        return "keyboard";
    case 2:
    case 6:
        return "mouse";
    case 3:
        return "MousePad";
    case 7:
        return "HD";
    default:
        return nullptr;
    }
}

// The device objects of the running program, through its session bus service; none when no
// program runs. A program that runs but does not answer leaves error set.
std::optional<std::vector<DeviceEntry>> askRunningProgram(std::string& error) {
    program::Client client;
    if (!client.programRuns()) {
        if (!program::runsUnreachable()) return std::nullopt;
        error = program::unreachableText();
        return std::vector<DeviceEntry>{};
    }
    std::vector<program::Device> objects;
    if (!client.devices(objects, error)) return std::vector<DeviceEntry>{};
    std::vector<DeviceEntry> devices;
    for (const program::Device& o : objects) {
        DeviceEntry entry;
        entry.className = o.className;
        entry.kind = o.kind;
        entry.receiver = o.connection == "receiver";
        entry.online = o.online;
        if (!o.profile.empty()) entry.profile = o.profile;
        entry.path = o.path;
        devices.push_back(std::move(entry));
    }
    return devices;
}

std::optional<std::string> selectedProfileName(const std::string& className) {
    ProfileLibrary library(className);
    library.loadProfileList();
    const int selected = library.selectedIndex();
    if (selected < 0 || static_cast<std::size_t>(selected) >= library.entries().size())
        return std::nullopt;
    return library.entries()[static_cast<std::size_t>(selected)].name;
}

// One discovery pass. A device reached by cable and through its receiver at once is one device,
// on the cable (the program keeps the cable while both are there). Refused nodes are named in
// deniedNodes.
bool discoverDevices(std::vector<DeviceEntry>& devices, std::vector<std::string>& deniedNodes) {
    InterfaceSlots slots;
    HidDevice probe;
    const DiscoveryReport report = claimNewInterfaces(probe, slots);
    if (report.enumerationFailed) return false;
    for (const auto& path : report.deniedPaths) {
        const std::string node = nodeOfInterfacePath(path);
        if (std::find(deniedNodes.begin(), deniedNodes.end(), node) == deniedNodes.end())
            deniedNodes.push_back(node);
    }
    for (int index : slots.claimedSlots()) {
        const InterfaceSlot& slot = slots[static_cast<std::size_t>(index)];
        if (slot.role != kRoleCommand) continue;
        const char* className = classNameOfKind(slot.kind);
        if (!className) continue;
        if (onItsCableToo(slots, index)) continue;
        const bool receiver = isReceiverKind(slot.kind);
        DeviceEntry entry;
        entry.className = className;
        entry.kind = slot.kind;
        entry.receiver = receiver;
        entry.path = slot.devicePath;
        HidDevice command;
        entry.online = command.open(
            slot.devicePath,
            {.readAccess = true, .writeAccess = true, .overlapped = true, .shareReadOnly = true});
        command.close();
        devices.push_back(std::move(entry));
    }
    for (DeviceEntry& entry : devices)
        entry.profile = selectedProfileName(entry.className);
    return true;
}

int runDevices(const std::vector<std::string>& argsIn) {
    std::vector<std::string> args = argsIn;
    const bool json = takeFlag(args, "--json");
    if (!args.empty()) return usageError("devices", "unexpected argument '" + args[0] + "'");

    std::vector<DeviceEntry> devices;
    std::vector<std::string> deniedNodes;
    std::string programError;
    if (auto fromProgram = askRunningProgram(programError)) {
        if (!programError.empty()) return fail(programError);
        devices = std::move(*fromProgram);
    } else if (!discoverDevices(devices, deniedNodes)) {
        return fail("cannot list the HID interfaces");
    }
    if (devices.empty() && !deniedNodes.empty())
        return fail("permission denied on " + deniedNodes.front() +
                    "; install the udev rule: " + kPermissionFixCommand);
    for (const auto& node : deniedNodes)
        std::fprintf(stderr,
                     "quasarctl: warning: permission denied on %s; install the udev rule: %s\n",
                     node.c_str(), kPermissionFixCommand);

    if (json) {
        Json::Value rows(Json::arrayValue);
        for (const DeviceEntry& d : devices) {
            Json::Value row(Json::objectValue);
            row["class"] = d.className;
            row["kind"] = d.kind;
            row["connection"] = d.receiver ? "receiver" : "cable";
            row["online"] = d.online;
            row["profile"] = d.profile ? Json::Value(*d.profile) : Json::Value();
            row["path"] = d.path;
            rows.append(row);
        }
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        std::cout << Json::writeString(builder, rows) << "\n";
        return 0;
    }
    if (devices.empty()) std::printf("no supported device connected\n");
    for (const DeviceEntry& d : devices)
        std::printf("%-9s kind %d  %-8s  %-7s  profile %s\n", d.className.c_str(), d.kind,
                    d.receiver ? "receiver" : "cable", d.online ? "online" : "offline",
                    d.profile ? ("\"" + *d.profile + "\"").c_str() : "(none)");
    return 0;
}

} // namespace

QUASARCTL_COMMAND(
    "devices",
    "devices [--json]   the connected devices: class, kind, cable or receiver, online, "
    "selected profile",
    runDevices);

} // namespace quasarctl
