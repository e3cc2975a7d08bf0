#pragma once
// The macro editor of a keyboard's page: the list of the device's macros (add, rename, delete
// with the key fix-up, import, export), the steps of the selected macro (reorder, delete, delays,
// inserted mouse moves and buttons, saving) and recording steps from the keyboard and mouse
// through the input hook, in three time modes.
//
// The editor works on the controls of its panel ("MacroControlItem" and the layout inside it);
// each step is one row of "macro_action_list" whose item data is the step's event as JSON text
// and whose "macro_delay" field holds its delay. The macro files are the macro store's.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "keymodel/key_action.h"
#include "platform/inputhook/input_hook.h"
#include "profiles/side_stores.h"
#include "shell/toolkit/toolkit.h"

namespace quasar {

class CZentrovaKeyboardDevice;

// "Type" of a macro step.
enum MacroEventType : int {
    MacroMouseButton = 1,
    MacroMoveHorizontal = 4, // "down" left, "up" right
    MacroMoveVertical = 5,   // "down" up, "up" down
    MacroModifierKey = 9,    // "Button": HID modifier bit
    MacroOtherKey = 10,      // "Button": HID keyboard usage
};

// The largest delay and move distance a step can hold on the keyboard.
inline constexpr std::uint32_t kMaxMacroDelay = 65535;
inline constexpr int kMaxMoveDistance = 255;

// How recorded steps are timed.
enum RecordTimeMode : int { TimeActual = 1, TimeFixed = 2, TimeIgnore = 3 };

// The mouse event table: message, button bit, direction. Rows 6-7 forward, 8-9 back.
struct MouseEventRow {
    unsigned message;
    int button;
    bool down;
};
inline constexpr std::array<MouseEventRow, 10> MouseEventTable{{
    {0x201, 0x01, true},
    {0x202, 0x01, false},
    {0x204, 0x02, true},
    {0x205, 0x02, false},
    {0x207, 0x04, true},
    {0x208, 0x04, false},
    {0x20B, 0x10, true},
    {0x20C, 0x10, false},
    {0x20B, 0x08, true},
    {0x20C, 0x08, false},
}};

// Name keys of the step labels of mouse events, in this order.
inline constexpr std::array<std::string_view, 16> MouseLabelList{
    "mouse_key_left",          "mouse_key_left",
    "mouse_key_right",         "mouse_key_right",
    "mouse_key_middle",        "mouse_key_middle",
    "mouse_key_forward",       "mouse_key_forward",
    "mouse_key_back",          "mouse_key_back",
    "mouse_move_to_left_text", "mouse_move_to_right_text",
    "mouse_move_to_up_text",   "mouse_move_to_down_text",
    "mouse_cursor_text",       "mouse_text"};

// A step as the editor shows it.
struct MacroStepView {
    Json::Value event;
    std::uint32_t delay = 0; // the delay field's value
    std::string actionText;  // the "down"/"up" label ("mouse_cursor_text" for a move)
    std::string nameText;    // key, button or move label
    // "macro_label_down_style", "macro_label_up_style"; "macro_label_text_style" for a move
    std::string actionStyle;
    std::string nameStyle;
};

// A step's event object.
Json::Value makeMacroEvent(int type, int button, bool down);
// The delay text of a field, clamped to what a step can hold (never wrapped); empty reads 0.
std::uint32_t clampedDelay(const std::string& text);
// The text of a step's name label and its style name.
std::pair<std::string, std::string> macroStepName(const Json::Value& event);

// Keys after macro number `removed` is deleted: keys bound to it take their default action, keys
// bound to a later macro name the number one lower. True in `changed` when any key changed.
KeyList renumberMacroKeys(const KeyList& keys, int removed, bool& changed);

// What the editor asks of the window around it. Every member is optional.
struct MacroEditorHooks {
    // The modal message box: a language key, buttons (0 OK, 1 OK and Cancel) and a number for a
    // "%d" in the text (-1: none). 1 when confirmed. Without it nothing destructive is confirmed.
    std::function<int(const std::string& textKey, int buttons, int number)> message;
    // The macro names changed (the key editor's macro list, the key labels).
    std::function<void(const std::vector<std::string>& names)> macroNamesChanged;
    // Recording started (true) or ended: the device selector and whatever else must not change
    // the device meanwhile is locked.
    std::function<void(bool recording)> recordingChanged;
    // File dialogs; default: the toolkit's.
    std::function<std::string(const std::string& filter)> chooseOpenFile;
    std::function<std::string(const std::string& filter, const std::string& name)> chooseSaveFile;
    // The clock of recording in milliseconds; default: the monotonic tick count.
    std::function<std::uint64_t()> clock;
    // Whom the input hook reports to while the editor records (the window, which hands the
    // records of its current device's editor back to hookKeyboard / hookMouse); default: the
    // editor itself.
    inputhook::HookReceiver* hookReceiver = nullptr;
};

class CMacroControlUI : public inputhook::HookReceiver {
public:
    static constexpr const char* kClassName = "MacroControl";
    static constexpr const char* kItemName = "MacroControlItem";
    static constexpr const char* kStepLayout = "XML/CustomControlXML/ComboEditElementItem.xml";
    static constexpr const char* kMacroFilter = "Macro Files(*.mac)";

    // The editor on the panel found by name in window (nullptr panels leave it without controls);
    // device: the keyboard whose macros and keys it edits (may be null; the store then lives in
    // storeFolder).
    CMacroControlUI(ui::Toolkit& toolkit, ui::Window* window, CZentrovaKeyboardDevice* device,
                    MacroEditorHooks hooks = {});
    ~CMacroControlUI() override;
    CMacroControlUI(const CMacroControlUI&) = delete;
    CMacroControlUI& operator=(const CMacroControlUI&) = delete;

