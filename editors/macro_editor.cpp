/*
 * Edits the keyboard's macros. A store in the device's data folder holds the macros; the selected
 * macro's steps are rows of an action list, and each row keeps its event as compact JSON in the
 * item's user data, next to a delay field. Steps come from buttons and context-menu items (mouse
 * moves and button presses) or from recording through an input hook, which calls hookKeyboard and
 * hookMouse while recording_ is set. endRecording removes the hook and writes the macro. Deleting
 * a macro renumbers the keys' macro actions in the device and in the library's other profiles,
 * then sends the key assignments. handle routes the window's notifications to these operations,
 * and alive_ lets posted tasks find out that the editor is gone.
 */
#include "editors/macro_editor.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <json/reader.h>
#include <json/writer.h>

#include "devices/keyboard_device.h"
#include "devices/keyboard_records.h"
#include "keymodel/action_label.h"
#include "keymodel/key_tables.h"
#include "keymodel/translate.h"
#include "platform/sync.h"
#include "platform/trace.h"
#include "profiles/data_folders.h"
#include "profiles/name_rules.h"
#include "profiles/profile_document.h"
#include "profiles/profile_library.h"

namespace quasar {

namespace {

// Compares the two strings case-insensitively, one char at a time, and only when their lengths are
// equal. Each char goes through unsigned char before tolower, so bytes above 127 are valid
// arguments.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Writes the value as one line with no indentation. Each step row stores this text as its user
// data, and fromText reads it back in step().
std::string toText(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

// On a parse failure the result is a null Value, not an error. Callers then see a non-object, so
// intOf gives 0 and isDown gives false.
Json::Value fromText(const std::string& text) {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value v;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors)) return {};
    return v;
}

// A non-object event, an absent key and a non-integer value all read as 0.
int intOf(const Json::Value& event, const char* key) {
    const Json::Value& v = event.isObject() ? event[key] : Json::Value::nullSingleton();
    return v.isInt() ? v.asInt() : 0;
}

// Only the exact string "down" counts as a press. Any other value, or no Action at all, reads as a
// release.
bool isDown(const Json::Value& event) {
    return event.isObject() && event["Action"].isString() && event["Action"].asString() == "down";
}

// A move keeps its direction in Action ("down" is left or up) and its distance in Button. It is
// neither a press nor a release.
bool isMove(const Json::Value& event) {
    const int type = intOf(event, "Type");
    return type == MacroMoveHorizontal || type == MacroMoveVertical;
}

// A number typed into a field: leading digits, clamped to [0, max].
int fieldNumber(const std::string& text, int max) {
    // The parsed value is clamped as unsigned and then narrowed, so max must be non-negative. With
    // max 100, the text "250" gives 100.
    const std::uint32_t v = parseDelayText(text);
    return static_cast<int>(std::min<std::uint32_t>(v, static_cast<std::uint32_t>(max)));
}

} // namespace

// ------------------------------------------------------------------ free helpers

Json::Value makeMacroEvent(int type, int button, bool down) {
    // The event has no Delay member. A step's delay lives only in its row's field, and fillRow
    // strips any Delay it is given.
    Json::Value e(Json::objectValue);
    e["Type"] = type;
    e["Button"] = button;
    e["Action"] = down ? "down" : "up";
    return e;
}

std::uint32_t clampedDelay(const std::string& text) {
    // The delay text is parsed and then capped at kMaxMacroDelay, so a field can never hand on a
    // larger delay.
    return std::min(parseDelayText(text), kMaxMacroDelay);
}

// Returns the step's display text and the style of its name label. A key or button found in the
// tables shows its translated name, and one not found shows as a hex number.
std::pair<std::string, std::string> macroStepName(const Json::Value& event) {
    const int type = intOf(event, "Type");
    const int button = intOf(event, "Button");
    const bool down = isDown(event);
    // Keeps the low 16 bits and prints at least two hex digits. Button 26 gives "0x1A"; 0x1234
    // stays four digits.
    auto hex = [](int v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFFF);
        return std::string(buf);
    };
    switch (type) {
    case MacroModifierKey:
    case MacroOtherKey: {
        // Modifier keys are searched in rows [0, kFirstKeyRow) by p1. Other keys are searched in
        // rows [kFirstKeyRow, kFirstConsumerRow) by p2, with p1 zero. hookKeyboard builds events
        // the same way, so recorded keys find their rows here.
        const std::size_t first = type == MacroModifierKey ? 0 : kFirstKeyRow;
        const std::size_t last = type == MacroModifierKey ? kFirstKeyRow : kFirstConsumerRow;
        for (std::size_t r = first; r < last; ++r) {
            const KeyAction a = KeyCodeTable[r].action();
            if (type == MacroModifierKey ? a.p1 == button : (a.p1 == 0 && a.p2 == button))
                return {translateKey(KeyCodeTable[r].name), "macro_label_keyboard_style"};
        }
        return {hex(button), "macro_label_keyboard_style"};
    }
    case MacroMouseButton: {
        // Both the button and the press or release must match, so a button's press and its release
        // get different labels.
        for (std::size_t r = 0; r < MouseEventTable.size(); ++r)
            if (MouseEventTable[r].button == button && MouseEventTable[r].down == down)
                return {translateKey(MouseLabelList[r]), "macro_label_mouse_style"};
        // No row matches: label 15 followed by the hex button number.
        return {translateKey(MouseLabelList[15]) + " " + hex(button), "macro_label_mouse_style"};
    }
    case MacroMoveHorizontal:
    case MacroMoveVertical: {
        // The label index is 10, plus 2 for a vertical move, plus 1 for an up event. Horizontal
        // down gives 10, horizontal up 11, vertical down 12 and vertical up 13. The number after
        // the label is the distance.
        const std::size_t label =
            10 + (type == MacroMoveHorizontal ? 0 : 2) + (down ? 0 : 1); // left/right, up/down
        return {translateKey(MouseLabelList[label]) + " " + std::to_string(button),
                "macro_label_text_style"};
    }
    default:
        return {hex(button), "macro_label_text_style"};
    }
}

