/*
 * Turns key actions into display text and builds the label data for a device view's key buttons.
 * actionLabel picks a table by the kind byte, then looks up p1 and p2 in the fixed tables. Every
 * look-up goes through firstRow, a linear first-match scan, so the order of a table decides which
 * name wins. Table names pass through translateKey, while macro names and kOffText are used as
 * they are. computeKeyLabels calls actionLabel once per key and, on the keyboard, also compares
 * the result with the name of the key's factory action.
 */
#include "keymodel/action_label.h"

#include <algorithm>

#include "keymodel/factory_tables.h"
#include "keymodel/key_tables.h"
#include "keymodel/translate.h"

namespace quasar {

namespace {

// The translated display text of a row's name key.
std::string name(const NamedKeyEntry& row) {
    return translateKey(row.name);
}

// First row of `rows` for which `match` holds; null when none does.
template <typename Rows, typename Match>
const NamedKeyEntry* firstRow(const Rows& rows, Match match) {
    // match sees only the row's action, never its index field or name, so rows with equal actions
    // are told apart only by their order.
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const NamedKeyEntry& r) { return match(r.action()); });
    // The pointer refers into the table itself, since a subspan still views KeyCodeTable. Those
    // constexpr rows have static storage, so the pointer outlives the call.
    return it == rows.end() ? nullptr : &*it;
}

// Callers of actionLabel read an empty result as "keep the button's label".
std::string nameOrEmpty(const NamedKeyEntry* row) {
    return row ? name(*row) : std::string();
}

// Kinds 0x00 and 0x20: a named key, "close_text", or modifier and key names joined with "+".
std::string keyboardLabel(KeyAction a) {
    // This exact test compares p1 and p2 but not the kind. So kind 0x00 with a key's bytes, such
    // as {0x00,0x00,0x04}, still finds row 8 and gets that key's name.
    if (const NamedKeyEntry* exact =
            firstRow(KeyCodeTable, [&](KeyAction r) { return r.p1 == a.p1 && r.p2 == a.p2; }))
        return name(*exact);
    // No KeyCodeTable row has both p1 and p2 zero, so an action with empty bytes always reaches
    // this line.
    if (a.p1 == 0 && a.p2 == 0) return translateKey(kCloseTextKey);

    // A row matches on the whole modifier byte or on the usage, so one modifier bit reads as
    // "modifier+key" and several bits show only the key.
    std::string label;
    // Example: {0x20,0x02,0x04}. Row 1 matches on p1 0x02 and row 8 on p2 0x04, which gives the
    // LShift and A names joined by "+". The kind must be equal here, so a kind 0x00 action that
    // missed the exact test adds nothing in this loop.
    for (const NamedKeyEntry& row : KeyCodeTable) {
        const KeyAction r = row.action();
        if (r.kind == a.kind && (r.p1 == a.p1 || r.p2 == a.p2)) {
            if (!label.empty()) label += '+';
            label += name(row);
        }
    }
    // With right Ctrl (0x10) the edit shortcut's name is appended straight after, with no
    // separator. For {0x20,0x10,0x12} the label is the RCtrl and O names joined by "+", followed
    // directly by the open shortcut's name.
    if (a.p1 == 0x10) {
        if (const NamedKeyEntry* sc =
                firstRow(ShortcutTable, [&](KeyAction r) { return r.p2 == a.p2; }))
            label += name(*sc);
    }
    return label;
}

// Kinds 0xA0 and (keyboard) 0xD0: the mouse's function names first, then the key code names.
std::string specialLabel(KeyAction a) {
    // MouseFunctionTable is searched first, on kind and p1 only. So {0xA0,0x02,x} names the smart
    // key and {0xA0,0x00,x} gives "close_text", whatever p2 holds.
    if (const NamedKeyEntry* row = firstRow(
            MouseFunctionTable, [&](KeyAction r) { return r.kind == a.kind && r.p1 == a.p1; }))
        return name(*row);
    // This fallback compares the full action. No MouseFunctionTable row has kind 0xD0, so M keys
    // always land here (rows 135-139), as do FN {0xA0,0x01,0x00} and game mode {0xA0,0x1B,0x00}.
    // The colour key, p1 0x24, finds no row and gives empty.
    return nameOrEmpty(firstRow(KeyCodeTable, [&](KeyAction r) { return r == a; }));
}

