/*
 * Keeps one key assignment editor for each keyboard and routes notifications to it. The
 * constructor registers the host as a notifier of the window, adds the rows when a router is
 * given, and makes editors for the keyboards already present. Every later window notification, and
 * every routed notification, calls attach again, so a keyboard whose page appears later gets its
 * editor then. Rows reach the host only through a weak pointer to alive_, whose target the
 * destructor sets to null first. editorOf finds an editor by searching editors_ for the device
 * pointer.
 */
#include "shell/key_editor_host.h"

#include "devices/keyboard_device.h"
#include "editors/key_set_control.h"
#include "keymodel/translate.h"
#include "shell/device_directory.h"
#include "shell/routing.h"
#include "shell/secondary_windows.h"

namespace quasar {

// An editor and the keyboard it was made for; device is the pointer that editorOf compares
// against.
struct KeyEditorHost::Entry {
    CZentrovaKeyboardDevice* device = nullptr;
    CKeySetControlUI editor;
};

KeyEditorHost::KeyEditorHost(ui::Window& window, DeviceDirectory& devices,
                             NotificationRouter* router, std::function<int()> dpi)
    : window_(window), devices_(devices), dpi_(std::move(dpi)),
      alive_(std::make_shared<KeyEditorHost*>(this)) {
    window_.addNotifier(this);
    if (router) addRows(*router);
    attach();
}

KeyEditorHost::~KeyEditorHost() {
    *alive_ = nullptr;
    window_.removeNotifier(this);
    // If the directory still holds the device, the editor is detached with setDevice(nullptr).
    // Otherwise only forgetDevice is called, so setDevice never receives a device that the
    // directory no longer lists.
    for (auto& e : editors_) {
        if (devices_.contains(e->device))
            e->editor.setDevice(nullptr);
        else
            e->editor.forgetDevice();
    }
}

void KeyEditorHost::addRows(NotificationRouter& r) {
    using D = RouteDevice;
    std::weak_ptr<KeyEditorHost*> weak = alive_;
    // Both checks are needed: lock fails once alive_ is gone, and *self is null from the first
    // line of the destructor on.
    auto toEditor = [weak](RouteEvent& e) {
        if (auto self = weak.lock(); self && *self) (*self)->toEditor(e);
    };
    // Key N of the picture: on the key page it selects the key; on the other pages it is the
    // page's own (the lighting page paints it).
    r.addIndexedRow(
        "click", "key_", 0, CZentrovaUSBDevice::kMaxKeys - 1, D::Any, [weak](RouteEvent& e) {
            // The keyboard's editor takes the click on the key page. With no editor, or when
            // handle returns false, the device's own page handler gets it, which is how the
            // lighting page receives its key clicks.
            auto self = weak.lock();
            CKeySetControlUI* editor = self && *self ? (*self)->editorOf(e.device) : nullptr;
            if (!editor || !editor->handle(e.notification))
                e.device->handlePageNotification(e.notification);
        });
    for (const char* name :
         {"key_butt_keysave", "key_butt_keydefalut", "key_butt_keycancel", "key_butt_prosave"})
        r.addRow("click", name, D::Keyboard, toEditor);
    for (const char* name :
         {"keyset_function_combo", "keyset_macro_over_combo", "keyset_mousekey_combo",
          "keyset_mouseswing_combo", "keyset_mousewheel_combo", "keyset_mousedpi_combo",
          "keyset_media_combo", "keyset_system_combo", "keyset_macro_combo", "keyset_gunkey_combo",
          "keyset_combokey_combo"})
        r.addRow("itemselect", name, D::Keyboard, toEditor);
    // The modifier boxes of the keyboard page.
    r.addIndexedRow("selectchanged", "key_ComBox_check_", 0, 4, D::Keyboard, toEditor);
    for (const char* name : {"keyset_mouseswing_num_edit", "keyset_mouseswing_delay_edit",
                             "keyset_mouseswing_speed_edit", "keyset_mousewheel_num_edit",
                             "keyset_mousewheel_delay_edit", "keyset_mousewheel_speed_edit",
                             "keyset_mousefire_interval_edit", "keyset_mousefire_num_edit",
                             "keyset_macro_cycle_edit", "keyset_keyboard_text_edit"})
        r.addRow("killfocus", name, D::Keyboard, toEditor);
    r.addRow("setfocus", "keyset_keyboard_text_edit", D::Keyboard, toEditor);
}

void KeyEditorHost::toEditor(RouteEvent& e) {
    // Attaching first means a keyboard whose page has come up since the last notification already
    // has its editor when the lookup runs.
    attach();
    if (CKeySetControlUI* editor = editorOf(e.device)) editor->handle(e.notification);
}

void KeyEditorHost::attach() {
    for (CZentrovaKeyboardDevice* kb : devices_.keyboards()) {
        // A keyboard is skipped while its page has no container or no "KeySetControlItem", and it
        // is tried again on the next attach.
        if (editorOf(kb) || !kb->pageContainer()) continue;
        ui::Control* item = window_.findSubControl(kb->pageContainer(), "KeySetControlItem");
        if (!item) continue;
        auto entry = std::make_unique<Entry>();
        entry->device = kb;
        entry->editor.bindControls(&window_, item);
        entry->editor.setDevice(kb);
        ui::Window* owner = &window_;
        std::function<int()> dpi = dpi_;
        // The message function captures the window pointer and a copy of dpi_, not the host. It
        // uses 96 when no dpi function was given.
        entry->editor.setMessageFn([owner, dpi](const std::string& key, int number) {
            const std::string text = formatMessageNumber(translateKey(key), number);
            showMessage(owner, "keyset_title_text", text, dpi ? dpi() : 96, true);
        });
        editors_.push_back(std::move(entry));
    }
}

// Returns nullptr for a null device and for any device without an entry, including non-keyboards.
CKeySetControlUI* KeyEditorHost::editorOf(const CZentrovaUSBDevice* device) const {
    if (!device) return nullptr;
    for (const auto& e : editors_)
        if (e->device == device) return &e->editor;
    return nullptr;
}

void KeyEditorHost::notify(ui::Notification&) {
    // New keyboards get their editors; the notifications themselves come through the rows.
    attach();
}

} // namespace quasar
