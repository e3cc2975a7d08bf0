#pragma once
// The running program's devices as its session service lists them, asked from a test or a
// benchmark process on the session bus it was given (a private one). Needs sd-bus.

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "shell/bus_api.h"

namespace quasar::testing {

// How many of the service's devices are online (of class `cls` when given); -1 while the
// service does not answer.
inline int programOnlineDevices(sd_bus* bus, const char* cls = nullptr) {
    using namespace quasar::busapi;
    int count = -1;
    char** paths = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_get_property_strv(bus, kBusName, kManagerPath, kManagerInterface, "Devices", &error,
                                 &paths) >= 0) {
        count = 0;
        for (char** p = paths; p && *p; ++p) {
            char* deviceClass = nullptr;
            int online = 0;
            sd_bus_error e = SD_BUS_ERROR_NULL;
            const bool classOk =
                !cls || (sd_bus_get_property_string(bus, kBusName, *p, kDeviceInterface, "Class",
                                                    &e, &deviceClass) >= 0 &&
                         std::strcmp(deviceClass, cls) == 0);
            if (classOk &&
                sd_bus_get_property_trivial(bus, kBusName, *p, kDeviceInterface, "Online", &e, 'b',
                                            &online) >= 0 &&
                online)
                ++count;
            std::free(deviceClass);
            sd_bus_error_free(&e);
            std::free(*p);
        }
        std::free(paths);
    }
    sd_bus_error_free(&error);
    return count;
}

// Waits until the service lists at least `count` online devices (of class `cls` when given).
// It looks again whenever the service says something on the bus (its name taken or given up,
// a device added or removed, a property changed), so nothing waits on a clock; the time-out only
// ends a wait that failed, as does `gaveUp` (looked at on each wake). True when it got there.
inline bool waitForProgramOnline(int count, const char* cls, int timeoutMs,
                                 const std::function<bool()>& gaveUp = {}) {
    using namespace quasar::busapi;
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    const std::string fromService = std::string("type='signal',sender='") + kBusName + "'";
    const std::string nameChanges =
        std::string("type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                    "arg0='") +
        kBusName + "'";
    bool ok = sd_bus_add_match(bus, nullptr, fromService.c_str(), nullptr, nullptr) >= 0 &&
              sd_bus_add_match(bus, nullptr, nameChanges.c_str(), nullptr, nullptr) >= 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool reached = false;
    while (ok) {
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        if (programOnlineDevices(bus, cls) >= count) {
            reached = true;
            break;
        }
        if (gaveUp && gaveUp()) break;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        ok = sd_bus_wait(bus, static_cast<std::uint64_t>(left.count())) >= 0;
    }
    sd_bus_flush_close_unref(bus);
    return reached;
}

} // namespace quasar::testing
