// The program's session bus service, tested from other processes on a private bus: quasarctl,
// dbus-send and dbus-monitor against the service of a test program whose device directory holds
// real keyboard objects on the virtual keyboard.

#include <cctype>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include <json/reader.h>
#include <json/value.h>
#include <systemd/sd-bus.h>

#include "bus/bus_fixture.h"
#include "devicelink/commands.h"
#include "devicelink/discovery.h"
#include "devices/keyboard_fixture.h"
#include "keymodel/key_action.h"
#include "platform/bus/bus_loop.h"
#include "platform/hid/hid_device.h"
#include "profiles/data_folders.h"
#include "shell/bus_api.h"
#include "shell/bus_service.h"
#include "shell/single_instance.h"
#include "shell/sleep_watch.h"
#include "support/program_bus.h"
#include "support/wait.h"

namespace quasar::testing {
namespace {

using namespace busapi;

struct Outcome {
    int status = -1;
    std::string out, err;
};

// What a child left once it ended (status -1 when it did not end within timeoutMs).
Outcome finished(ChildProcess& child, int timeoutMs) {
    Outcome run;
    const auto status = child.wait(timeoutMs);
    run.status = status ? *status : -1;
    run.out = child.out();
    run.err = child.err();
    return run;
}

Outcome runProgram(std::vector<std::string> argv, int timeoutMs = 60000) {
    ChildProcess child(std::move(argv));
    return finished(child, timeoutMs);
}

// One transaction for quasarctl raw: read 8 bytes of the information block, in hex.
std::string readInfoRequest() {
    std::string hex;
    for (std::uint8_t b : buildRequest(3, 8, 0)) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02x", b);
        hex += digits;
    }
    return hex;
}

Json::Value parseJson(const std::string& text) {
    Json::Value value;
    std::istringstream in(text);
    std::string errors;
    Json::CharReaderBuilder builder;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << text;
    return value;
}

// --- suspend and resume ----------------------------------------------------------------------

// Emits PrepareForSleep on a connection, then makes a round trip through the daemon: the signal
// has been routed before the answer comes, so whatever is sent next arrives after it.
void emitPrepareForSleep(sd_bus* bus, bool sleeping) {
    ASSERT_GE(sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 "PrepareForSleep", "b", sleeping ? 1 : 0),
              0);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetId", &error, &reply, ""),
              0);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
}

// Another program on the stand-in system bus, not the login manager.
struct Stranger {
    sd_bus* bus = nullptr;
    Stranger() { EXPECT_GE(sd_bus_open_system(&bus), 0); }
    ~Stranger() {
        if (bus) sd_bus_flush_close_unref(bus);
    }
};

// The login manager's part: its name, Inhibit handing out delay locks (the write end of a pipe
// whose read end tells when the lock was let go), and PrepareForSleep.
class LoginManager {
public:
    LoginManager() {
        std::string error;
        EXPECT_TRUE(loop_.open(bus::BusKind::System, error)) << error;
        EXPECT_GE(sd_bus_add_object_vtable(loop_.bus(), &slot_, "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", kTable, this),
                  0);
        EXPECT_GE(sd_bus_request_name(loop_.bus(), "org.freedesktop.login1", 0), 0);
        EXPECT_TRUE(loop_.start());
    }
    ~LoginManager() {
        loop_.stop();
        sd_bus_slot_unref(slot_);
    }
    void emit(bool sleeping) {
        std::promise<void> done;
        loop_.post([&] {
            emitPrepareForSleep(loop_.bus(), sleeping);
            done.set_value();
        });
        done.get_future().wait();
    }
    // Locks handed out, and whether the newest is still held.
    int locks() {
        std::lock_guard lock(m_);
        return static_cast<int>(held_.size());
    }
    bool newestHeld() {
        std::lock_guard lock(m_);
        if (held_.empty()) return false;
        pollfd p{held_.back().get(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 0; // no hang-up yet
    }
    std::string lastRequest() {
        std::lock_guard lock(m_);
        return request_;
    }

private:
    static int inhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<LoginManager*>(userdata);
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        if (const int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode); r < 0) return r;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return -errno;
        UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
        {
            std::lock_guard lock(self.m_);
            self.request_ = std::string(what) + " " + who + " " + mode;
            self.held_.push_back(std::move(readEnd));
        }
        return sd_bus_reply_method_return(m, "h", writeEnd.get());
    }
    static constexpr sd_bus_vtable kTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForSleep", "b", 0), SD_BUS_VTABLE_END};

    bus::BusLoop loop_;
    sd_bus_slot* slot_ = nullptr;
    std::mutex m_;
    std::vector<UniqueFd> held_;
    std::string request_;
};

class BusService_ : public KeyboardTest {
protected:
    void SetUp() override {
        KeyboardTest::SetUp();
        bus_ = std::make_unique<PrivateBus>();
        ASSERT_TRUE(bus_->ok()) << "dbus-daemon did not start";
        program_ = std::make_unique<ProgramThread>();
    }
    void TearDown() override {
        if (program_) endProgram();
        program_.reset();
        bus_.reset();
    }

    BusService::StartResult startService(BusHooks hooks = {}) {
        BusService::StartResult result = BusService::StartResult::Failed;
        program_->run([&] {
            directory_ = std::make_unique<KeyboardDirectory>();
            service_ = std::make_unique<BusService>(program_->toolkit(), *directory_, hooks);
            result = service_->start(startError_);
        });
        return result;
    }

    // A connected keyboard on the cable and an unplugged one that was last seen through its
    // receiver, both in the program's list.
    void addKeyboards() {
        auto cable = makeKeyboard(kCableRow);
        ASSERT_EQ(cable->readDeviceConfig(), kStatusOk);
        cable->loadProfile();
        auto away = makeKeyboard(-1);
        away->setReceiverMode(true);
        away->setCurrentProfileName(""); // has loaded none yet: the class's selected one shows
        // What a discovery pass of the program claimed.
        InterfaceSlots slots;
        HidDevice probe;
        ASSERT_FALSE(claimNewInterfaces(probe, slots).enumerationFailed);
        std::vector<ClaimedInterface> claimed;
        for (int row : slots.claimedSlots())
            claimed.push_back({row, slots[row]});
        program_->run([&] {
            directory_->add(std::move(cable), true);
            directory_->add(std::move(away), false);
            directory_->claimed = claimed;
        });
    }