// Keys that played the removed macro fall back to their default action. Keys on higher macro
// numbers move down by one, so they still name the same macro. With removed 2: a key on 2 gets its
// default, a key on 5 becomes 4, and a key on 1 is left alone. The input list is not modified, and
// changed reports whether any key was touched.
KeyList renumberMacroKeys(const KeyList& keys, int removed, bool& changed) {
    changed = false;
    KeyList out = keys;
    for (KeyAssignmentEntry& k : out) {
        KeyAction& a = k.current.action;
        if (!isMacroAction(a)) continue;
        if (a.p1 == removed) {
            a = k.defaultEntry.action;
            changed = true;
        } else if (a.p1 > removed) {
            --a.p1;
            changed = true;
        }
    }
    return out;
}

// ------------------------------------------------------------------ the editor

CMacroControlUI::CMacroControlUI(ui::Toolkit& toolkit, ui::Window* window,
                                 CZentrovaKeyboardDevice* device, MacroEditorHooks hooks)
    : toolkit_(toolkit), window_(window), device_(device), hooks_(std::move(hooks)),
      store_(device ? device->dataFolder() : userDataFolder("keyboard")), hook_(toolkit) {
    // Without a device, the store uses the user's keyboard data folder. A default clock comes
    // before reload(), because recording reads hooks_.clock without checking it. bindControls must
    // run first, because reload fills nameList_.
    if (!hooks_.clock) hooks_.clock = [] { return tickCount(); };
    bindControls();
    reload();
}

CMacroControlUI::~CMacroControlUI() {
    *alive_ = nullptr;
    hook_.uninstall();
}

ui::Control* CMacroControlUI::find(std::string_view name) const {
    // Searches only below panel_, so a control of the same name on another device page is never
    // found. Gives nullptr before binding or without a window.
    if (!panel_ || !window_) return nullptr;
    return window_->findSubControl(panel_, name);
}

// The panel is the device page's control when there is one, otherwise the first control of that
// name in the window. Edit fields get digit-only input and their value ranges here, once.
void CMacroControlUI::bindControls() {
    if (!window_) return;
    panel_ = device_ ? device_->pageControl(kItemName) : nullptr;
    if (!panel_) panel_ = window_->findControl(kItemName);
    nameList_ = find("macro_name_list");
    actionList_ = find("macro_action_list");
    if (ui::Control* fixed = find("macro_fixed_time_edit")) {
        fixed->setDigitsOnly(true);
        fixed->setValueRange(0, static_cast<int>(kMaxMacroDelay));
    }
    for (const char* name :
         {"mouse_x_left_edit", "mouse_x_right_edit", "mouse_y_up_edit", "mouse_y_down_edit"})
        if (ui::Control* c = find(name)) {
            c->setDigitsOnly(true);
            c->setValueRange(0, kMaxMoveDistance);
        }
    if (ui::Control* hint = find("macro_record_hint")) hint->setTextKey("macro_record_scope_text");
}

void CMacroControlUI::deviceGone() {
    // Interrupts the recording first, which appends releases for held keys and writes the macro.
    // After this, every device operation here is skipped.
    if (recording_) interruptRecording();
    device_ = nullptr;
}

std::string CMacroControlUI::selectedGuid() const {
    const int i = selectedMacro();
    // The store's GUID of the selected macro, kept in the list item's user data. Empty when
    // nothing is selected.
    return i >= 0 && nameList_ ? nameList_->itemUserData(i) : std::string();
}

void CMacroControlUI::reload() {
    // The GUID is read before the store reloads. The same macro stays selected even if its
    // position changed, and selection -1 clears it when the macro is gone.
    const std::string guid = selectedGuid();
    store_.load();
    storeLoaded_ = true;
    if (nameList_) {
        nameList_->clearItems();
        int select = -1;
        for (const MacroStore::Entry& e : store_.macros()) {
            const int i = nameList_->addItem(e.name, e.guid);
            if (!guid.empty() && e.guid == guid) select = i;
        }
        nameList_->selectItem(select);
    }
    loadMacro();
}

std::vector<std::string> CMacroControlUI::macroNames() const {
    return store_.names();
}

int CMacroControlUI::selectedMacro() const {
    if (!nameList_) return -1;
    const int i = nameList_->currentIndex();
    // The list and the store can disagree in length. An index beyond the store's macros counts as
    // no selection.
    return i >= 0 && i < static_cast<int>(store_.macros().size()) ? i : -1;
}

bool CMacroControlUI::selectMacro(int index) {
    // Refused during recording, because the rows being filled belong to the current macro.
    if (!nameList_ || recording_ || !nameList_->selectItem(index)) return false;
    loadMacro();
    return true;
}

void CMacroControlUI::setMacroControlsEnabled(bool enabled) {
    for (const char* name :
         {"macro_action_layout", "mouse_move_layout", "macro_btn_export", "macro_btn_name_sub",
          "macro_btn_name_edit", "macro_btn_starredio", "macro_btn_save", "macro_btn_cancel"})
        if (ui::Control* c = find(name)) c->setEnabled(enabled);
}

