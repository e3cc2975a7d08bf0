#pragma once
// What the window's controller, the routing and the session bus ask of the device side: the
// device objects the program made, the one the user is looking at, and the operations that
// change a device as a whole. The device manager implements it; everything here runs on the
// window thread.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "devicelink/device_tables.h"

namespace quasar {

class CZentrovaUSBDevice;
class CZentrovaKeyboardDevice;
class CDeviceProfileUI;

// How a device object is reached right now.
struct DeviceSummary {
    CZentrovaUSBDevice* device = nullptr;
    std::string className;   // "keyboard", "mouse", "MousePad", "HD"
    int kind = 0;            // the class code of the identity: 1 keyboard, 2 mouse, 3, 7
    int variant = 0;         // the option row's variant
    bool receiver = false;   // true while the receiver path is in use
    bool connected = false;  // the command channel is open
    bool online = false;     // its strip item is shown
    std::string profileName; // the selected profile's display name ("" when none)
    std::string profileUuid;
};

// An interface the program has claimed: its row of the supported interface table and the slot.
struct ClaimedInterface {
    int row = -1;
    InterfaceSlot slot;
};

// The status selectProfile and applyCurrentProfile give for a device that is not connected or
// did not answer (the Parts' status of a device that cannot be reached).
inline constexpr int kDirectoryNotConnected = -101;

class DeviceDirectory {
public:
    virtual ~DeviceDirectory() = default;

    // Every device object, all classes, in creation order.
    virtual std::vector<CZentrovaUSBDevice*> devices() const = 0;
    virtual std::vector<CZentrovaKeyboardDevice*> keyboards() const = 0;
    // The device object of the selected visible strip item, or nullptr.
    virtual CZentrovaUSBDevice* currentDevice() const = 0;
    // The profile bar of a device's page, or nullptr (no page, or none on it).
    virtual CDeviceProfileUI* profileBarOf(CZentrovaUSBDevice* device) const = 0;
    virtual DeviceSummary summarize(CZentrovaUSBDevice* device) const = 0;
    // True while the device object still exists (timers and deferred work check it).
    virtual bool contains(const CZentrovaUSBDevice* device) const = 0;

    // Makes profile `index` of the device's list the selected one and applies it to the device
    // (loads it, shows it, writes the device). 0 done; otherwise a negative status (index out
    // of range: -1, the device refused: the failing command's status, no answer:
    // kDirectoryNotConnected) with `error` set to the text the window would show.
    virtual int selectProfile(CZentrovaUSBDevice* device, int index, std::string& error) = 0;
    // Applies the device's current profile again. Same results as selectProfile.
    virtual int applyCurrentProfile(CZentrovaUSBDevice* device, std::string& error) = 0;

    // The interfaces claimed now, in row order (quasarctl list through the program).
    virtual std::vector<ClaimedInterface> claimedInterfaces() const { return {}; }

    // Change listeners: the session bus turns them into signals, the profile bars of the pages
    // follow the selection. Any number may listen; each add gives the id that removes it. They
    // are called on the window thread, in the order they were added; one may add or remove
    // listeners while it runs (one removed meanwhile is not called).
    using DeviceListener = std::function<void(CZentrovaUSBDevice* device, bool added)>;
    using ProfileListener = std::function<void(CZentrovaUSBDevice* device)>;
    int addDeviceListener(DeviceListener listener) { return add(std::move(listener), {}); }
    int addProfileListener(ProfileListener listener) { return add({}, std::move(listener)); }
    void removeListener(int id) {
        std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
    }
    // A device's selected profile changed or was applied again, or its class's profile list
    // changed (a profile added, copied, renamed, imported): the profile listeners hear it. The
    // directory says so for what it does itself; the profile bar's list operations say it here.
    void profileChanged(CZentrovaUSBDevice* device) {
        each([&](const Listener& l) {
            if (l.profile) l.profile(device);
        });
    }

protected:
    // What implementations call: a device's item was shown or hidden, or the device object came
    // or went (added false: gone).
    void deviceChanged(CZentrovaUSBDevice* device, bool added) {
        each([&](const Listener& l) {
            if (l.device) l.device(device, added);
        });
    }

private:
    struct Listener {
        int id = 0;
        DeviceListener device;
        ProfileListener profile;
    };
    int add(DeviceListener device, ProfileListener profile) {
        listeners_.push_back({++lastListenerId_, std::move(device), std::move(profile)});
        return lastListenerId_;
    }
    template <class F> void each(F call) {
        std::vector<int> ids;
        for (const Listener& l : listeners_)
            ids.push_back(l.id);
        for (int id : ids) {
            auto it = std::find_if(listeners_.begin(), listeners_.end(),
                                   [id](const Listener& l) { return l.id == id; });
            if (it == listeners_.end()) continue;
            const Listener copy = *it; // the listener may remove itself
            call(copy);
        }
    }

    std::vector<Listener> listeners_;
    int lastListenerId_ = 0;
};

} // namespace quasar
