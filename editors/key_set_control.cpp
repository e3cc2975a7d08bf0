/*
 * Edits what one key of a keyboard or mouse device is bound to: the editor finds its controls by
 * name, shows a key's action on the matching function page, builds a new action from those
 * controls and stores it on the device. Data moves in one loop: setKey or a device change feeds
 * showAction, which picks the page and fills it; user notifications reach handle, which calls
 * commitKey; commitKey calls collectAction and hands the result to the device. current_, default_,
 * hasKey_, shownPage_ and keyPageFromShow_ are shared by showing, collecting and capture.
 * bindControls must run before the rest, because every control pointer starts out null and each
 * use checks it. Keyboard keys can also be captured from a keystroke through the device hook while
 * the key text box has focus.
 */
#include "editors/key_set_control.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "devices/keyboard_device.h"
#include "keymodel/action_label.h"
#include "keymodel/key_tables.h"
#include "keymodel/translate.h"
#include "platform/trace.h"
#include "profiles/jsonfileio.h"
#include "shell/toolkit/toolkit.h"

namespace quasar {

namespace {

// Returns a lowercased copy; each char goes through unsigned char first, since std::tolower takes
// only values an unsigned char can hold, or EOF.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The position of each name is the Field value of its control: bindControls stores
// find(kFieldNames[f]) in fields_[f], and setField and fieldValue index fields_ by Field. So
// FieldCount must not exceed these nine names, and the order must follow the Field enumeration.
// All the names are lowercase so that isFieldName can match them against the lowered sender names
// in handle.
constexpr const char* kFieldNames[] = {
    "keyset_mouseswing_num_edit",     "keyset_mouseswing_delay_edit",
    "keyset_mouseswing_speed_edit",   "keyset_mousewheel_num_edit",
    "keyset_mousewheel_delay_edit",   "keyset_mousewheel_speed_edit",
    "keyset_mousefire_interval_edit", "keyset_mousefire_num_edit",
    "keyset_macro_cycle_edit",
};

// Combo boxes whose choice commits the key at once.
constexpr const char* kCommitLists[] = {
    "keyset_mousekey_combo", "keyset_mouseswing_combo", "keyset_mousewheel_combo",
    "keyset_mousedpi_combo", "keyset_media_combo",      "keyset_system_combo",
    "keyset_macro_combo",    "keyset_gunkey_combo",     "keyset_combokey_combo",
};

// The number of modifier check boxes, named key_ComBox_check_0 to key_ComBox_check_4; box 0 means
// no modifier.
constexpr int kModifierBoxes = 5;

// The position of the first row whose p1 and p2 equal the action's; -1 for none.
template <class Table> int rowOf(const Table& table, KeyAction a) {
    // Only p1 and p2 are compared, never kind, so a table has to hold rows of a single kind for
    // the match to mean anything.
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].entry.action.p1 == a.p1 && table[i].entry.action.p2 == a.p2)
            return static_cast<int>(i);
    return -1;
}

// The table row at a list's selection, or nothing.
template <class Table> const NamedKeyEntry* rowAt(const Table& table, ui::Control* list) {
    // A list holding more items than the table has rows yields nullptr instead of reading past the
    // table; item positions match table rows because fillList adds one item per row, in order.
    if (!list) return nullptr;
    const int i = list->currentIndex();
    if (i < 0 || i >= static_cast<int>(table.size())) return nullptr;
    return &table[static_cast<std::size_t>(i)];
}

// Index -1 is passed on unchanged and clears the selection.
void select(ui::Control* list, int index) {
    if (list) list->selectItem(index);
}

} // namespace

// Replaces only the first "%d", and returns the text unchanged when there is none; for example
// "a%db%d" with 7 gives "a7b%d".
std::string formatMessageNumber(const std::string& text, int number) {
    const auto at = text.find("%d");
    if (at == std::string::npos) return text;
    return text.substr(0, at) + std::to_string(number) + text.substr(at + 2);
}

// ------------------------------------------------------------------ set-up

CKeySetControlUI::CKeySetControlUI() {
    // Without a toolkit instance hook_ stays null, and every use of it checks for that, so capture
    // then works only through captureKeystroke.
    if (ui::Toolkit* tk = ui::Toolkit::instance())
        hook_ = std::make_unique<inputhook::CDeviceHook>(*tk);
}

