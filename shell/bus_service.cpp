/*
 * Publishes the program's devices on the session bus as one manager object plus one object per
 * device, and turns bus method calls into work on the window thread. Two threads share Core. The
 * window thread reads the device directory into a Snapshot, and refresh posts it to the bus
 * thread, where publish stores it in published, adds or drops device objects, and emits signals
 * and PropertiesChanged for whatever differs. Property getters and argument checks run on the bus
 * thread and read only published. A method that needs a device goes through dispatch, which keeps
 * the message in pending, posts the work to the window thread, refreshes, and posts the CallResult
 * back for reply. start publishes before it takes the name, and shutdown stops the bus thread
 * before it releases the slots and messages that thread owned.
 */
#include "shell/bus_service.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <systemd/sd-bus.h>

#include "devicelink/commands.h"
#include "devices/keyboard_device.h"
#include "platform/bus/bus_loop.h"
#include "platform/trace.h"
#include "profiles/profile_library.h"
#include "shell/bus_api.h"
#include "shell/command_texts.h"
#include "shell/keyboard_operations.h"

namespace quasar {

namespace {

using namespace busapi;

// Method calls handed to the window thread and not answered yet, at most.
constexpr std::size_t kMaxWaitingCalls = 32;
// The state is read again this often besides the directory's notices, so a change nobody
// announced (a profile added by another process, a switch between cable and receiver) reaches
// the bus within a second.
constexpr int kRefreshMs = 1000;
// The timer id that ticker looks for in wParam; with the "timer" notification and a null sender,
// it marks this service's own refresh tick.
constexpr int kRefreshTimer = 1;

// What a client can read about one device object.
struct DeviceState {
    // The service's own number for the device, given out by read from nextId; it also ends the
    // object path, so id 3 has the path kDevicePathPrefix + "3".
    std::uint32_t id = 0;
    std::string path;
    std::string className;
    std::int32_t kind = 0;
    // -1 while the device is not connected, or when commandRowOf finds no matching command row.
    std::int32_t row = -1;
    bool receiver = false;
    bool connected = false;
    bool online = false;
    std::string profile;
    // The position in profiles of the profile in use. It stays -1 when the device's uuid matches
    // no entry, or when the class has no selected index either.
    std::int32_t profileIndex = -1;
    // Names from the class's ProfileLibrary, in library order; SelectProfile checks its index
    // against this list's size.
    std::vector<std::string> profiles;
};

// Everything the bus thread answers from. It is built whole on the window thread and handed over
// by value, so the two threads never read one object at the same time.
struct Snapshot {
    bool lightControl = false;
    std::vector<DeviceState> devices;
    // Linear search by id. nullptr means the device has left, which getters and methods report as
    // an unknown object.
    const DeviceState* find(std::uint32_t id) const {
        for (const auto& d : devices)
            if (d.id == id) return &d;
        return nullptr;
    }
};

// The result of a method run on the window thread.
struct CallResult {
    std::string errorName; // empty: done
    std::string errorText;
    // Appends the reply's values (on the bus thread: it holds copies, never the device's state).
    std::function<int(sd_bus_message*)> body;
    // A failure has no body, so reply sends only the named error and its text.
    static CallResult fail(const char* name, std::string text) {
        return {name, std::move(text), {}};
    }
};

// The named error of a device operation's status. The service checks indexes itself before it
// asks, so a -1 from the directory is a write that did not go through, as the other statuses
// without a name of their own. A 0 (no answer, or the channel closed) never reaches here as
// success: callers take "done" from their own result first.
const char* errorOfStatus(int status) {
    // Maps a device status to one of the bus error names; only the statuses listed below get a
    // name other than Failed.
    switch (status) {
    case kStatusNoAnswer:
    case kStatusUnreachable:
        return kErrorDeviceNotConnected;
    case -102:
    case -103:
        return kErrorDeviceRefused;
    // Every other status, -1 included, becomes the generic Failed.
    default:
        return kErrorFailed;
    }
}

// The supported-interface row of the command interface a device object uses now (-1: none). A
// device reached through its receiver keeps its cable twin's identity (one object for both
// paths), so the row in use is then that twin's receiver row.
std::int32_t commandRowOf(const InterfaceSlot& identity, bool receiver) {
    // Scans the table in order, and the first command row with the same kind, vendor and product
    // decides the result.
    for (std::size_t row = 0; row < SupportedInterfaceTable.size(); ++row) {
        const SupportedInterface& r = SupportedInterfaceTable[row];
        if (r.role != kRoleCommand || r.kind != identity.kind || r.vendorId != identity.vendorId ||
            r.productId != identity.productId)
            continue;
        // Example: the identity matches a cable row whose partner is row 7. Over the receiver this
        // returns 7; over cable it returns the cable row itself. A receiver-kind row, or one with
        // no partner, is returned as it is.
        if (receiver && !isReceiverKind(r.kind) && r.hasPartner)
            return static_cast<std::int32_t>(r.partnerRow);
        return static_cast<std::int32_t>(row);
    }
    // No command row has this kind, vendor and product.
    return -1;
}

} // namespace

// Holds the state of both threads, grouped by the thread that touches it. It is owned through a
// shared_ptr so that posted work can hold the weak self and find nothing once the service is gone.
struct BusService::Core {
    Core(ui::Toolkit& toolkit, DeviceDirectory& directory, BusHooks hooks)
        : toolkit(toolkit), directory(directory), hooks(std::move(hooks)) {}
    // Ends the bus thread and releases its slots even when the owner never called stop.
    ~Core() { shutdown(); }

    // --- the window thread's side ------------------------------------------------------------
    ui::Toolkit& toolkit;
    DeviceDirectory& directory;
    // Optional callbacks. An empty one makes its method answer NotSupported, and an empty
    // lightControl makes LightControl read false.
    BusHooks hooks;
    // Set by the BusService constructor. Posted callbacks lock it, so work that runs after the
    // Core is destroyed returns without doing anything.
    std::weak_ptr<Core> self;
    // Maps each device pointer to its bus number. Each read rebuilds it, so it holds only the
    // devices from the last read.
    std::map<const CZentrovaUSBDevice*, std::uint32_t> ids;
    // Keyboards whose events this service passes on (their observer is ours).
    std::set<const CZentrovaUSBDevice*> watched;
    // Numbers are never reused: a device that leaves and comes back gets a new number, and so a
    // new object path.
    std::uint32_t nextId = 1;
    // Filled by start and emptied by shutdown, which removes each of these listeners from the
    // directory.
    std::vector<int> listenerIds; // of the directory's listeners, while started
    // Set only after the name is taken. Posted work, refresh and keyboard observers check it, so
    // nothing reaches the bus before start or after shutdown.
    bool started = false;
    // Acts only on its own timer id with no sender; other notifications delivered to this receiver
    // do nothing.
    ui::FunctionReceiver ticker{[this](ui::Notification& n) {
        if (n.is("timer") && !n.sender && n.wParam == kRefreshTimer) refresh();
    }};

