#pragma once
// What a device object tells the key assignment editor of its page. The editor sits above the
// devices and implements this; a device knows it only through this interface.

#include "keymodel/key_action.h"

namespace quasar {

class KeyEditorView {
public:
    virtual ~KeyEditorView() = default;
    // Shows a key: its current and its default entry. Called when a key is selected and again
    // whenever the selected key's entry changes under the editor (another profile loaded, macros
    // renumbered), so what the editor commits next starts from what the key list holds.
    virtual void setKey(const KeyEntry& current, const KeyEntry& byDefault) = 0;
};

} // namespace quasar
