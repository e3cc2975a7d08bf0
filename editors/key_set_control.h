#pragma once
// The key assignment editor of a device page ("KeySetControlItem"): shows the selected key's
// action on one of its pages, builds a new action from what the user chooses, commits it at once
// into the device's key list and profile, and writes keys and macros to the keyboard on "Save to
// device".
//
// Showing a key never changes what is stored: an action the pages cannot show exactly (a key
// code without a name, several modifiers, a list entry without a row) is displayed as well as it
// can be and kept as it is until the user changes something on its page. Numbers typed into the
// fields are clamped to what the action can hold, never wrapped.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/key_editor_view.h"
#include "keymodel/key_action.h"
#include "platform/inputhook/input_hook.h"
#include "shell/toolkit/control.h"
#include "shell/toolkit/notify.h"
#include "shell/toolkit/window.h"

namespace quasar {

class CZentrovaKeyboardDevice;

// The editor's pages, carried as the user data of the function list's items.
enum FunctionCategory : int {
    PageDefault = 0,
    PageMouseButton = 1,
    PageSwing = 2,
    PageWheel = 3,
    PageDpi = 4,
    PageFire = 5,
    PageKeyboard = 6,
    PageMedia = 7,
    PageSystem = 8,
    PageMacro = 9,
    PageGun = 10,
    PageShortcut = 11,
};

// Shown when the keyboard did not take the key table (the profile file is saved all the same).
inline constexpr const char* kMessageKeysNotWritten = "keyset_save_failed_text";

// The key page's hint below the key field: how to capture, and that capture is listening.
inline constexpr const char* kCaptureHint = "keyset_capture_hint_text";
inline constexpr const char* kCapturingHint = "keyset_capturing_text";

// The play-mode item that repeats a macro a number of times (items 0-3 are play modes).
inline constexpr int kRepeatCountItem = 4;

class CKeySetControlUI : public KeyEditorView, public inputhook::HookReceiver {
public:
    // Shows a message to the user: a language key, and for keys that take one ("%d" in the text)
    // the number. The program passes its message window; nothing is shown without one.
    using MessageFn = std::function<void(const std::string& textKey, int number)>;

    CKeySetControlUI();
    ~CKeySetControlUI() override;
    CKeySetControlUI(const CKeySetControlUI&) = delete;
    CKeySetControlUI& operator=(const CKeySetControlUI&) = delete;

    // Looks up the children below root (the "KeySetControlItem" container) once and fills the
    // lists that come from the key tables. A missing child is simply absent.
    void bindControls(ui::Window* window, ui::Control* root);
    // 1 keyboard: the DPI and gun pages are not offered; 2 mouse.
    void setDeviceKind(int kind);
    // The device whose selected key is edited; it shows its keys here (setKeyEditorView). The
    // device outlives the editor, or is set to nullptr here first, or is forgotten (a device
    // already gone is not touched again).
    void setDevice(CZentrovaKeyboardDevice* device);
    void forgetDevice() {
        stopCapture();
        device_ = nullptr;
        hasKey_ = false;
    }
    void setMessageFn(MessageFn fn) { message_ = std::move(fn); }

    // --- the macro list (kept equal to the device's macros by the macro editor) --------------
    void fillMacroChoices(const std::vector<std::string>& names);
    void addMacroChoice(const std::string& name);
    void removeMacroChoice(int position);
    void renameMacroChoice(int position, const std::string& name);

    // --- showing and collecting ----------------------------------------------------------------
    void setKey(const KeyEntry& current, const KeyEntry& byDefault) override;
    void showDefault() { showAction(default_); }
    void showCurrent() { showAction(current_); }
    void setCurrent(const KeyEntry& entry) { current_ = entry; }
    void showAction(const KeyEntry& entry);
    // The action the controls describe; it also becomes the current entry.
    KeyAssignmentEntry collectAction();
    void setButtonsEnabled(bool enabled);
    bool buttonsEnabled() const { return buttonsEnabled_; }
    void setModifierBox(int n);
    int getModifierBox() const;

