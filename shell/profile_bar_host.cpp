#include "shell/profile_bar_host.h"

#include <algorithm>

#include "devicelink/device_tables.h"
#include "devices/zentrova_usb_device.h"
#include "profiles/data_folders.h"
#include "shell/device_directory.h"

namespace quasar {

ProfileBarHost::ProfileBarHost(ui::Window& window, DeviceDirectory& devices)
    : window_(window), devices_(devices) {
    window_.addNotifier(this);
    attach();
    profileListener_ =
        devices_.addProfileListener([this](CZentrovaUSBDevice* device) { reload(device); });
}

ProfileBarHost::~ProfileBarHost() {
    devices_.removeListener(profileListener_);
    window_.removeNotifier(this);
}

void ProfileBarHost::attach() {
    for (CZentrovaUSBDevice* d : devices_.devices()) {
        if (!d || !d->pageContainer() || barOf(d)) continue;
        // A page without the bar's list (a class whose page has no profiles) gets none.
        if (!window_.findSubControl(d->pageContainer(), "device_profile_combo")) continue;
        auto bar = std::make_unique<CDeviceProfileUI>(window_, d->pageContainer());
        bar->setDeviceKind(deviceKindOfClass(d->className()));
        bar->setFolders(userDataFolder(d->className()), factoryDefaultPath(d->className()));
        bar->loadProfileList();
        // The page opens on a function already (lighting at first): its tab shows it from the
        // start, not only after the user's first click.
        bar->selectFunctionTab(d->functionPage() - 1);
        bars_.push_back({d, std::move(bar)});
    }
    // Devices are kept while the program runs; a bar whose device left the directory goes.
    bars_.erase(std::remove_if(bars_.begin(), bars_.end(),
                               [&](const Entry& e) { return !devices_.contains(e.device); }),
                bars_.end());
}

CDeviceProfileUI* ProfileBarHost::barOf(const CZentrovaUSBDevice* device) const {
    for (const Entry& e : bars_)
        if (e.device == device) return e.bar.get();
    return nullptr;
}

void ProfileBarHost::reload(const CZentrovaUSBDevice* device) {
    attach(); // a device whose page came since the last notification
    if (CDeviceProfileUI* bar = barOf(device)) bar->loadProfileList();
}

void ProfileBarHost::notify(ui::Notification& n) {
    // New devices (and their pages) appear between notifications of the window.
    if (!n.is("timer")) attach();
}

} // namespace quasar
