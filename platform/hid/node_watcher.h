#pragma once
// Watches the device folder ($QUASAR_DEV_ROOT, default /dev) for hidraw nodes that appear,
// vanish or change their permissions (inotify), so discovery runs when something happened
// instead of polling. A waiter also wakes on any of the given events (stop, wake-up).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "platform/unique_fd.h"

namespace quasar::hid {

struct NodeChange {
    enum Kind {
        Appeared,   // created, or moved into the folder
        Vanished,   // deleted, or moved away
        Attributes, // permissions or ownership changed (udev granting access)
        Overflow,   // the kernel dropped changes, or the folder itself went: look at everything
    };
    Kind kind = Overflow;
    std::string name; // "hidraw3"; empty for Overflow
};

class NodeWatcher {
public:
    // Watches folder for entries whose name starts with prefix. valid() tells whether the watch
    // could be set up (a missing folder or no inotify leaves it invalid: callers then rely on
    // their slow pass and may try again with a new watcher).
    explicit NodeWatcher(std::string folder, std::string prefix = "hidraw");
    NodeWatcher(const NodeWatcher&) = delete;
    NodeWatcher& operator=(const NodeWatcher&) = delete;

    bool valid() const { return valid_; }
    const std::string& folder() const { return folder_; }

    // Result of wait(): the index of the first signalled event in list order (an auto-reset one
    // is consumed), kChanged when changes were appended, kTimedOut.
    static constexpr int kChanged = -1;
    static constexpr int kTimedOut = -2;

    // Waits up to timeoutMs (kInfinite: no limit) for a change in the folder or one of the
    // events. Changes are appended to changes in the order the kernel reported them. An
    // invalid watcher only waits for the events. Events take precedence over changes.
    [[nodiscard]] int wait(std::initializer_list<Event*> events, std::uint32_t timeoutMs,
                           std::vector<NodeChange>& changes);

private:
    // Reads what the inotify descriptor holds; true when anything relevant was appended.
    [[nodiscard]] bool drain(std::vector<NodeChange>& changes);

    std::string folder_;
    std::string prefix_;
    UniqueFd fd_;
    bool valid_ = false;
};

} // namespace quasar::hid
