#pragma once
// A private message bus for a test: its own dbus-daemon, never the user's. A target that uses it
// defines DBUS_DAEMON_PATH.

#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quasar::testing {

// A dbus-daemon of the test's own; its address goes into the variable named (the session or
// the system bus address) for this process and the children it starts.
class PrivateBus {
public:
    explicit PrivateBus(const char* variable = "DBUS_SESSION_BUS_ADDRESS")
        : daemon_({DBUS_DAEMON_PATH, "--session", "--nofork", "--nopidfile", "--print-address=1"}) {
        if (!daemon_.started()) return;
        if (auto line = daemon_.readLine(10000)) address_ = *line;
        if (!address_.empty()) env_ = std::make_unique<ScopedEnv>(variable, address_);
    }
    bool ok() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

private:
    ChildProcess daemon_;
    std::string address_;
    std::unique_ptr<ScopedEnv> env_;
};

} // namespace quasar::testing