// capturing_ is cleared first, so nothing afterwards treats the capture as live. The device is
// detached only when it still points at this editor, so a view another editor registered is left
// in place.
CKeySetControlUI::~CKeySetControlUI() {
    // The window's keyboard is given back; the controls may be gone already.
    capturing_ = false;
    if (hook_) hook_->uninstall();
    if (device_ && device_->keyEditorView() == this) device_->setKeyEditorView(nullptr);
}

// With a window, the lookup goes through the window but stays limited to root_; before
// bindControls sets root_ every lookup gives null.
ui::Control* CKeySetControlUI::find(const char* name) const {
    if (!root_) return nullptr;
    return window_ ? window_->findSubControl(root_, name) : root_->findSubControl(name);
}

// Each item shows the translated name and keeps the untranslated name as its text key. Item i is
// table row i, which rowAt relies on. The selection is cleared so the list shows nothing until
// showAction selects a row.
void CKeySetControlUI::fillList(ui::Control* list, const auto& table) {
    if (!list) return;
    list->clearItems();
    for (const NamedKeyEntry& row : table) {
        const int i = list->addItem(translateKey(row.name));
        list->setItemTextKey(i, std::string(row.name));
    }
    list->selectItem(-1);
}

// Caches every control the editor uses, fills the fixed lists and starts hidden: the page layout
// is invisible, shownPage_ is -1 and Save, Cancel and device-save are disabled until a key is
// committed.
void CKeySetControlUI::bindControls(ui::Window* window, ui::Control* root) {
    window_ = window;
    root_ = root;
    layout_ = find("keyset_layout");
    hint_ = find("keyset_select_hint");
    captureHint_ = find("keyset_capture_hint");
    keyName_ = find("keyset_key_name");
    keyNow_ = find("keyset_key_now");
    function_ = find("keyset_function_combo");
    pages_ = find("function_switch_tablayout");
    btnDefault_ = find("key_butt_keydefalut");
    btnSave_ = find("key_butt_keysave");
    btnCancel_ = find("key_butt_keycancel");
    btnDevice_ = find("key_butt_prosave");
    mouseKey_ = find("keyset_mousekey_combo");
    swingDir_ = find("keyset_mouseswing_combo");
    wheelDir_ = find("keyset_mousewheel_combo");
    dpi_ = find("keyset_mousedpi_combo");
    keyText_ = find("keyset_keyboard_text_edit");
    // Modifier box names differ only by their index, from 0 to kModifierBoxes - 1.
    for (int i = 0; i < kModifierBoxes; ++i)
        modifier_[static_cast<std::size_t>(i)] =
            find(("key_ComBox_check_" + std::to_string(i)).c_str());
    media_ = find("keyset_media_combo");
    system_ = find("keyset_system_combo");
    macro_ = find("keyset_macro_combo");
    macroMode_ = find("keyset_macro_over_combo");
    macroCycleLayout_ = find("keyset_macro_cycle_layout");
    gun_ = find("keyset_gunkey_combo");
    shortcut_ = find("keyset_combokey_combo");
    for (int f = 0; f < FieldCount; ++f)
        fields_[static_cast<std::size_t>(f)] = find(kFieldNames[f]);

    // Nothing to restore before a key is chosen.
    if (btnDefault_) btnDefault_->setEnabled(hasKey_);
    // Only the lists with fixed tables are filled here; the macro list comes from the device in
    // fillMacroChoices.
    fillList(mouseKey_, MouseButtonTable);
    fillList(dpi_, DpiActionTable);
    fillList(media_, ConsumerTable);
    fillList(system_, SystemTable);
    fillList(shortcut_, ShortcutTable);
    // The captured key's name is filled by capture only.
    if (keyText_) keyText_->setReadOnly(true);
    // Every number field holds digits only; the counts keep their width.
    for (ui::Control* f : fields_)
        if (f) f->setDigitsOnly(true);
    if (macroCycleLayout_) macroCycleLayout_->setVisible(false);
    if (layout_) layout_->setVisible(false);
    // -1 marks that no page is shown, so refreshMacroSelection does nothing until showAction picks
    // one.
    shownPage_ = -1;
    setButtonsEnabled(false);
}

// Each function item carries its page number as text in its user data. For kind 1 the items for
// the DPI page and the gun page are hidden and all the others are shown; any other kind shows
// every item.
void CKeySetControlUI::setDeviceKind(int kind) {
    deviceKind_ = kind;
    if (!function_) return;
    for (int i = 0; i < function_->itemCount(); ++i) {
        const int page = std::atoi(function_->itemUserData(i).c_str());
        function_->setItemVisible(i, kind != 1 || (page != PageDpi && page != PageGun));
    }
}

