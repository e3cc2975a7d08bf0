#pragma once
// The program's session bus service (names in shell/bus_api.h): the device objects of the
// device directory, profile select and apply, the light-control switch and its status, game
// events, and signals when devices come and go and profiles change.
//
// Threads: the bus has a thread of its own (platform/bus). It answers property reads from the
// last state the window thread published, so a busy window never stalls a reader, and rejects
// malformed calls there. Method calls are handed to the window thread with the toolkit's post;
// their replies go back to the bus thread, so a slow device blocks neither the bus nor the
// window thread longer than its own transaction.
//
// Everything public runs on the window thread.

#include <functional>
#include <memory>
#include <string>

#include "shell/device_directory.h"
#include "shell/toolkit/toolkit.h"

namespace quasar {

// What the service asks of the main window. A missing hook makes the matching method fail with
// NotSupported.
struct BusHooks {
    std::function<void(bool on)> setLightControl;
    std::function<bool()> lightControl;
    std::function<void(int variant, int effect)> applyGameEvent;
};

class BusService {
public:
    enum class StartResult {
        Started,
        NoBus,     // no session bus to connect to
        NameTaken, // another program holds the bus name
        Failed,    // the objects or the thread could not be set up
    };

    BusService(ui::Toolkit& toolkit, DeviceDirectory& directory, BusHooks hooks = {});
    ~BusService(); // stop()
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    // Connects to the session bus, publishes the objects, takes the name and starts serving.
    // Anything but Started leaves the service off with the reason in error; the program runs on
    // without it. Listens to the directory's device and profile changes while it serves.
    StartResult start(std::string& error);
    // Gives up the name and ends the bus thread; calls still in flight get no answer.
    void stop();
    bool running() const;

    // Reads the directory and the light-control state again and tells the bus what changed
    // (objects added or removed, PropertiesChanged, ProfileChanged). The service calls it after
    // each method and on the directory's listeners; the window calls it when the light-control
    // switch changes.
    void refresh();
    // The same on a later turn of the window thread (for a change about to be made); nothing
    // when the service is gone by then.
    void refreshSoon();

    // The state is also read on a timer, every second, for a change nobody announced; while
    // the window is hidden it is read every kHiddenRefreshMs (nobody looks, and the changes
    // that matter are announced). ms <= 0: the usual period.
    static constexpr int kHiddenRefreshMs = 10000;
    void setRefreshPeriod(int ms);
    int refreshPeriodMs() const;

    // The object path of a device object ("" when the service does not list it).
    std::string pathOf(const CZentrovaUSBDevice* device) const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

// A one-line English description of a start result, for the trace and the window.
std::string describe(BusService::StartResult result, const std::string& error);

} // namespace quasar
