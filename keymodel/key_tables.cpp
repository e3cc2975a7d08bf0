/*
 * Collects the name keys of every table into one list without repeats, in the order the calls
 * below visit them. Each key is checked with a linear find, so a key shared by several tables,
 * such as "close_text" or "wed_stop", is listed only where it first appears.
 */
#include "keymodel/key_tables.h"

#include <algorithm>

namespace quasar {

std::vector<std::string_view> allTableNameKeys() {
    std::vector<std::string_view> keys;
    auto add = [&keys](std::string_view k) {
        // kOffText is never passed here, so it is not in the list.
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    };
    auto addTable = [&add](const auto& table) {
        for (const NamedKeyEntry& row : table)
            add(row.name);
    };
    // The call order fixes the output order. The colour key name comes straight after
    // KeyCodeTable's names.
    addTable(KeyCodeTable);
    add(kKeyboardColorKeyName);
    addTable(MouseButtonTable);
    addTable(DpiActionTable);
    addTable(SystemTable);
    addTable(ConsumerTable);
    addTable(ShortcutTable);
    addTable(NumberedShortcutTable);
    addTable(MouseFunctionTable);
    for (std::string_view g : GunNameList)
        add(g);
    for (std::string_view k : {kCloseTextKey, kSwingLeftKey, kSwingRightKey, kWheelUpKey,
                               kWheelDownKey, kFireKeyKey, kKeySetTooltipKey})
        add(k);
    return keys;
}

} // namespace quasar