// Rebuilds every row from the macro's file. Each event's Delay is clamped and moved into the row's
// field. An entry that is not an object becomes an empty event. With no selection, the name field
// is cleared and the editing controls are disabled.
void CMacroControlUI::loadMacro() {
    if (!actionList_) return;
    actionList_->clearItems();
    const int index = selectedMacro();
    ui::Control* nameEdit = find("macro_edit_macroname");
    if (index < 0) {
        if (nameEdit) nameEdit->setText({});
        setMacroControlsEnabled(false);
        return;
    }
    if (nameEdit) nameEdit->setText(store_.macros()[static_cast<std::size_t>(index)].name);
    // A missing or unreadable file is a macro without steps.
    const Json::Value doc = store_.readMacroFile(index);
    const Json::Value& events = doc.isObject() ? doc["Events"] : Json::Value::nullSingleton();
    if (events.isArray())
        for (Json::ArrayIndex i = 0; i < events.size(); ++i) {
            Json::Value e = events[i].isObject() ? events[i] : Json::Value(Json::objectValue);
            const std::uint32_t delay = std::min(delayOf(e), kMaxMacroDelay);
            e.removeMember("Delay");
            insertStep(-1, e, delay);
        }
    setMacroControlsEnabled(true);
}

bool CMacroControlUI::saveMacro() {
    return writeMacro(true);
}

// Collects each row's event and its clamped delay as decimal text, and hands them to the store.
// tell adds the memory check, which endRecording skips for finished single-step edits and
// interruptions.
bool CMacroControlUI::writeMacro(bool tell) {
    const int index = selectedMacro();
    if (index < 0 || !actionList_) return false;
    std::vector<MacroStepInput> steps;
    for (int i = 0; i < stepCount(); ++i) {
        const MacroStepView s = step(i);
        steps.push_back({s.event, std::to_string(s.delay)});
    }
    if (!store_.saveSteps(index, steps)) {
        trace::line("macro not saved");
        return false;
    }
    if (tell) checkMacrosFit();
    return true;
}

bool CMacroControlUI::addMacro() {
    if (recording_) return false;
    // Refused once the list holds kMaxMacros entries.
    if (nameList_ && nameList_->itemCount() > MacroStore::kMaxMacros - 1) return false;
    const int index = store_.newMacro();
    if (index < 0) return false;
    // The file at once, empty: a macro never saved must survive a list that has to be rebuilt
    // from the files.
    if (!store_.saveSteps(index, {})) trace::line("new macro file not written");
    // Another program may have changed the list meanwhile: show the store's list as it is now.
    if (nameList_) {
        // reload keeps the previous selection by GUID, so the new macro is selected explicitly
        // afterwards. loadMacro then shows its empty step list.
        reload();
        nameList_->selectItem(index);
        loadMacro();
    }
    notifyNames();
    return true;
}

bool CMacroControlUI::renameMacro(const std::string& name) {
    // Names are compared case-insensitively against the other macros only, so a macro can be
    // renamed to a different case of its own name.
    const int index = selectedMacro();
    if (index < 0 || recording_) return false;
    const std::vector<std::string> names = store_.names();
    bool taken = false;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (static_cast<int>(i) != index && sameName(names[i], name)) taken = true;
    if (isBlankName(name) || taken) {
        ask("message_text_5", 0);
        return false;
    }
    if (!store_.renameMacro(index, name)) return false;
    if (nameList_) nameList_->setItemText(index, name);
    notifyNames();
    if (device_) device_->refreshView();
    return true;
}

bool CMacroControlUI::deleteMacro() {
    const int index = selectedMacro();
    if (index < 0 || recording_) return false;
    // ask returns 0 when no message hook is set, so without one a deletion is never confirmed and
    // nothing is deleted.
    if (ask("message_text_4", 1) != 1) return false;
    if (device_) {
        bool used = false;
        // A second confirmation is needed only when a key of the device plays this macro.
        for (const KeyAssignmentEntry& k : device_->keyList())
            used = used || (isMacroAction(k.current.action) && k.current.action.p1 == index);
        if (used && ask("message_text_2", 1) != 1) return false;
    }
    // The store first: keys are renumbered only once the macro is really gone, so a failed write
    // never leaves keys naming the wrong macros.
    if (!store_.deleteMacro(index)) {
        trace::line("macro not deleted");
        return false;
    }
    fixKeysInProfiles(index);
    // The step that took the removed row's place is selected; after removing the last row, the new
    // last row.
    if (nameList_) {
        nameList_->removeItem(index);
        const int count = nameList_->itemCount();
        nameList_->selectItem(count == 0 ? -1 : std::min(index, count - 1));
    }
    loadMacro();
    notifyNames();
    if (device_) {
        device_->refreshView();
        // The key editor shows the selected key again, so its next commit names the right macro.
        if (device_->selectedKey() >= 0) device_->selectKey(device_->selectedKey());
        // The renumbered key assignments go to the keyboard, so its keys play the same macros as
        // before.
        saveToDevice();
    }
    return true;
}

// The device's current profile is renumbered from the device's key list in memory. Every other
// profile of the library is read from its file, renumbered and written back only when something
// changed. One failed save does not stop the rest; it only makes the result false.
bool CMacroControlUI::fixKeysInProfiles(int removed) {
    bool ok = true;
    std::string current;
    if (device_) {
        current = device_->currentProfileName();
        bool changed = false;
        KeyList keys = renumberMacroKeys(device_->keyList(), removed, changed);
        if (changed) {
            device_->replaceKeyList(keys);
            ok = device_->saveProfile() && ok;
        }
    }
    ProfileLibrary library("keyboard");
    library.setFolders(store_.folder(), library.factoryDefaultPath());
    library.loadProfileList();
    for (const ProfileLibrary::Entry& e : library.entries()) {
        // Already handled through the device above. Rewriting its file here could overwrite the
        // device's in-memory changes.
        if (e.uuid == current) continue;
        const std::string path = library.profilePath(e.uuid);
        if (path.empty()) continue;
        CKeyboardProfiledata doc;
        doc.setProfilePath(path);
        doc.setFallbackPath(device_ ? device_->defaultProfileFile() : library.factoryDefaultPath());
        doc.loadSection(path);
        bool changed = false;
        KeyList keys = renumberMacroKeys(doc.getKeyList(), removed, changed);
        if (!changed) continue;
        doc.setKeyList(keys);
        ok = doc.save() && ok;
    }
    if (!ok) trace::line("macro keys not saved in every profile");
    return ok;
}

