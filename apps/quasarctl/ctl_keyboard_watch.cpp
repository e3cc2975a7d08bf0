// quasarctl watch keyboard: the keyboards' event listeners, one line per event they act on. The
// keyboard objects do what the program does with each event (a sync re-reads the active
// settings, a profile switch is taken over); this command prints what happened.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <json/writer.h>
#include <systemd/sd-bus.h>

#include "apps/quasarctl/ctl.h"
#include "apps/quasarctl/ctl_bus.h"
#include "apps/quasarctl/ctl_keyboard.h"
#include "apps/quasarctl/ctl_link.h"
#include "platform/hid/node_watcher.h"
#include "platform/sync.h"
#include "shell/bus_api.h"
#include "shell/toolkit/headless.h"

namespace quasarctl {

namespace {

using namespace quasar;
using namespace quasarctl::keyboard;

const char* kWatchUsage = "watch keyboard [--json] [--count N] [--timeout S]\n"
                          "      print the events of every connected keyboard; ends after N "
                          "events or S seconds,\n"
                          "      or with status 1 once a keyboard (or the Quasar program) goes";

std::string eventLine(int row, const std::string& name, const DeviceEvent& e, bool json) {
    if (json) {
        Json::Value v;
        v["row"] = row;
        v["code"] = e.code;
        v["kind"] = std::string(eventKindName(e.kind));
        if (e.kind == DeviceEvent::Key) {
            v["position"] = e.position;
            v["state"] = e.state;
        } else if (e.kind == DeviceEvent::Profile) {
            v["profile"] = e.profile;
            if (e.hasSecond) v["second"] = e.second;
        }
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        return Json::writeString(builder, v);
    }
    char buf[160];
    switch (e.kind) {
    case DeviceEvent::Key:
        std::snprintf(buf, sizeof buf, "%s  %04x  key position %d %s", name.c_str(), e.code,
                      e.position, e.state == 1 ? "pressed" : "released");
        break;
    case DeviceEvent::Profile:
        std::snprintf(buf, sizeof buf, "%s  %04x  profile %d%s", name.c_str(), e.code, e.profile,
                      e.hasSecond ? (" (second value " + std::to_string(e.second) + ")").c_str()
                                  : "");
        break;
    default:
        std::snprintf(buf, sizeof buf, "%s  %04x  %s", name.c_str(), e.code,
                      std::string(eventKindName(e.kind)).c_str());
        break;
    }
    return buf;
}

// What a watch through the program follows besides the events, and why it ended (empty while
// it goes on).
struct ProgramWatch {
    std::vector<ProgramKeyboard> keyboards; // their rows follow the program's

    bool json = false;
    int count = 0;
    int seen = 0;
    std::string ended;

    ProgramKeyboard* find(const char* path) {
        for (ProgramKeyboard& k : keyboards)
            if (path && k.path == path) return &k;
        return nullptr;
    }
    void gone(const ProgramKeyboard& k, const char* how) {
        if (ended.empty()) ended = k.name() + ": the keyboard " + how;
    }
};

constexpr const char* kProgramEnded = "the Quasar program has ended";
constexpr const char* kRemoved = "was removed from the Quasar program";
constexpr const char* kDisconnected = "is no longer connected";

int onEvent(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& w = *static_cast<ProgramWatch*>(userdata);
    const ProgramKeyboard* k = w.find(sd_bus_message_get_path(m));
    std::uint16_t code = 0;
    if (!k || !w.ended.empty() || sd_bus_message_read(m, "q", &code) < 0) return 0;
    if (w.count && w.seen >= w.count) return 0;
    std::printf("%s\n", eventLine(k->row, k->name(), decodeEventCode(code), w.json).c_str());
    std::fflush(stdout);
    ++w.seen;
    return 0;
}

// The bus name changed hands: whoever holds it now (if anyone) is not the program whose
// keyboards were watched.
int onNameOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& w = *static_cast<ProgramWatch*>(userdata);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return 0;
    if (std::strcmp(name, busapi::kBusName) == 0 && before && *before && w.ended.empty())
        w.ended = kProgramEnded;
    return 0;
}

int onDeviceRemoved(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& w = *static_cast<ProgramWatch*>(userdata);
    const char* path = nullptr;
    if (sd_bus_message_read(m, "o", &path) < 0) return 0;
    if (const ProgramKeyboard* k = w.find(path)) w.gone(*k, kRemoved);
    return 0;
}

// PropertiesChanged of a keyboard object: a Connected that turned false ends the watch; a new
// Row (the program went over to the keyboard's other path) names the keyboard in later lines.
int onPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& w = *static_cast<ProgramWatch*>(userdata);
    ProgramKeyboard* k = w.find(sd_bus_message_get_path(m));
    const char* interface = nullptr;
    if (!k || sd_bus_message_read(m, "s", &interface) < 0 ||
        std::strcmp(interface, busapi::kDeviceInterface) != 0)
        return 0;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
    int connected = 1;
    std::int32_t row = -1;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(m, "s", &name) < 0) return 0;
        int r = 0;
        if (std::strcmp(name, "Connected") == 0)
            r = sd_bus_message_read(m, "v", "b", &connected);
        else if (std::strcmp(name, "Row") == 0)
            r = sd_bus_message_read(m, "v", "i", &row);
        else
            r = sd_bus_message_skip(m, "v");
        if (r < 0 || sd_bus_message_exit_container(m) < 0) return 0;
    }
    if (!connected)
        w.gone(*k, kDisconnected);
    else if (row >= 0)
        k->row = row;
    return 0;
}