void CKeySetControlUI::setDevice(CZentrovaKeyboardDevice* device) {
    // A capture belongs to the key being edited: another device (or none) ends it.
    if (device != device_) stopCapture();
    // The old device is detached only if it still shows this editor, so a view it was given by
    // some other editor stays put.
    if (device_ && device_ != device && device_->keyEditorView() == this)
        device_->setKeyEditorView(nullptr);
    device_ = device;
    // The key that was shown belonged to the old device, so nothing is shown as chosen until
    // setKey runs again.
    hasKey_ = false;
    if (!device_) return;
    device_->setKeyEditorView(this);
    // The stores are created before the macro names are read, so the macro list is filled from a
    // device that is ready.
    device_->createDefaultStores();
    fillMacroChoices(device_->macroNames());
    // Any kind other than 2 is treated as kind 1, so the list is always filtered one way or the
    // other.
    setDeviceKind(device_->deviceKind() == 2 ? 2 : 1);
}

// ------------------------------------------------------------------ macro list

void CKeySetControlUI::fillMacroChoices(const std::vector<std::string>& names) {
    // A macro's item position is its macro number: showAction selects item p1 and collectAction
    // stores the selected position as p1.
    if (!macro_) return;
    macro_->clearItems();
    for (const std::string& name : names)
        macro_->addItem(name);
    macro_->selectItem(-1);
    refreshMacroSelection();
}

// Empty names are ignored. The item goes at the end, so existing positions, and with them the
// bound macro numbers, stay as they were.
void CKeySetControlUI::addMacroChoice(const std::string& name) {
    if (!macro_ || name.empty()) return;
    macro_->addItem(name);
    refreshMacroSelection();
}

// Removing an item shifts the items after it down by one, so the shown key's selection is rebuilt
// from its stored number.
void CKeySetControlUI::removeMacroChoice(int position) {
    if (!macro_ || position < 0 || position >= macro_->itemCount()) return;
    macro_->removeItem(position);
    refreshMacroSelection();
}

// Renaming keeps every position, so the selection needs no refresh and stays on the same macro
// number.
void CKeySetControlUI::renameMacroChoice(int position, const std::string& name) {
    if (!macro_ || position < 0 || position >= macro_->itemCount() || name.empty()) return;
    macro_->setItemText(position, name);
}

void CKeySetControlUI::refreshMacroSelection() {
    // The items moved under the shown key: show its macro again, so the selection names the macro
    // the key is bound to and a later commit cannot bind another one.
    if (hasKey_ && shownPage_ == PageMacro) showAction(current_);
}

// ------------------------------------------------------------------ showing

void CKeySetControlUI::setKey(const KeyEntry& current, const KeyEntry& byDefault) {
    // Both entries are kept: current_ is what collectAction starts from and changes, and default_
    // is what the default page and the key name label show.
    current_ = current;
    default_ = byDefault;
    hasKey_ = true;
    if (hint_) hint_->setVisible(false);
    if (btnDefault_) btnDefault_->setEnabled(true);
    showKeyName();
    showAction(current_);
}

// The name label shows the default action's label and the key-now label shows the current
// action's. Each is hidden while no key is chosen or when its label is empty. Kind 2 devices get
// mouse labels, every other kind keyboard labels.
void CKeySetControlUI::showKeyName() {
    const std::vector<std::string> none;
    const std::vector<std::string>& macros = device_ ? device_->macroNames() : none;
    const ActionDevice kind = deviceKind_ == 2 ? ActionDevice::Mouse : ActionDevice::Keyboard;
    if (keyName_) {
        const std::string own = actionLabel(default_.action, macros, kind);
        keyName_->setText(own);
        keyName_->setVisible(hasKey_ && !own.empty());
    }
    if (keyNow_) {
        const std::string now = actionLabel(current_.action, macros, kind);
        keyNow_->setText(translateKey("keyset_key_now_text") + " " + now);
        keyNow_->setVisible(hasKey_ && !now.empty());
    }
}

// Controls missing from the window are skipped, so a page without a certain field still works.
void CKeySetControlUI::setField(Field field, int value) {
    if (ui::Control* c = fields_[static_cast<std::size_t>(field)])
        c->setText(std::to_string(value));
}