bool CMacroControlUI::importMacro(const std::string& path) {
    if (recording_ || path.empty()) return false;
    const int index = store_.importMacro(path);
    if (index < 0) return false;
    if (nameList_) {
        reload();
        nameList_->selectItem(index);
        loadMacro();
    }
    notifyNames();
    return true;
}

bool CMacroControlUI::exportMacro(const std::string& path) {
    const int index = selectedMacro();
    if (index < 0 || path.empty()) return false;
    // A new macro has no file until it is saved.
    std::error_code ec;
    // The file is written first only when it does not exist, and a failed save stops the export.
    if (!std::filesystem::exists(store_.macroFilePath(index), ec) && !saveMacro()) return false;
    return store_.exportMacro(index, path);
}

void CMacroControlUI::notifyNames() {
    // Listeners get the names in store order, which matches the macro numbers keys refer to.
    if (hooks_.macroNamesChanged) hooks_.macroNamesChanged(store_.names());
}

int CMacroControlUI::ask(const std::string& key, int buttons, int number) {
    return hooks_.message ? hooks_.message(key, buttons, number) : 0;
}

void CMacroControlUI::saveToDevice() {
    // A device message is shown with its number, or -1 when it has none. Otherwise a failed
    // transfer step is only traced.
    if (!device_) return;
    const CZentrovaKeyboardDevice::TransferResult r = device_->saveKeyAssignments();
    if (!r.message.empty())
        ask(r.message, 0, r.messageNumber > 0 ? r.messageNumber : -1);
    else if (!r.failure.step.empty())
        trace::printf("macros not written: %s %d\n", r.failure.step.c_str(), r.failure.status);
}

// Runs only when keys play the selected macro. It builds the image of every used macro and
// compares its length with the device's memory units times 128. With 4 units the limit is 512, and
// an image of 600 brings the overflow message with macroOverflowCount(600, 512). Zero units brings
// the no-memory message.
void CMacroControlUI::checkMacrosFit() {
    if (!device_ || device_->keyTableEntries() == 0) return; // the keyboard was never read
    const std::vector<int> used = device_->collectUsedMacros();
    if (std::find(used.begin(), used.end(), selectedMacro()) == used.end()) return;
    std::vector<MacroEvents> events;
    for (int m : used)
        events.push_back(macroEvents(store_.readMacroFile(m)));
    const std::size_t memory = std::size_t{device_->infoBlock().macroMemoryUnits()} * 128u;
    const std::size_t total = macroImageLength(events);
    if (memory == 0)
        ask(kMessageMacrosNoMemory, 0);
    else if (total > memory)
        ask(kMessageMacrosOverflow, 0, macroOverflowCount(total, memory));
}

// ------------------------------------------------------------------ steps

int CMacroControlUI::stepCount() const {
    return actionList_ ? actionList_->itemCount() : 0;
}

int CMacroControlUI::selectedStep() const {
    return actionList_ ? actionList_->currentIndex() : -1;
}

bool CMacroControlUI::selectStep(int index) {
    return actionList_ && actionList_->selectItem(index);
}

// Out of range gives a default view. Both styles are derived again from the event, not read from
// the labels.
MacroStepView CMacroControlUI::step(int index) const {
    MacroStepView v;
    if (!actionList_ || index < 0 || index >= stepCount()) return v;
    v.event = fromText(actionList_->itemUserData(index));
    if (ui::Control* row = actionList_->itemRow(index)) {
        if (ui::Control* delay = row->findSubControl("macro_delay"))
            v.delay = clampedDelay(delay->text());
        if (ui::Control* a = row->findSubControl("text1")) v.actionText = a->text();
        if (ui::Control* n = row->findSubControl("text2")) v.nameText = n->text();
    }
    v.actionStyle = isMove(v.event)   ? "macro_label_text_style"
                    : isDown(v.event) ? "macro_label_down_style"
                                      : "macro_label_up_style";
    v.nameStyle = macroStepName(v.event).second;
    return v;
}

void CMacroControlUI::setStepDelay(int index, const std::string& text) {
    // The field always shows the clamped value, whatever text was passed.
    if (!actionList_ || index < 0 || index >= stepCount()) return;
    if (ui::Control* row = actionList_->itemRow(index))
        if (ui::Control* delay = row->findSubControl("macro_delay"))
            delay->setText(std::to_string(clampedDelay(text)));
}

int CMacroControlUI::insertStep(int index, const Json::Value& event, std::uint32_t delay) {
    if (!actionList_ || !window_) return -1;
    const int count = stepCount();
    // -1, or any index past the end, appends the step.
    if (index < 0 || index > count) index = count;
    ui::Control* row = actionList_->insertItemRow(index, "macro_step_row");
    if (!row) return -1;
    // When the layout cannot be loaded, the row is still filled. fillRow then finds no labels or
    // field in it, and the step keeps only its event.
    if (!window_->loadLayoutInto(row, kStepLayout)) trace::line("macro step layout missing");
    fillRow(index, event, delay);
    return index;
}

