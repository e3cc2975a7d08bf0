#pragma once
// The lighting editors of the device pages and the lighting synchronisation thread of the
// program. Each device page with a "LightControlItem" gets its editor as the device appears
// (the device owns it and hands it its page's notifications); same-mode lighting walks every
// device of the directory, and the synchronisation thread animates the linked ones from start
// to destruction.

#include <memory>

#include "editors/same_mode.h"
#include "shell/light_sync.h"
#include "shell/toolkit/toolkit.h"

namespace quasar {

class CLightControlUI;
class NotificationRouter;
class CZentrovaUSBDevice;
class DeviceDirectory;

class LightEditorHost : public ui::NotifyReceiver {
public:
    // Receives the window's notifications from construction on (new devices get their editors
    // then) and starts the synchronisation thread. clock: the thread's (default: monotonic).
    LightEditorHost(ui::Window& window, DeviceDirectory& devices,
                    SharedLightSettings& shared = SharedLightSettings::process(),
                    CLightSyncThread::Clock clock = {});
    // Stops the thread and takes the editors back from devices the directory still holds.
    ~LightEditorHost() override;
    LightEditorHost(const LightEditorHost&) = delete;
    LightEditorHost& operator=(const LightEditorHost&) = delete;

    // Makes the editors of devices that have none yet and hands the thread the device list.
    void attach();
    // The rows of the window's routing that hand the lighting controls' notifications to the
    // current device's editor (and a click on a key of a keyboard's lighting page).
    void addRoutes(NotificationRouter& router);
    // The editor of a device's page; nullptr for a device without one.
    CLightControlUI* editorOf(const CZentrovaUSBDevice* device) const;
    CLightSyncThread& syncThread() { return sync_; }

    void notify(ui::Notification& notification) override;

private:
    ui::Window& window_;
    DeviceDirectory& devices_;
    SharedLightSettings& shared_;
    CLightSyncThread sync_;
    std::size_t known_ = 0;
};

} // namespace quasar