// Picks the page for an action and fills that page's controls from p1 and p2; showPage then makes
// the page visible or hides the layout.
void CKeySetControlUI::showAction(const KeyEntry& entry) {
    const KeyAction a = entry.action;
    int page = -1;
    // Cleared for every action, so only an action shown on the keyboard page below sets it again.
    keyPageFromShow_ = false;
    // This comparison comes before the switch, so an action equal to the key's default always
    // shows the default page, whatever its kind.
    if (a == default_.action) {
        page = PageDefault;
    } else {
        switch (a.kind) {
        case KindNone:
            page = PageDefault;
            break;
        case KindMouseButton: {
            page = PageMouseButton;
            int row = -1;
            // Stops at the first row whose p1 and p2 match; with no match row stays -1 and the
            // list is cleared.
            for (std::size_t i = 0; i < MouseButtonTable.size() && row < 0; ++i)
                if (MouseButtonTable[i].entry.action.p1 == a.p1 &&
                    MouseButtonTable[i].entry.action.p2 == a.p2)
                    row = static_cast<int>(i);
            select(mouseKey_, row);
            break;
        }
        case KindSwing:
        case KindWheel: {
            const bool swing = a.kind == KindSwing;
            page = swing ? PageSwing : PageWheel;
            // p1 holds the delay in its high nibble and the speed in its low one: delay 3 and
            // speed 5 are stored as 0x35, which reads back as 3 and 5.
            setField(swing ? SwingDelay : WheelDelay, a.p1 >> 4);
            setField(swing ? SwingSpeed : WheelSpeed, a.p1 & 0x0F);
            // Bit 7 of p2 picks the second direction item and the low seven bits hold the count.
            const bool second = (a.p2 & 0x80) != 0;
            int count = a.p2 & 0x7F;
            // A wheel count in the second direction is stored as 128 minus n: 3 is written by
            // collectAction as 0xFD, whose low bits are 125, and 128 - 125 gives 3 again.
            if (!swing && second) count = 0x80 - count;
            setField(swing ? SwingNum : WheelNum, count);
            select(swing ? swingDir_ : wheelDir_, second ? 1 : 0);
            break;
        }
        case KindDpi:
            page = PageDpi;
            select(dpi_, rowOf(DpiActionTable, a));
            break;
        case KindFire:
            page = PageFire;
            setField(FireInterval, a.p1);
            setField(FireNum, a.p2);
            break;
        case KindKeyboard:
            // Keyboard actions with p1 equal to 0x10 or above 0x80 are shown on the shortcut page;
            // all the others go to the keyboard page.
            if (a.p1 == 0x10 || a.p1 > 0x80) {
                page = PageShortcut;
                select(shortcut_, rowOf(ShortcutTable, a));
                break;
            }
            page = PageKeyboard;
            {
                // The box of the one modifier bit (left and right share a box); none for several.
                int box = a.p1 == 0 ? 0 : -1;
                // Only the modifier rows, those before kFirstKeyRow, are searched; a p1 that
                // matches none of them leaves box at -1, so every box is cleared.
                for (std::size_t row = 0; row < kFirstKeyRow && box < 0; ++row)
                    if (KeyCodeTable[row].entry.action.p1 == a.p1) box = modifierBoxOfRow(row);
                setModifierBox(box);
                std::string text;
                // p2 of 0 means a modifier alone and leaves the text empty; a key code found in no
                // plain key row also leaves it empty.
                if (a.p2 != 0)
                    for (std::size_t row = kFirstKeyRow; row < kKeyCodeRows; ++row) {
                        const KeyAction r = KeyCodeTable[row].entry.action;
                        if (r.kind == KindKeyboard && r.p1 == 0 && r.p2 == a.p2) {
                            text = translateKey(KeyCodeTable[row].name);
                            break;
                        }
                    }
                if (keyText_) keyText_->setText(text);
                // Committing from this display keeps the entry itself (see collectAction).
                keyPageFromShow_ = true;
            }
            break;
        case KindConsumer:
            page = PageMedia;
            select(media_, rowOf(ConsumerTable, a));
            break;
        case KindSystem:
            page = PageSystem;
            select(system_, rowOf(SystemTable, a));
            break;
        case KindMacro:
        case KindMacroCount: {
            page = PageMacro;
            // A macro number past the end of the list selects nothing, and the mode and cycle
            // fields are then hidden or cleared as well, so the page does not suggest a macro that
            // does not exist.
            const bool known = macro_ && a.p1 < macro_->itemCount();
            select(macro_, known ? a.p1 : -1);
            if (a.kind == KindMacro) {
                // Items 0-3 are the play modes; a stored mode beyond them has no item.
                select(macroMode_, known && a.p2 < kRepeatCountItem ? a.p2 : -1);
                if (macroCycleLayout_) macroCycleLayout_->setVisible(false);
            } else {
                if (macroCycleLayout_) macroCycleLayout_->setVisible(known);
                setField(MacroCycle, a.p2);
                select(macroMode_, known ? kRepeatCountItem : -1);
            }
            break;
        }
        case KindGun:
            page = PageGun;
            // A gun number the list has no item for selects nothing.
            select(gun_, gun_ && a.p1 < gun_->itemCount() ? a.p1 : -1);
            break;
        // This kind is shown on the shortcut page with nothing selected in it.
        case 0xB0:
            page = PageShortcut;
            select(shortcut_, -1);
            break;
        default:
            break;
        }
    }
    // An action of a kind not handled above keeps page at -1, which hides the page layout.
    showPage(page);
}