    // The test's program serving addKeyboards' keyboards (wrap in ASSERT_NO_FATAL_FAILURE).
    void serveKeyboards() {
        ASSERT_EQ(startService(), BusService::StartResult::Started) << startError_;
        addKeyboards();
    }
    // The connected keyboard listens to its cable's event interface, as the device manager has it.
    void listenOnCable() {
        program_->run([&] {
            EXPECT_TRUE(directory_->keyboard(0)->attachEventInterface(pathOfRow(1), kEventCable));
        });
    }
    // The test's program ends: its service gives up the bus name, its device objects go.
    void endProgram() {
        program_->run([&] {
            service_.reset();
            directory_.reset();
        });
    }
    // The environment of a quasarctl that sees no device at all: what it does then, it did
    // through the program (counting the keyboard's opens instead would race with the virtual
    // device, which takes connections in on its own thread).
    std::vector<std::string> noDevicesInSight() {
        const std::string none = temp_.file("no-devices");
        return {"QUASAR_SYSFS_ROOT=" + none, "QUASAR_DEV_ROOT=" + none};
    }
    // dbus-monitor following the service's signals (those named `member`, or all), in place once
    // this returns.
    std::unique_ptr<ChildProcess> monitorSignals(const std::string& member = {}) {
        std::string rule = "type='signal',sender='" + std::string(kBusName) + "'";
        if (!member.empty()) rule += ",member='" + member + "'";
        auto monitor = std::make_unique<ChildProcess>(
            std::vector<std::string>{DBUS_MONITOR_PATH, "--session", rule});
        // In place once it has given up its own name.
        EXPECT_TRUE(monitor->waitForOutput(
            [](const std::string& out, const std::string&) {
                return out.find("member=NameLost") != std::string::npos;
            },
            10000))
            << monitor->out() << monitor->err();
        return monitor;
    }
    // Presses key 5 on the cable until `watch` has printed another line or ended: a watcher
    // takes events from the moment it listens, which the test cannot see from outside. False
    // when nothing was printed.
    bool pressUntilPrinted(ChildProcess& watch) {
        const int position = vdev::factoryPositionOfKey(Model::Keyboard, 5);
        const std::string before = watch.out();
        const auto lines = std::count(before.begin(), before.end(), '\n');
        for (int i = 0; i < 100 && watch.running(); ++i) {
            host().sendKey(cableId_, position, true);
            if (watch.waitForOutput(
                    [&](const std::string& out, const std::string&) {
                        return std::count(out.begin(), out.end(), '\n') > lines;
                    },
                    200))
                return true;
        }
        const std::string after = watch.out();
        return std::count(after.begin(), after.end(), '\n') > lines;
    }

    // Two profiles; the second maps key 5 to key 40's factory action. The first stays selected.
    void makeTwoProfiles() {
        ProfileLibrary library("keyboard");
        library.loadProfileList();
        ASSERT_TRUE(library.addProfile());
        ASSERT_TRUE(library.selectProfile(1));
        auto kb = makeKeyboard(-1);
        kb->loadProfile();
        KeyList keys = kb->keyList();
        keys[5].current.action = toKeyAction(KeyPositionTable[40]);
        kb->replaceKeyList(keys);
        ASSERT_TRUE(kb->saveProfile());
        ASSERT_TRUE(library.selectProfile(0));
        library.loadProfileList();
        for (const auto& entry : library.entries())
            profileNames_.push_back(entry.name);
        ASSERT_EQ(profileNames_.size(), 2u);
    }

    std::array<std::uint8_t, 3> keyOnDevice(int key) {
        const vdev::DeviceMemory m = host().memory(cableId_);
        const int e = entryOfKey(m, key);
        EXPECT_GE(e, 0);
        const auto at = static_cast<std::size_t>(3 * std::max(e, 0));
        return {m.keyTable[at], m.keyTable[at + 1], m.keyTable[at + 2]};
    }

    // quasarctl with the words of line; env changes its environment (ChildOptions::env).
    Outcome ctl(const std::string& line, std::vector<std::string> env = {}) {
        std::vector<std::string> argv{QUASARCTL_PATH};
        for (auto& w : commandWords(line))
            argv.push_back(w);
        ChildProcess child(argv, {.env = std::move(env)});
        return finished(child, 60000);
    }
    // dbus-send to the service: prints the reply, or the error's name and text on stderr.
    Outcome send(const std::string& path, const std::string& method,
                 std::vector<std::string> args = {}) {
        std::vector<std::string> argv{DBUS_SEND_PATH,
                                      "--session",
                                      "--print-reply=literal",
                                      "--reply-timeout=30000",
                                      std::string("--dest=") + kBusName,
                                      path,
                                      method};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv);
    }
    Outcome getProperty(const std::string& path, const char* interface, const char* name) {
        return send(path, "org.freedesktop.DBus.Properties.Get",
                    {std::string("string:") + interface, std::string("string:") + name});
    }
    std::vector<std::string> devicePaths() {
        std::vector<std::string> paths;
        program_->run([&] {
            for (auto* d : directory_->devices())
                paths.push_back(service_->pathOf(d));
        });
        return paths;
    }

    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<ProgramThread> program_;
    std::unique_ptr<KeyboardDirectory> directory_;
    std::unique_ptr<BusService> service_;
    std::string startError_;
    std::vector<std::string> profileNames_;
};

TEST_F(BusService_, DevicesAndProfileSelectGoThroughTheRunningProgram) {
    plugKeyboard(true, false);
    makeTwoProfiles();
    ASSERT_NO_FATAL_FAILURE(serveKeyboards());
    const auto factory5 = keyOnDevice(5);

    Outcome list = ctl("devices --json");
    ASSERT_EQ(list.status, 0) << list.err;
    Json::Value rows = parseJson(list.out);
    ASSERT_EQ(rows.size(), 2u) << list.out;
    const auto paths = devicePaths();
    struct Expect {
        const char* connection;
        bool online;
    };
    const Expect expected[] = {{"cable", true}, {"receiver", false}};
    for (Json::ArrayIndex i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i]["class"].asString(), "keyboard");
        EXPECT_EQ(rows[i]["kind"].asInt(), 1);
        EXPECT_EQ(rows[i]["connection"].asString(), expected[i].connection);
        EXPECT_EQ(rows[i]["online"].asBool(), expected[i].online);
        EXPECT_EQ(rows[i]["profile"].asString(), profileNames_[0]);
        EXPECT_EQ(rows[i]["path"].asString(), paths[i]);
    }

    // Selecting through the program applies the profile: key 5 now does key 40's job.
    Outcome select = ctl("profiles keyboard select 1");
    ASSERT_EQ(select.status, 0) << select.err;
    const FactoryAction f40 = KeyPositionTable[40];
    EXPECT_EQ(keyOnDevice(5), (std::array<std::uint8_t, 3>{f40.kind, f40.p1, f40.p2}));
    EXPECT_NE(keyOnDevice(5), factory5);
    int calls = 0;
    program_->run([&] { calls = directory_->selectCalls; });
    EXPECT_EQ(calls, 1); // only the online keyboard applies it
    EXPECT_NE(select.out.find("* 1  " + profileNames_[1]), std::string::npos) << select.out;

    rows = parseJson(ctl("devices --json").out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["profile"].asString(), profileNames_[1]);
    Outcome index = getProperty(paths[0], kDeviceInterface, "ProfileIndex");
    EXPECT_NE(index.out.find("int32 1"), std::string::npos) << index.out << index.err;

    // apply: the program writes the profile again; with --profile it selects first.
    clearReceived();
    Outcome again = ctl("apply keyboard --json");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_FALSE(commandsOf(vdev::CmdWriteKeyTable).empty());
    rows = parseJson(again.out);
    ASSERT_EQ(rows.size(), 1u) << again.out; // the connected keyboard only
    EXPECT_EQ(rows[0]["device"].asString(), paths[0]);
    EXPECT_EQ(rows[0]["profile"].asString(), profileNames_[1]);
    Outcome back = ctl("apply keyboard --profile 0");
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(keyOnDevice(5), factory5);
    EXPECT_NE(back.out.find("profile \"" + profileNames_[0] + "\" applied by the Quasar program"),
              std::string::npos)
        << back.out;
    EXPECT_EQ(ctl("apply keyboard --profile 2").status, 2); // out of range: wrong usage
}

