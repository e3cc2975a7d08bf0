#pragma once
// The key assignment editors of the keyboards' pages: one for each keyboard object, bound to the
// "KeySetControlItem" of its page when the keyboard first shows up in the device directory (device
// objects live as long as the program). The editor's rows of the window's routing table hand its
// controls' notifications, and the key clicks of the key page, to the current keyboard's editor.

#include <functional>
#include <memory>
#include <vector>

#include "shell/toolkit/notify.h"
#include "shell/toolkit/window.h"

namespace quasar {

class CKeySetControlUI;
class CZentrovaUSBDevice;
class DeviceDirectory;
class NotificationRouter;
struct RouteEvent;

class KeyEditorHost : public ui::NotifyReceiver {
public:
    // Adds the editor's rows to router (when given) and makes editors for new keyboards on each
    // notification of the window; dpi: the message window's.
    KeyEditorHost(ui::Window& window, DeviceDirectory& devices, NotificationRouter* router,
                  std::function<int()> dpi = {});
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
    void addRows(NotificationRouter& router);
    // A row's action: the current keyboard's editor takes the notification.
    void toEditor(RouteEvent& e);

    ui::Window& window_;
    DeviceDirectory& devices_;
    std::function<int()> dpi_;
    std::vector<std::unique_ptr<Entry>> editors_;
    // Rows outlive nothing: they reach the host only while it lives.
    std::shared_ptr<KeyEditorHost*> alive_;
};

} // namespace quasar