// Shows a page by selecting the first function item whose user data is that page number.
void CKeySetControlUI::showPage(int page) {
    int item = -1;
    if (function_ && page >= 0)
        for (int i = 0; i < function_->itemCount() && item < 0; ++i)
            if (std::atoi(function_->itemUserData(i).c_str()) == page &&
                !function_->itemUserData(i).empty())
                item = i;
    // With page -1, or with no item that carries the page, the layout is hidden and shownPage_
    // becomes -1.
    if (item < 0) {
        if (layout_) layout_->setVisible(false);
        shownPage_ = -1;
        return;
    }
    if (layout_) layout_->setVisible(true);
    function_->selectItem(item);
    if (pages_) pages_->selectPage(page);
    shownPage_ = page;
}

// Returns the page of the chosen function item, or -1 when nothing is chosen or its user data does
// not start with a digit.
int CKeySetControlUI::selectedPage() const {
    if (!function_) return -1;
    const int item = function_->currentIndex();
    if (item < 0) return -1;
    const std::string data = function_->itemUserData(item);
    if (data.empty() || !std::isdigit(static_cast<unsigned char>(data[0]))) return -1;
    return std::atoi(data.c_str());
}

// Only Save, Cancel and device-save follow this; the default button is switched by bindControls
// and setKey.
void CKeySetControlUI::setButtonsEnabled(bool enabled) {
    buttonsEnabled_ = enabled;
    for (ui::Control* b : {btnSave_, btnCancel_, btnDevice_})
        if (b) b->setEnabled(enabled);
}

// The boxes act as radio buttons: box n is checked and all the others cleared, and n of -1 clears
// them all.
void CKeySetControlUI::setModifierBox(int n) {
    for (int i = 0; i < kModifierBoxes; ++i)
        if (ui::Control* box = modifier_[static_cast<std::size_t>(i)]) box->setSelected(i == n);
}

// Returns the first checked box, or -1 when none is.
int CKeySetControlUI::getModifierBox() const {
    for (int i = 0; i < kModifierBoxes; ++i)
        if (ui::Control* box = modifier_[static_cast<std::size_t>(i)]; box && box->isSelected())
            return i;
    return -1;
}

// ------------------------------------------------------------------ collecting

int CKeySetControlUI::fieldValue(Field field, int max) {
    // Reads a number field, clamps it to 0..max and writes the clamped number back when the text
    // differs. For example "12a" reads 12 and is rewritten as "12", and "999" with max 255 reads
    // 255.
    ui::Control* c = fields_[static_cast<std::size_t>(field)];
    if (!c) return 0;
    const std::string text = c->text();
    // Leading digits; none reads 0. Large numbers stop growing at the maximum.
    long value = 0;
    for (char ch : text) {
        if (!std::isdigit(static_cast<unsigned char>(ch))) break;
        // Stopping at 2^20 keeps value from overflowing on a long run of digits; that is far above
        // any max passed here.
        value = std::min<long>(value * 10 + (ch - '0'), 1L << 20);
    }
    const int v = static_cast<int>(std::clamp<long>(value, 0, max));
    // The field shows the number that is stored.
    if (text != std::to_string(v)) c->setText(std::to_string(v));
    return v;
}