    // --- what the user does ------------------------------------------------------------------
    // Collects the action and stores it at the device's selected key (refreshing the key labels);
    // false, with nothing changed, when there is no device or no key selected.
    bool commitKey();
    // Single-key capture runs while the key field has the focus: the window takes the keyboard
    // (the input hook in single-key mode) and the next key pressed is the key's new key.
    void startCapture();
    void stopCapture();
    bool capturing() const { return capturing_; }
    // The input hook's records while capturing: a key going down is captured.
    void hookKeyboard(unsigned mode, unsigned keyMessage,
                      const inputhook::KeyboardRecord& record) override;
    void hookMouse(unsigned mode, unsigned mouseMessage,
                   const inputhook::MouseRecord& record) override;
    // A keystroke delivered while capturing: PC set-1 scan code, flags bit 0 = extended (0xE0).
    // Keys without a row are ignored. True when it was taken (and committed).
    bool captureKeystroke(std::uint32_t scanCode, std::uint32_t flags);
    // "Save to device": macros, key table, profile file. When the macros do not fit or fail, the
    // message is shown and nothing else happens. True when everything was written.
    bool saveKeysToDevice();

    // A notification of the page. True when it belonged to this editor (or to the key buttons
    // of its device's picture while the key page shows) and was handled.
    bool handle(ui::Notification& n);

    const KeyEntry& current() const { return current_; }
    const KeyEntry& defaultEntry() const { return default_; }
    bool hasKey() const { return hasKey_; }
    // The page shown ("function_switch_tablayout"), -1 when the editor is hidden.
    int shownPage() const { return shownPage_; }
    ui::Control* root() const { return root_; }

private:
    enum Field {
        SwingNum,
        SwingDelay,
        SwingSpeed,
        WheelNum,
        WheelDelay,
        WheelSpeed,
        FireInterval,
        FireNum,
        MacroCycle,
        FieldCount
    };

    ui::Control* find(const char* name) const;
    void fillList(ui::Control* list, const auto& table);
    int selectedPage() const;
    void showPage(int page);
    // A field's number clamped to 0..max; the field is rewritten when it held another text.
    int fieldValue(Field field, int max);
    void setField(Field field, int value);
    bool isFieldName(const std::string& lowerName) const;
    void showMessage(const std::string& key, int number);
    // The key's own name beside the title and what it does now (the stored action).
    void showKeyName();
    void refreshMacroSelection();

    ui::Window* window_ = nullptr;
    ui::Control* root_ = nullptr;
    CZentrovaKeyboardDevice* device_ = nullptr;
    MessageFn message_;
    int deviceKind_ = 1;

    ui::Control* layout_ = nullptr;
    ui::Control* hint_ = nullptr;
    ui::Control* captureHint_ = nullptr;
    ui::Control* keyName_ = nullptr;
    ui::Control* keyNow_ = nullptr;
    ui::Control* function_ = nullptr;
    ui::Control* pages_ = nullptr;
    ui::Control* btnDefault_ = nullptr;
    ui::Control* btnSave_ = nullptr;
    ui::Control* btnCancel_ = nullptr;
    ui::Control* btnDevice_ = nullptr;
    ui::Control* mouseKey_ = nullptr;
    ui::Control* swingDir_ = nullptr;
    ui::Control* wheelDir_ = nullptr;
    ui::Control* dpi_ = nullptr;
    ui::Control* keyText_ = nullptr;
    std::array<ui::Control*, 5> modifier_{};
    ui::Control* media_ = nullptr;
    ui::Control* system_ = nullptr;
    ui::Control* macro_ = nullptr;
    ui::Control* macroMode_ = nullptr;
    ui::Control* macroCycleLayout_ = nullptr;
    ui::Control* gun_ = nullptr;
    ui::Control* shortcut_ = nullptr;
    std::array<ui::Control*, FieldCount> fields_{};

    KeyEntry current_;
    KeyEntry default_;
    bool hasKey_ = false;
    int shownPage_ = -1;
    // The keyboard page shows the current entry as showAction left it: committing from it keeps
    // the entry, whatever the page could not show of it, until the user changes the page.
    bool keyPageFromShow_ = false;
    bool capturing_ = false;
    bool buttonsEnabled_ = false;
    // The window's keyboard while capturing (none without a toolkit that has windows).
    std::unique_ptr<inputhook::CDeviceHook> hook_;
};

// text with its first "%d" replaced by number (a language text used as a format; any other
// '%' stays as it is).
std::string formatMessageNumber(const std::string& text, int number);

} // namespace quasar