TEST_F(BusService_, MalformedAndFailingCallsComeBackAsNamedErrorsAndTheServiceGoesOn) {
    plugKeyboard(true, false);
    ASSERT_NO_FATAL_FAILURE(serveKeyboards());
    const auto paths = devicePaths();
    const std::string online = paths[0], away = paths[1];
    const std::string device = std::string(kDeviceInterface) + ".";
    const std::string manager = std::string(kManagerInterface) + ".";
    const std::string ours = "io.github.quasar.Quasar1.Error.";

    struct Case {
        std::string path, method;
        std::vector<std::string> args;
        std::string error; // the error's name
        std::string text;  // part of its message ("" any)
    };
    const Case cases[] = {
        {online,
         device + "SelectProfile",
         {"string:1"},
         "org.freedesktop.DBus.Error.InvalidArgs",
         ""},
        {online, device + "SelectProfile", {}, "org.freedesktop.DBus.Error.InvalidArgs", ""},
        {online,
         device + "SelectProfile",
         {"uint32:0", "uint32:0"},
         "org.freedesktop.DBus.Error.InvalidArgs",
         ""},
        {online,
         device + "SelectProfile",
         {"uint32:99"},
         ours + "InvalidArgument",
         "no profile 99 (there are 1)"},
        {online, device + "SelectProfile", {"uint32:4294967295"}, ours + "InvalidArgument", ""},
        {std::string(kDevicePathPrefix) + "999",
         device + "SelectProfile",
         {"uint32:0"},
         "org.freedesktop.DBus.Error.UnknownObject",
         ""},
        {online, device + "Explode", {}, "org.freedesktop.DBus.Error.UnknownMethod", ""},
        {away, device + "ApplyProfile", {}, ours + "DeviceNotConnected", "not connected"},
        {kManagerPath,
         manager + "GameEvent",
         {"uint32:3", "uint32:1"},
         ours + "InvalidArgument",
         "variant 3"},
        {kManagerPath,
         manager + "GameEvent",
         {"uint32:0", "uint32:256"},
         ours + "InvalidArgument",
         "effect 256"},
        {kManagerPath,
         manager + "GameEvent",
         {"int32:0", "int32:1"},
         "org.freedesktop.DBus.Error.InvalidArgs",
         ""},
        {kManagerPath, manager + "GameEvent", {"uint32:0", "uint32:1"}, ours + "NotSupported", ""},
        // The device-changing methods check what they are given before the window sees it.
        {online,
         device + "SetKey",
         {"uint32:126", "uint32:0"},
         ours + "InvalidArgument",
         "KEY must be a key index from 0 to 125"},
        {online, device + "SetKey", {"uint32:5", "uint32:16777216"}, ours + "InvalidArgument", ""},
        {online,
         device + "SetKey",
         {"uint32:5", "uint32:7340288"},
         ours + "InvalidArgument",
         "macro 1 does not exist"},
        {online,
         device + "SetLighting",
         {"dict:string:uint32:effect,31"},
         ours + "InvalidArgument",
         "effect takes 0 to 30, not 31"},
        {online,
         device + "SetLighting",
         {"dict:string:uint32:glow,1"},
         ours + "InvalidArgument",
         "no value glow"},
        {online,
         device + "SetSystemSettings",
         {"dict:string:uint32:"},
         ours + "InvalidArgument",
         "no value to change"},
        {online,
         device + "SetSystemSettings",
         {"dict:string:int32:polling,1"},
         "org.freedesktop.DBus.Error.InvalidArgs",
         ""},
        {online, device + "SetColourGroup", {"uint32:5"}, ours + "InvalidArgument", "0 to 4"},
        {online,
         device + "FillColours",
         {"boolean:true", "uint32:16777216"},
         ours + "InvalidArgument",
         ""},
        {online,
         device + "Transact",
         {"array:byte:1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,"
          "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"},
         ours + "InvalidArgument",
         "a request is 1 to 64 bytes (one report), not 65"},
        {away, device + "Transact", {"array:byte:1,2,3"}, ours + "DeviceNotConnected", ""},
        {away, device + "ReadInfo", {}, ours + "DeviceNotConnected", ""},
        {away, device + "ReadActiveSettings", {}, ours + "DeviceNotConnected", ""},
        {kManagerPath, manager + "SetLightControl", {"boolean:false"}, ours + "NotSupported", ""},
        {kManagerPath,
         "org.freedesktop.DBus.Properties.Set",
         {"string:" + std::string(kManagerInterface), "string:LightControl",
          "variant:boolean:true"},
         "org.freedesktop.DBus.Error.PropertyReadOnly",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        Outcome r = send(c.path, c.method, c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("Error " + c.error + ":"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }

    // A keyboard that refuses: the window's text comes back with DeviceRefused.
    host().setFault(cableId_, {vdev::Fault::RefuseFF, -1});
    Outcome refused = send(online, device + "ApplyProfile");
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("Error " + ours + "DeviceRefused: the keyboard refused"),
              std::string::npos)
        << refused.err;
    Outcome viaCtl = ctl("profiles keyboard select 0");
    EXPECT_EQ(viaCtl.status, 1);
    EXPECT_NE(viaCtl.err.find("quasarctl: the keyboard refused"), std::string::npos) << viaCtl.err;
    EXPECT_NE(viaCtl.err.find("(DeviceRefused)"), std::string::npos) << viaCtl.err;
    host().setFault(cableId_, {vdev::Fault::None, -1});

    // After all of it the program still answers, and a good call still works.
    Outcome version = getProperty(kManagerPath, kManagerInterface, "ApiVersion");
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_NE(version.out.find("uint32 1"), std::string::npos) << version.out;
    Outcome apply = send(online, device + "ApplyProfile");
    EXPECT_EQ(apply.status, 0) << apply.err;
}

TEST_F(BusService_, SetLightingTakesTheUsersLightEffectsAndNoneBeyond) {
    plugKeyboard(true, false);
    makeUserLightEffects(2); // effects 31 and 32
    ASSERT_NO_FATAL_FAILURE(serveKeyboards());
    const std::string path = devicePaths()[0];
    const std::string method = std::string(kDeviceInterface) + ".SetLighting";
    Outcome past = send(path, method, {"dict:string:uint32:effect,33"});
    EXPECT_NE(past.err.find("Error io.github.quasar.Quasar1.Error.InvalidArgument: effect takes 0 "
                            "to 32, not 33"),
              std::string::npos)
        << past.err;
    Outcome last = send(path, method, {"dict:string:uint32:effect,32"});
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_NE(ctl("lighting keyboard").out.find("effect       32\n"), std::string::npos);
}

TEST_F(BusService_, LightControlAndGameEventsReachTheWindow) {
    std::atomic<bool> light{true};
    std::vector<std::pair<int, int>> games; // window thread only
    BusHooks hooks;
    hooks.lightControl = [&] { return light.load(); };
    hooks.setLightControl = [&](bool on) { light = on; };
    hooks.applyGameEvent = [&](int variant, int effect) { games.emplace_back(variant, effect); };
    ASSERT_EQ(startService(hooks), BusService::StartResult::Started) << startError_;
    const std::string manager = std::string(kManagerInterface) + ".";

    EXPECT_NE(getProperty(kManagerPath, kManagerInterface, "LightControlStatus")
                  .out.find(kLightControlOnText),
              std::string::npos);
    struct Case {
        bool on;
        const char* status;
    };
    for (const Case c : {Case{false, kLightControlOffText}, Case{true, kLightControlOnText}}) {
        Outcome r = send(kManagerPath, manager + "SetLightControl",
                         {c.on ? "boolean:true" : "boolean:false"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(light.load(), c.on);
        EXPECT_NE(
            getProperty(kManagerPath, kManagerInterface, "LightControlStatus").out.find(c.status),
            std::string::npos);
        EXPECT_NE(getProperty(kManagerPath, kManagerInterface, "LightControl")
                      .out.find(c.on ? "boolean true" : "boolean false"),
                  std::string::npos);
    }
    // The window switched it itself: the bus follows once told.
    program_->run([&] {
        light = false;
        service_->refresh();
    });
    EXPECT_NE(getProperty(kManagerPath, kManagerInterface, "LightControl").out.find("false"),
              std::string::npos);

    Outcome game = send(kManagerPath, manager + "GameEvent", {"uint32:0", "uint32:25"});
    EXPECT_EQ(game.status, 0) << game.err;
    std::vector<std::pair<int, int>> seen;
    program_->run([&] { seen = games; });
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 25}}));
}

