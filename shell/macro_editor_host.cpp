/*
 * Keeps one macro editor for each keyboard whose page holds the macro control item, and hands the
 * routed notifications, the macro menu's commands and the input hook's records to the right
 * editor. Routing rows and editor hooks hold only a weak pointer to the shared alive_ cell, which
 * the destructor empties, so a callback that comes late does nothing. attach runs from the
 * constructor, every window notification, each routed event and each macro menu command, so an
 * editor exists before anything is handed to it. checkRecordings is the common gate: it interrupts
 * a recording whose keyboard is not the current one or not online, and returns the single editor
 * that may take hook records.
 */
#include "shell/macro_editor_host.h"

#include "devices/keyboard_device.h"
#include "editors/key_set_control.h"
#include "editors/macro_editor.h"
#include "keymodel/translate.h"
#include "platform/trace.h"
#include "shell/device_directory.h"
#include "shell/device_strip.h"
#include "shell/key_editor_host.h"
#include "shell/routing.h"
#include "shell/secondary_windows.h"

namespace quasar {

// Entries live on the heap so their addresses stay fixed as editors_ grows; the recordingChanged
// hook keeps a raw pointer to its Entry.
struct MacroEditorHost::Entry {
    CZentrovaKeyboardDevice* device = nullptr;
    std::unique_ptr<CMacroControlUI> editor;
};

MacroEditorHost::MacroEditorHost(ui::Toolkit& toolkit, ui::Window& window, DeviceDirectory& devices,
                                 NotificationRouter* router, KeyEditorHost* keyEditors,
                                 std::function<int()> dpi)
    : toolkit_(toolkit), window_(window), devices_(devices), keyEditors_(keyEditors),
      dpi_(std::move(dpi)), alive_(std::make_shared<MacroEditorHost*>(this)) {
    // The host is registered before the first attach, so editors are made for keyboards listed now
    // and for any that appear later.
    window_.addNotifier(this);
    if (router) addRows(*router);
    attach();
}

MacroEditorHost::~MacroEditorHost() {
    // The hook reports to this host: no recording may outlive it.
    endRecording();
    *alive_ = nullptr;
    // Empty functions take back both strip hooks, so the strip no longer calls into this host.
    if (strip_) strip_->setRecordingHooks({}, {});
    window_.removeNotifier(this);
}

void MacroEditorHost::addRows(NotificationRouter& r) {
    using D = RouteDevice;
    std::weak_ptr<MacroEditorHost*> weak = alive_;
    // Each row's callback locks the weak pointer first; a row fired after the host is gone is
    // dropped.
    auto toEditor = [weak](RouteEvent& e) {
        if (auto self = weak.lock(); self && *self) (*self)->toEditor(e);
    };
    // The exact-case names ("macro_inset_..._btn") are compared as the router's rules say.
    for (const char* name :
         {"macro_btn_starredio", "macro_btn_stopredio", "macro_btn_name_add", "macro_btn_name_sub",
          "macro_btn_name_edit", "macro_btn_save", "macro_btn_cancel", "macro_btn_export",
          "macro_btn_import", "macro_btn_up", "macro_btn_down", "macro_btn_uptop",
          "macro_btn_downbottom", "macro_btn_delete", "macro_btn_deleteall",
          "macro_inset_moveleftkey_btn", "macro_inset_moverightkey_btn",
          "macro_inset_moveupkey_btn", "macro_inset_movedownkey_btn"})
        r.addRow("click", name, D::Keyboard, toEditor);
    // A pick in the name list and focus leaving the delay field also go to the editor of the
    // event's device.
    r.addRow("itemselect", "macro_name_list", D::Keyboard, toEditor);
    r.addRow("killfocus", "macro_delay", D::Keyboard, toEditor);
}

// Attaching first lets a keyboard that appeared since the last notification get its editor before
// this event; a device without one drops the event.
void MacroEditorHost::toEditor(RouteEvent& e) {
    attach();
    if (CMacroControlUI* editor = editorOf(e.device)) editor->handle(e.notification);
}

bool MacroEditorHost::menuCommand(const std::string& item) {
    static constexpr const char* kItems[] = {"redio_previous_record_time",
                                             "redio_later_record_time",
                                             "redio_previous_constant_time",
                                             "redio_previous_ignore_time",
                                             "redio_later_constant_time",
                                             "redio_later_ignore_time",
                                             "left_down",
                                             "left_up",
                                             "left_click",
                                             "middle_down",
                                             "middle_up",
                                             "middle_click",
                                             "right_down",
                                             "right_up",
                                             "right_click",
                                             "forward_down",
                                             "forward_up",
                                             "forward_click",
                                             "back_down",
                                             "back_up",
                                             "back_click",
                                             "macro_action_edit"};
    bool ours = false;
    for (const char* name : kItems)
        ours = ours || NotificationRouter::nameMatches(name, item);
    if (!ours) return false;
    attach();
    // The menu belongs to the current device's page; another class has no macro editor here.
    CMacroControlUI* editor = editorOf(devices_.currentDevice());
    // One of these items with no editor on the current page still counts as handled, so it is
    // swallowed rather than passed on.
    if (!editor) return true;
    ui::Notification n{"menu", nullptr, &window_, 0, 0, item};
    editor->handle(n);
    return true;
}

void MacroEditorHost::attach() {
    for (CZentrovaKeyboardDevice* kb : devices_.keyboards()) {
        // A keyboard is skipped when it already has an editor, has no page container, or its page
        // lacks the control item; the last two are tried again on every later attach.
        if (editorOf(kb) || !kb->pageContainer()) continue;
        if (!window_.findSubControl(kb->pageContainer(), CMacroControlUI::kItemName)) continue;
        auto entry = std::make_unique<Entry>();
        entry->device = kb;
        Entry* raw = entry.get();
        std::weak_ptr<MacroEditorHost*> weak = alive_;
        MacroEditorHooks hooks;
        ui::Window* owner = &window_;
        std::function<int()> dpi = dpi_;
        // The message hook holds the window and a copy of the dpi function, not the host, and
        // falls back to 96 when no dpi function was given.
        hooks.message = [owner, dpi](const std::string& key, int buttons, int number) {
            const std::string text = formatMessageNumber(translateKey(key), number);
            return showMessage(owner, "macro_list_text", text, dpi ? dpi() : 96, true, buttons);
        };
        // The key editor is looked up through the host at call time, so names changing after the
        // host is gone reach nobody.
        hooks.macroNamesChanged = [weak, kb](const std::vector<std::string>& names) {
            auto self = weak.lock();
            KeyEditorHost* keys = self && *self ? (*self)->keyEditors_ : nullptr;
            if (CKeySetControlUI* k = keys ? keys->editorOf(kb) : nullptr)
                k->fillMacroChoices(names);
        };
        hooks.recordingChanged = [weak, raw](bool on) {
            if (auto self = weak.lock(); self && *self) (*self)->recordingChanged(*raw, on);
        };
        hooks.hookReceiver = this;
        entry->editor = std::make_unique<CMacroControlUI>(toolkit_, &window_, kb, std::move(hooks));
        // The key editor offers the macros this editor lists.
        if (CKeySetControlUI* k = keyEditors_ ? keyEditors_->editorOf(kb) : nullptr)
            k->fillMacroChoices(entry->editor->macroNames());
        editors_.push_back(std::move(entry));
    }
}

// A linear search over the entries; a null device or one without an editor gives nullptr.
CMacroControlUI* MacroEditorHost::editorOf(const CZentrovaUSBDevice* device) const {
    if (!device) return nullptr;
    for (const auto& e : editors_)
        if (e->device == device) return e->editor.get();
    return nullptr;
}

void MacroEditorHost::connectStrip(DeviceStrip& strip) {
    strip_ = &strip;
    std::weak_ptr<MacroEditorHost*> weak = alive_;
    strip.setRecordingHooks(
        [weak] {
            auto self = weak.lock();
            return self && *self && (*self)->recording();
        },
        [weak] {
            if (auto self = weak.lock(); self && *self) (*self)->endRecording();
        });
}

bool MacroEditorHost::recording() const {
    for (const auto& e : editors_)
        if (e->editor->isRecording()) return true;
    return false;
}

void MacroEditorHost::endRecording() {
    for (auto& e : editors_)
        if (e->editor->isRecording()) e->editor->interruptRecording();
}

// Only the three selector controls that exist are changed, and they are disabled exactly while
// recording; the keyboard's key editor gets its buttons enabled exactly while recording.
void MacroEditorHost::recordingChanged(Entry& entry, bool recording) {
    // Nothing may change the device under a recording: the selector is locked meanwhile.
    for (const char* name : {"device_select_prev", "device_select_next", "device_select_layout"})
        if (ui::Control* c = window_.findControl(name)) c->setEnabled(!recording);
    if (CKeySetControlUI* k = keyEditors_ ? keyEditors_->editorOf(entry.device) : nullptr)
        k->setButtonsEnabled(recording);
}

// Example: keyboards A (current, online) and B both record; A's editor is kept and returned, B's
// recording is interrupted. attach makes at most one entry per device, so at most one editor can
// be returned.
CMacroControlUI* MacroEditorHost::checkRecordings() {
    CZentrovaUSBDevice* current = devices_.currentDevice();
    CMacroControlUI* live = nullptr;
    for (auto& e : editors_) {
        if (!e->editor->isRecording()) continue;
        if (e->device == current && devices_.summarize(e->device).online) {
            live = e->editor.get();
            continue;
        }
        trace::line("macro recording ended: the keyboard is no longer shown");
        e->editor->interruptRecording();
    }
    return live;
}

void MacroEditorHost::notify(ui::Notification& n) {
    // New keyboards get their editors; the notifications themselves come through the rows. A
    // selection that moved however it moved ends the recording of the keyboard it left.
    attach();
    // Every notification but a timer tick runs the check, so any change of selection ends the
    // recording of the keyboard that was left.
    if (!n.is("timer")) checkRecordings();
}

void MacroEditorHost::hookKeyboard(unsigned mode, unsigned keyMessage,
                                   const inputhook::KeyboardRecord& record) {
    // While asleep the record is dropped before the check, so sleeping never interrupts a
    // recording by itself.
    if (!awake_) return;
    if (CMacroControlUI* editor = checkRecordings()) editor->hookKeyboard(mode, keyMessage, record);
}

void MacroEditorHost::hookMouse(unsigned mode, unsigned mouseMessage,
                                const inputhook::MouseRecord& record) {
    if (!awake_) return;
    if (CMacroControlUI* editor = checkRecordings()) editor->hookMouse(mode, mouseMessage, record);
}

} // namespace quasar
