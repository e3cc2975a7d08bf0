/*
 * Keeps the routing table as a vector of rows tried in the order they were added. route splits the
 * sender's name once, then for each row checks the type and then the name (the prefix, for an
 * indexed row). The first row that passes both checks ends the search. Only after that come the
 * ignored-row, range and device checks, and any of them can still stop the action while route
 * reports a match.
 */
#include "shell/routing.h"

#include <array>

#include "devices/keyboard_device.h"
#include "platform/trace.h"
#include "profiles/jsonfileio.h"
#include "shell/toolkit/attributes.h"

namespace quasar {

namespace {

constexpr std::array<std::string_view, 5> kExactCase{
    "profile_fun_spread_btn", "macro_inset_moveleftkey_btn", "macro_inset_moverightkey_btn",
    "macro_inset_moveupkey_btn", "macro_inset_movedownkey_btn"};

bool isExactCase(std::string_view name) {
    for (std::string_view n : kExactCase)
        if (n == name) return true;
    return false;
}

} // namespace

std::span<const std::string_view> NotificationRouter::exactCaseNames() {
    return kExactCase;
}

// The row's own name picks the rule. A row for "profile_fun_spread_btn" rejects
// "Profile_Fun_Spread_Btn", while every other row compares through ui::sameName.
bool NotificationRouter::nameMatches(std::string_view rowName, std::string_view name) {
    return isExactCase(rowName) ? rowName == name : ui::sameName(rowName, name);
}

void NotificationRouter::addRow(std::string type, std::string name, RouteDevice device,
                                Action action) {
    rows_.push_back({std::move(type), std::move(name), false, 0, -1, device, std::move(action)});
}

void NotificationRouter::addIndexedRow(std::string type, std::string prefix, int first, int last,
                                       RouteDevice device, Action action) {
    rows_.push_back(
        {std::move(type), std::move(prefix), true, first, last, device, std::move(action)});
}

void NotificationRouter::addIgnoredRow(std::string type, std::string name) {
    rows_.push_back({std::move(type), std::move(name), false, 0, -1, RouteDevice::None, {}});
}

bool NotificationRouter::serves(RouteDevice device, CZentrovaUSBDevice* current) {
    switch (device) {
    case RouteDevice::None:
        return true;
    case RouteDevice::Any:
        return current != nullptr;
    case RouteDevice::Keyboard:
        return dynamic_cast<CZentrovaKeyboardDevice*>(current) != nullptr;
    case RouteDevice::Mouse:
        return current && current->className() == "mouse";
    }
    return false;
}

bool NotificationRouter::route(ui::Notification& n) {
    if (n.is("timer")) return false;
    const std::string name = n.senderName();
    trace::line(n.type);
    trace::line(name);
    std::string prefix;
    int number = -1;
    // Split once for all rows. On a name that is not indexed, number stays -1 and indexed rows are
    // skipped.
    const bool indexed = splitIndexedName(name, prefix, number);
    for (const Row& row : rows_) {
        if (row.type != n.type) continue;
        if (row.indexed) {
            // "DPI_slider_" alone, or a prefix followed by other text, is no indexed name.
            if (!indexed || !nameMatches(row.name, prefix)) continue;
        } else if (!row.name.empty() && !nameMatches(row.name, name)) {
            continue;
        }
        if (!row.action) return true;
        // Example: a row for "DPI_slider_" with range 1 to 5 gets "DPI_slider_7". The name is
        // traced as out of range and the search still stops with true.
        if (row.indexed && (number < row.first || number > row.last)) {
            trace::printf("routing: %s out of range\n", name.c_str());
            return true;
        }
        // The current device is asked for only after a row has matched, and at most once per
        // notification.
        CZentrovaUSBDevice* current = current_ ? current_() : nullptr;
        if (!serves(row.device, current)) return true;
        RouteEvent e{n, name, row.indexed ? number : -1, current};
        row.action(e);
        return true;
    }
    return false;
}

} // namespace quasar
