#include "shell/bus_service.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <vector>

#include <systemd/sd-bus.h>

#include "platform/bus/bus_loop.h"
#include "platform/trace.h"
#include "profiles/profile_library.h"
#include "shell/bus_api.h"

namespace quasar {

namespace {

using namespace busapi;

// Method calls handed to the window thread and not answered yet, at most.
constexpr std::size_t kMaxWaitingCalls = 32;
// The state is read again this often besides the directory's notices, so a change nobody
// announced (a profile added by another process, a switch between cable and receiver) reaches
// the bus within a second.
constexpr int kRefreshMs = 1000;
constexpr int kRefreshTimer = 1;

// What a client can read about one device object.
struct DeviceState {
    std::uint32_t id = 0;
    std::string path;
    std::string className;
    std::int32_t kind = 0;
    bool receiver = false;
    bool connected = false;
    bool online = false;
    std::string profile;
    std::int32_t profileIndex = -1;
    std::vector<std::string> profiles;
};

struct Snapshot {
    bool lightControl = false;
    std::vector<DeviceState> devices;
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
    static CallResult fail(const char* name, std::string text) { return {name, std::move(text)}; }
};

// The named error of a device operation's status. The service checks indexes itself before it
// asks, so a -1 from the directory is a write that did not go through, as the other statuses
// without a name of their own.
const char* errorOfStatus(int status) {
    switch (status) {
    case 0:
    case -101:
        return kErrorDeviceNotConnected;
    case -102:
    case -103:
        return kErrorDeviceRefused;
    default:
        return kErrorFailed;
    }
}

} // namespace

struct BusService::Core {
    Core(ui::Toolkit& toolkit, DeviceDirectory& directory, BusHooks hooks)
        : toolkit(toolkit), directory(directory), hooks(std::move(hooks)) {}
    ~Core() { shutdown(); }

    // --- the window thread's side ------------------------------------------------------------
    ui::Toolkit& toolkit;
    DeviceDirectory& directory;
    BusHooks hooks;
    std::weak_ptr<Core> self;
    std::map<const CZentrovaUSBDevice*, std::uint32_t> ids;
    std::uint32_t nextId = 1;
    std::vector<int> listenerIds; // of the directory's listeners, while started
    bool started = false;
    ui::FunctionReceiver ticker{[this](ui::Notification& n) {
        if (n.is("timer") && !n.sender && n.wParam == kRefreshTimer) refresh();
    }};

    Snapshot read();
    void refresh();
    CZentrovaUSBDevice* deviceOf(std::uint32_t id) const;
    // Hands a call to the window thread; its result comes back to reply to m. A call beyond
    // kMaxWaitingCalls is refused at once with Busy: a script that floods the program must not
    // bury the window thread in device work. The handler's return value.
    int dispatch(sd_bus_message* m, std::function<CallResult(Core&)> work, sd_bus_error* error);
    void shutdown();

    // --- the bus thread's side (or the owner's before start) ---------------------------------
    bus::BusLoop loop;
    sd_bus_slot* managerSlot = nullptr;
    struct DeviceObject {
        Core* core = nullptr;
        std::uint32_t id = 0;
        sd_bus_slot* slot = nullptr;
    };
    std::map<std::uint32_t, std::unique_ptr<DeviceObject>> objects;
    Snapshot published;
    bool havePublished = false;
    std::map<std::uint64_t, sd_bus_message*> pending;
    std::uint64_t nextCall = 1;