// The program's keyboards pass on the events they act on as their Event signal: the same lines,
// from the program's own listeners. The watch ends, with one line and status 1, when the program
// goes away or a watched keyboard leaves it or loses its connection.
int watchThroughProgram(program::Client& program, const std::vector<ProgramKeyboard>& targets,
                        bool json, int count, int seconds) {
    if (targets.empty() || !targets.front().connected) return fail("no keyboard found");
    sd_bus* bus = program.bus();
    ProgramWatch watch;
    watch.keyboards = targets;
    watch.json = json;
    watch.count = count;
    const std::string owner = std::string("type='signal',sender='org.freedesktop.DBus',"
                                          "path='/org/freedesktop/DBus',interface='org.freedesktop."
                                          "DBus',member='NameOwnerChanged',arg0='") +
                              busapi::kBusName + "'";
    int r = sd_bus_add_match(bus, nullptr, owner.c_str(), onNameOwner, &watch);
    if (r >= 0)
        r = sd_bus_match_signal(bus, nullptr, busapi::kBusName, busapi::kManagerPath,
                                busapi::kManagerInterface, "DeviceRemoved", onDeviceRemoved,
                                &watch);
    for (std::size_t i = 0; r >= 0 && i < targets.size(); ++i) {
        const char* path = targets[i].path.c_str();
        r = sd_bus_match_signal(bus, nullptr, busapi::kBusName, path, busapi::kDeviceInterface,
                                "Event", onEvent, &watch);
        if (r >= 0)
            r = sd_bus_match_signal(bus, nullptr, busapi::kBusName, path,
                                    "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                    onPropertiesChanged, &watch);
    }
    if (r < 0)
        return fail("cannot follow the Quasar program's keyboard events: " +
                    std::string(std::strerror(-r)));
    // What went before the matches were in place is seen here; what goes later, by them.
    if (!program.programRuns()) return fail(kProgramEnded);
    std::vector<program::Device> now;
    if (std::string error; !program.devices(now, error)) return fail(error);
    for (ProgramKeyboard& k : watch.keyboards) {
        auto it = std::find_if(now.begin(), now.end(),
                               [&](const program::Device& d) { return d.path == k.path; });
        if (it == now.end()) return fail(k.name() + ": the keyboard " + kRemoved);
        if (!it->connected) return fail(k.name() + ": the keyboard " + kDisconnected);
        k.row = it->row;
    }

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!count || watch.seen < count) {
        const int r = sd_bus_process(bus, nullptr);
        if (!watch.ended.empty()) return fail(watch.ended);
        if (r < 0)
            return fail("the session bus connection was lost: " + std::string(std::strerror(-r)));
        if (r > 0) continue;
        std::uint64_t waitUs = UINT64_MAX;
        if (seconds) {
            const auto left = end - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) break;
            waitUs = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(left).count());
        }
        if (const int w = sd_bus_wait(bus, waitUs); w < 0)
            return fail("the session bus connection was lost: " + std::string(std::strerror(-w)));
    }
    return 0;
}

