/*
 * Implements quasarctl's client for the desktop program's session bus service on top of sd-bus. A
 * Client opens the user bus once and keeps the connection until it is destroyed. programRuns asks
 * the bus daemon whether the program's name has an owner. devices reads the manager's list of
 * object paths and then fetches each object's properties with GetAll. call is the general method
 * caller on which selectProfile and applyProfile are built. Failures become one-line texts: the
 * service's own named errors keep their message and short name, and errorText describes the rest.
 * route decides per command whether it goes through the program, is refused, or works on the
 * devices directly.
 */
#include "apps/quasarctl/ctl_bus.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <systemd/sd-bus.h>

#include "profiles/data_folders.h"
#include "shell/bus_api.h"
#include "shell/single_instance.h"

namespace quasarctl::program {

namespace {

using namespace quasar::busapi;

// Reading the program's state is quick; applying a profile waits for the device, which through a
// receiver may take several seconds per command when it retries.
constexpr std::uint64_t kReadTimeoutUs = 5'000'000;
// Used by call for every method it makes, including reads such as the manager's Interfaces or a
// device's Transact. sd_bus_call takes microseconds, so this is 60 seconds.
constexpr std::uint64_t kDeviceTimeoutUs = 60'000'000;

// "io.github.quasar.Quasar1.Error.DeviceRefused" -> "DeviceRefused".
std::string shortName(const char* name) {
    // A missing error name still gives a word to show.
    if (!name) return "error";
    // Everything after the last dot is kept; a name without a dot is returned whole.
    const char* dot = std::strrchr(name, '.');
    return dot ? dot + 1 : name;
}

std::string errorText(const sd_bus_error& error, int r) {
    // A set error means the peer answered with an error. Otherwise r is a negative errno from this
    // side of the connection, handled by the last line.
    if (sd_bus_error_is_set(&error)) {
        const std::string name = error.name ? error.name : "";
        const std::string message = error.message ? error.message : "";
        // These errors mean something owns the name but does not serve the expected objects or
        // interface.
        if (name == SD_BUS_ERROR_UNKNOWN_OBJECT || name == SD_BUS_ERROR_UNKNOWN_INTERFACE ||
            name == SD_BUS_ERROR_UNKNOWN_METHOD || name == SD_BUS_ERROR_UNKNOWN_PROPERTY)
            return std::string("the bus name ") + kBusName +
                   " is held by a program that does not answer as Quasar (" + message + ")";
        // Both mean the call's time-out ran out before a reply came.
        if (name == SD_BUS_ERROR_NO_REPLY || name == SD_BUS_ERROR_TIMEOUT)
            return "the Quasar program did not answer in time";
        // The name has no owner (anymore), so the program has exited between route and this call.
        if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER)
            return "the Quasar program has ended";
        return message + " (" + shortName(error.name) + ")";
    }
    // sd-bus returns -errno, so the sign is flipped for strerror; a positive value is used as it
    // is.
    return std::string("the session bus failed: ") + std::strerror(r < 0 ? -r : r);
}

// One a{sv} of a device object into d.
int readDeviceProperties(sd_bus_message* reply, Device& d) {
    // The reply holds one property dictionary. Each loop pass enters one {sv} entry, and entering
    // returns 0 once the array is used up.
    int r = sd_bus_message_enter_container(reply, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(reply, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(reply, "s", &key)) < 0) return r;
        const std::string name = key;
        char type = 0;
        const char* contents = nullptr;
        // The variant's content signature must be known before entering it, so it is peeked first.
        if ((r = sd_bus_message_peek_type(reply, &type, &contents)) < 0) return r;
        const std::string sig = contents ? contents : "";
        if ((r = sd_bus_message_enter_container(reply, 'v', contents)) < 0) return r;
        // A known key with the expected type is stored. Other keys of these simple types are read
        // and dropped.
        if (sig == "s") {
            const char* value = nullptr;
            if ((r = sd_bus_message_read(reply, "s", &value)) < 0) return r;
            if (name == "Class") d.className = value;
            if (name == "Connection") d.connection = value;
            if (name == "Profile") d.profile = value;
        } else if (sig == "b") {
            int value = 0;
            if ((r = sd_bus_message_read(reply, "b", &value)) < 0) return r;
            if (name == "Online") d.online = value != 0;
            if (name == "Connected") d.connected = value != 0;
        } else if (sig == "i") {
            std::int32_t value = 0;
            if ((r = sd_bus_message_read(reply, "i", &value)) < 0) return r;
            if (name == "Kind") d.kind = value;
            if (name == "Row") d.row = value;
            if (name == "ProfileIndex") d.profileIndex = value;
        } else if (sig == "as" && name == "Profiles") {
            char** list = nullptr;
            if ((r = sd_bus_message_read_strv(reply, &list)) < 0) return r;
            // read_strv hands back a malloc'd, null-ended array of malloc'd strings. Each string
            // is copied into the device and then freed, and the array itself is freed after the
            // loop.
            for (char** p = list; p && *p; ++p) {
                d.profiles.push_back(*p);
                std::free(*p);
            }
            std::free(list);
        } else if ((r = sd_bus_message_skip(reply, contents)) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(reply)) < 0) return r; // variant
        if ((r = sd_bus_message_exit_container(reply)) < 0) return r; // entry
    }
    // A negative r here comes from entering an entry, that is, a malformed dictionary.
    if (r < 0) return r;
    // Leaves the array, so the reply is fully consumed.
    return sd_bus_message_exit_container(reply);
}

} // namespace

