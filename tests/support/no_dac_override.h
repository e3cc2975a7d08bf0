#pragma once
// Lets permission bits bite for a test that runs as root: drops CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH from the calling thread's effective capabilities while the object lives.
// Capabilities belong to each thread, so the rest of the process keeps them, and a thread
// started meanwhile (the code under test) inherits the reduced set for its whole life.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quasar::testing {

class ScopedNoDacOverride {
public:
    ScopedNoDacOverride() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~ScopedNoDacOverride() {
        if (active_) ::syscall(SYS_capset, &header_, saved_);
    }
    ScopedNoDacOverride(const ScopedNoDacOverride&) = delete;
    ScopedNoDacOverride& operator=(const ScopedNoDacOverride&) = delete;

    // True when permission bits now bind this thread: the capabilities were dropped, or the
    // process never had them.
    bool permissionsBind() const {
        return active_ || (::geteuid() != 0 && !(saved_[0].effective & (1u << CAP_DAC_OVERRIDE)));
    }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

} // namespace quasar::testing