    // Window thread only: it asks the directory and loads profile lists, and it also hands out ids
    // and installs keyboard observers.
    Snapshot read();
    // Window thread; does nothing before start or after shutdown.
    void refresh();
    // Returns nullptr when the id is unknown or when the directory no longer holds the device.
    CZentrovaUSBDevice* deviceOf(std::uint32_t id) const;
    // Hands a call to the window thread; its result comes back to reply to m. A call beyond
    // kMaxWaitingCalls is refused at once with Busy: a script that floods the program must not
    // bury the window thread in device work. The handler's return value.
    int dispatch(sd_bus_message* m, std::function<CallResult(Core&)> work, sd_bus_error* error);
    // Can be called more than once: a second call sees started false and returns.
    void shutdown();

    // --- the bus thread's side (or the owner's before start) ---------------------------------
    bus::BusLoop loop;
    // Keeps the manager object registered; unreffing the slot removes the object from the bus.
    sd_bus_slot* managerSlot = nullptr;
    // The userdata of one device object's vtable. It names the device by id, not by pointer, so
    // bus-thread code never touches a device.
    struct DeviceObject {
        Core* core = nullptr;
        std::uint32_t id = 0;
        sd_bus_slot* slot = nullptr;
    };
    // unique_ptr keeps each DeviceObject at a fixed address while the slot uses it as userdata.
    std::map<std::uint32_t, std::unique_ptr<DeviceObject>> objects;
    // The last snapshot the bus thread took over; every getter and every pre-check of a method
    // reads it.
    Snapshot published;
    bool havePublished = false;
    // Maps a call number to a referenced method message. reply or shutdown drops the reference,
    // and the map's size is what the Busy limit counts.
    std::map<std::uint64_t, sd_bus_message*> pending;
    std::uint64_t nextCall = 1;

    // Bus thread, or start before the thread runs. It swaps in the new snapshot and announces the
    // differences.
    void publish(Snapshot next);
    void reply(std::uint64_t call, const CallResult& result);
    bool addObject(const DeviceState& device);
};

namespace {

using Core = BusService::Core;

// --- property getters ----------------------------------------------------------------------

int appendStrings(sd_bus_message* reply, const std::vector<std::string>& list) {
    // Stops at the first append that fails and returns its negative code without closing; on
    // success it returns close_container's result.
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (std::size_t i = 0; r >= 0 && i < list.size(); ++i)
        r = sd_bus_message_append(reply, "s", list[i].c_str());
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

// The userdata is the Core itself, as start registers &c. Only published is read, never the
// directory.
int getManagerProperty(sd_bus*, const char*, const char*, const char* property,
                       sd_bus_message* reply, void* userdata, sd_bus_error*) {
    const Core& core = *static_cast<Core*>(userdata);
    const std::string name = property;
    if (name == "ApiVersion") return sd_bus_message_append(reply, "u", kApiVersion);
    if (name == "LightControl")
        return sd_bus_message_append(reply, "b", core.published.lightControl ? 1 : 0);
    if (name == "LightControlStatus")
        return sd_bus_message_append(
            reply, "s", core.published.lightControl ? kLightControlOnText : kLightControlOffText);
    // Lists object paths in snapshot order, which is the order the directory gave the devices.
    if (name == "Devices") {
        int r = sd_bus_message_open_container(reply, 'a', "o");
        for (std::size_t i = 0; r >= 0 && i < core.published.devices.size(); ++i)
            r = sd_bus_message_append(reply, "o", core.published.devices[i].path.c_str());
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }
    // Any property name not handled above fails with -ENOENT.
    return -ENOENT;
}

// Looks the object up in published on every read. An object whose device has already left the
// snapshot answers UnknownObject instead of stale values.
int getDeviceProperty(sd_bus*, const char*, const char*, const char* property,
                      sd_bus_message* reply, void* userdata, sd_bus_error* error) {
    const auto& object = *static_cast<Core::DeviceObject*>(userdata);
    const DeviceState* d = object.core->published.find(object.id);
    if (!d) return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_OBJECT, "the device is gone");
    const std::string name = property;
    if (name == "Class") return sd_bus_message_append(reply, "s", d->className.c_str());
    if (name == "Kind") return sd_bus_message_append(reply, "i", d->kind);
    if (name == "Row") return sd_bus_message_append(reply, "i", d->row);
    // The receiver flag is exposed as a word: "receiver" or "cable".
    if (name == "Connection")
        return sd_bus_message_append(reply, "s", d->receiver ? "receiver" : "cable");
    if (name == "Connected") return sd_bus_message_append(reply, "b", d->connected ? 1 : 0);
    if (name == "Online") return sd_bus_message_append(reply, "b", d->online ? 1 : 0);
    if (name == "Profile") return sd_bus_message_append(reply, "s", d->profile.c_str());
    if (name == "ProfileIndex") return sd_bus_message_append(reply, "i", d->profileIndex);
    if (name == "Profiles") return appendStrings(reply, d->profiles);
    return -ENOENT;
}

// --- methods -------------------------------------------------------------------------------

int managerSetLightControl(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    Core& core = *static_cast<Core*>(userdata);
    // The D-Bus boolean is read into an int, so the window-thread work tests on != 0.
    int on = 0;
    if (const int r = sd_bus_message_read(m, "b", &on); r < 0) return r;
    return core.dispatch(
        m,
        [on](Core& c) {
            // The hook is checked and called on the window thread, inside the posted work.
            if (!c.hooks.setLightControl)
                return CallResult::fail(kErrorNotSupported, "light control is not available");
            c.hooks.setLightControl(on != 0);
            return CallResult{};
        },
        error);
}

int managerGameEvent(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    Core& core = *static_cast<Core*>(userdata);
    std::uint32_t variant = 0, effect = 0;
    if (const int r = sd_bus_message_read(m, "uu", &variant, &effect); r < 0) return r;
    // Both limits are checked on the bus thread, so a bad call never takes a place in pending.
    // Variant 3 or effect 256 is refused at once.
    if (variant >= kGameEventVariants)
        return sd_bus_error_setf(error, kErrorInvalidArgument,
                                 "no game event variant %u (0 remembers the effect to return "
                                 "to, 1 and 2 keep it)",
                                 variant);
    if (effect > kMaxGameEffect)
        return sd_bus_error_setf(error, kErrorInvalidArgument, "no effect %u (0 to %u)", effect,
                                 kMaxGameEffect);
    return core.dispatch(
        m,
        [variant, effect](Core& c) {
            if (!c.hooks.applyGameEvent)
                return CallResult::fail(kErrorNotSupported, "game events are not available");
            c.hooks.applyGameEvent(static_cast<int>(variant), static_cast<int>(effect));
            return CallResult{};
        },
        error);
}

int deviceSelectProfile(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const auto& object = *static_cast<Core::DeviceObject*>(userdata);
    std::uint32_t index = 0;
    if (const int r = sd_bus_message_read(m, "u", &index); r < 0) return r;
    const DeviceState* d = object.core->published.find(object.id);
    if (!d) return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_OBJECT, "the device is gone");
    // Checked against the published list before anything is queued. The window-thread work then
    // trusts selectProfile's own status for the rest.
    if (index >= d->profiles.size())
        return sd_bus_error_setf(error, kErrorInvalidArgument, "no profile %u (there are %zu)",
                                 index, d->profiles.size());
    // Only the id and index are captured, never the DeviceState pointer: the next publish replaces
    // the snapshot that pointer points into.
    const std::uint32_t id = object.id;
    return object.core->dispatch(
        m,
        [id, index](Core& c) {
            CZentrovaUSBDevice* device = c.deviceOf(id);
            if (!device) return CallResult::fail(kErrorDeviceNotConnected, "the device is gone");
            // An unplugged device keeps the selection and gets the profile when it comes back:
            // only what a connected device did not take is a failure.
            const bool connected = c.directory.summarize(device).connected;
            std::string text;
            const int status = c.directory.selectProfile(device, static_cast<int>(index), text);
            // Example: status -1 on an unplugged device still returns success. The same status on
            // a connected device becomes Failed, with the directory's text or the fallback text.
            if (status == 0 || !connected) return CallResult{};
            return CallResult::fail(errorOfStatus(status),
                                    text.empty() ? "the profile could not be applied" : text);
        },
        error);
}

int deviceApplyProfile(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const auto& object = *static_cast<Core::DeviceObject*>(userdata);
    if (!object.core->published.find(object.id))
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_OBJECT, "the device is gone");
    const std::uint32_t id = object.id;
    return object.core->dispatch(
        m,
        [id](Core& c) {
            CZentrovaUSBDevice* device = c.deviceOf(id);
            // Unlike SelectProfile, a device that is not connected fails at once with
            // DeviceNotConnected, and nothing is applied.
            if (!device || !c.directory.summarize(device).connected)
                return CallResult::fail(kErrorDeviceNotConnected, "the device is not connected");
            std::string text;
            const int status = c.directory.applyCurrentProfile(device, text);
            if (status == 0) return CallResult{};
            return CallResult::fail(errorOfStatus(status),
                                    text.empty() ? "the profile could not be applied" : text);
        },
        error);
}

