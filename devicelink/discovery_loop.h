#pragma once
// The discovery thread: claims the interfaces of supported devices as their hidraw nodes appear
// and frees their slots as the nodes vanish. It sleeps until the device folder changes (inotify),
// with a slow fallback pass for whatever the watch cannot see, and tells its owner of every
// arrival, removal and refused node through one callback, on the discovery thread.
//
// The owner (the device manager) must not block in the callback on a thread that may be waiting
// for stop(): post the notice to the window thread instead. Each notice carries copies of what
// the slot held, so the owner never reads the slots this thread writes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "devicelink/device_tables.h"

namespace quasar {

struct DiscoveryNotice {
    enum Type {
        Arrived,          // slot claimed: path, kind, role are the slot's
        Removed,          // slot freed (its node vanished or no longer opens); path is the old one
        FirstPassDone,    // the first pass ended, whatever it found (the window waits for it)
        PermissionDenied, // a supported device's node may not be opened by this user: path is
                          // the node, fixCommand what makes it openable; told once per node
    };
    Type type = FirstPassDone;
    int slot = -1;
    std::string path;
    std::uint16_t kind = 0;
    std::uint16_t role = 0;
    std::string fixCommand;
};

struct DiscoveryTiming {
    // The slow pass that runs alone when the device folder cannot be watched.
    std::uint32_t fallbackMs = 3000;
    // The slow pass while the folder is watched: it only catches what the watch cannot see (a
    // node that stopped opening without leaving the folder), so it may come far more seldom.
    std::uint32_t watchedFallbackMs = 60000;
    // A supported node that does not open yet (udev grants the user access a moment after the
    // node appears) is tried again this often, at most retryCount times, before a refusal for
    // lack of permission is reported.
    std::uint32_t retryMs = 50;
    int retryCount = 20;
    // Watch the device folder; false leaves the fallback pass alone (polling, for comparison).
    bool watch = true;
};

class DiscoveryLoop {
public:
    using Callback = std::function<void(const DiscoveryNotice&)>;

    // devRoot: the folder the hidraw nodes live in (default: $QUASAR_DEV_ROOT or /dev).
    explicit DiscoveryLoop(Callback callback, DiscoveryTiming timing = {},
                           std::string devRoot = {});
    ~DiscoveryLoop(); // stop()
    DiscoveryLoop(const DiscoveryLoop&) = delete;
    DiscoveryLoop& operator=(const DiscoveryLoop&) = delete;

    // Starts the thread (its first pass follows at once). False when it could not start or
    // runs already.
    [[nodiscard]] bool start();
    // Signals the stop event and joins the thread; it ends at its next wait, or after the pass
    // under way. Idempotent. Called from the callback, it only signals (the thread ends when the
    // callback returns; the next stop() or the destructor joins it).
    void stop();
    bool running() const;

    // Runs a full pass soon (resume from suspend, a test tool). Thread-safe.
    void requestPass();
    // Frees a claimed slot so that the next pass may claim it again (the owner could not open
    // the interface it was told of). No Removed notice follows. Thread-safe.
    void releaseSlot(int slot);

    // Passes run so far, and whether the device folder is being watched (tests, benchmarks).
    std::uint64_t passCount() const;
    bool watching() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quasar
