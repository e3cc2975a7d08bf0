#pragma once
// The macro editors of the keyboards' pages: one for each keyboard object, bound to the
// "MacroControlItem" of its page when the keyboard first shows up in the device directory
// (device objects live as long as the program). The editor's rows of the window's routing table
// hand its controls' notifications and the macro action menu's commands to the current
// keyboard's editor; the input hook's records reach the editor of the current keyboard through
// the host, and only while the system is awake. Macro name changes reach that keyboard's key
// editor. While an editor records, the device selector is locked; a recording ends (cleanly,
// keeping what was recorded) when its keyboard leaves the strip or stops being the current one.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/inputhook/input_hook.h"
#include "shell/toolkit/notify.h"
#include "shell/toolkit/toolkit.h"
#include "shell/toolkit/window.h"

namespace quasar {

class CMacroControlUI;
class CZentrovaUSBDevice;
class DeviceDirectory;
class DeviceStrip;
class KeyEditorHost;
class NotificationRouter;
struct RouteEvent;

class MacroEditorHost : public ui::NotifyReceiver, public inputhook::HookReceiver {
public:
    // Adds the editor's rows to router (when given) and makes editors for new keyboards on each
    // notification of the window. keyEditors (may be null) get the macro names; dpi: the message
    // window's.
    MacroEditorHost(ui::Toolkit& toolkit, ui::Window& window, DeviceDirectory& devices,
                    NotificationRouter* router, KeyEditorHost* keyEditors = nullptr,
                    std::function<int()> dpi = {});
    // Ends a recording still running and takes its hooks back from the strip.
    ~MacroEditorHost() override;
    MacroEditorHost(const MacroEditorHost&) = delete;
    MacroEditorHost& operator=(const MacroEditorHost&) = delete;

    // Makes the editors of keyboards that have none yet (notify does this as well).
    void attach();
    // The editor of a device's page; nullptr for a device without one.
    CMacroControlUI* editorOf(const CZentrovaUSBDevice* device) const;

    // The macro action menu's commands (the window hands on those it does not handle itself).
    // True when the command was the macro editor's.
    bool menuCommand(const std::string& item);
    // The strip ends a recording before the selected item is hidden.
    void connectStrip(DeviceStrip& strip);
    // Some editor records (or waits for a step's new key).
    bool recording() const;
    // Ends every recording, keeping what was recorded; the input and the selector are free again.
    void endRecording();
    // Asleep, the hook's records are dropped.
    void setAwake(bool awake) { awake_ = awake; }

    void notify(ui::Notification& notification) override;
    void hookKeyboard(unsigned mode, unsigned keyMessage,
                      const inputhook::KeyboardRecord& record) override;
    void hookMouse(unsigned mode, unsigned mouseMessage,
                   const inputhook::MouseRecord& record) override;

private:
    struct Entry;
    void addRows(NotificationRouter& router);
    void toEditor(RouteEvent& e);
    void recordingChanged(Entry& entry, bool recording);
    // A recording whose keyboard is gone from the strip or no longer current ends; returns the
    // current keyboard's editor when it records.
    CMacroControlUI* checkRecordings();

    ui::Toolkit& toolkit_;
    ui::Window& window_;
    DeviceDirectory& devices_;
    KeyEditorHost* keyEditors_;
    std::function<int()> dpi_;
    std::vector<std::unique_ptr<Entry>> editors_;
    DeviceStrip* strip_ = nullptr;
    bool awake_ = true;
    // Rows and hooks outlive nothing: they reach the host only while it lives.
    std::shared_ptr<MacroEditorHost*> alive_;
};

} // namespace quasar