// --- keyboard operations -------------------------------------------------------------------

using keyboardops::Outcome;

// The reply of a keyboard operation: what it did not do as a named error whose text is the line
// quasarctl prints for it.
CallResult resultOf(const Outcome& o) {
    switch (o.kind) {
    case Outcome::Kind::Done:
        return {};
    case Outcome::Kind::Invalid:
        return CallResult::fail(kErrorInvalidArgument, o.problem);
    case Outcome::Kind::NotSaved:
        return CallResult::fail(kErrorProfileNotSaved, o.problem);
    case Outcome::Kind::NotTaken:
        // NotTaken falls through to the status mapping after the switch.
        break;
    }
    // For NotTaken, the device's status picks the error name and the operation's problem becomes
    // the text.
    return CallResult::fail(errorOfStatus(o.status), o.problem);
}

// The same with the colours flag as the reply's value.
CallResult coloursResultOf(const Outcome& o) {
    // Only a success gets a body, so a failed call's reply carries no value.
    CallResult r = resultOf(o);
    if (r.errorName.empty()) {
        // Copied into an int so the body, which runs on the bus thread, holds no reference to the
        // Outcome.
        const int sent = o.coloursSent ? 1 : 0;
        r.body = [sent](sd_bus_message* reply) { return sd_bus_message_append(reply, "b", sent); };
    }
    return r;
}

// Runs work with the device object as a keyboard on the window thread.
int keyboardCall(sd_bus_message* m, void* userdata, sd_bus_error* error,
                 std::function<CallResult(CZentrovaKeyboardDevice&, Core&)> work) {
    // Checks that the object exists and is a keyboard on the bus thread, so a device of another
    // class gets NotSupported without a trip to the window thread.
    const auto& object = *static_cast<Core::DeviceObject*>(userdata);
    const DeviceState* d = object.core->published.find(object.id);
    if (!d) return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_OBJECT, "the device is gone");
    if (d->className != "keyboard")
        return sd_bus_error_setf(error, kErrorNotSupported, "a %s has no such operation",
                                 d->className.c_str());
    const std::uint32_t id = object.id;
    return object.core->dispatch(
        m,
        [id, work = std::move(work)](Core& c) {
            // An id that no longer resolves, or that resolves to something that is not a keyboard,
            // answers DeviceNotConnected instead of calling work.
            auto* kb = dynamic_cast<CZentrovaKeyboardDevice*>(c.deviceOf(id));
            if (!kb) return CallResult::fail(kErrorDeviceNotConnected, "the device is gone");
            return work(*kb, c);
        },
        error);
}