// Builds the action the current page describes, writes it into current_ and returns it together
// with the default entry. It starts from the current action, so a page with no valid selection, or
// no page, leaves the action unchanged.
KeyAssignmentEntry CKeySetControlUI::collectAction() {
    KeyAction a = current_.action;
    const int page = selectedPage();
    switch (page) {
    case PageDefault:
        a = default_.action;
        break;
    case PageMouseButton:
        if (const NamedKeyEntry* row = rowAt(MouseButtonTable, mouseKey_)) a = row->action();
        break;
    case PageSwing:
    case PageWheel: {
        const bool swing = page == PageSwing;
        const int delay = fieldValue(swing ? SwingDelay : WheelDelay, 15);
        const int speed = fieldValue(swing ? SwingSpeed : WheelSpeed, 15);
        ui::Control* dir = swing ? swingDir_ : wheelDir_;
        // Item 1 of the direction list is the second direction, which sets bit 7 of p2; any other
        // selection, or none, is the first direction.
        const bool second = dir && dir->currentIndex() == 1;
        a.kind = swing ? KindSwing : KindWheel;
        // Delay and speed are each clamped to 15 so that both fit into one byte, one nibble each.
        a.p1 = static_cast<std::uint8_t>((delay << 4) | speed);
        // Swing in either direction, and the wheel in the first one, store the count directly in
        // the low seven bits, clamped to 127.
        if (swing || !second) {
            const int count = fieldValue(swing ? SwingNum : WheelNum, 0x7F);
            a.p2 = static_cast<std::uint8_t>(count | (second ? 0x80 : 0));
        } else {
            // Down n is stored as -n; 0 and 128 both read back as down 128, so the field says
            // 128 (the number that is stored) rather than the 0 typed.
            const int count = fieldValue(WheelNum, 0x80);
            a.p2 = static_cast<std::uint8_t>(((0x80 - count) & 0xFF) | 0x80);
            if (count == 0) setField(WheelNum, 0x80);
        }
        break;
    }
    case PageDpi:
        if (const NamedKeyEntry* row = rowAt(DpiActionTable, dpi_)) a = row->action();
        break;
    case PageFire:
        a = KeyAction{KindFire, static_cast<std::uint8_t>(fieldValue(FireInterval, 0xFF)),
                      static_cast<std::uint8_t>(fieldValue(FireNum, 0xFF))};
        break;
    case PageKeyboard:
        // keyPageFromShow_ is cleared by key capture, by a modifier box click and by a page change
        // in handle, so only an untouched display keeps the entry as it is.
        if (keyPageFromShow_) break; // what the page shows came from the entry: keep it
        {
            const int box = getModifierBox();
            a.kind = KindKeyboard;
            // Box 0 or none stores no modifier; box n sets bit n - 1, so box 3 gives p1 of 4.
            a.p1 = box <= 0 ? 0 : static_cast<std::uint8_t>(1u << (box - 1));
            // The key code in p2 is kept from the current action unless the key text is empty,
            // which means a modifier alone.
            if (!keyText_ || keyText_->text().empty()) a.p2 = 0;
        }
        break;
    case PageMedia:
        if (const NamedKeyEntry* row = rowAt(ConsumerTable, media_)) a = row->action();
        break;
    case PageSystem:
        if (const NamedKeyEntry* row = rowAt(SystemTable, system_)) a = row->action();
        break;
    case PageMacro: {
        const int count = macro_ ? macro_->itemCount() : 0;
        int m = macro_ ? macro_->currentIndex() : -1;
        // A stale selection past the end of the list counts as no macro.
        if (m >= count) m = -1;
        // A macro number the action cannot hold binds nothing rather than another macro.
        if (m < 0 || m > 0xFF) break;
        const int mode = macroMode_ ? macroMode_->currentIndex() : -1;
        if (mode < 0) break; // no play mode chosen: nothing to build the action from
        // The repeat-count item stores the cycle count in p2 under KindMacroCount; items before it
        // store the play mode itself in p2.
        if (mode == kRepeatCountItem)
            a = KeyAction{KindMacroCount, static_cast<std::uint8_t>(m),
                          static_cast<std::uint8_t>(fieldValue(MacroCycle, 0xFF))};
        else
            a = KeyAction{KindMacro, static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(mode)};
        break;
    }
    case PageGun:
        // A gun number must fit into p1; with no selection the action stays as it was.
        if (gun_ && gun_->currentIndex() >= 0 && gun_->currentIndex() <= 0xFF)
            a = KeyAction{KindGun, static_cast<std::uint8_t>(gun_->currentIndex()), 0};
        break;
    case PageShortcut:
        if (const NamedKeyEntry* row = rowAt(ShortcutTable, shortcut_)) a = row->action();
        break;
    default:
        // No page chosen: nothing to collect from.
        break;
    }
    // current_ is updated here, so the next collect or capture starts from this action.
    current_.action = a;
    KeyAssignmentEntry out;
    out.current = current_;
    out.defaultEntry = default_;
    return out;
}