Client::Client() {
    sd_bus* bus = nullptr;
    // bus_ stays null without a session bus. Every method checks it first and reports "no session
    // bus" or false.
    if (sd_bus_open_user(&bus) >= 0) bus_ = bus;
}

Client::~Client() {
    // Flushes any queued outgoing messages before the connection is closed and released.
    if (bus_) sd_bus_flush_close_unref(bus_);
}

bool Client::programRuns() {
    if (!bus_) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int has = 0;
    // Asks the bus daemon, not the program, so this answers even when the program does not
    // implement the service.
    const int r =
        sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", kBusName);
    // has stays 0 when the call fails, and is forced back to 0 when the reply cannot be read.
    if (r >= 0 && sd_bus_message_read(reply, "b", &has) < 0) has = 0;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return has != 0;
}

bool Client::devices(std::vector<Device>& out, std::string& error) {
    out.clear();
    if (!bus_) {
        error = "no session bus";
        return false;
    }
    sd_bus_error e = SD_BUS_ERROR_NULL;
    char** paths = nullptr;
    // The manager's Devices property is an array of object paths, read as a string vector.
    int r = sd_bus_get_property_strv(bus_, kBusName, kManagerPath, kManagerInterface, "Devices", &e,
                                     &paths);
    if (r < 0) {
        error = errorText(e, r);
        sd_bus_error_free(&e);
        return false;
    }
    // The paths are copied into std::string so the C array can be freed before the per-device
    // calls, which may return early.
    std::vector<std::string> list;
    for (char** p = paths; p && *p; ++p) {
        list.push_back(*p);
        std::free(*p);
    }
    std::free(paths);
    // One GetAll per device, limited to the short read time-out.
    for (const std::string& path : list) {
        sd_bus_message* reply = nullptr;
        sd_bus_message* call = nullptr;
        r = sd_bus_message_new_method_call(bus_, &call, kBusName, path.c_str(),
                                           "org.freedesktop.DBus.Properties", "GetAll");
        if (r >= 0) r = sd_bus_message_append(call, "s", kDeviceInterface);
        if (r >= 0) r = sd_bus_call(bus_, call, kReadTimeoutUs, &e, &reply);
        sd_bus_message_unref(call);
        Device d;
        d.path = path;
        // The properties are parsed only from a successful reply. A parse error keeps r negative
        // and is reported like a call error.
        if (r >= 0) r = readDeviceProperties(reply, d);
        sd_bus_message_unref(reply);
        if (r < 0) {
            // A device that went between the list and the question is simply not listed.
            if (sd_bus_error_has_name(&e, SD_BUS_ERROR_UNKNOWN_OBJECT)) {
                sd_bus_error_free(&e);
                continue;
            }
            // Any other failure ends the whole listing. out keeps the devices read before it.
            error = errorText(e, r);
            sd_bus_error_free(&e);
            return false;
        }
        out.push_back(std::move(d));
    }
    return true;
}