// Reads an a{su} of named values, each at most its maximum. Unknown names, values out of range
// and names given twice are refused on the bus thread, before anything reaches the window.
struct Option {
    const char* name;
    // The largest value allowed, inclusive; 0 is always allowed.
    std::uint32_t max;
};
// Returns 1 when out holds at least one accepted value and a value of zero or less otherwise. The
// error setters return negative codes, so callers test r <= 0.
int readOptions(sd_bus_message* m, std::initializer_list<Option> known,
                std::map<std::string, std::uint32_t>& out, sd_bus_error* error) {
    int r = sd_bus_message_enter_container(m, 'a', "{su}");
    if (r < 0) return r;
    const char* name = nullptr;
    std::uint32_t value = 0;
    // The read returns 0 at the end of the array, which ends the loop; a negative result is a
    // malformed message and is returned after the loop.
    while ((r = sd_bus_message_read(m, "{su}", &name, &value)) > 0) {
        const Option* option = nullptr;
        for (const Option& o : known)
            if (std::string(o.name) == name) option = &o;
        if (!option) return sd_bus_error_setf(error, kErrorInvalidArgument, "no value %s", name);
        if (value > option->max)
            return sd_bus_error_setf(error, kErrorInvalidArgument, "%s takes 0 to %u, not %u", name,
                                     option->max, value);
        // Example: {polling: 1, polling: 2} is refused here, at the second entry; the first value
        // is not used.
        if (!out.emplace(name, value).second)
            return sd_bus_error_setf(error, kErrorInvalidArgument, "%s is given twice", name);
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    // An empty dictionary is refused, so no call reaches the window thread with nothing to change.
    if (out.empty()) return sd_bus_error_set(error, kErrorInvalidArgument, "no value to change");
    return 1;
}

// An absent name becomes nullopt, so each field of a change records whether the caller gave that
// value.
std::optional<int> optionOf(const std::map<std::string, std::uint32_t>& values, const char* name) {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return static_cast<int>(it->second);
}

int deviceSetKey(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    std::uint32_t key = 0, action = 0;
    if (const int r = sd_bus_message_read(m, "uu", &key, &action); r < 0) return r;
    // Key indexes run from 0 to kKeyTableKeys - 1; the message names the last valid index.
    if (key >= static_cast<std::uint32_t>(kKeyTableKeys))
        return sd_bus_error_setf(error, kErrorInvalidArgument,
                                 "KEY must be a key index from 0 to %d", kKeyTableKeys - 1);
    // An action must fit in 24 bits: kind in bits 16 to 23, p1 in bits 8 to 15, p2 in bits 0 to 7.
    // Example: 0x020105 gives kind 2, p1 1 and p2 5.
    if (action > 0xFFFFFFu)
        return sd_bus_error_setf(error, kErrorInvalidArgument,
                                 "an action is kind * 65536 + p1 * 256 + p2, not %u", action);
    // Each cast keeps the low eight bits of the shifted value, which separates the three fields.
    const KeyAction a{static_cast<std::uint8_t>(action >> 16),
                      static_cast<std::uint8_t>(action >> 8), static_cast<std::uint8_t>(action)};
    return keyboardCall(m, userdata, error, [key, a](CZentrovaKeyboardDevice& kb, Core&) {
        return resultOf(keyboardops::setKey(kb, static_cast<int>(key), a));
    });
}

int deviceSetSystemSettings(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    std::map<std::string, std::uint32_t> v;
    // Each name carries its own inclusive maximum, so repeat-rate accepts 0 to 31 and polling
    // accepts 0 to 3.
    if (const int r = readOptions(m,
                                  {{"polling", 3},
                                   {"winlock", 1},
                                   {"wflag", 1},
                                   {"six-key", 1},
                                   {"repeat-rate", 31},
                                   {"repeat-delay", 3}},
                                  v, error);
        r <= 0)
        return r;
    keyboardops::SystemChange change;
    change.polling = optionOf(v, "polling");
    change.winlock = optionOf(v, "winlock");
    change.wflag = optionOf(v, "wflag");
    change.sixKey = optionOf(v, "six-key");
    change.repeatRate = optionOf(v, "repeat-rate");
    change.repeatDelay = optionOf(v, "repeat-delay");
    // change is captured by value, because the map v ends with this handler while the work runs
    // later.
    return keyboardCall(m, userdata, error, [change](CZentrovaKeyboardDevice& kb, Core&) {
        return resultOf(keyboardops::setSystemSettings(kb, change));
    });
}

int deviceSetLighting(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    std::map<std::string, std::uint32_t> v;
    // The limit of 255 only bounds the effect number; its own list of effects is consulted later,
    // on the window thread.
    if (const int r = readOptions(m,
                                  // The effect is checked against the keyboard's own list.
                                  {{"effect", 255},
                                   {"brightness", 4},
                                   {"speed", 3},
                                   {"direction", 1},
                                   {"multicolour", 1},
                                   {"colour", 0xFFFFFF}},
                                  v, error);
        r <= 0)
        return r;
    keyboardops::LightingChange change;
    change.effect = optionOf(v, "effect");
    change.brightness = optionOf(v, "brightness");
    change.speed = optionOf(v, "speed");
    change.direction = optionOf(v, "direction");
    change.multicolour = optionOf(v, "multicolour");
    // The colour is unpacked only when the caller gave one; otherwise change.colour stays unset.
    if (auto colour = optionOf(v, "colour"))
        change.colour = keyboardops::unpackRgb(static_cast<std::uint32_t>(*colour));
    return keyboardCall(m, userdata, error, [change](CZentrovaKeyboardDevice& kb, Core&) {
        return coloursResultOf(keyboardops::setLighting(kb, change));
    });
}

int deviceSetKeyColour(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    std::uint32_t key = 0, colour = 0;
    if (const int r = sd_bus_message_read(m, "uu", &key, &colour); r < 0) return r;
    if (key >= static_cast<std::uint32_t>(kKeyTableKeys))
        return sd_bus_error_setf(error, kErrorInvalidArgument,
                                 "KEY must be a key index from 0 to %d", kKeyTableKeys - 1);
    // 0xFFFFFF is the largest value accepted, so any bits above the low 24 are refused.
    if (colour > 0xFFFFFFu)
        return sd_bus_error_setf(error, kErrorInvalidArgument, "a colour is 0xRRGGBB, not %u",
                                 colour);
    return keyboardCall(m, userdata, error, [key, colour](CZentrovaKeyboardDevice& kb, Core&) {
        return coloursResultOf(
            keyboardops::setKeyColour(kb, static_cast<int>(key), keyboardops::unpackRgb(colour)));
    });
}

int deviceSetColourGroup(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    std::uint32_t group = 0;
    if (const int r = sd_bus_message_read(m, "u", &group); r < 0) return r;
    // group must be below kCustomColourGroups; the message names the last valid number.
    if (group >= static_cast<std::uint32_t>(kCustomColourGroups))
        return sd_bus_error_setf(error, kErrorInvalidArgument,
                                 "group needs a group number from 0 to %d",
                                 kCustomColourGroups - 1);
    return keyboardCall(m, userdata, error, [group](CZentrovaKeyboardDevice& kb, Core&) {
        return coloursResultOf(keyboardops::chooseColourGroup(kb, static_cast<int>(group)));
    });
}

int deviceFillColours(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    int on = 0;
    std::uint32_t colour = 0;
    // The boolean and the colour are read together; the colour is checked even when on is false.
    if (const int r = sd_bus_message_read(m, "bu", &on, &colour); r < 0) return r;
    if (colour > 0xFFFFFFu)
        return sd_bus_error_setf(error, kErrorInvalidArgument, "a colour is 0xRRGGBB, not %u",
                                 colour);
    return keyboardCall(m, userdata, error, [on, colour](CZentrovaKeyboardDevice& kb, Core&) {
        return coloursResultOf(
            keyboardops::fillColours(kb, on != 0, keyboardops::unpackRgb(colour)));
    });
}

// --- reading and passing through -----------------------------------------------------------

// The reply "iay": a transfer's status and the bytes it read.
CallResult statusAndBytes(int status, std::vector<std::uint8_t> bytes) {
    // The reply counts as success on the bus even when status reports a failed transfer, because
    // the caller reads the status from the reply itself.
    CallResult r;
    r.body = [status, bytes = std::move(bytes)](sd_bus_message* reply) {
        const int k = sd_bus_message_append(reply, "i", status);
        return k < 0 ? k : sd_bus_message_append_array(reply, 'y', bytes.data(), bytes.size());
    };
    return r;
}

int deviceReadInfo(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const auto& object = *static_cast<Core::DeviceObject*>(userdata);
    if (!object.core->published.find(object.id))
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_OBJECT, "the device is gone");
    const std::uint32_t id = object.id;
    return object.core->dispatch(
        m,
        [id](Core& c) {
            CZentrovaUSBDevice* device = c.deviceOf(id);
            // Checks the channel itself rather than summarize, because the read needs an open
            // channel.
            if (!device || !device->channel().isOpen())
                return CallResult::fail(kErrorDeviceNotConnected, "the device is not connected");
            DeviceInfoBlock info;
            // The status is passed back as it is, together with whatever info holds after the
            // read, failed or not.
            const int status = ReadDeviceInfo(device->channel(), info);
            return statusAndBytes(status, {info.bytes.begin(), info.bytes.end()});
        },
        error);
}