// Only ASCII A-Z are folded; every other byte, including multi-byte UTF-8 text, must match
// exactly. Strings of different lengths never compare equal.
bool equalIgnoringCase(std::string_view x, std::string_view y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(),
                                              [&](char c, char d) { return lower(c) == lower(d); });
}

} // namespace

std::string actionLabel(KeyAction a, std::span<const std::string> macroNames, ActionDevice device) {
    const bool mouse = device == ActionDevice::Mouse;
    switch (a.kind) {
    case KindNone:
    case KindKeyboard:
        return keyboardLabel(a);
    case KindMouseButton:
        // The match is on the button bit alone, using MouseButtonTable's bit values rather than
        // MouseFunctionTable's.
        return nameOrEmpty(firstRow(MouseButtonTable, [&](KeyAction r) { return r.p1 == a.p1; }));
    case KindSwing:
        // Only bit 7 of p2 is read. The count in bits 0-6 and the delay and speed in p1 do not
        // change the label.
        return translateKey((a.p2 & 0x80) ? kSwingRightKey : kSwingLeftKey);
    case KindWheel:
        // Bit 7 is the sign of the signed count: p2 0xFD (-3) reads as down and 0x03 as up.
        return translateKey((a.p2 & 0x80) ? kWheelDownKey : kWheelUpKey);
    case KindDpi:
        // The match is on p1 only; a p1 outside 1-3 finds no row and gives empty.
        return nameOrEmpty(firstRow(DpiActionTable, [&](KeyAction r) { return r.p1 == a.p1; }));
    case KindFire:
        return translateKey(kFireKeyKey);
    case KindDpiShift:
        // Every DpiShift action gets MouseFunctionTable row 13's name, whatever p1 and p2 hold.
        return nameOrEmpty(
            firstRow(MouseFunctionTable, [](KeyAction r) { return r.kind == KindDpiShift; }));
    case KindShortcut:
        // Every NumberedShortcutTable row has p1 0, so a nonzero p1 or a p2 above 8 gives empty.
        return nameOrEmpty(firstRow(NumberedShortcutTable,
                                    [&](KeyAction r) { return r.p1 == a.p1 && r.p2 == a.p2; }));
    case KindShowWindow:
        // Only exactly {0x23,0x00,0x00} matches (row 14).
        return nameOrEmpty(firstRow(MouseFunctionTable, [&](KeyAction r) { return r == a; }));
    case KindConsumer: {
        // These are KeyCodeTable rows 114-131 inclusive: 131 - 114 + 1 = 18 rows. The names come
        // from these rows, not from ConsumerTable, which holds the same 18 actions under other
        // name keys.
        const auto consumer =
            std::span(KeyCodeTable)
                .subspan(kFirstConsumerRow, kLastConsumerRow - kFirstConsumerRow + 1);
        return nameOrEmpty(
            firstRow(consumer, [&](KeyAction r) { return r.p1 == a.p1 && r.p2 == a.p2; }));
    }
    case KindSystem:
        // Both bytes must match. SystemTable's p1 values are single bits, so a combined p1 such as
        // 3 names nothing.
        return nameOrEmpty(
            firstRow(SystemTable, [&](KeyAction r) { return r.p1 == a.p1 && r.p2 == a.p2; }));
    case KindMacro:
    case KindMacroCount:
        // p1 indexes macroNames directly. A macro number past the end gives empty, and a name that
        // is found is shown untranslated.
        return a.p1 < macroNames.size() ? macroNames[a.p1] : std::string();
    case KindGun:
        // On the keyboard a gun action always reads as kOffText.
        if (!mouse) return std::string(kOffText);
        // Only four patterns exist; a larger number names none of them.
        return a.p1 < GunNameList.size() ? translateKey(GunNameList[a.p1]) : std::string();
    case KindSpecial:
        return specialLabel(a);
    case KindMKey:
        // The M-key kind reads as kOffText on the mouse and goes through specialLabel on the
        // keyboard.
        return mouse ? std::string(kOffText) : specialLabel(a);
    case 0x15:
    case 0x21:
    case 0x50:
    case 0x60:
    case 0xB0:
    case 0xC0:
        // These listed kinds leave the button as it is. Any kind not listed anywhere in the switch
        // falls to kOffText.
        return std::string();
    default:
        return std::string(kOffText);
    }
}