void CMacroControlUI::fillRow(int index, const Json::Value& event, std::uint32_t delay) {
    Json::Value stored = event;
    // Any Delay member in the event is dropped, so the row's field is the only place a step's
    // delay is kept.
    stored.removeMember("Delay");
    actionList_->setItemUserData(index, toText(stored));
    ui::Control* row = actionList_->itemRow(index);
    if (!row) return;
    const bool down = isDown(stored);
    if (ui::Control* a = row->findSubControl("text1")) {
        // A move is neither pressed nor released: its column says it moves the pointer (the
        // direction is in its name).
        if (isMove(stored)) {
            a->setTextKey(std::string(MouseLabelList[14]));
            a->setStyleName("macro_label_text_style");
        } else {
            a->setTextKey(down ? "down" : "up");
            a->setStyleName(down ? "macro_label_down_style" : "macro_label_up_style");
        }
    }
    if (ui::Control* n = row->findSubControl("text2")) {
        const auto [text, style] = macroStepName(stored);
        // The style first: the label measures its text with the style's padding.
        n->setStyleName(style);
        n->setText(text);
    }
    if (ui::Control* d = row->findSubControl("macro_delay")) {
        d->setDigitsOnly(true);
        // Six digits is enough for any delay up to kMaxMacroDelay as the field shows it, and the
        // range clamps what is typed.
        d->setMaxLength(6);
        d->setValueRange(0, static_cast<int>(kMaxMacroDelay));
        d->setText(std::to_string(std::min(delay, kMaxMacroDelay)));
    }
}

void CMacroControlUI::afterStepChange() {
    (void)saveMacro();
}

void CMacroControlUI::moveUp() {
    // selectedStep gives -1 without a list, so actionList_ is never touched when it is null. The
    // moved step stays selected.
    const int i = selectedStep();
    if (i <= 0) return;
    actionList_->moveItem(i, i - 1);
    actionList_->selectItem(i - 1);
}

void CMacroControlUI::moveDown() {
    const int i = selectedStep();
    // Also returns for an empty list, where i is -1.
    if (i < 0 || i + 1 >= stepCount()) return;
    actionList_->moveItem(i, i + 1);
    actionList_->selectItem(i + 1);
}

void CMacroControlUI::moveTop() {
    const int i = selectedStep();
    if (i <= 0) return;
    actionList_->moveItem(i, 0);
    actionList_->selectItem(0);
}

void CMacroControlUI::moveBottom() {
    const int i = selectedStep();
    const int last = stepCount() - 1;
    // last is -1 for an empty list, so that case also returns.
    if (i < 0 || i >= last) return;
    actionList_->moveItem(i, last);
    actionList_->selectItem(last);
}

void CMacroControlUI::deleteEvent() {
    const int i = selectedStep();
    if (i < 0) return;
    actionList_->removeItem(i);
    const int count = stepCount();
    // The next step takes the place; after the last one, the new last step.
    actionList_->selectItem(count == 0 ? -1 : std::min(i, count - 1));
}

void CMacroControlUI::deleteAllEvents() {
    if (actionList_) actionList_->clearItems();
}

int CMacroControlUI::insertionIndex() const {
    const int i = selectedStep();
    // After the selected step, or at the end when none is selected.
    return i < 0 ? stepCount() : i + 1;
}

void CMacroControlUI::insertMouseMove(int direction) {
    static constexpr const char* fields[] = {"mouse_x_left_edit", "mouse_x_right_edit",
                                             "mouse_y_up_edit", "mouse_y_down_edit"};
    // 0 left, 1 right, 2 up, 3 down. Left and up are stored as down events, so macroStepName gives
    // them labels 10 and 12.
    if (direction < 0 || direction > 3 || selectedMacro() < 0) return;
    int distance = 0;
    if (ui::Control* f = find(fields[direction])) {
        distance = fieldNumber(f->text(), kMaxMoveDistance);
        // The field is rewritten with the distance actually used, so the user sees the clamped
        // value.
        f->setText(std::to_string(distance));
    }
    const int type = direction < 2 ? MacroMoveHorizontal : MacroMoveVertical;
    const bool down = direction == 0 || direction == 2;
    const int at = insertStep(insertionIndex(), makeMacroEvent(type, distance, down), 0);
    if (at >= 0) actionList_->selectItem(at);
}

void CMacroControlUI::insertMouseButton(int row) {
    // row indexes MouseEventTable directly. In the menu tables of handle, each even row is a press
    // and the row after it is its release.
    if (row < 0 || row >= static_cast<int>(MouseEventTable.size()) || selectedMacro() < 0) return;
    const MouseEventRow& r = MouseEventTable[static_cast<std::size_t>(row)];
    // The new step becomes the selected one, so a second insert lands after it: a click's press
    // comes before its release.
    const int at =
        insertStep(insertionIndex(), makeMacroEvent(MacroMouseButton, r.button, r.down), 0);
    if (at >= 0) actionList_->selectItem(at);
}

// ------------------------------------------------------------------ recording

void CMacroControlUI::setLocked(bool locked) {
    // While recording, the lists, the name and delay tabs and save and cancel are disabled. The
    // start button swaps with the stop button. The hint tells whether a single step is being
    // replaced or a recording is running.
    for (const char* name :
         {"macro_name_tab", "macro_tab_macrodelay_edit", "macro_action_layout", "macro_name_list",
          "macro_action_list", "macro_btn_save", "macro_btn_cancel"})
        if (ui::Control* c = find(name)) c->setEnabled(!locked);
    if (ui::Control* start = find("macro_btn_starredio")) start->setVisible(!locked);
    if (ui::Control* stop = find("macro_btn_stopredio")) stop->setVisible(locked);
    if (ui::Control* hint = find("macro_record_hint"))
        hint->setTextKey(!locked         ? "macro_record_scope_text"
                         : editing_ >= 0 ? "macro_edit_step_text"
                                         : "macro_recording_text");
}

