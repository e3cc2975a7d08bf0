#include "shell/key_editor_host.h"

#include "devices/keyboard_device.h"
#include "editors/key_set_control.h"
#include "keymodel/translate.h"
#include "shell/device_directory.h"
#include "shell/secondary_windows.h"

namespace quasar {

struct KeyEditorHost::Entry {
    CZentrovaKeyboardDevice* device = nullptr;
    CKeySetControlUI editor;
};

KeyEditorHost::KeyEditorHost(ui::Window& window, DeviceDirectory& devices, std::function<int()> dpi)
    : window_(window), devices_(devices), dpi_(std::move(dpi)) {
    window_.addNotifier(this);
}

KeyEditorHost::~KeyEditorHost() {
    window_.removeNotifier(this);
    // The devices outlive their editors only while the directory still holds them.
    for (auto& e : editors_) {
        if (devices_.contains(e->device))
            e->editor.setDevice(nullptr);
        else
            e->editor.forgetDevice();
    }
}

void KeyEditorHost::attach() {
    for (CZentrovaKeyboardDevice* kb : devices_.keyboards()) {
        if (editorOf(kb) || !kb->pageContainer()) continue;
        ui::Control* item = window_.findSubControl(kb->pageContainer(), "KeySetControlItem");
        if (!item) continue;
        auto entry = std::make_unique<Entry>();
        entry->device = kb;
        entry->editor.bindControls(&window_, item);
        entry->editor.setDevice(kb);
        ui::Window* owner = &window_;
        std::function<int()> dpi = dpi_;
        entry->editor.setMessageFn([owner, dpi](const std::string& key, int number) {
            const std::string text = formatMessageNumber(translateKey(key), number);
            showMessage(owner, "keyset_title_text", text, dpi ? dpi() : 96, true);
        });
        editors_.push_back(std::move(entry));
    }
}

CKeySetControlUI* KeyEditorHost::editorOf(const CZentrovaUSBDevice* device) const {
    for (const auto& e : editors_)
        if (e->device == device) return &e->editor;
    return nullptr;
}

void KeyEditorHost::notify(ui::Notification& n) {
    if (n.is("timer") || !n.sender) return;
    attach();
    if (CKeySetControlUI* editor = editorOf(devices_.currentDevice())) editor->handle(n);
}

} // namespace quasar