    // The device went away (or another takes its place): a recording ends cleanly, keeping what
    // it recorded, and the editor no longer touches the device.
    void deviceGone();
    CZentrovaKeyboardDevice* device() const { return device_; }

    // A notification of the window; true when it was the editor's.
    bool handle(ui::Notification& n);

    // --- macro list ---------------------------------------------------------------------------
    // Reads the store and fills the list (the selection follows the selected macro's Guid).
    void reload();
    std::vector<std::string> macroNames() const;
    int selectedMacro() const;
    bool selectMacro(int index);
    void loadMacro();
    [[nodiscard]] bool saveMacro();
    [[nodiscard]] bool addMacro();
    [[nodiscard]] bool renameMacro(const std::string& name);
    // Asks, fixes the keys of every profile, removes the macro and writes keys and macros to the
    // keyboard. False when refused, not confirmed or not possible.
    [[nodiscard]] bool deleteMacro();
    [[nodiscard]] bool importMacro(const std::string& path);
    [[nodiscard]] bool exportMacro(const std::string& path);

    // --- steps --------------------------------------------------------------------------------
    int stepCount() const;
    int selectedStep() const;
    bool selectStep(int index);
    MacroStepView step(int index) const;
    void setStepDelay(int index, const std::string& text);
    void moveUp();
    void moveDown();
    void moveTop();
    void moveBottom();
    void deleteEvent();
    void deleteAllEvents();
    // direction 0 left, 1 right, 2 up, 3 down; distance from the direction's field.
    void insertMouseMove(int direction);
    // A row of MouseEventTable, inserted after the selected step (which then is the new one).
    void insertMouseButton(int row);

    // --- recording ----------------------------------------------------------------------------
    // Starts recording with a time mode and a hook mode (4 append, 8 before the selected step,
    // 16 after it). False (nothing locked) without a selected macro or when the input cannot be
    // taken.
    [[nodiscard]] bool startRecording(int timeMode, unsigned hookMode);
    // Ends recording and saves the macro.
    void stopRecording();
    // Ends a recording the user did not stop (the device went, the selection moved): keys and
    // buttons recorded as pressed get their release, so the macro never leaves one held; the
    // macro is saved without asking anything.
    void interruptRecording();
    // True while recording or while a step waits for its new key (editStep).
    bool isRecording() const { return recording_; }

    // Edits the selected step: the input is taken as for recording, and the next key or mouse
    // button pressed in the window becomes the step's key or button (its direction and delay
    // stay); then the step's delay field has the focus. "macro_btn_stopredio" leaves the step as
    // it was. False without a selected step or when the input cannot be taken.
    [[nodiscard]] bool editStep();
    // The step editStep is waiting for (-1: none).
    int editedStep() const { return editing_; }
    int timeMode() const { return timeMode_; }
    std::uint32_t fixedDelay() const { return fixedDelay_; }

    void hookKeyboard(unsigned mode, unsigned keyMessage,
                      const inputhook::KeyboardRecord& record) override;
    void hookMouse(unsigned mode, unsigned mouseMessage,
                   const inputhook::MouseRecord& record) override;

    MacroStore& store() { return store_; }

private:
    ui::Control* find(std::string_view name) const;
    void bindControls();
    void setMacroControlsEnabled(bool enabled);
    void setLocked(bool locked);
    std::string selectedGuid() const;
    // Inserts a step row at index (-1: the end); returns the index it got.
    int insertStep(int index, const Json::Value& event, std::uint32_t delay);
    void fillRow(int index, const Json::Value& event, std::uint32_t delay);
    // Where an inserted step goes: after the selected one (the end when none is selected).
    int insertionIndex() const;
    std::uint32_t recordedDelay();
    void placeRecorded(const Json::Value& event);
    void placeRecorded(const Json::Value& event, std::uint32_t delay);
    // Keeps the presses of this recording that have no release yet.
    void trackHeld(const Json::Value& event);
    // The event an edited step gets from a press; ends the edit.
    void finishEdit(const Json::Value& pressed);
    void endRecording(bool tell);
    // Writes the selected macro; tell: the user hears when the keys' macros no longer fit.
    bool writeMacro(bool tell);
    void notifyNames();
    int ask(const std::string& key, int buttons, int number = -1);
    // Profiles of the device other than the current one, with the keys of macro m fixed.
    bool fixKeysInProfiles(int removed);
    // Tells the user when the macros the keys use no longer fit the keyboard.
    void checkMacrosFit();
    void saveToDevice();
    void afterStepChange();

    ui::Toolkit& toolkit_;
    ui::Window* window_;
    CZentrovaKeyboardDevice* device_;
    MacroEditorHooks hooks_;
    MacroStore store_;
    bool storeLoaded_ = false;
    inputhook::CDeviceHook hook_;

    ui::Control* panel_ = nullptr;
    ui::Control* nameList_ = nullptr;
    ui::Control* actionList_ = nullptr;

    bool recording_ = false;
    int timeMode_ = TimeActual;
    unsigned hookMode_ = 0;
    std::uint32_t fixedDelay_ = 0;
    std::uint64_t lastEventTime_ = 0;
    int insertAt_ = -1;
    // Key repeat: the last recorded "down" (scan code, extended flag).
    std::optional<std::pair<std::uint32_t, bool>> heldKey_;
    unsigned lastMouseMessage_ = 0;
    // Presses recorded without their release yet, in order.
    std::vector<Json::Value> held_;
    int editing_ = -1;
    bool ending_ = false; // an interrupted recording is being completed
    // Work posted to the window thread reaches the editor only while it lives.
    std::shared_ptr<CMacroControlUI*> alive_ = std::make_shared<CMacroControlUI*>(this);
};

} // namespace quasar