bool CMacroControlUI::startRecording(int timeMode, unsigned hookMode) {
    // Only the three macro hook modes are accepted here; single-step editing has its own entry.
    if (recording_ || selectedMacro() < 0) return false;
    if (hookMode != inputhook::ModeMacro && hookMode != inputhook::ModeMacroPrevious &&
        hookMode != inputhook::ModeMacroLater)
        return false;
    // Any time mode outside [TimeActual, TimeIgnore] is moved to the nearest end.
    timeMode_ = std::clamp(timeMode, static_cast<int>(TimeActual), static_cast<int>(TimeIgnore));
    hookMode_ = hookMode;
    lastEventTime_ = hooks_.clock();
    if (timeMode_ == TimeFixed) {
        ui::Control* field = find("macro_fixed_time_edit");
        // The fixed delay is read once, at the start. The field shows the clamped value with the
        // caret at its end.
        fixedDelay_ = field ? clampedDelay(field->text()) : 0;
        if (field) {
            const std::string text = std::to_string(fixedDelay_);
            field->setText(text);
            field->setSelection(static_cast<int>(text.size()), static_cast<int>(text.size()));
        }
    }
    const int selected = selectedStep();
    insertAt_ = -1;
    // Previous inserts before the selected step and later inserts after it. Selected step 3 gives
    // 3 with previous and 4 with later. Without a selection, both append. With ModeMacro,
    // insertAt_ stays -1 and placeRecorded appends.
    if (hookMode == inputhook::ModeMacroPrevious)
        insertAt_ = selected < 0 ? stepCount() : selected;
    else if (hookMode == inputhook::ModeMacroLater)
        insertAt_ = selected < 0 ? stepCount() : selected + 1;
    heldKey_.reset();
    lastMouseMessage_ = 0;
    held_.clear();
    editing_ = -1;
    // When installing fails, the editor stays out of recording and only a message is shown.
    if (!hook_.install(hookMode, window_, hooks_.hookReceiver ? hooks_.hookReceiver : this)) {
        ask("macro_record_failed_text", 0);
        return false;
    }
    recording_ = true;
    setLocked(true);
    if (hooks_.recordingChanged) hooks_.recordingChanged(true);
    return true;
}

bool CMacroControlUI::editStep() {
    // Replaces the selected step's key or button with the next press. The hook runs in single-step
    // mode, and editing_ marks the row.
    const int index = selectedStep();
    if (recording_ || index < 0 || selectedMacro() < 0) return false;
    heldKey_.reset();
    lastMouseMessage_ = 0;
    held_.clear();
    if (!hook_.install(inputhook::ModeMacroSingle, window_,
                       hooks_.hookReceiver ? hooks_.hookReceiver : this)) {
        ask("macro_record_failed_text", 0);
        return false;
    }
    hookMode_ = inputhook::ModeMacroSingle;
    editing_ = index;
    recording_ = true;
    setLocked(true);
    if (hooks_.recordingChanged) hooks_.recordingChanged(true);
    return true;
}

void CMacroControlUI::finishEdit(const Json::Value& pressed) {
    const int index = editing_;
    // The row disappeared while waiting: recording ends without the fit check.
    if (index < 0 || index >= stepCount()) {
        endRecording(false);
        return;
    }
    // The step keeps its direction and delay; the key or button is the one just pressed.
    Json::Value event = step(index).event;
    // A stored event without an Action becomes a press before it takes the new key or button. The
    // new press is always taken as a press, but an existing step keeps its Action.
    if (!event.isObject() || !event["Action"].isString()) event = makeMacroEvent(0, 0, true);
    event["Type"] = pressed["Type"];
    event["Button"] = pressed["Button"];
    fillRow(index, event, step(index).delay);
    endRecording(true);
    actionList_->selectItem(index);
    actionList_->ensureVisible(index);
    // The delay is the next thing to edit. Its field takes the focus once the press has gone
    // through the window (a mouse press still reaches the control under the pointer).
    std::weak_ptr<CMacroControlUI*> weak = alive_;
    // The task runs after the current message, and only when the editor still exists and has not
    // started recording again.
    toolkit_.post([weak, index] {
        auto self = weak.lock();
        CMacroControlUI* editor = self ? *self : nullptr;
        if (!editor || editor->recording_ || !editor->actionList_) return;
        if (ui::Control* row = editor->actionList_->itemRow(index))
            if (ui::Control* delay = row->findSubControl("macro_delay")) delay->setFocus();
    });
}

void CMacroControlUI::stopRecording() {
    endRecording(true);
}

// ending_ makes a nested interrupt, or an endRecording reached while the releases are placed, do
// nothing. The releases go in last-pressed first, with no delay. A single-step edit adds nothing,
// because it never records into the list.
void CMacroControlUI::interruptRecording() {
    if (!recording_ || ending_) return;
    ending_ = true;
    // A press without its release would leave the key or button held whenever the macro plays.
    if (editing_ < 0) {
        // A copy, because placeRecorded removes each released event from held_ through trackHeld.
        const std::vector<Json::Value> held = held_;
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            Json::Value release = *it;
            release["Action"] = "up";
            placeRecorded(release, 0);
        }
    }
    ending_ = false;
    endRecording(false);
}

void CMacroControlUI::endRecording(bool tell) {
    // The hook is removed before the macro is written, so no event arrives during the write. tell
    // only chooses whether the memory check runs.
    if (!recording_ || ending_) return;
    recording_ = false;
    hook_.uninstall();
    editing_ = -1;
    held_.clear();
    setLocked(false);
    if (hooks_.recordingChanged) hooks_.recordingChanged(false);
    (void)writeMacro(tell);
}