// Replies to asynchronous calls of one client connection, by call number.
struct Replies {
    std::map<int, std::string> errors; // "" for a method return
    struct Call {
        Replies* replies;
        int number;
    };
    std::vector<std::unique_ptr<Call>> calls;
    static int onReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* call = static_cast<Call*>(userdata);
        const sd_bus_error* e = sd_bus_message_get_error(m);
        call->replies->errors[call->number] = e ? e->name : "";
        return 0;
    }
    // Processes the connection until `count` replies are in (bounded).
    bool waitFor(sd_bus* bus, std::size_t count) {
        return waitUntil(
            [&] {
                while (sd_bus_process(bus, nullptr) > 0) {
                }
                return errors.size() >= count;
            },
            30000);
    }
};

TEST_F(BusService_, AFloodOfCallsIsRefusedBeyondWhatWaitsAndReadsGoOnWhileTheWindowIsBusy) {
    std::atomic<int> switched{0};
    BusHooks hooks;
    hooks.lightControl = [] { return true; };
    hooks.setLightControl = [&](bool) { ++switched; };
    ASSERT_EQ(startService(hooks), BusService::StartResult::Started) << startError_;

    // The window thread is busy with something long (let go on every way out of the test, so
    // a failed check never leaves it stuck).
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    program_->toolkit().post([released] { released.wait(); });
    struct LetGo {
        std::promise<void>& p;
        bool done = false;
        void operator()() {
            if (!std::exchange(done, true)) p.set_value();
        }
        ~LetGo() { (*this)(); }
    } letGo{release};

    sd_bus* client = nullptr;
    ASSERT_GE(sd_bus_open_user(&client), 0);
    Replies replies;
    constexpr int kCalls = 40;
    for (int i = 0; i < kCalls; ++i) {
        replies.calls.push_back(std::make_unique<Replies::Call>(Replies::Call{&replies, i}));
        ASSERT_GE(sd_bus_call_method_async(client, nullptr, kBusName, kManagerPath,
                                           kManagerInterface, "SetLightControl", Replies::onReply,
                                           replies.calls.back().get(), "b", 1),
                  0);
    }
    // The calls beyond the 32 that wait are answered at once; reads are answered meanwhile.
    ASSERT_TRUE(replies.waitFor(client, kCalls - 32));
    for (int i = 32; i < kCalls; ++i)
        EXPECT_EQ(replies.errors[i], std::string(kErrorBusy)) << i;
    EXPECT_EQ(replies.errors.size(), static_cast<std::size_t>(kCalls - 32));
    Outcome read = getProperty(kManagerPath, kManagerInterface, "ApiVersion");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(switched.load(), 0);

    letGo();
    ASSERT_TRUE(replies.waitFor(client, kCalls));
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(replies.errors[i], "") << i;
    EXPECT_EQ(switched.load(), 32);
    sd_bus_flush_close_unref(client);
}

TEST_F(BusService_, SignalsFollowDevicesAndProfiles) {
    plugKeyboard(true, false);
    makeTwoProfiles();
    ASSERT_EQ(startService(), BusService::StartResult::Started) << startError_;
    const auto signals = monitorSignals();
    ChildProcess& monitor = *signals;

    addKeyboards();
    const auto paths = devicePaths();
    auto seen = [&](const std::string& needle) {
        return monitor.waitForOutput(
            [&](const std::string& out, const std::string&) {
                return out.find(needle) != std::string::npos;
            },
            10000);
    };
    EXPECT_TRUE(seen("member=DeviceAdded")) << monitor.out();
    EXPECT_TRUE(seen("object path \"" + paths[1] + "\"")) << monitor.out();

    ASSERT_EQ(ctl("profiles keyboard select 1").status, 0);
    EXPECT_TRUE(seen("member=ProfileChanged")) << monitor.out();
    EXPECT_TRUE(seen("string \"" + profileNames_[1] + "\"")) << monitor.out();
    EXPECT_TRUE(seen("path=" + paths[0] +
                     "; interface=org.freedesktop.DBus.Properties; "
                     "member=PropertiesChanged"))
        << monitor.out();

    program_->run([&] { directory_->remove(directory_->keyboard(1)); });
    EXPECT_TRUE(seen("member=DeviceRemoved")) << monitor.out();
    // Its object is gone with it.
    Outcome gone = getProperty(paths[1], kDeviceInterface, "Online");
    EXPECT_NE(gone.err.find("UnknownObject"), std::string::npos) << gone.err;
    Json::Value rows = parseJson(ctl("devices --json").out);
    EXPECT_EQ(rows.size(), 1u);

    // A change nobody announced (another process adds a profile) still reaches the bus.
    EXPECT_EQ(monitor.out().find("string \"Profiles\""), std::string::npos);
    {
        ProfileLibrary library("keyboard");
        library.loadProfileList();
        ASSERT_TRUE(library.addProfile());
    }
    EXPECT_TRUE(seen("string \"Profiles\"")) << monitor.out();
    rows = parseJson(ctl("profiles keyboard list --json").out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(seen("string \"" + rows[2]["name"].asString() + "\"")) << monitor.out();
}

TEST_F(BusService_, ANameAlreadyTakenLeavesTheProgramWithoutTheServiceAndQuasarctlSaysSo) {
    ASSERT_EQ(startService(), BusService::StartResult::Started) << startError_;
    // A second copy of the service cannot have the name; the first keeps serving.
    KeyboardDirectory other;
    BusService::StartResult second = BusService::StartResult::Started;
    std::string error;
    program_->run([&] {
        BusService copy(program_->toolkit(), other);
        second = copy.start(error);
    });
    EXPECT_EQ(second, BusService::StartResult::NameTaken);
    EXPECT_NE(describe(second, error).find(kBusName), std::string::npos);
    EXPECT_EQ(ctl("devices --json").status, 0);

    // Another program holds the name: quasarctl neither believes it nor goes round it.
    program_->run([&] { service_.reset(); });
    bus::BusLoop squatter;
    std::string why;
    ASSERT_TRUE(squatter.open(bus::BusKind::Session, why)) << why;
    ASSERT_GE(sd_bus_request_name(squatter.bus(), kBusName, 0), 0);
    ASSERT_TRUE(squatter.start());
    Outcome devices = ctl("devices");
    EXPECT_EQ(devices.status, 1);
    EXPECT_NE(devices.err.find("does not answer as Quasar"), std::string::npos) << devices.err;
    EXPECT_EQ(std::count(devices.err.begin(), devices.err.end(), '\n'), 1) << devices.err;
    // A device command asks the name's owner too, and goes no further.
    Outcome info = ctl("info");
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.err.find("does not answer as Quasar"), std::string::npos) << info.err;
    EXPECT_EQ(std::count(info.err.begin(), info.err.end(), '\n'), 1) << info.err;
}