int deviceTransact(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const auto& object = *static_cast<Core::DeviceObject*>(userdata);
    const void* data = nullptr;
    std::size_t size = 0;
    // data points into the message; the bytes are copied into request below so they outlive this
    // handler.
    if (const int r = sd_bus_message_read_array(m, 'y', &data, &size); r < 0) return r;
    // One report at most: a longer request never reaches the channel, nor an empty one.
    if (size == 0 || size > CommandChannel::kReportSize)
        return sd_bus_error_setf(error, kErrorInvalidArgument,
                                 "a request is 1 to %zu bytes (one report), not %zu",
                                 CommandChannel::kReportSize, size);
    // The size is checked before the object lookup, so a wrong size is reported even for a device
    // that has gone.
    if (!object.core->published.find(object.id))
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_OBJECT, "the device is gone");
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::vector<std::uint8_t> request(bytes, bytes + size);
    const std::uint32_t id = object.id;
    return object.core->dispatch(
        m,
        [id, request](Core& c) {
            CZentrovaUSBDevice* device = c.deviceOf(id);
            if (!device || !device->channel().isOpen())
                return CallResult::fail(kErrorDeviceNotConnected, "the device is not connected");
            // The answer buffer is a full report of zeros, and all of it is returned whatever the
            // device writes.
            std::vector<std::uint8_t> answer(CommandChannel::kReportSize, 0);
            // In turn with the device's own commands from its other threads.
            std::lock_guard<std::mutex> guard(device->channel().commandLock());
            const int status = device->channel().transact(request.data(), request.size(),
                                                          answer.data(), answer.size(), nullptr);
            return statusAndBytes(status, std::move(answer));
        },
        error);
}

int deviceReadActiveSettings(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return keyboardCall(m, userdata, error, [](CZentrovaKeyboardDevice& kb, Core&) {
        if (!kb.channel().isOpen())
            return CallResult::fail(kErrorDeviceNotConnected, "the device is not connected");
        // The values below are gathered only after readActiveSettings returns kStatusOk; on any
        // other status the reply is an error that includes the keyboard's last failure text.
        if (const int status = kb.readActiveSettings(); status != kStatusOk)
            return CallResult::fail(errorOfStatus(status), "cannot read the active settings: " +
                                                               failureText(kb.lastFailure()));
        const LightInfoValues& light = kb.lightState();
        const KeyboardSystemValues& system = kb.systemValues();
        // Copied into plain ints on the window thread; the body, which runs on the bus thread,
        // touches only these copies.
        const std::vector<std::pair<std::string, std::int32_t>> values = {
            {"keyTableEntries", kb.keyTableEntries()},
            {"activeProfile", kb.activeDeviceProfile()},
            {"effect", light.selectItem},
            {"brightness", light.light},
            {"speed", light.speed},
            {"direction", light.fx},
            {"multicolour", light.multiColor},
            {"red", light.red},
            {"green", light.green},
            {"blue", light.blue},
            {"sixKey", system.key6Flag},
            {"winLock", system.winFlag},
            {"wFlag", system.wFlag}};
        std::vector<std::int32_t> positions, leds;
        // One position and one LED value per key index from 0 to kKeyTableKeys - 1, so both arrays
        // have kKeyTableKeys entries.
        for (int key = 0; key < kKeyTableKeys; ++key) {
            positions.push_back(kb.keyPosition(key));
            leds.push_back(kb.keyLed(key));
        }
        CallResult r;
        r.body = [values, positions, leds](sd_bus_message* reply) {
            int k = sd_bus_message_open_container(reply, 'a', "{si}");
            for (std::size_t i = 0; k >= 0 && i < values.size(); ++i)
                k = sd_bus_message_append(reply, "{si}", values[i].first.c_str(), values[i].second);
            if (k >= 0) k = sd_bus_message_close_container(reply);
            // append_array takes its size in bytes, hence the count times sizeof(std::int32_t).
            if (k >= 0)
                k = sd_bus_message_append_array(reply, 'i', positions.data(),
                                                positions.size() * sizeof(std::int32_t));
            if (k >= 0)
                k = sd_bus_message_append_array(reply, 'i', leds.data(),
                                                leds.size() * sizeof(std::int32_t));
            return k;
        };
        return r;
    });
}

int managerInterfaces(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    Core& core = *static_cast<Core*>(userdata);
    return core.dispatch(
        m,
        [](Core& c) {
            // Read on the window thread; the body captures a copy of the list.
            const std::vector<ClaimedInterface> list = c.directory.claimedInterfaces();
            CallResult r;
            r.body = [list](sd_bus_message* reply) {
                // Each entry holds the row as an int, then kind, role, vendor, product, usage page
                // and usage as 16-bit values, then the device path.
                int k = sd_bus_message_open_container(reply, 'a', "(iqqqqqqs)");
                for (std::size_t i = 0; k >= 0 && i < list.size(); ++i) {
                    const InterfaceSlot& s = list[i].slot;
                    k = sd_bus_message_append(reply, "(iqqqqqqs)", list[i].row, s.kind, s.role,
                                              s.vendorId, s.productId, s.usagePage, s.usage,
                                              s.devicePath.c_str());
                }
                return k < 0 ? k : sd_bus_message_close_container(reply);
            };
            return r;
        },
        error);
}