std::uint32_t CMacroControlUI::recordedDelay() {
    // Actual time measures from the previous recorded event, or from the start, and is capped at
    // kMaxMacroDelay. With the last event at 1000 and the clock at 1250, the delay is 250. A clock
    // that goes back gives 0. Fixed time gives the value read at start, and ignored time gives 0.
    switch (timeMode_) {
    case TimeActual: {
        const std::uint64_t now = hooks_.clock();
        const std::uint64_t elapsed = now >= lastEventTime_ ? now - lastEventTime_ : 0;
        lastEventTime_ = now;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(elapsed, kMaxMacroDelay));
    }
    case TimeFixed:
        return fixedDelay_;
    default:
        return 0;
    }
}

// A held event is keyed by Type and Button. A second press of a held key is not added twice, and a
// release of something not held changes nothing.
void CMacroControlUI::trackHeld(const Json::Value& event) {
    auto same = [&](const Json::Value& e) {
        return intOf(e, "Type") == intOf(event, "Type") &&
               intOf(e, "Button") == intOf(event, "Button");
    };
    const auto it = std::find_if(held_.begin(), held_.end(), same);
    if (isDown(event)) {
        if (it == held_.end()) held_.push_back(event);
    } else if (it != held_.end()) {
        held_.erase(it);
    }
}

void CMacroControlUI::placeRecorded(const Json::Value& event) {
    placeRecorded(event, recordedDelay());
}

void CMacroControlUI::placeRecorded(const Json::Value& event, std::uint32_t delay) {
    trackHeld(event);
    // A plain recording always appends. Previous and later insert at insertAt_.
    if (hookMode_ == inputhook::ModeMacro) {
        const int at = insertStep(-1, event, delay);
        if (at >= 0) actionList_->ensureVisible(at);
        return;
    }
    // Each recorded step moves the insertion point past itself, so several keep their order.
    const int at = insertStep(insertAt_, event, delay);
    if (at >= 0) {
        insertAt_ = at + 1;
        actionList_->ensureVisible(at);
    }
}

void CMacroControlUI::hookKeyboard(unsigned mode, unsigned keyMessage,
                                   const inputhook::KeyboardRecord& record) {
    // Messages from a hook mode other than the current one are dropped.
    if (!recording_ || mode != hookMode_) return;
    const bool down = keyMessage == inputhook::kKeyDown || keyMessage == inputhook::kSysKeyDown;
    const std::pair<std::uint32_t, bool> key{record.scanCode, record.extended()};
    // The key is identified by its scan code and extended flag, so left and right variants that
    // share a scan code stay apart. heldKey_ is set only for keys found in the table.
    if (down && heldKey_ == key) return; // the key repeats while held
    if (!down && heldKey_ == key) heldKey_.reset();
    const auto row = scanCodeRow(record.scanCode, record.flags);
    // Keys with no table row are not recorded.
    if (!row) return;
    const KeyAction a = KeyCodeTable[*row].action();
    const Json::Value event = *row < kFirstKeyRow ? makeMacroEvent(MacroModifierKey, a.p1, down)
                                                  : makeMacroEvent(MacroOtherKey, a.p2, down);
    if (down) heldKey_ = key;
    if (editing_ >= 0) {
        // The press names the key; its release (and repeats) belong to nothing.
        if (down) finishEdit(event);
        return;
    }
    placeRecorded(event);
}

// Forward and back are told apart by the X button and map to rows 6/7 and 8/9 (press/release). The
// other buttons are matched by message among the first six rows. Other X buttons and other
// messages are dropped.
void CMacroControlUI::hookMouse(unsigned mode, unsigned mouseMessage,
                                const inputhook::MouseRecord& record) {
    if (!recording_ || mode != hookMode_) return;
    int row = -1;
    if (mouseMessage == inputhook::kXDown || mouseMessage == inputhook::kXUp) {
        const int base = mouseMessage == inputhook::kXDown ? 0 : 1;
        if (record.xButton() == inputhook::kXButtonForward)
            row = 6 + base;
        else if (record.xButton() == inputhook::kXButtonBack)
            row = 8 + base;
        else
            return;
    } else {
        for (std::size_t r = 0; r < 6; ++r)
            if (MouseEventTable[r].message == mouseMessage) row = static_cast<int>(r);
        if (row < 0) return;
    }
    // Forward and back share their messages: a press of one after the other is no repeat.
    const unsigned identity = mouseMessage | (static_cast<unsigned>(record.xButton()) << 16);
    // The same button message twice in a row is taken as one. Forward down followed by back down
    // differ in the high bits, so both are recorded.
    if (identity == lastMouseMessage_) return;
    if (mouseMessage == inputhook::kLeftDown || mouseMessage == inputhook::kLeftUp) {
        // The click that stops the recording is not part of it.
        ui::Control* stop = find("macro_btn_stopredio");
        // lastMouseMessage_ is not updated for this click, so the next real click is not mistaken
        // for a repeat.
        if (stop && stop->screenRect().contains(record.x, record.y)) return;
    }
    lastMouseMessage_ = identity;
    const MouseEventRow& r = MouseEventTable[static_cast<std::size_t>(row)];
    // In a single-step edit, only a press replaces the step; its release is dropped.
    if (editing_ >= 0) {
        if (r.down) finishEdit(makeMacroEvent(MacroMouseButton, r.button, true));
        return;
    }
    placeRecorded(makeMacroEvent(MacroMouseButton, r.button, r.down));
}

// ------------------------------------------------------------------ notifications