TEST_F(BusService_, HidListsAndReadsBesideTheProgramAndTakesNothingFromIt) {
    plugKeyboard(true, false);
    ASSERT_NO_FATAL_FAILURE(serveKeyboards());
    listenOnCable();
    const std::string eventPath = pathOfRow(1);
    clearReceived();

    // Listing opens the nodes for reading only: nothing reaches the keyboard.
    Outcome list = ctl("hid --json");
    ASSERT_EQ(list.status, 0) << list.err;
    bool listed = false;
    for (const Json::Value& row : parseJson(list.out))
        listed = listed || (row["path"].asString() == eventPath && row["opens"].asBool());
    EXPECT_TRUE(listed) << list.out;
    EXPECT_TRUE(allCodes().empty());

    // A reader beside the program gets its own copy of each report: the program's listener
    // still passes the same key press on as its Event signal.
    const auto events = monitorSignals("Event");
    const int clients = host().clientCount(cableId_);
    ChildProcess read({QUASARCTL_PATH, "hid", "read", eventPath, "1", "--timeout", "30000"});
    ASSERT_TRUE(waitUntil([&] { return host().clientCount(cableId_) == clients + 1; }, 30000))
        << read.err();
    const int position = vdev::factoryPositionOfKey(Model::Keyboard, 5);
    const std::uint16_t code = vdev::eventKeyPressed(static_cast<std::uint8_t>(position));
    ASSERT_TRUE(host().sendKey(cableId_, position, true));
    EXPECT_EQ(read.wait(30000), 0) << read.err();
    char bytes[16];
    std::snprintf(bytes, sizeof bytes, "03 %02x %02x", code & 0xFF, code >> 8);
    EXPECT_EQ(read.out().rfind(bytes, 0), 0u) << read.out();
    EXPECT_TRUE(events->waitForOutput(
        [&](const std::string& out, const std::string&) {
            return out.find("uint16 " + std::to_string(code)) != std::string::npos;
        },
        10000))
        << events->out();

    // Writing stays with the program: a raw transaction goes through it, on its own channel.
    Outcome raw = ctl("raw 0 " + readInfoRequest(), noDevicesInSight());
    EXPECT_EQ(raw.status, 0) << raw.err;
    // What only reads files runs as well.
    for (const char* line : {"keys keyboard list", "settings keyboard", "profiles keyboard list"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(ctl(line).status, 0);
    }
}

// --- every device command, through the program and directly ----------------------------------

// What a command leaves behind: its output, the keyboard's memory and the profile file.
struct Trace {
    Outcome run;
    vdev::DeviceMemory memory;
    std::string profile;
};

class BusCommands_ : public BusService_ {
protected:
    // The data folder and the keyboard's memory as they are now, to start each way from.
    void keepStart() {
        namespace fs = std::filesystem;
        start_ = temp_.file("start");
        fs::remove_all(start_);
        fs::copy(temp_.file("data"), start_, fs::copy_options::recursive);
        memory_ = host().memory(cableId_);
    }
    void backToStart() {
        namespace fs = std::filesystem;
        fs::remove_all(temp_.file("data"));
        fs::copy(start_, temp_.file("data"), fs::copy_options::recursive);
        host().updateMemory(cableId_, [&](vdev::DeviceMemory& m) { m = memory_; });
    }
    Trace traceOf(const std::string& line, std::vector<std::string> env = {}) {
        Trace t;
        t.run = ctl(line, std::move(env));
        t.memory = host().memory(cableId_);
        ProfileLibrary library("keyboard");
        library.loadProfileList();
        t.profile = JsonFileIo().readFileText(library.selectedProfilePath());
        return t;
    }
    // Each way starts from what the way before left (so a case can build on the one before).
    // Runs line through a freshly started program (its connected keyboard on the cable and an
    // unplugged one), ends the program, then runs it directly from the same start.
    std::pair<Trace, Trace> bothWays(const std::string& line) {
        keepStart();
        serveKeyboards();
        // quasarctl leaves the keyboard to the program: it sees none itself.
        Trace through = traceOf(line, noDevicesInSight());
        endProgram();
        backToStart();
        Trace direct = traceOf(line);
        return {through, direct};
    }
    void expectSame(const Trace& through, const Trace& direct) {
        EXPECT_EQ(through.run.status, direct.run.status);
        EXPECT_EQ(through.run.out, direct.run.out);
        EXPECT_EQ(through.run.err, direct.run.err);
        EXPECT_EQ(through.profile, direct.profile);
        EXPECT_EQ(through.memory.keyTable, direct.memory.keyTable);
        EXPECT_EQ(through.memory.settings, direct.memory.settings);
        EXPECT_EQ(through.memory.colors, direct.memory.colors);
        EXPECT_EQ(through.memory.macro, direct.memory.macro);
    }

    std::string start_;
    vdev::DeviceMemory memory_;
};

TEST_F(BusCommands_, KeyboardChangesReadTheSameThroughTheProgramAsDirectly) {
    plugKeyboard(true, false);
    makeMacros({2});
    makeUserLightEffects(2); // effects 31 and 32
    {
        ProfileLibrary library("keyboard"); // made now, so both ways start on this one
        library.loadProfileList();
    }
    struct Case {
        const char* line;
        int status;
        const char* out; // part of the output ("" any)
    };
    const Case cases[] = {
        {"keys keyboard set 5 Ctrl+A", 0, "key 5  20.01.04"},
        {"keys keyboard set 7 Shift+F5 --json", 0, "\"keyboards\" : 1"},
        {"keys keyboard set 9 70.00.00", 0, "key 9  70.00.00"}, // macro 0: the image is written
        {"keys keyboard set 9 70.05.00", 1, ""},                // macro 5 does not exist
        {"settings keyboard --winlock 1 --polling 2", 0, "polling 2  winlock 1"},
        {"settings keyboard --repeat-rate 9 --json", 0, "\"repeatRate\" : 9"},
        {"lighting keyboard key 3 ff0000", 1, ""}, // the profile's effect is not 20 yet
        {"lighting keyboard set --effect 20 --colour 12ab34", 0, "colour       12AB34"},
        {"lighting keyboard key 3 ff0000", 0, ""},
        {"lighting keyboard set --brightness 2 --speed 1", 0, "brightness   2"},
        {"lighting keyboard fill 00ff00", 0, ""},
        {"lighting keyboard group 2", 0, ""},
        {"lighting keyboard set --effect 32", 0, "effect       32\n"}, // the user's second
        {"lighting keyboard set --effect 33", 2, ""},                  // past the last
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto [through, direct] = bothWays(c.line);
        expectSame(through, direct);
        EXPECT_EQ(through.run.status, c.status) << through.run.out << through.run.err;
        EXPECT_NE(through.run.out.find(c.out), std::string::npos) << through.run.out;
        if (c.status == 0) {
            EXPECT_TRUE(through.run.err.empty()) << through.run.err;
            // It did something: the profile or the keyboard differs from the start.
            const bool changedMemory = through.memory.keyTable != memory_.keyTable ||
                                       through.memory.settings != memory_.settings ||
                                       through.memory.colors != memory_.colors;
            EXPECT_TRUE(changedMemory || std::string(c.line).find("repeat") != std::string::npos);
        } else {
            // One line per failure, each naming the keyboard or the reason.
            EXPECT_EQ(through.run.err.rfind("quasarctl: ", 0), 0u) << through.run.err;
        }
    }
}

TEST_F(BusCommands_, AKeyboardThatRefusesThroughTheProgramIsNamedAndTheProfileIsKept) {
    // A keyboard that refuses a write it was already connected for: the direct run cannot meet
    // this (its own connection would be refused first), so the lines are those of the program.
    plugKeyboard(true, false);
    ASSERT_NO_FATAL_FAILURE(serveKeyboards());
    struct Case {
        const char* line;
        const char* out;
        const char* err;
        vdev::Fault::Kind fault;
    };
    const Case cases[] = {
        {"keys keyboard set 5 Ctrl+A", "key 5  20.01.04\n",
         "quasarctl: row 0 (cable): the keyboard did not take it: ", vdev::Fault::RefuseFF},
        {"settings keyboard --winlock 1", "winlock 1",
         "quasarctl: row 0 (cable): the keyboard did not take the settings: ",
         vdev::Fault::RefuseFE},
        {"lighting keyboard set --effect 3", "effect       3\n",
         "quasarctl: row 0 (cable): the keyboard did not take the settings: ", vdev::Fault::Silent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        host().setFault(cableId_, {c.fault, -1});
        Outcome r = ctl(std::string(c.line));
        host().setFault(cableId_, {vdev::Fault::None, -1});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("; the profile is saved\n"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Saved all the same: the file shows each change.
    EXPECT_NE(ctl("keys keyboard list").out.find("key 5    20.01.04"), std::string::npos);
    EXPECT_NE(ctl("settings keyboard").out.find("winlock 1"), std::string::npos);
    EXPECT_NE(ctl("lighting keyboard").out.find("effect       3"), std::string::npos);
}

TEST_F(BusCommands_, ReadingCommandsReadTheSameThroughTheProgramAsDirectly) {
    plugKeyboard(true, false);
    {
        ProfileLibrary library("keyboard");
        library.loadProfileList();
    }
    const std::string readInfo = readInfoRequest();
    struct Case {
        std::string line;
        int status;
        std::string out; // part of the output
    };
    const Case cases[] = {
        {"list", 0, "row 0   kind 1"},
        {"list --json", 0, "\"usagePage\" : 65308"},
        {"info", 0, "row 0   "},
        {"info --json", 0, "\"mode\" : \"cable\""},
        {"read keyboard", 0, "key-table entries"},
        {"read keyboard --json", 0, "\"keyTableEntries\""},
        {"raw 0 " + readInfo, 0, "status 1 (ok)"},
        {"raw 1 " + readInfo, 1, ""}, // an event interface
        {"raw 2 " + readInfo, 1, ""}, // nothing on the receiver's row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto [through, direct] = bothWays(c.line);
        expectSame(through, direct);
        EXPECT_EQ(through.run.status, c.status) << through.run.out << through.run.err;
        EXPECT_NE(through.run.out.find(c.out), std::string::npos) << through.run.out;
        EXPECT_EQ(through.run.status == 0, through.run.err.empty()) << through.run.err;
    }
    // A request longer than one report never leaves quasarctl.
    ASSERT_NO_FATAL_FAILURE(serveKeyboards());
    clearReceived();
    Outcome tooLong = ctl("raw 0 " + readInfo + "00");
    EXPECT_EQ(tooLong.status, 2);
    EXPECT_TRUE(allCodes().empty());
}

TEST_F(BusCommands_, WatchPrintsTheProgramsKeyboardEventsAsItsOwnListenerWould) {
    plugKeyboard(true, false);
    auto watchBothWays = [&](const std::string& args) {
        std::vector<Outcome> outs;
        for (bool throughProgram : {true, false}) {
            if (throughProgram) {
                serveKeyboards();
                listenOnCable();
            }
            std::vector<std::string> argv{QUASARCTL_PATH};
            for (auto& w : commandWords(args))
                argv.push_back(w);
            ChildProcess watch(argv);
            EXPECT_TRUE(watch.started());
            // Line by line until the watcher has printed its count and ended.
            while (pressUntilPrinted(watch)) {
            }
            outs.push_back(finished(watch, 20000));
            if (throughProgram) endProgram();
        }
        return outs;
    };
    for (const char* args : {"watch keyboard --count 2", "watch keyboard --json --count 1"}) {
        SCOPED_TRACE(args);
        const auto outs = watchBothWays(args);
        EXPECT_EQ(outs[0].status, 0) << outs[0].err;
        EXPECT_EQ(outs[0].out, outs[1].out);
        EXPECT_EQ(outs[0].err, outs[1].err);
        EXPECT_EQ(outs[0].status, outs[1].status);
        EXPECT_NE(outs[0].out.find("key"), std::string::npos) << outs[0].out;
    }
}

TEST_F(BusService_, ASyncRequestIsSignalledOnceTheProgramHasReadTheKeyboardAgain) {
    plugKeyboard(true, false);
    ASSERT_NO_FATAL_FAILURE(serveKeyboards());
    listenOnCable();
    ChildProcess watch({QUASARCTL_PATH, "watch", "keyboard"});
    ASSERT_TRUE(pressUntilPrinted(watch)) << watch.err();
    // The keyboard's own Windows-key lock goes on, then it asks the host to synchronise.
    host().updateMemory(cableId_,
                        [](vdev::DeviceMemory& m) { m.settings[m.settings[0] * 25 + 21] = 1; });
    ASSERT_TRUE(host().sendEvent(cableId_, vdev::kEventSync));
    ASSERT_TRUE(watch.waitForOutput(
        [](const std::string& out, const std::string&) {
            return out.find("sync") != std::string::npos;
        },
        20000))
        << watch.out() << watch.err();
    // Whoever hears of the request finds the settings it asked to be read already read.
    int winlock = -1;
    program_->run([&] { winlock = directory_->keyboard(0)->systemValues().winFlag; });
    EXPECT_EQ(winlock, 1);
    watch.signal(SIGTERM);
}

TEST_F(BusService_, AWatchThroughTheProgramEndsWhenTheProgramOrItsKeyboardGoes) {
    plugKeyboard(true, false);
    struct Case {
        const char* what;
        std::function<void()> act; // on the window thread
        std::string err;
    };
    const Case cases[] = {
        {"the program ends", [&] { service_.reset(); },
         "quasarctl: the Quasar program has ended\n"},
        {"the keyboard leaves the program", [&] { directory_->remove(directory_->keyboard(0)); },
         "quasarctl: row 0 (cable): the keyboard was removed from the Quasar program\n"},
        {"the keyboard loses its connection",
         [&] {
             auto* kb = directory_->keyboard(0);
             kb->detachEventInterface(kEventCable);
             closeChannel(kb->channel());
             directory_->setOnline(kb, false);
         },
         "quasarctl: row 0 (cable): the keyboard is no longer connected\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(serveKeyboards());
        listenOnCable();
        ChildProcess watch({QUASARCTL_PATH, "watch", "keyboard"});
        // A printed press shows that the watch follows the program.
        ASSERT_TRUE(pressUntilPrinted(watch)) << watch.err();
        program_->run(c.act);
        const Outcome ended = finished(watch, 20000);
        EXPECT_EQ(ended.status, 1);
        EXPECT_EQ(ended.err, c.err);
        endProgram();
    }
}

TEST_F(BusService_, AWatchThroughTheProgramNamesTheKeyboardByThePathTheProgramUsesNow) {
    plugKeyboard(true, true);
    ASSERT_NO_FATAL_FAILURE(serveKeyboards());
    listenOnCable();
    ChildProcess watch({QUASARCTL_PATH, "watch", "keyboard"});
    ASSERT_TRUE(pressUntilPrinted(watch)) << watch.err();
    EXPECT_EQ(watch.out().rfind("row 0 (cable)  ", 0), 0u) << watch.out();
    // The cable goes: the program goes on through the receiver with the same keyboard object,
    // as its device manager does (the object keeps the cable's identity).
    program_->run([&] {
        auto* kb = directory_->keyboard(0);
        kb->detachEventInterface(kEventCable);
        closeChannel(kb->channel());
        EXPECT_TRUE(
            openChannel(kb->channel(), pathOfRow(kReceiverRow), CommandChannel::kReceiverMode));
        kb->setReceiverMode(true);
        EXPECT_TRUE(kb->attachEventInterface(pathOfRow(3), kEventReceiver));
        directory_->setOnline(kb, true);
    });
    ASSERT_TRUE(host().sendEvent(receiverId_, vdev::kEventSync));
    EXPECT_TRUE(watch.waitForOutput(
        [](const std::string& out, const std::string&) {
            return out.find("row 2 (receiver)  0401  sync\n") != std::string::npos;
        },
        10000))
        << watch.out() << watch.err();
    endProgram();
    EXPECT_EQ(finished(watch, 20000).status, 1);
}

#ifdef QUASAR_PROGRAM
// The real program in the test's folders: its single-instance lock there, its traces on stderr,
// no display. Ended with SIGTERM, and expected to end well, when the test is done with it.
class RealProgram_ : public BusService_ {
protected:
    void TearDown() override {
        endRealProgram();
        BusService_::TearDown();
    }
    // Starts it; true once it serves the bus name with its keyboard shown and connected: it has
    // read the keyboard's configuration and, last, its active settings (two reads), so what the
    // bus asks next runs after that on its window thread.
    bool startServing() {
        startRealProgram();
        return quasar_->started() &&
               quasar_->waitForStderr("bus: serving io.github.quasar.Quasar1", 30000) &&
               waitForProgramOnline(1, "keyboard", 30000) &&
               waitUntil([&] { return commandsOf(vdev::CmdReadSettings).size() >= 2; }, 30000);
    }
    void startRealProgram() {
        quasar_ = std::make_unique<ChildProcess>(std::vector<std::string>{QUASAR_PROGRAM});
    }
    void endRealProgram() {
        if (!quasar_) return;
        quasar_->signal(SIGTERM);
        EXPECT_EQ(quasar_->wait(30000), 0) << quasar_->err();
        quasar_.reset();
    }
    std::string programErr() { return quasar_ ? quasar_->err() : std::string(); }

    ScopedEnv runtime_{"XDG_RUNTIME_DIR", temp_.path()};
    ScopedEnv trace_{"QUASAR_TRACE", "1"};
    ScopedEnv offscreen_{"QT_QPA_PLATFORM", "offscreen"};
    std::unique_ptr<ChildProcess> quasar_;
};

TEST_F(RealProgram_, TheRunningProgramServesItsKeyboardAndReappliesItAfterSleep) {
    plugKeyboard(true, false);
    makeTwoProfiles();
    PrivateBus system("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(system.ok());
    ASSERT_TRUE(startServing()) << programErr();
    ChildProcess& quasar = *quasar_;
    LoginManager login; // after the program started: it takes no lock from this one

    Outcome list = ctl("devices --json");
    ASSERT_EQ(list.status, 0) << list.err;
    const Json::Value rows = parseJson(list.out);
    bool keyboard = false;
    for (const auto& row : rows)
        if (row["class"].asString() == "keyboard" && row["online"].asBool()) {
            keyboard = true;
            EXPECT_EQ(row["kind"].asInt(), 1);
            EXPECT_EQ(row["connection"].asString(), "cable");
            EXPECT_EQ(row["profile"].asString(), profileNames_[0]);
        }
    EXPECT_TRUE(keyboard) << list.out;

    const auto factory5 = keyOnDevice(5);
    Outcome select = ctl("profiles keyboard select 1");
    ASSERT_EQ(select.status, 0) << select.err << quasar.err();
    const FactoryAction f40 = KeyPositionTable[40];
    EXPECT_EQ(keyOnDevice(5), (std::array<std::uint8_t, 3>{f40.kind, f40.p1, f40.p2}));
    EXPECT_NE(keyOnDevice(5), factory5);
    // A key and the lighting changed through the program's own keyboard object.
    Outcome key = ctl("keys keyboard set 7 Ctrl+A");
    ASSERT_EQ(key.status, 0) << key.err << quasar.err();
    EXPECT_EQ(key.out, "key 7  20.01.04\n");
    EXPECT_EQ(keyOnDevice(7), (std::array<std::uint8_t, 3>{0x20, 0x01, 0x04}));
    clearReceived();
    Outcome light = ctl("lighting keyboard set --effect 3");
    ASSERT_EQ(light.status, 0) << light.err << quasar.err();
    EXPECT_FALSE(commandsOf(vdev::CmdWriteSettings).empty());

    // The window's light-control switch and game events, from another program.
    const std::string manager = std::string(kManagerInterface) + ".";
    Outcome off = send(kManagerPath, manager + "SetLightControl", {"boolean:false"});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_NE(getProperty(kManagerPath, kManagerInterface, "LightControlStatus")
                  .out.find(kLightControlOffText),
              std::string::npos);
    clearReceived();
    Outcome on = send(kManagerPath, manager + "SetLightControl", {"boolean:true"});
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_FALSE(commandsOf(vdev::CmdHostLightingOn).empty()); // the cable keyboard is driven
    clearReceived();
    Outcome game = send(kManagerPath, manager + "GameEvent", {"uint32:0", "uint32:5"});
    EXPECT_EQ(game.status, 0) << game.err;
    EXPECT_FALSE(commandsOf(vdev::CmdWriteSettings).empty()); // the effect is shown

    // Woken from sleep: the program reads the keyboard again and applies its profile.
    clearReceived();
    login.emit(true);
    login.emit(false);
    EXPECT_TRUE(waitUntil([&] { return !commandsOf(vdev::CmdWriteKeyTable).empty(); }, 30000))
        << quasar.err();
}

TEST_F(RealProgram_, TheRunningProgramAndQuasarctlAloneShowTheSameKeyboardOnEitherPath) {
    // The connected keyboards `devices` lists, and what the reading commands print.
    struct Seen {
        int devices = 0;
        std::string info, read;
    };
    auto seen = [&] {
        Seen s;
        Outcome devices = ctl("devices --json");
        EXPECT_EQ(devices.status, 0) << devices.err;
        for (const Json::Value& row : parseJson(devices.out))
            s.devices += row["class"].asString() == "keyboard" && row["online"].asBool();
        Outcome info = ctl("info --json");
        EXPECT_EQ(info.status, 0) << info.err;
        s.info = info.out;
        Outcome read = ctl("read keyboard --json");
        EXPECT_EQ(read.status, 0) << read.err;
        s.read = read.out;
        return s;
    };
    struct Case {
        const char* what;
        bool cable, receiver;
        const char* row; // in the output of info and read
    };
    const Case cases[] = {
        {"on its cable and through its receiver at once", true, true, "\"row\" : 0"},
        {"through its receiver", false, true, "\"row\" : 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plugKeyboard(c.cable, c.receiver);
        ASSERT_TRUE(startServing()) << programErr();
        const Seen through = seen();
        endRealProgram();
        const Seen direct = seen();
        EXPECT_EQ(through.devices, 1);
        EXPECT_EQ(direct.devices, 1);
        EXPECT_EQ(through.info, direct.info);
        EXPECT_EQ(through.read, direct.read);
        EXPECT_NE(through.read.find(c.row), std::string::npos) << through.read;
        EXPECT_EQ(parseJson(through.info).size(), 1u) << through.info;
    }
}

TEST_F(RealProgram_, TheProgramRunsOnWithoutTheServiceWhenAnotherProgramHoldsTheName) {
    bus::BusLoop squatter;
    std::string why;
    ASSERT_TRUE(squatter.open(bus::BusKind::Session, why)) << why;
    ASSERT_GE(sd_bus_request_name(squatter.bus(), kBusName, 0), 0);
    ASSERT_TRUE(squatter.start());
    startRealProgram();
    ChildProcess& quasar = *quasar_;
    EXPECT_TRUE(
        quasar.waitForStderr("quasar: no session bus service: another program holds the bus name " +
                                 std::string(kBusName),
                             30000))
        << quasar.err();
    // It goes on: the first discovery pass brings its window to the front.
    EXPECT_TRUE(quasar.waitForStderr("main window: to the front", 30000)) << quasar.err();
    EXPECT_TRUE(quasar.running());
}
#endif

TEST_F(BusService_, AProgramRunningWithoutItsServiceStillOwnsTheDevices) {
    plugKeyboard(true, false);
    ScopedEnv runtime("XDG_RUNTIME_DIR", temp_.path());
    auto program = std::make_unique<SingleInstance>(std::string(kProductString));
    ASSERT_EQ(program->acquire(), SingleInstance::Role::First);
    ProfileLibrary library("keyboard");
    library.loadProfileList();
    clearReceived();
    struct Case {
        const char* line;
        const char* text;
    };
    const Case cases[] = {
        {"info", "running without its bus service"},
        {"keys keyboard set 5 default", "running without its bus service"},
        {"devices --json", "cannot be reached on the session bus"},
        {"profiles keyboard select 0", "cannot be reached on the session bus"},
        {"apply keyboard", "running without its bus service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Outcome r = ctl(c.line);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_TRUE(allCodes().empty());

    // Once it has ended, quasarctl goes to the devices itself again.
    program.reset();
    Outcome devices = ctl("devices --json");
    ASSERT_EQ(devices.status, 0) << devices.err;
    EXPECT_EQ(parseJson(devices.out).size(), 1u) << devices.out;
}

// The interface element named `name` of an introspection document, without comments and the
// white space between tags.
std::string interfaceElement(const std::string& xml, const std::string& name) {
    // By hand rather than with std::regex: GCC 12 warns inside <regex> in the sanitizer builds.
    std::string text;
    for (std::size_t i = 0; i < xml.size();) {
        if (xml.compare(i, 4, "<!--") == 0) {
            const auto close = xml.find("-->", i + 4);
            i = close == std::string::npos ? xml.size() : close + 3;
            continue;
        }
        text += xml[i++];
    }
    std::string packed;
    for (std::size_t i = 0; i < text.size(); ++i) {
        packed += text[i];
        if (text[i] != '>') continue;
        std::size_t j = i + 1;
        while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j])))
            ++j;
        if (j < text.size() && text[j] == '<') i = j - 1;
    }
    text = std::move(packed);
    const std::string open = "<interface name=\"" + name + "\">";
    const auto start = text.find(open);
    if (start == std::string::npos) return {};
    const auto end = text.find("</interface>", start);
    return end == std::string::npos ? std::string() : text.substr(start, end + 12 - start);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(BusService_, IntrospectionMatchesTheInstalledInterfaceDescriptions) {
    // Installed the way a package installs them.
    const std::string prefix = temp_.file("prefix");
    Outcome install = runProgram({CMAKE_PROGRAM, "--install", BUILD_DIR, "--component",
                                  "dbus-interfaces", "--prefix", prefix});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    plugKeyboard(true, false);
    ASSERT_NO_FATAL_FAILURE(serveKeyboards());
    struct Case {
        std::string path;
        const char* interface;
    };
    for (const Case& c :
         {Case{kManagerPath, kManagerInterface}, Case{devicePaths()[0], kDeviceInterface}}) {
        SCOPED_TRACE(c.interface);
        Outcome r = send(c.path, "org.freedesktop.DBus.Introspectable.Introspect");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string live = interfaceElement(r.out, c.interface);
        const std::string file =
            readFile(prefix + "/share/dbus-1/interfaces/" + c.interface + ".xml");
        EXPECT_FALSE(file.empty());
        EXPECT_FALSE(live.empty()) << r.out;
        EXPECT_EQ(live, interfaceElement(file, c.interface)) << r.out;
    }
    // The manager lists its device objects as children, so generic tools can walk the tree.
    Outcome tree = send(std::string(kManagerPath) + "/device",
                        "org.freedesktop.DBus.Introspectable.Introspect");
    for (const auto& path : devicePaths())
        EXPECT_NE(tree.out.find("<node name=\"" + path.substr(path.rfind('/') + 1) + "\""),
                  std::string::npos)
            << tree.out;
}

TEST(SleepWatch, PrepareForSleepFromTheLoginManagerSuspendsAndResumesUnderADelayLock) {
    PrivateBus system("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(system.ok());
    LoginManager login;
    Stranger stranger;
    ProgramThread program;
    std::vector<std::string> calls; // window thread only
    std::unique_ptr<SleepWatch> watch;
    bool started = false;
    std::string error;
    program.run([&] {
        watch = std::make_unique<SleepWatch>(
            program.toolkit(),
            SleepHooks{[&] { calls.push_back("suspend"); }, [&] { calls.push_back("resume"); }});
        started = watch->start(error);
    });
    ASSERT_TRUE(started) << error;
    ASSERT_TRUE(waitUntil([&] { return login.locks() == 1; }));
    EXPECT_EQ(login.lastRequest(), "sleep Quasar delay");
    EXPECT_TRUE(login.newestHeld());

    struct Step {
        bool fromLogin;
        bool sleeping;
        std::vector<std::string> calls; // after a step of the login manager
        int locks;                      // locks handed out by then
        bool held;                      // the newest one still held
    };
    const Step steps[] = {
        {false, true, {}, 1, true},
        {true, true, {"suspend"}, 1, false},
        {false, false, {}, 1, false},
        {true, false, {"suspend", "resume"}, 2, true},
        {true, true, {"suspend", "resume", "suspend"}, 2, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.fromLogin ? "login " : "stranger ") +
                     (s.sleeping ? "true" : "false"));
        if (!s.fromLogin) {
            // Ignored: the next step of the login manager finds only its own calls.
            emitPrepareForSleep(stranger.bus, s.sleeping);
            continue;
        }
        login.emit(s.sleeping);
        auto calledBack = [&] {
            std::size_t n = 0;
            program.run([&] { n = calls.size(); });
            return n == s.calls.size();
        };
        EXPECT_TRUE(waitUntil(calledBack));
        EXPECT_TRUE(
            waitUntil([&] { return login.locks() == s.locks && login.newestHeld() == s.held; }));
        std::vector<std::string> now;
        program.run([&] { now = calls; });
        EXPECT_EQ(now, s.calls);
    }
    program.run([&] { watch.reset(); });
}

TEST(SleepWatch, NoSystemBusIsReported) {
    TempDir temp;
    ScopedEnv none("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + temp.file("no-bus"));
    ProgramThread program;
    bool started = true;
    std::string error;
    program.run([&] {
        SleepWatch watch(program.toolkit(), {});
        started = watch.start(error);
    });
    EXPECT_FALSE(started);
    EXPECT_NE(error.find("no system bus"), std::string::npos) << error;
}

} // namespace
} // namespace quasar::testing