// Ends the direct watch when the node a watched keyboard's listener reads goes away (the
// keyboard unplugged), with the line a watch through the program gives when the program's
// keyboard loses its connection.
class UnplugGuard {
public:
    struct Node {
        std::string path; // the node, e.g. /dev/hidraw3
        std::string keyboard;
    };
    UnplugGuard(ui::Toolkit& toolkit, std::vector<Node> nodes)
        : toolkit_(toolkit), nodes_(std::move(nodes)) {
        if (!nodes_.empty()) thread_ = std::thread([this] { run(); });
    }
    ~UnplugGuard() {
        stop_.set();
        if (thread_.joinable()) thread_.join();
    }
    UnplugGuard(const UnplugGuard&) = delete;
    UnplugGuard& operator=(const UnplugGuard&) = delete;

private:
    void run() {
        const std::string folder = std::filesystem::path(nodes_.front().path).parent_path();
        hid::NodeWatcher watcher(folder);
        for (;;) {
            // Looked at after the watch is set up, so a node gone before is seen too.
            for (const Node& n : nodes_) {
                if (::access(n.path.c_str(), F_OK) == 0) continue;
                const std::string line = n.keyboard + ": the keyboard " + kDisconnected;
                toolkit_.post([&toolkit = toolkit_, line] {
                    fail(line);
                    toolkit.quit(1);
                });
                return;
            }
            std::vector<hid::NodeChange> changes;
            // Without inotify, a slow look now and then.
            const int r = watcher.wait({&stop_}, watcher.valid() ? kInfinite : 1000, changes);
            if (r == 0) return;
        }
    }

    ui::Toolkit& toolkit_;
    std::vector<Node> nodes_;
    Event stop_{true};
    std::thread thread_;
};

int runWatch(const std::vector<std::string>& argsIn) {
    std::vector<std::string> args = argsIn;
    if (args.empty() || args[0] != "keyboard")
        return usageError("watch", args.empty() ? "the device class is missing (keyboard)"
                                                : "'" + args[0] +
                                                      "' is not a class this "
                                                      "command serves (keyboard)");
    args.erase(args.begin());
    const bool json = takeFlag(args, "--json");
    std::string text, error;
    int count = 0, seconds = 0;
    if (takeOption(args, "--count", text, error) && !parseNumber(text, 1, 1000000, count))
        return usageError("watch", "--count takes a number of events from 1");
    if (!error.empty()) return usageError("watch", error);
    if (takeOption(args, "--timeout", text, error) && !parseNumber(text, 1, 86400, seconds))
        return usageError("watch", "--timeout takes a number of seconds from 1 to 86400");
    if (!error.empty()) return usageError("watch", error);
    if (!args.empty()) return usageError("watch", "unexpected argument '" + args[0] + "'");

    const Route route = routeKeyboards("watch");
    if (route.failed) return 1;
    if (route.program)
        return watchThroughProgram(*route.program, route.keyboards, json, count, seconds);

    // The window thread of this process: events are handed to it, as in the program.
    ui::HeadlessToolkit toolkit;
    Session session = connectKeyboards();
    if (!session.discoveryError.empty()) return fail(session.discoveryError);
    if (session.keyboards.empty()) return fail("no keyboard found");

    int seen = 0;
    bool anyListening = false;
    std::vector<UnplugGuard::Node> listened;
    for (Connected& c : session.keyboards) {
        if (!c.error.empty()) {
            fail(c.name() + ": " + c.error);
            continue;
        }
        const int eventRow = c.receiver() ? 3 : 1;
        const int kind = c.receiver() ? kEventReceiver : kEventCable;
        if (session.eventPath[eventRow].empty() ||
            !c.device->attachEventInterface(session.eventPath[eventRow], kind)) {
            fail(c.name() + ": cannot open the keyboard's event interface");
            continue;
        }
        c.device->readActiveSettings();
        listened.push_back({nodeOf(session.eventPath[eventRow]), c.name()});
        Connected* self = &c;
        c.device->setEventObserver([&, self](const DeviceEvent& e, bool) {
            // A sync or reload request comes after its re-read, so the line follows the settings.
            if (count && seen >= count) return; // queued behind the last one counted
            std::printf("%s\n", eventLine(self->row, self->name(), e, json).c_str());
            std::fflush(stdout);
            if (count && ++seen >= count) toolkit.quit(0);
        });
        anyListening = true;
    }
    if (!anyListening) return 1;
    UnplugGuard unplugged(toolkit, listened);

    ui::FunctionReceiver stopper([&](ui::Notification& n) {
        if (n.is("timer")) toolkit.quit(0);
    });
    if (seconds) toolkit.setTimer(&stopper, 1, seconds * 1000);
    const int status = toolkit.runLoop();
    toolkit.killTimers(&stopper);
    for (Connected& c : session.keyboards) {
        if (!c.device) continue;
        c.device->setEventObserver({});
        toolkit.killTimers(c.device.get());
    }
    return status;
}

} // namespace

QUASARCTL_COMMAND("watch", kWatchUsage, runWatch);

} // namespace quasarctl