// ------------------------------------------------------------------ acting

bool CKeySetControlUI::commitKey() {
    // Nothing is stored before a device is set and a key is chosen, or while the device's selected
    // key lies outside its key list.
    if (!device_ || !hasKey_) return false;
    const int key = device_->selectedKey();
    if (key < 0 || key >= static_cast<int>(device_->keyList().size())) return false;
    const KeyAssignmentEntry entry = collectAction();
    // When the device refuses the entry, labels and buttons stay as they were.
    if (!device_->storeKeyAssignment(entry)) return false;
    device_->refreshKeyLabels();
    showKeyName();
    // A stored change can now be saved to the device or cancelled.
    setButtonsEnabled(true);
    return true;
}

void CKeySetControlUI::startCapture() {
    // A macro recording holds the window's input: taking it away would leave the recording
    // deaf while it thinks it listens.
    if (ui::Toolkit* tk = ui::Toolkit::instance();
        tk && tk->inputReceiver() && tk->inputReceiver() != hook_.get())
        return;
    capturing_ = true;
    // Keys pressed now go to the capture, not to this or any other program: say so.
    if (captureHint_) captureHint_->setTextKey(kCapturingHint);
    // Without the grab (no display) keystrokes can still be handed to captureKeystroke.
    if (hook_ && window_ && !hook_->install(inputhook::ModeSingleKey, window_, this, true, false))
        trace::line("key editor: the keyboard cannot be taken for key capture");
}

// The idle hint is restored only when a capture was running, and the hook is removed only when it
// is installed, so calling this twice does nothing the second time.
void CKeySetControlUI::stopCapture() {
    if (capturing_ && captureHint_) captureHint_->setTextKey(kCaptureHint);
    capturing_ = false;
    if (hook_ && hook_->installed()) hook_->uninstall();
}

void CKeySetControlUI::hookKeyboard(unsigned mode, unsigned keyMessage,
                                    const inputhook::KeyboardRecord& record) {
    // Only single-key mode records are used; other modes belong to other hook users.
    if (mode != inputhook::ModeSingleKey) return;
    // Key-up records are ignored, so one press gives one capture.
    if (keyMessage != inputhook::kKeyDown && keyMessage != inputhook::kSysKeyDown) return;
    // Only the extended-key bit of the flags is passed on.
    captureKeystroke(record.scanCode, record.flags & inputhook::kFlagExtended);
}

void CKeySetControlUI::hookMouse(unsigned, unsigned, const inputhook::MouseRecord&) {
    // Key capture takes no mouse input.
}

// Turns a keystroke into a keyboard action and commits it; returns false when no capture is
// running or the keystroke maps to no row.
bool CKeySetControlUI::captureKeystroke(std::uint32_t scanCode, std::uint32_t flags) {
    if (!capturing_) return false;
    const auto hit = actionFromKeystroke(scanCode, flags);
    if (!hit) return false;
    keyPageFromShow_ = false;
    // A modifier key replaces the action with that modifier alone: its box is checked, the key
    // text cleared and p2 set to 0.
    if (hit->row < kFirstKeyRow) {
        setModifierBox(modifierBoxOfRow(hit->row));
        if (keyText_) keyText_->setText({});
        current_.action = KeyAction{KindKeyboard, hit->action.p1, 0};
    } else {
        std::uint8_t p1 = 0;
        // With no box checked, box 0 is checked and no modifier is stored; otherwise the modifier
        // comes from collectAction, which reads the checked box while the keyboard page is shown.
        if (getModifierBox() < 0)
            setModifierBox(0);
        else
            p1 = collectAction().current.action.p1;
        if (keyText_) keyText_->setText(translateKey(KeyCodeTable[hit->row].name));
        current_.action = KeyAction{KindKeyboard, p1, hit->action.p2};
    }
    // The capture keeps running after the commit, so the next keystroke replaces this one.
    commitKey();
    return true;
}

// Messages are dropped when no message handler is set.
void CKeySetControlUI::showMessage(const std::string& key, int number) {
    if (message_) message_(key, number);
}

// A message from the device takes precedence over the result code; on either failure the buttons
// stay enabled, so the save can be tried again.
bool CKeySetControlUI::saveKeysToDevice() {
    if (!device_) return false;
    const CZentrovaKeyboardDevice::TransferResult result = device_->saveKeyAssignments();
    if (!result.message.empty()) {
        // Nothing was written and the profile file is as it was: the user shortens the macros and
        // saves again, the keys keep what they were given.
        showMessage(result.message, result.messageNumber);
        return false;
    }
    if (!result.ok()) {
        showMessage(kMessageKeysNotWritten, 0);
        return false;
    }
    // After a successful write there is nothing left to save or cancel.
    setButtonsEnabled(false);
    return true;
}