// The tables. Their order is the order of the interface descriptions in data/dbus-1/interfaces.
const sd_bus_vtable kManagerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ApiVersion", "u", getManagerProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Devices", "ao", getManagerProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("LightControl", "b", getManagerProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("LightControlStatus", "s", getManagerProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD_WITH_NAMES("SetLightControl", "b", SD_BUS_PARAM(on), "", "",
                             managerSetLightControl, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("GameEvent", "uu", SD_BUS_PARAM(variant) SD_BUS_PARAM(effect), "", "",
                             managerGameEvent, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("Interfaces", "", "", "a(iqqqqqqs)", SD_BUS_PARAM(interfaces),
                             managerInterfaces, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL_WITH_NAMES("DeviceAdded", "o", SD_BUS_PARAM(device), 0),
    SD_BUS_SIGNAL_WITH_NAMES("DeviceRemoved", "o", SD_BUS_PARAM(device), 0),
    SD_BUS_SIGNAL_WITH_NAMES("ProfileChanged", "ois",
                             SD_BUS_PARAM(device) SD_BUS_PARAM(index) SD_BUS_PARAM(name), 0),
    SD_BUS_VTABLE_END};

// Class is the only constant property, and changedProperties never reports it. publish sends
// PropertiesChanged for every other property that changes. Event is emitted from the keyboard
// observers installed by read.
const sd_bus_vtable kDeviceTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Class", "s", getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Kind", "i", getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Row", "i", getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Connection", "s", getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Connected", "b", getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Online", "b", getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Profile", "s", getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("ProfileIndex", "i", getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Profiles", "as", getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD_WITH_NAMES("SelectProfile", "u", SD_BUS_PARAM(index), "", "", deviceSelectProfile,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ApplyProfile", "", "", deviceApplyProfile, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("SetKey", "uu", SD_BUS_PARAM(key) SD_BUS_PARAM(action), "", "",
                             deviceSetKey, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("SetSystemSettings", "a{su}", SD_BUS_PARAM(values), "", "",
                             deviceSetSystemSettings, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("SetLighting", "a{su}", SD_BUS_PARAM(values), "b",
                             SD_BUS_PARAM(colours_sent), deviceSetLighting,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("SetKeyColour", "uu", SD_BUS_PARAM(key) SD_BUS_PARAM(colour), "b",
                             SD_BUS_PARAM(colours_sent), deviceSetKeyColour,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("SetColourGroup", "u", SD_BUS_PARAM(group), "b",
                             SD_BUS_PARAM(colours_sent), deviceSetColourGroup,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("FillColours", "bu", SD_BUS_PARAM(on) SD_BUS_PARAM(colour), "b",
                             SD_BUS_PARAM(colours_sent), deviceFillColours,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("ReadInfo", "", "", "iay", SD_BUS_PARAM(status) SD_BUS_PARAM(info),
                             deviceReadInfo, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("ReadActiveSettings", "", "", "a{si}aiai",
                             SD_BUS_PARAM(values) SD_BUS_PARAM(positions) SD_BUS_PARAM(leds),
                             deviceReadActiveSettings, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("Transact", "ay", SD_BUS_PARAM(request), "iay",
                             SD_BUS_PARAM(status) SD_BUS_PARAM(answer), deviceTransact,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL_WITH_NAMES("Event", "q", SD_BUS_PARAM(code), 0),
    SD_BUS_VTABLE_END};

// Names of the device properties that differ between two states.
std::vector<std::string> changedProperties(const DeviceState& a, const DeviceState& b) {
    // Class is not compared, because its property is declared constant.
    std::vector<std::string> names;
    if (a.kind != b.kind) names.push_back("Kind");
    if (a.row != b.row) names.push_back("Row");
    if (a.receiver != b.receiver) names.push_back("Connection");
    if (a.connected != b.connected) names.push_back("Connected");
    if (a.online != b.online) names.push_back("Online");
    if (a.profile != b.profile) names.push_back("Profile");
    if (a.profileIndex != b.profileIndex) names.push_back("ProfileIndex");
    // Compares the whole lists, element by element, so a rename or reorder also counts as a
    // change.
    if (a.profiles != b.profiles) names.push_back("Profiles");
    return names;
}

void emitChanged(sd_bus* bus, const std::string& path, const char* interface,
                 const std::vector<std::string>& names) {
    // Sends nothing when no name is given, so an unchanged device costs no message.
    if (names.empty()) return;
    // The strv form wants a null-terminated char* array. The pointers borrow from names, which
    // outlives the call.
    std::vector<char*> list;
    for (const auto& n : names)
        list.push_back(const_cast<char*>(n.c_str()));
    list.push_back(nullptr);
    // A failed emission is only traced; the snapshot has already been taken, so that change is not
    // retried.
    if (const int r =
            sd_bus_emit_properties_changed_strv(bus, path.c_str(), interface, list.data());
        r < 0)
        trace::printf("bus: PropertiesChanged on %s not sent: %s\n", path.c_str(),
                      bus::errnoText(r).c_str());
}

} // namespace

// --- the window thread ---------------------------------------------------------------------------

Snapshot BusService::Core::read() {
    Snapshot s;
    // With no lightControl hook the state reads as off.
    s.lightControl = hooks.lightControl ? hooks.lightControl() : false;
    std::map<const CZentrovaUSBDevice*, std::uint32_t> seen;
    for (CZentrovaUSBDevice* device : directory.devices()) {
        // Null entries from the directory are skipped and get no id.
        if (!device) continue;
        auto it = ids.find(device);
        // A known device keeps its number and a new one takes nextId. Example: ids {A:1}, nextId 2
        // and directory [A, B] give A 1 and B 2, and leave nextId at 3.
        const std::uint32_t id = it != ids.end() ? it->second : nextId++;
        seen[device] = id;
        const DeviceSummary summary = directory.summarize(device);
        DeviceState d;
        d.id = id;
        d.path = kDevicePathPrefix + std::to_string(id);
        d.className = summary.className;
        d.kind = summary.kind;
        // The row is computed only for a connected device; otherwise it stays -1.
        d.row = summary.connected ? commandRowOf(device->deviceIdentity(), summary.receiver) : -1;
        d.receiver = summary.receiver;
        d.connected = summary.connected;
        d.online = summary.online;
        d.profile = summary.profileName;
        // The class's profile list is loaded again on every read, so a profile added by another
        // process appears within kRefreshMs.
        ProfileLibrary library(summary.className);
        library.loadProfileList();
        for (std::size_t i = 0; i < library.entries().size(); ++i) {
            d.profiles.push_back(library.entries()[i].name);
            // An empty uuid never matches, so a device without a loaded profile takes the branch
            // below instead.
            if (!summary.profileUuid.empty() && library.entries()[i].uuid == summary.profileUuid)
                d.profileIndex = static_cast<std::int32_t>(i);
        }
        // A device object that has not loaded a profile yet will take the class's selected one.
        if (summary.profileUuid.empty()) {
            // selectedIndex may be -1 or outside the list; the name is taken only when the index
            // is in range.
            d.profileIndex = library.selectedIndex();
            if (d.profileIndex >= 0 &&
                d.profileIndex < static_cast<std::int32_t>(d.profiles.size()))
                d.profile = d.profiles[static_cast<std::size_t>(d.profileIndex)];
        }
        s.devices.push_back(std::move(d));
    }
    // A device object that left the directory keeps no number: a new one at the same address is
    // a new object.
    ids.swap(seen);
    // The events a keyboard acts on go out as its Event signal.
    for (const auto& [device, id] : ids) {
        // Only keyboards not yet watched get an observer, so a refresh never installs a second one
        // on the same keyboard.
        if (watched.count(device)) continue;
        auto* kb = dynamic_cast<CZentrovaKeyboardDevice*>(const_cast<CZentrovaUSBDevice*>(device));
        if (!kb) continue;
        std::weak_ptr<Core> weak = self;
        const std::string path = kDevicePathPrefix + std::to_string(id);
        // The observer holds a weak_ptr and the path, never the Core or the device. An event after
        // the service is destroyed or stopped is dropped.
        kb->setEventObserver([weak, path](const DeviceEvent& e, bool) {
            auto core = weak.lock();
            if (!core || !core->started) return;
            Core* raw = core.get();
            const std::uint16_t code = e.code;
            // The signal is emitted from the bus thread through loop.post, whatever thread the
            // event arrives on.
            raw->loop.post([raw, path, code] {
                sd_bus_emit_signal(raw->loop.bus(), path.c_str(), kDeviceInterface, "Event", "q",
                                   code);
            });
        });
    }
    // watched becomes exactly the devices in ids, so a device that has left drops out and would
    // get a new observer if it came back at the same address.
    std::set<const CZentrovaUSBDevice*> still;
    for (const auto& [device, id] : ids)
        still.insert(device);
    watched.swap(still);
    return s;
}

void BusService::Core::refresh() {
    // Nothing is read or posted unless the service is started, so listener and timer callbacks
    // that run late do nothing.
    if (!started) return;
    Snapshot next = read();
    // publish runs later on the bus thread; until it does, getters answer from the previous
    // snapshot.
    loop.post([this, next = std::move(next)]() mutable { publish(std::move(next)); });
}

// Checks the directory as well as ids, because ids is only as fresh as the last read.
CZentrovaUSBDevice* BusService::Core::deviceOf(std::uint32_t id) const {
    for (const auto& [device, number] : ids)
        if (number == id && directory.contains(device))
            return const_cast<CZentrovaUSBDevice*>(device);
    return nullptr;
}

int BusService::Core::dispatch(sd_bus_message* m, std::function<CallResult(Core&)> work,
                               sd_bus_error* error) {
    // Bus thread.
    if (pending.size() >= kMaxWaitingCalls)
        return sd_bus_error_setf(error, kErrorBusy,
                                 "the program is still busy with %zu earlier requests",
                                 pending.size());
    // Call numbers grow without reuse, so a late reply can never match a newer call.
    const std::uint64_t call = nextCall++;
    // The message gets an extra reference so it outlives this handler, which returns 1 without
    // replying; reply answers later and drops the reference.
    pending[call] = sd_bus_message_ref(m);
    std::weak_ptr<Core> weak = self;
    // The work runs on the window thread, with only a weak reference to the Core.
    toolkit.post([weak, call, work = std::move(work)] {
        auto core = weak.lock();
        // Work posted before shutdown but run after it is dropped; shutdown has already released
        // its pending message.
        if (!core || !core->started) return;
        CallResult result = work(*core);
        core->refresh(); // published before the reply, so a caller reads the new state
        Core* raw = core.get();
        // Hands the result back to the bus thread. reply looks the call up and ignores one that
        // shutdown has already released.
        core->loop.post([raw, call, result = std::move(result)] { raw->reply(call, result); });
    });
    // A positive return with no reply leaves the call open; sd-bus expects the answer to come
    // later.
    return 1; // answered later
}

void BusService::Core::shutdown() {
    if (!started) return;
    // Cleared first, so posted work, refreshes and keyboard observers that run during the rest of
    // shutdown do nothing.
    started = false;
    // Stops the periodic refresh before the listeners and the loop go away.
    toolkit.killTimers(&ticker);
    for (int id : listenerIds)
        directory.removeListener(id);
    listenerIds.clear();
    // Observers are cleared only on keyboards that are still in the directory and were watched by
    // this service.
    for (CZentrovaKeyboardDevice* kb : directory.keyboards())
        if (watched.count(kb)) kb->setEventObserver({});
    watched.clear();
    loop.stop();
    // The bus thread has ended: what it owned is the owner's now.
    sd_bus* bus = loop.bus();
    // Releasing the name first means no client reaches the objects that are removed below.
    if (bus) sd_bus_release_name(bus, kBusName);
    // These calls never get an answer; only their message references are dropped.
    for (auto& [call, m] : pending)
        sd_bus_message_unref(m);
    pending.clear();
    for (auto& [id, object] : objects)
        sd_bus_slot_unref(object->slot);
    objects.clear();
    // sd_bus_slot_unref returns null, which also clears the field for any later start.
    if (managerSlot) managerSlot = sd_bus_slot_unref(managerSlot);
    // Sends out any messages still queued, including the name release, because no bus thread is
    // left to do it.
    if (bus) sd_bus_flush(bus);
}

// --- the bus thread ------------------------------------------------------------------------------

bool BusService::Core::addObject(const DeviceState& device) {
    // Built on the heap so its address stays fixed as the slot's userdata after it moves into
    // objects.
    auto object = std::make_unique<DeviceObject>();
    object->core = this;
    object->id = device.id;
    const int r = sd_bus_add_object_vtable(loop.bus(), &object->slot, device.path.c_str(),
                                           kDeviceInterface, kDeviceTable, object.get());
    // A device whose object cannot be registered is traced and gets no DeviceAdded, but it stays
    // in published.
    if (r < 0) {
        trace::printf("bus: cannot publish %s: %s\n", device.path.c_str(),
                      bus::errnoText(r).c_str());
        return false;
    }
    objects[device.id] = std::move(object);
    return true;
}

void BusService::Core::publish(Snapshot next) {
    sd_bus* bus = loop.bus();
    // The previous snapshot is kept to compute differences; getters see the new one from here on.
    const Snapshot previous = std::move(published);
    published = std::move(next);
    const bool announce = havePublished; // the first state is no change
    havePublished = true;

    std::vector<std::string> removed, added;
    // A device missing from the new snapshot loses its object and is queued for DeviceRemoved.
    for (const auto& old : previous.devices)
        if (!published.find(old.id)) {
            if (auto it = objects.find(old.id); it != objects.end()) {
                sd_bus_slot_unref(it->second->slot);
                objects.erase(it);
            }
            removed.push_back(old.path);
        }
    // Only devices whose object was registered are announced as added.
    for (const auto& d : published.devices)
        if (!previous.find(d.id) && addObject(d)) added.push_back(d.path);
    // On the first publish, made by start, objects are registered but no signals go out.
    if (!announce) return;

    // Removals are signalled before additions, then the property changes.
    for (const auto& path : removed)
        sd_bus_emit_signal(bus, kManagerPath, kManagerInterface, "DeviceRemoved", "o",
                           path.c_str());
    for (const auto& path : added)
        sd_bus_emit_signal(bus, kManagerPath, kManagerInterface, "DeviceAdded", "o", path.c_str());
    std::vector<std::string> managerChanged;
    // Devices is reported changed only when the set of objects changed, not when a device's own
    // state did.
    if (!removed.empty() || !added.empty()) managerChanged.push_back("Devices");
    // Both manager properties derive from the one flag, so they change together.
    if (previous.lightControl != published.lightControl) {
        managerChanged.push_back("LightControl");
        managerChanged.push_back("LightControlStatus");
    }
    emitChanged(bus, kManagerPath, kManagerInterface, managerChanged);
    for (const auto& d : published.devices) {
        const DeviceState* old = previous.find(d.id);
        if (!old) continue;
        emitChanged(bus, d.path, kDeviceInterface, changedProperties(*old, d));
        // ProfileChanged goes out on the manager object, with the device path first, in addition
        // to the device's own PropertiesChanged.
        if (old->profile != d.profile || old->profileIndex != d.profileIndex)
            sd_bus_emit_signal(bus, kManagerPath, kManagerInterface, "ProfileChanged", "ois",
                               d.path.c_str(), d.profileIndex, d.profile.c_str());
    }
}

void BusService::Core::reply(std::uint64_t call, const CallResult& result) {
    auto it = pending.find(call);
    // A call that shutdown has already released is no longer pending, so nothing is sent.
    if (it == pending.end()) return;
    sd_bus_message* m = it->second;
    pending.erase(it);
    int r = 0;
    // An error reply takes precedence; a body is never built for a failed result.
    if (!result.errorName.empty()) {
        r = sd_bus_reply_method_errorf(m, result.errorName.c_str(), "%s", result.errorText.c_str());
    } else if (!result.body) {
        // A success without a body is an empty method return.
        r = sd_bus_reply_method_return(m, "");
    } else {
        sd_bus_message* answer = nullptr;
        // A new return message lets the body append typed values that the format-based reply
        // functions cannot express.
        r = sd_bus_message_new_method_return(m, &answer);
        if (r >= 0) r = result.body(answer);
        // With a null bus, sd_bus_send uses the bus the message belongs to.
        if (r >= 0) r = sd_bus_send(nullptr, answer, nullptr);
        sd_bus_message_unref(answer);
        // If building or sending the body failed, the caller still gets a Failed error instead of
        // waiting for a reply.
        if (r < 0)
            sd_bus_reply_method_errorf(m, kErrorFailed, "the answer could not be built: %s",
                                       bus::errnoText(r).c_str());
    }
    if (r < 0) trace::printf("bus: reply not sent: %s\n", bus::errnoText(r).c_str());
    // Drops the reference taken in dispatch; this is the only place besides shutdown that releases
    // it.
    sd_bus_message_unref(m);
}

// --- the service -------------------------------------------------------------------------------

BusService::BusService(ui::Toolkit& toolkit, DeviceDirectory& directory, BusHooks hooks)
    : core_(std::make_shared<Core>(toolkit, directory, std::move(hooks))) {
    // Gives Core a weak reference to itself, which dispatch and read hand to their posted work.
    core_->self = core_;
}

BusService::~BusService() {
    // stop does nothing if the service never started or has already stopped.
    stop();
}

BusService::StartResult BusService::start(std::string& error) {
    Core& c = *core_;
    // Calling it again while running returns Started and changes nothing.
    if (c.started) return StartResult::Started;
    if (!c.loop.open(bus::BusKind::Session, error)) return StartResult::NoBus;
    sd_bus* bus = c.loop.bus();
    // The manager's userdata is the Core, which getManagerProperty and the manager methods cast
    // back.
    int r = sd_bus_add_object_vtable(bus, &c.managerSlot, kManagerPath, kManagerInterface,
                                     kManagerTable, &c);
    if (r < 0) {
        error = "cannot publish the manager object: " + bus::errnoText(r);
        return StartResult::Failed;
    }
    // The objects exist before the name does, so no client ever sees the name without them.
    c.publish(c.read());
    // Flag 0 requests the name without replacing an owner, so a name already held by another
    // program fails with -EEXIST.
    r = sd_bus_request_name(bus, kBusName, 0);
    if (r < 0) {
        // Undoes the registration so that a later start begins from an empty state.
        for (auto& [id, object] : c.objects)
            sd_bus_slot_unref(object->slot);
        c.objects.clear();
        c.managerSlot = sd_bus_slot_unref(c.managerSlot);
        c.published = {};
        c.havePublished = false;
        if (r == -EEXIST) {
            error = std::string("another program holds the bus name ") + kBusName;
            return StartResult::NameTaken;
        }
        error = std::string("cannot take the bus name ") + kBusName + ": " + bus::errnoText(r);
        return StartResult::Failed;
    }
    // Set before the loop starts, because refresh and posted work check it once the thread runs.
    c.started = true;
    if (!c.loop.start()) {
        c.started = false;
        sd_bus_release_name(bus, kBusName);
        error = "cannot start the bus thread";
        return StartResult::Failed;
    }
    std::weak_ptr<Core> weak = core_;
    // Device and profile changes refresh at once; the timer catches changes that no listener
    // announces.
    c.listenerIds = {c.directory.addDeviceListener([weak](CZentrovaUSBDevice*, bool) {
                         if (auto core = weak.lock()) core->refresh();
                     }),
                     c.directory.addProfileListener([weak](CZentrovaUSBDevice*) {
                         if (auto core = weak.lock()) core->refresh();
                     })};
    // Starts the one-second tick that ticker turns into refresh.
    c.toolkit.setTimer(&c.ticker, kRefreshTimer, kRefreshMs);
    trace::printf("bus: serving %s\n", kBusName);
    return StartResult::Started;
}

void BusService::stop() {
    core_->shutdown();
}

bool BusService::running() const {
    // Both flags must agree: the service was started and its bus thread is still running.
    return core_->started && core_->loop.running();
}

void BusService::refresh() {
    // Builds the snapshot at once, so it must be called on the window thread.
    core_->refresh();
}

void BusService::refreshSoon() {
    std::weak_ptr<Core> weak = core_;
    // Defers the refresh to the window thread's queue; the weak_ptr drops the refresh if the
    // service is gone by then.
    core_->toolkit.post([weak] {
        if (auto core = weak.lock()) core->refresh();
    });
}

std::string BusService::pathOf(const CZentrovaUSBDevice* device) const {
    // Empty for a device that was not in the last read.
    auto it = core_->ids.find(device);
    return it == core_->ids.end() ? std::string() : kDevicePathPrefix + std::to_string(it->second);
}

// Turns a start result into the line the program reports. Only NoBus and NameTaken add that other
// programs and quasarctl cannot reach it.
std::string describe(BusService::StartResult result, const std::string& error) {
    switch (result) {
    case BusService::StartResult::Started:
        return std::string("the session bus service ") + busapi::kBusName + " is running";
    case BusService::StartResult::NoBus:
        return "no session bus service (no session bus: " + error +
               "); other programs and quasarctl cannot reach this program";
    case BusService::StartResult::NameTaken:
        return "no session bus service: " + error +
               "; other programs and quasarctl cannot reach this program";
    case BusService::StartResult::Failed:
        break;
    }
    // Failed shows only the error text gathered by start.
    return "no session bus service: " + error;
}

} // namespace quasar