// A linear search that returns the first match. The extended bit separates equal make codes: 0x1D
// gives row 0 (LCtrl) with bit 0 clear and row 4 (RCtrl) with it set.
std::optional<std::size_t> scanCodeRow(std::uint32_t scanCode, std::uint32_t flags) {
    // All other bits of flags are ignored.
    const std::uint32_t extended = flags & 1u;
    for (std::size_t row = 0; row < ScanCodeTable.size(); ++row) {
        if (ScanCodeTable[row].scan == scanCode && ScanCodeTable[row].extended == extended)
            return row;
    }
    return std::nullopt;
}

std::optional<KeystrokeHit> actionFromKeystroke(std::uint32_t scanCode, std::uint32_t flags) {
    const auto row = scanCodeRow(scanCode, flags);
    if (!row) return std::nullopt;
    // This works because ScanCodeTable row r describes KeyCodeTable row r.
    const KeyAction action = KeyCodeTable[*row].action();
    // With these tables nothing is rejected here, since KeyCodeTable rows 0-112 all have kind
    // 0x20.
    if (action.kind != KindKeyboard) return std::nullopt;
    return KeystrokeHit{*row, action};
}

int modifierBoxOfRow(std::size_t row) {
    if (row >= kFirstKeyRow) return 0;
    // Worked numbers: rows 0-3 give n = 1-4, which are their own boxes because n / 5 is 0. Rows
    // 4-7 give n = 5-8, from 5 % 5 + 5 / 5 = 1 up to 8 % 5 + 8 / 5 = 4, so each right modifier
    // shares its left one's box.
    const int n = static_cast<int>(row) + 1;
    return n % 5 + n / 5;
}

std::vector<KeyButtonLabel> computeKeyLabels(const KeyList& keys,
                                             std::span<const std::string> macroNames,
                                             ActionDevice device) {
    std::vector<KeyButtonLabel> out(keys.size());
    std::string tooltipHead;
    // Translated once for the whole list. An empty key list skips it and returns an empty vector.
    if (!keys.empty()) tooltipHead = translateKey(kKeySetTooltipKey);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        KeyButtonLabel& b = out[i];
        b.label = actionLabel(keys[i].current.action, macroNames, device);
        // A key without a label keeps every other field at its default.
        if (b.label.empty()) continue;
        // Key i is paired with KeyPositionTable[i]; keys past the end of that table get no
        // own-name data.
        if (device == ActionDevice::Keyboard && i < KeyPositionTable.size()) {
            const KeyAction factory = toKeyAction(KeyPositionTable[i]);
            // This uses full action equality, kind included. A factory action with no row leaves
            // ownNameKey empty and ownFunction false, while hasOwn is still set.
            const NamedKeyEntry* own =
                firstRow(KeyCodeTable, [&](KeyAction r) { return r == factory; });
            b.hasOwn = true;
            if (own) {
                b.ownNameKey = own->name;
                // Translated texts are compared rather than actions, so two different actions
                // whose labels read alike also count as the key's own function.
                b.ownFunction = equalIgnoringCase(translateKey(own->name), b.label);
            }
        }
        // Head and label are joined with no separator.
        b.tooltip = tooltipHead + b.label;
    }
    return out;
}

} // namespace quasar
