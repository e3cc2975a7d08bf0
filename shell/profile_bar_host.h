#pragma once
// The profile bars of the device pages: one CDeviceProfileUI on every device page that has the
// bar's controls, made as the devices appear (the page builder's part of the profile bar's
// set-up: kind, folders, list). The device directory answers profileBarOf through it. A bar
// shows the list again whenever the directory says a device's profile changed, whoever changed
// it (the bar itself, the session bus).

#include <memory>
#include <vector>

#include "shell/device_profile_ui.h"
#include "shell/toolkit/toolkit.h"

namespace quasar {

class CZentrovaUSBDevice;
class DeviceDirectory;

class ProfileBarHost : public ui::NotifyReceiver {
public:
    ProfileBarHost(ui::Window& window, DeviceDirectory& devices);
    ~ProfileBarHost() override;
    ProfileBarHost(const ProfileBarHost&) = delete;
    ProfileBarHost& operator=(const ProfileBarHost&) = delete;

    // Makes the bars of devices that have a page and no bar yet.
    void attach();
    // The bar of a device's page, or nullptr.
    CDeviceProfileUI* barOf(const CZentrovaUSBDevice* device) const;
    // Shows the list again after another part (the session bus, a device's own profile key)
    // changed the selection on disk.
    void reload(const CZentrovaUSBDevice* device);

    void notify(ui::Notification& n) override;

private:
    struct Entry {
        const CZentrovaUSBDevice* device;
        std::unique_ptr<CDeviceProfileUI> bar;
    };
    ui::Window& window_;
    DeviceDirectory& devices_;
    std::vector<Entry> bars_;
    int profileListener_ = 0;
};

} // namespace quasar
