#include "shell/light_editor_host.h"

#include "devices/zentrova_usb_device.h"
#include "editors/light_control.h"
#include "shell/device_directory.h"

namespace quasar {

LightEditorHost::LightEditorHost(ui::Window& window, DeviceDirectory& devices,
                                 SharedLightSettings& shared, CLightSyncThread::Clock clock)
    : window_(window), devices_(devices), shared_(shared), sync_(shared, std::move(clock)) {
    window_.addNotifier(this);
    attach();
    sync_.start();
}

LightEditorHost::~LightEditorHost() {
    window_.removeNotifier(this);
    sync_.stop();
    for (CZentrovaUSBDevice* d : devices_.devices())
        if (d && dynamic_cast<CLightControlUI*>(d->lightingEditor())) d->setLightingEditor(nullptr);
}

void LightEditorHost::attach() {
    const std::vector<CZentrovaUSBDevice*> all = devices_.devices();
    for (CZentrovaUSBDevice* d : all) {
        if (!d || d->lightingEditor() || !d->pageContainer()) continue;
        LightEditorContext context;
        context.shared = &shared_;
        DeviceDirectory* directory = &devices_;
        context.devices = [directory] { return directory->devices(); };
        CLightControlUI::attach(*d, std::move(context));
    }
    // Devices are only ever added while the program runs; the thread sees each new one.
    if (all.size() != known_) {
        known_ = all.size();
        sync_.setDevices(all);
    }
}

CLightControlUI* LightEditorHost::editorOf(const CZentrovaUSBDevice* device) const {
    return device ? dynamic_cast<CLightControlUI*>(device->lightingEditor()) : nullptr;
}

void LightEditorHost::notify(ui::Notification&) {
    attach();
}

} // namespace quasar