// Expects a lowercased name, as handle passes; the field names are all lowercase.
bool CKeySetControlUI::isFieldName(const std::string& lowerName) const {
    for (const char* f : kFieldNames)
        if (lowerName == f) return true;
    return false;
}

// Handles a notification and returns true when this editor used it; false lets other handlers have
// it.
bool CKeySetControlUI::handle(ui::Notification& n) {
    if (!n.sender || !root_) return false;
    // Names are lowercased, so the comparisons below are case-insensitive; the modifier boxes,
    // named key_ComBox_check_n, are matched as key_combox_check_.
    const std::string name = lower(n.sender->name());
    if (name.empty()) return false;

    // The key buttons of the device's picture select the key on the key page.
    std::string prefix;
    int number = 0;
    // A click on a control named key_ followed by a number is a key of the device picture.
    if (n.is("click") && splitIndexedName(name, prefix, number) && prefix == "key_") {
        // On the other pages a key click is someone else's (the lighting page paints keys).
        if (!device_ || device_->keyWidget(number) != n.sender || device_->functionPage() != 2)
            return false;
        device_->selectKey(number);
        return true;
    }

    // Everything else comes from this editor's own controls.
    if (root_->findSubControl(name) != n.sender) return false;
    // Clicks on Save, Default, Cancel and device-save; other clicks from this editor are not
    // handled.
    if (n.is("click")) {
        if (name == "key_butt_keysave") {
            commitKey();
        } else if (name == "key_butt_keydefalut") {
            // Without a chosen key there is no default to show, but the click still counts as
            // handled.
            if (!hasKey_) return true;
            showDefault();
            setButtonsEnabled(true);
        } else if (name == "key_butt_keycancel") {
            showCurrent();
            setButtonsEnabled(false);
        } else if (name == "key_butt_prosave") {
            saveKeysToDevice();
        } else {
            return false;
        }
        return true;
    }
    if (n.is("itemselect")) {
        // A new function commits at once; the keyboard page is cleared first, so the commit keeps
        // the current key code with no modifier instead of the shown entry.
        if (name == "keyset_function_combo") {
            const int page = selectedPage();
            if (pages_ && page >= 0) pages_->selectPage(page);
            shownPage_ = page;
            keyPageFromShow_ = false;
            if (page == PageKeyboard) {
                if (keyText_) keyText_->setText({});
                setModifierBox(-1);
            }
            commitKey();
            return true;
        }
        if (name == "keyset_macro_over_combo") {
            if (macroCycleLayout_)
                macroCycleLayout_->setVisible(macroMode_ &&
                                              macroMode_->currentIndex() == kRepeatCountItem);
            commitKey();
            return true;
        }
        // Choosing an item in any of these lists commits the key at once.
        for (const char* list : kCommitLists)
            if (name == list) {
                // A macro chosen before any play mode plays once.
                if (name == "keyset_macro_combo" && macroMode_ && macroMode_->currentIndex() < 0)
                    macroMode_->selectItem(0);
                commitKey();
                return true;
            }
        return false;
    }
    // Only the modifier boxes are handled; the index must lie inside 0..4.
    if (n.is("selectchanged")) {
        if (splitIndexedName(name, prefix, number) && prefix == "key_combox_check_" &&
            number >= 0 && number < kModifierBoxes) {
            // Clearing a box commits nothing, so the key keeps its modifier until another box is
            // checked.
            if (n.wParam == 0) return true; // a box the user cleared: the next one decides
            setModifierBox(number);
            keyPageFromShow_ = false;
            commitKey();
            return true;
        }
        return false;
    }
    // Leaving the key text ends the capture; leaving a number field commits it, which also writes
    // the clamped number back into the field.
    if (n.is("killfocus")) {
        if (name == "keyset_keyboard_text_edit") {
            stopCapture();
            return true;
        }
        if (isFieldName(name)) {
            commitKey();
            return true;
        }
        return false;
    }
    // Focus on the key text box starts a capture; startCapture itself declines while some other
    // receiver holds the input.
    if (n.is("setfocus") && name == "keyset_keyboard_text_edit") {
        startCapture();
        return true;
    }
    // Notifications this editor does not know are left for others.
    return false;
}

} // namespace quasar
