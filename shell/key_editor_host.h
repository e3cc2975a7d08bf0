#pragma once
// The key assignment editors of the keyboards' pages: one for each keyboard object, bound to the
// "KeySetControlItem" of its page when the keyboard first shows up in the device directory (device
// objects live as long as the program). The notifications of the window reach the editor of the
// current device.

#include <functional>
#include <memory>
#include <vector>

#include "shell/toolkit/notify.h"
#include "shell/toolkit/window.h"

namespace quasar {

class CKeySetControlUI;
class CZentrovaUSBDevice;
class DeviceDirectory;

class KeyEditorHost : public ui::NotifyReceiver {
public:
    // Receives the window's notifications from construction on; dpi: the message window's.
    KeyEditorHost(ui::Window& window, DeviceDirectory& devices, std::function<int()> dpi = {});
    ~KeyEditorHost() override;
    KeyEditorHost(const KeyEditorHost&) = delete;
    KeyEditorHost& operator=(const KeyEditorHost&) = delete;

    // Makes the editors of keyboards that have none yet (notify does this as well).
    void attach();
    // The editor of a device's page; nullptr for a device without one.
    CKeySetControlUI* editorOf(const CZentrovaUSBDevice* device) const;

    void notify(ui::Notification& notification) override;

private:
    struct Entry;
    ui::Window& window_;
    DeviceDirectory& devices_;
    std::function<int()> dpi_;
    std::vector<std::unique_ptr<Entry>> editors_;
};

} // namespace quasar