    void publish(Snapshot next);
    void reply(std::uint64_t call, const CallResult& result);
    bool addObject(const DeviceState& device);
};

namespace {

using Core = BusService::Core;

// --- property getters ----------------------------------------------------------------------

int appendStrings(sd_bus_message* reply, const std::vector<std::string>& list) {
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (std::size_t i = 0; r >= 0 && i < list.size(); ++i)
        r = sd_bus_message_append(reply, "s", list[i].c_str());
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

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
    if (name == "Devices") {
        int r = sd_bus_message_open_container(reply, 'a', "o");
        for (std::size_t i = 0; r >= 0 && i < core.published.devices.size(); ++i)
            r = sd_bus_message_append(reply, "o", core.published.devices[i].path.c_str());
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }
    return -ENOENT;
}

int getDeviceProperty(sd_bus*, const char*, const char*, const char* property,
                      sd_bus_message* reply, void* userdata, sd_bus_error* error) {
    const auto& object = *static_cast<Core::DeviceObject*>(userdata);
    const DeviceState* d = object.core->published.find(object.id);
    if (!d) return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_OBJECT, "the device is gone");
    const std::string name = property;
    if (name == "Class") return sd_bus_message_append(reply, "s", d->className.c_str());
    if (name == "Kind") return sd_bus_message_append(reply, "i", d->kind);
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
    int on = 0;
    if (const int r = sd_bus_message_read(m, "b", &on); r < 0) return r;
    return core.dispatch(
        m,
        [on](Core& c) {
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
    if (index >= d->profiles.size())
        return sd_bus_error_setf(error, kErrorInvalidArgument, "no profile %u (there are %zu)",
                                 index, d->profiles.size());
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
    SD_BUS_SIGNAL_WITH_NAMES("DeviceAdded", "o", SD_BUS_PARAM(device), 0),
    SD_BUS_SIGNAL_WITH_NAMES("DeviceRemoved", "o", SD_BUS_PARAM(device), 0),
    SD_BUS_SIGNAL_WITH_NAMES("ProfileChanged", "ois",
                             SD_BUS_PARAM(device) SD_BUS_PARAM(index) SD_BUS_PARAM(name), 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kDeviceTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Class", "s", getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Kind", "i", getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Connection", "s", getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Connected", "b", getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Online", "b", getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Profile", "s", getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("ProfileIndex", "i", getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Profiles", "as", getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD_WITH_NAMES("SelectProfile", "u", SD_BUS_PARAM(index), "", "", deviceSelectProfile,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ApplyProfile", "", "", deviceApplyProfile, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

// Names of the device properties that differ between two states.
std::vector<std::string> changedProperties(const DeviceState& a, const DeviceState& b) {
    std::vector<std::string> names;
    if (a.kind != b.kind) names.push_back("Kind");
    if (a.receiver != b.receiver) names.push_back("Connection");
    if (a.connected != b.connected) names.push_back("Connected");
    if (a.online != b.online) names.push_back("Online");
    if (a.profile != b.profile) names.push_back("Profile");
    if (a.profileIndex != b.profileIndex) names.push_back("ProfileIndex");
    if (a.profiles != b.profiles) names.push_back("Profiles");
    return names;
}

void emitChanged(sd_bus* bus, const std::string& path, const char* interface,
                 const std::vector<std::string>& names) {
    if (names.empty()) return;
    std::vector<char*> list;
    for (const auto& n : names)
        list.push_back(const_cast<char*>(n.c_str()));
    list.push_back(nullptr);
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
    s.lightControl = hooks.lightControl ? hooks.lightControl() : false;
    std::map<const CZentrovaUSBDevice*, std::uint32_t> seen;
    for (CZentrovaUSBDevice* device : directory.devices()) {
        if (!device) continue;
        auto it = ids.find(device);
        const std::uint32_t id = it != ids.end() ? it->second : nextId++;
        seen[device] = id;
        const DeviceSummary summary = directory.summarize(device);
        DeviceState d;
        d.id = id;
        d.path = kDevicePathPrefix + std::to_string(id);
        d.className = summary.className;
        d.kind = summary.kind;
        d.receiver = summary.receiver;
        d.connected = summary.connected;
        d.online = summary.online;
        d.profile = summary.profileName;
        ProfileLibrary library(summary.className);
        library.loadProfileList();
        for (std::size_t i = 0; i < library.entries().size(); ++i) {
            d.profiles.push_back(library.entries()[i].name);
            if (!summary.profileUuid.empty() && library.entries()[i].uuid == summary.profileUuid)
                d.profileIndex = static_cast<std::int32_t>(i);
        }
        // A device object that has not loaded a profile yet will take the class's selected one.
        if (summary.profileUuid.empty()) {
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
    return s;
}

void BusService::Core::refresh() {
    if (!started) return;
    Snapshot next = read();
    loop.post([this, next = std::move(next)]() mutable { publish(std::move(next)); });
}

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
    const std::uint64_t call = nextCall++;
    pending[call] = sd_bus_message_ref(m);
    std::weak_ptr<Core> weak = self;
    toolkit.post([weak, call, work = std::move(work)] {
        auto core = weak.lock();
        if (!core || !core->started) return;
        CallResult result = work(*core);
        core->refresh(); // published before the reply, so a caller reads the new state
        Core* raw = core.get();
        core->loop.post([raw, call, result = std::move(result)] { raw->reply(call, result); });
    });
    return 1; // answered later
}

void BusService::Core::shutdown() {
    if (!started) return;
    started = false;
    toolkit.killTimers(&ticker);
    for (int id : listenerIds)
        directory.removeListener(id);
    listenerIds.clear();
    loop.stop();
    // The bus thread has ended: what it owned is the owner's now.
    sd_bus* bus = loop.bus();
    if (bus) sd_bus_release_name(bus, kBusName);
    for (auto& [call, m] : pending)
        sd_bus_message_unref(m);
    pending.clear();
    for (auto& [id, object] : objects)
        sd_bus_slot_unref(object->slot);
    objects.clear();
    if (managerSlot) managerSlot = sd_bus_slot_unref(managerSlot);
    if (bus) sd_bus_flush(bus);
}

// --- the bus thread ------------------------------------------------------------------------------

bool BusService::Core::addObject(const DeviceState& device) {
    auto object = std::make_unique<DeviceObject>();
    object->core = this;
    object->id = device.id;
    const int r = sd_bus_add_object_vtable(loop.bus(), &object->slot, device.path.c_str(),
                                           kDeviceInterface, kDeviceTable, object.get());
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
    const Snapshot previous = std::move(published);
    published = std::move(next);
    const bool announce = havePublished; // the first state is no change
    havePublished = true;

    std::vector<std::string> removed, added;
    for (const auto& old : previous.devices)
        if (!published.find(old.id)) {
            if (auto it = objects.find(old.id); it != objects.end()) {
                sd_bus_slot_unref(it->second->slot);
                objects.erase(it);
            }
            removed.push_back(old.path);
        }
    for (const auto& d : published.devices)
        if (!previous.find(d.id) && addObject(d)) added.push_back(d.path);
    if (!announce) return;

    for (const auto& path : removed)
        sd_bus_emit_signal(bus, kManagerPath, kManagerInterface, "DeviceRemoved", "o",
                           path.c_str());
    for (const auto& path : added)
        sd_bus_emit_signal(bus, kManagerPath, kManagerInterface, "DeviceAdded", "o", path.c_str());
    std::vector<std::string> managerChanged;
    if (!removed.empty() || !added.empty()) managerChanged.push_back("Devices");
    if (previous.lightControl != published.lightControl) {
        managerChanged.push_back("LightControl");
        managerChanged.push_back("LightControlStatus");
    }
    emitChanged(bus, kManagerPath, kManagerInterface, managerChanged);
    for (const auto& d : published.devices) {
        const DeviceState* old = previous.find(d.id);
        if (!old) continue;
        emitChanged(bus, d.path, kDeviceInterface, changedProperties(*old, d));
        if (old->profile != d.profile || old->profileIndex != d.profileIndex)
            sd_bus_emit_signal(bus, kManagerPath, kManagerInterface, "ProfileChanged", "ois",
                               d.path.c_str(), d.profileIndex, d.profile.c_str());
    }
}

void BusService::Core::reply(std::uint64_t call, const CallResult& result) {
    auto it = pending.find(call);
    if (it == pending.end()) return;
    sd_bus_message* m = it->second;
    pending.erase(it);
    const int r = result.errorName.empty()
                      ? sd_bus_reply_method_return(m, "")
                      : sd_bus_reply_method_errorf(m, result.errorName.c_str(), "%s",
                                                   result.errorText.c_str());
    if (r < 0) trace::printf("bus: reply not sent: %s\n", bus::errnoText(r).c_str());
    sd_bus_message_unref(m);
}

// --- the service -------------------------------------------------------------------------------

BusService::BusService(ui::Toolkit& toolkit, DeviceDirectory& directory, BusHooks hooks)
    : core_(std::make_shared<Core>(toolkit, directory, std::move(hooks))) {
    core_->self = core_;
}

BusService::~BusService() {
    stop();
}

BusService::StartResult BusService::start(std::string& error) {
    Core& c = *core_;
    if (c.started) return StartResult::Started;
    if (!c.loop.open(bus::BusKind::Session, error)) return StartResult::NoBus;
    sd_bus* bus = c.loop.bus();
    int r = sd_bus_add_object_vtable(bus, &c.managerSlot, kManagerPath, kManagerInterface,
                                     kManagerTable, &c);
    if (r < 0) {
        error = "cannot publish the manager object: " + bus::errnoText(r);
        return StartResult::Failed;
    }
    // The objects exist before the name does, so no client ever sees the name without them.
    c.publish(c.read());
    r = sd_bus_request_name(bus, kBusName, 0);
    if (r < 0) {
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
    c.started = true;
    if (!c.loop.start()) {
        c.started = false;
        sd_bus_release_name(bus, kBusName);
        error = "cannot start the bus thread";
        return StartResult::Failed;
    }
    std::weak_ptr<Core> weak = core_;
    c.listenerIds = {c.directory.addDeviceListener([weak](CZentrovaUSBDevice*, bool) {
                         if (auto core = weak.lock()) core->refresh();
                     }),
                     c.directory.addProfileListener([weak](CZentrovaUSBDevice*) {
                         if (auto core = weak.lock()) core->refresh();
                     })};
    c.toolkit.setTimer(&c.ticker, kRefreshTimer, kRefreshMs);
    trace::printf("bus: serving %s\n", kBusName);
    return StartResult::Started;
}

void BusService::stop() {
    core_->shutdown();
}

bool BusService::running() const {
    return core_->started && core_->loop.running();
}

void BusService::refresh() {
    core_->refresh();
}

void BusService::refreshSoon() {
    std::weak_ptr<Core> weak = core_;
    core_->toolkit.post([weak] {
        if (auto core = weak.lock()) core->refresh();
    });
}

std::string BusService::pathOf(const CZentrovaUSBDevice* device) const {
    auto it = core_->ids.find(device);
    return it == core_->ids.end() ? std::string() : kDevicePathPrefix + std::to_string(it->second);
}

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
    return "no session bus service: " + error;
}

} // namespace quasar