bool CMacroControlUI::handle(ui::Notification& n) {
    // Most names are compared case-insensitively. The four move buttons are compared exactly.
    const std::string name = n.senderName();
    auto is = [&](const char* want) { return sameName(name, want); };
    // Context-menu items come without a sender. A button row inserts one event. A click inserts
    // the row's press and then the release after it, and the press is selected in between, so the
    // release follows it.
    if (n.is("menu") && !n.sender) {
        static constexpr std::pair<const char*, int> buttons[] = {
            {"left_down", 0},   {"left_up", 1},   {"right_down", 2},   {"right_up", 3},
            {"middle_down", 4}, {"middle_up", 5}, {"forward_down", 6}, {"forward_up", 7},
            {"back_down", 8},   {"back_up", 9}};
        static constexpr std::pair<const char*, int> clicks[] = {{"left_click", 0},
                                                                 {"right_click", 2},
                                                                 {"middle_click", 4},
                                                                 {"forward_click", 6},
                                                                 {"back_click", 8}};
        for (const auto& [item, row] : buttons)
            if (is(item)) {
                insertMouseButton(row);
                afterStepChange();
                return true;
            }
        for (const auto& [item, row] : clicks)
            if (is(item)) {
                insertMouseButton(row);
                insertMouseButton(row + 1);
                afterStepChange();
                return true;
            }
        struct Rec {
            const char* item;
            int timeMode; // 0: from "macro_check_time"
            unsigned hookMode;
        };
        static constexpr Rec recs[] = {
            {"redio_previous_record_time", 0, inputhook::ModeMacroPrevious},
            {"redio_previous_constant_time", TimeFixed, inputhook::ModeMacroPrevious},
            {"redio_previous_ignore_time", TimeIgnore, inputhook::ModeMacroPrevious},
            {"redio_later_record_time", 0, inputhook::ModeMacroLater},
            {"redio_later_constant_time", TimeFixed, inputhook::ModeMacroLater},
            {"redio_later_ignore_time", TimeIgnore, inputhook::ModeMacroLater}};
        for (const Rec& r : recs)
            if (is(r.item)) {
                // 0 means the time mode comes from the "macro_check_time" box: checked gives fixed
                // time, unchecked actual time.
                int mode = r.timeMode;
                if (mode == 0) {
                    ui::Control* check = find("macro_check_time");
                    mode = check && check->isSelected() ? TimeFixed : TimeActual;
                }
                (void)startRecording(mode, r.hookMode);
                return true;
            }
        if (is("macro_action_edit")) {
            (void)editStep();
            return true;
        }
        return false;
    }
    if (!n.sender) return false;
    if (panel_ && n.sender != panel_) {
        // Only controls of this panel (a second device page has controls of the same names).
        bool inside = false;
        for (ui::Control* c = n.sender; c; c = c->parent())
            if (c == panel_) inside = true;
        if (!inside) return false;
    }
    if (n.is("itemselect")) {
        if (!is("macro_name_list")) return false;
        // While recording, a change of selection does not reload the rows being recorded into.
        if (!recording_) loadMacro();
        return true;
    }
    if (n.is("killfocus")) {
        // Leaving a delay field saves the macro, so a typed delay is kept without pressing save.
        if (!is("macro_delay")) return false;
        (void)saveMacro();
        return true;
    }
    if (!n.is("click")) return false;
    if (is("macro_btn_starredio")) {
        ui::Control* check = find("macro_check_time");
        (void)startRecording(check && check->isSelected() ? TimeFixed : TimeActual,
                             inputhook::ModeMacro);
    } else if (is("macro_btn_stopredio")) {
        stopRecording();
    } else if (is("macro_btn_name_add")) {
        (void)addMacro();
    } else if (is("macro_btn_name_sub")) {
        (void)deleteMacro();
    } else if (is("macro_btn_name_edit")) {
        ui::Control* edit = find("macro_edit_macroname");
        (void)renameMacro(edit ? edit->text() : std::string());
    } else if (is("macro_btn_save")) {
        (void)saveMacro();
    } else if (is("macro_btn_cancel")) {
        // Throws away unsaved row changes by rereading the macro's file.
        loadMacro();
    } else if (is("macro_btn_import")) {
        const std::string path = hooks_.chooseOpenFile
                                     ? hooks_.chooseOpenFile(kMacroFilter)
                                     : toolkit_.chooseOpenFile(window_, kMacroFilter);
        (void)importMacro(path);
    } else if (is("macro_btn_export")) {
        const int i = selectedMacro();
        if (i < 0) return true;
        // The macro's name with ".mac" is offered as the file name.
        const std::string suggested = store_.macros()[static_cast<std::size_t>(i)].name + ".mac";
        const std::string path = hooks_.chooseSaveFile
                                     ? hooks_.chooseSaveFile(kMacroFilter, suggested)
                                     : toolkit_.chooseSaveFile(window_, kMacroFilter, suggested);
        (void)exportMacro(path);
    } else if (is("macro_btn_up")) {
        moveUp();
        afterStepChange();
    } else if (is("macro_btn_down")) {
        moveDown();
        afterStepChange();
    } else if (is("macro_btn_uptop")) {
        moveTop();
        afterStepChange();
    } else if (is("macro_btn_downbottom")) {
        moveBottom();
        afterStepChange();
    } else if (is("macro_btn_delete")) {
        deleteEvent();
        afterStepChange();
    } else if (is("macro_btn_deleteall")) {
        deleteAllEvents();
        afterStepChange();
    } else if (name == "macro_inset_moveleftkey_btn") {
        insertMouseMove(0);
        afterStepChange();
    } else if (name == "macro_inset_moverightkey_btn") {
        insertMouseMove(1);
        afterStepChange();
    } else if (name == "macro_inset_moveupkey_btn") {
        insertMouseMove(2);
        afterStepChange();
    } else if (name == "macro_inset_movedownkey_btn") {
        insertMouseMove(3);
        afterStepChange();
    } else {
        return false;
    }
    return true;
}

} // namespace quasar
