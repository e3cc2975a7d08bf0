#pragma once
// Notification routing of the main window: every notification of its layouts is traced and then
// handed, by its type and its sender's name, to one row of a table. A row names the action: a
// window operation, the device strip, the current device's profile bar, the current device
// itself, or (added by the editors as they are built) one of its editors.
//
// Name rules: names compare ignoring case, except the few names listed in exactCaseNames(),
// which must match exactly. An indexed row matches prefix + number (split at the last
// underscore) and runs only for a number within its range. A row that needs a device runs only
// while there is a current device, and only for the classes it accepts.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/toolkit/notify.h"

namespace quasar {

class CZentrovaUSBDevice;

// What a row's action gets.
struct RouteEvent {
    ui::Notification& notification;
    std::string name;                     // the sender's name as given
    int index = -1;                       // the number of an indexed name
    CZentrovaUSBDevice* device = nullptr; // the current device (may be null for rows without one)
};

// Which devices a row serves.
enum class RouteDevice {
    None,     // a window row: runs with or without a current device
    Any,      // needs a current device of any class
    Keyboard, // needs a current keyboard
    Mouse,    // needs a current mouse
};

class NotificationRouter {
public:
    using Action = std::function<void(RouteEvent&)>;

    // The names compared with their case kept.
    static std::span<const std::string_view> exactCaseNames();
    // True when a row for rowName takes a notification from a control named name.
    static bool nameMatches(std::string_view rowName, std::string_view name);

    // The current device (the selected visible strip item's device), asked for each notification.
    void setCurrentDevice(std::function<CZentrovaUSBDevice*()> current) {
        current_ = std::move(current);
    }

    // A row for one name (an empty name: any sender, for the window's own notifications). Rows
    // are tried in the order they were added; the first match runs.
    void addRow(std::string type, std::string name, RouteDevice device, Action action);
    // A row for prefix + N (prefix ends in "_") with first <= N <= last.
    void addIndexedRow(std::string type, std::string prefix, int first, int last,
                       RouteDevice device, Action action);
    // Names that are known but raise no action ("msleave" over the key pictures, ...): they
    // match and stop the search.
    void addIgnoredRow(std::string type, std::string name);

    // Traces the notification (all but "timer": its type, then the sender's name) and runs the
    // row it matches. True when a row matched (even one that then did nothing for lack of a
    // device or a number out of range).
    bool route(ui::Notification& notification);

    std::size_t rowCount() const { return rows_.size(); }

private:
    struct Row {
        std::string type;
        std::string name; // the name, or the prefix of an indexed row
        bool indexed = false;
        int first = 0, last = -1;
        RouteDevice device = RouteDevice::None;
        Action action; // empty: an ignored row
    };
    static bool serves(RouteDevice device, CZentrovaUSBDevice* current);

    std::vector<Row> rows_;
    std::function<CZentrovaUSBDevice*()> current_;
};

} // namespace quasar