namespace {

// The line for a failed device call: the program's own text with the error's name, or what went
// wrong on the way.
std::string lineOf(const CallError& error) {
    // For example, text "busy" with name "DeviceRefused" gives "busy (DeviceRefused)"; a transport
    // failure gives its text alone.
    return error.name.empty() ? error.text : error.text + " (" + error.name + ")";
}

} // namespace

bool Client::selectProfile(const std::string& path, unsigned index, std::string& error) {
    CallError e;
    const bool ok = call(
        path, kDeviceInterface, "SelectProfile",
        [index](sd_bus_message* m) {
            // The index travels as a D-Bus "u" (uint32). The null read callback means no reply
            // values are read.
            return sd_bus_message_append(m, "u", static_cast<std::uint32_t>(index));
        },
        nullptr, e);
    if (!ok) error = lineOf(e);
    return ok;
}

bool Client::applyProfile(const std::string& path, std::string& error) {
    CallError e;
    // ApplyProfile takes no arguments and its reply carries nothing this client reads.
    const bool ok = call(path, kDeviceInterface, "ApplyProfile", nullptr, nullptr, e);
    if (!ok) error = lineOf(e);
    return ok;
}

bool Client::call(const std::string& path, const char* interface, const char* method,
                  const std::function<int(sd_bus_message*)>& args,
                  const std::function<int(sd_bus_message*)>& read, CallError& error) {
    // Cleared first, so fields from an earlier call on the same CallError cannot survive a
    // success.
    error = {};
    if (!bus_) {
        error.text = "no session bus";
        return false;
    }
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &call, kBusName, path.c_str(), interface, method);
    // An empty args function adds nothing. A negative return from it stops the call from being
    // sent.
    if (r >= 0 && args) r = args(call);
    if (r >= 0) r = sd_bus_call(bus_, call, kDeviceTimeoutUs, &e, &reply);
    sd_bus_message_unref(call);
    // The reply is parsed only after a successful call. A parse failure is reported with
    // strerror(-r), since the callback returns sd-bus's negative errno.
    if (r >= 0 && read) {
        r = read(reply);
        if (r < 0) {
            error.text =
                std::string("the Quasar program's answer cannot be read: ") + std::strerror(-r);
            sd_bus_message_unref(reply);
            return false;
        }
    }
    sd_bus_message_unref(reply);
    if (r < 0) {
        // The service's own errors all start with kBusName followed by ".Error."; rfind(ours, 0)
        // == 0 is a prefix test.
        const std::string ours = std::string(kBusName) + ".Error.";
        if (sd_bus_error_is_set(&e) && e.name && std::string(e.name).rfind(ours, 0) == 0) {
            error.name = shortName(e.name);
            error.text = e.message ? e.message : "";
        } else {
            error.text = errorText(e, r);
        }
    }
    // The error is freed on every path that reaches here, whether or not it was set.
    sd_bus_error_free(&e);
    return r >= 0;
}

Client* route(const std::string& command) {
    // A function-local static, so every route call in the process shares one bus connection.
    static Client client;
    // While the program holds its bus name, commands go through it rather than opening the
    // devices.
    if (client.programRuns()) return &client;
    // Not on the bus but holding the single-instance lock: the program still owns the devices, so
    // the command ends here with exit code 1.
    if (runsUnreachable()) {
        std::fprintf(stderr,
                     "quasarctl: the Quasar program is running without its bus service and owns "
                     "the devices; quit it to use '%s'\n",
                     command.c_str());
        std::exit(1);
    }
    return nullptr;
}

bool runsUnreachable() {
    // The same lock the desktop program takes at start, named by the product string.
    return quasar::SingleInstance::isHeld(std::string(quasar::kProductString));
}

std::string unreachableText() {
    return "the Quasar program is running but cannot be reached on the session bus; it owns the "
           "devices: quit it first";
}

} // namespace quasarctl::program
