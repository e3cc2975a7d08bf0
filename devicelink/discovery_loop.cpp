#include "devicelink/discovery_loop.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "devicelink/discovery.h"
#include "platform/hid/hid_device.h"
#include "platform/hid/node_watcher.h"
#include "platform/hid/sysfs_enum.h"
#include "platform/sync.h"
#include "platform/trace.h"

namespace quasar {

namespace {

// "hidraw3" of "/dev/hidraw3#vid_..." or "/dev/hidraw3".
std::string nodeNameOf(const std::string& path) {
    const std::string node = nodeOfInterfacePath(path);
    const std::size_t slash = node.rfind('/');
    return slash == std::string::npos ? node : node.substr(slash + 1);
}

bool isPermissionError(int error) {
    return error == EACCES || error == EPERM;
}

} // namespace

struct DiscoveryLoop::Impl {
    Callback callback;
    DiscoveryTiming timing;
    std::string devRoot;

    Event stopEvent{true};
    Event wakeEvent{false};
    std::thread thread;
    // Set by the loop thread itself before it runs, so stop() called from the callback knows it
    // is on that thread without reading `thread`, which start() may still be assigning.
    std::atomic<std::thread::id> loopThread{};
    std::atomic<bool> started{false};
    std::atomic<std::uint64_t> passes{0};
    std::atomic<bool> watchingFolder{false};

    std::mutex requestMutex;
    std::vector<int> releaseRequests; // guarded by requestMutex

    // The discovery thread's own state.
    InterfaceSlots slots;
    HidDevice probe;  // opens candidates read-only to identify them
    HidDevice tester; // existence test of claimed paths
    std::unique_ptr<hid::NodeWatcher> watcher;
    struct Retry {
        int attempts = 0;
        int error = 0;
        std::string node;
    };
    std::map<std::string, Retry> retries; // by node name: supported nodes that did not open
    std::set<std::string> reported;       // node names refused for lack of permission, told
    bool retryPending = false;

    void notify(DiscoveryNotice::Type type, int slot, const InterfaceSlot* from,
                std::string path = {}) {
        DiscoveryNotice notice;
        notice.type = type;
        notice.slot = slot;
        if (from) {
            notice.kind = from->kind;
            notice.role = from->role;
            notice.path = from->devicePath;
        }
        if (!path.empty()) notice.path = std::move(path);
        if (type == DiscoveryNotice::PermissionDenied) notice.fixCommand = kPermissionFixCommand;
        if (callback) callback(notice);
    }

    std::uint32_t fallbackWait() const {
        return watchingFolder ? timing.watchedFallbackMs : timing.fallbackMs;
    }

    void watch() {
        if (!timing.watch || (watcher && watcher->valid())) return;
        watcher = std::make_unique<hid::NodeWatcher>(devRoot);
        watchingFolder = watcher->valid();
    }

    void removed(int slot, const std::string& oldPath) {
        InterfaceSlot copy = slots[static_cast<std::size_t>(slot)];
        copy.devicePath = oldPath;
        notify(DiscoveryNotice::Removed, slot, &copy);
    }

    // One pass: the slots the owner gave back, the slots whose node vanished or no longer opens,
    // then new interfaces: those of the nodes in `only` (the ones that appeared or changed their
    // access) or, without it, every interface of the machine. Removals go first, so that a
    // device replugged under another number is seen leaving before it is seen arriving.
    void pass(const std::set<std::string>& vanished, std::optional<std::set<std::string>> only) {
        bool freed = false;
        {
            std::lock_guard lock(requestMutex);
            for (int slot : releaseRequests)
                freed = slots.releaseSlot(slot) || freed;
            releaseRequests.clear();
        }
        // A node that vanished leaves its slot even when a node of the same name is there again:
        // the number was reused (by the same device replugged, or another one), and whatever the
        // owner had open on the old node is dead.
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i].connected || !vanished.count(nodeNameOf(slots[i].devicePath))) continue;
            const std::string oldPath = slots[i].devicePath;
            (void)slots.releaseSlot(static_cast<int>(i)); // in range: false only for a bad index
            removed(static_cast<int>(i), oldPath);
            freed = true;
        }
        std::vector<std::string> paths(slots.size());
        for (std::size_t i = 0; i < slots.size(); ++i)
            paths[i] = slots[i].devicePath;
        if (!releaseLostInterfaces(tester, slots, [&](int slot) {
                 removed(slot, paths[slot]);
             }).empty())
            freed = true;
        // A freed slot may now take an interface that found its rows claimed before (a second
        // keyboard of the same model): look at everything.
        if (freed) only.reset();

        auto arrived = [&](int slot) {
            notify(DiscoveryNotice::Arrived, slot, &slots[static_cast<std::size_t>(slot)]);
        };
        std::vector<std::string> unreadable;
        DiscoveryReport report;
        if (only) {
            std::vector<std::string> names(only->begin(), only->end());
            std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
                return hid::hidrawNumber(a) < hid::hidrawNumber(b);
            });
            report =
                claimInterfacesOf(probe, slots, interfacePathsOfNodes(names, &unreadable), arrived);
        } else {
            report = claimNewInterfaces(probe, slots, arrived);
        }
        if (report.enumerationFailed) {
            // Not the end of discovery: the next change or the slow pass tries again.
            trace::printf("discovery: cannot list the HID interfaces\n");
            return;
        }
        if (!report.enumerated) {
            retryPending = false; // every slot is claimed: nothing to wait for
            return;
        }
        std::map<std::string, Retry> failed;
        // A node whose entries cannot be read yet is tried again like one that does not open.
        for (const std::string& name : unreadable)
            failed[name] = {0, ENOENT, hid::devRoot() + "/" + name};
        for (const auto& [path, error] : report.failedProbes) {
            Retry& r = failed[nodeNameOf(path)];
            r.node = nodeOfInterfacePath(path);
            // Several collections share the node; a refusal for permission speaks for all.
            if (!isPermissionError(r.error)) r.error = error;
        }
        // Nodes looked at that opened this time, or are gone, start afresh if they fail again.
        std::erase_if(retries, [&](const auto& entry) {
            return !failed.count(entry.first) && (!only || only->count(entry.first));
        });
        for (auto& [name, now] : failed) {
            Retry& r = retries[name];
            ++r.attempts;
            r.error = now.error;
            r.node = now.node;
        }
        retryPending = false;
        for (auto& [name, r] : retries) {
            if (r.attempts <= timing.retryCount) {
                retryPending = true;
                continue;
            }
            if (isPermissionError(r.error) && reported.insert(name).second) {
                trace::printf("discovery: permission denied on %s\n", r.node.c_str());
                notify(DiscoveryNotice::PermissionDenied, -1, nullptr, r.node);
            }
        }
    }

    void run() {
        watch();
        bool first = true;
        std::set<std::string> vanished;
        // Nodes that appeared or changed access; none: look at everything.
        std::optional<std::set<std::string>> only;
        for (;;) {
            pass(vanished, only);
            vanished.clear();
            only.reset();
            ++passes;
            if (first) {
                first = false;
                notify(DiscoveryNotice::FirstPassDone, -1, nullptr);
            }
            // A watch that lost its folder leaves the slow pass alone again.
            watchingFolder = watcher && watcher->valid();
            const std::uint32_t timeout = retryPending ? timing.retryMs : fallbackWait();
            std::vector<hid::NodeChange> changes;
            int result;
            if (watcher && watcher->valid()) {
                result = watcher->wait({&stopEvent, &wakeEvent}, timeout, changes);
            } else {
                result = waitForAny({&stopEvent, &wakeEvent}, timeout);
                if (result < 0) result = hid::NodeWatcher::kTimedOut;
            }
            if (result == 0) {
                trace::printf("抓取设备线程设定退出\n");
                return;
            }
            if (result == hid::NodeWatcher::kChanged) only.emplace();
            for (const hid::NodeChange& change : changes) {
                if (change.kind == hid::NodeChange::Overflow) {
                    only.reset(); // the kernel lost track: look at everything
                    break;
                }
                if (change.kind != hid::NodeChange::Vanished && only) only->insert(change.name);
            }
            for (const hid::NodeChange& change : changes) {
                if (change.kind == hid::NodeChange::Vanished) {
                    vanished.insert(change.name);
                    retries.erase(change.name);
                    reported.erase(change.name);
                } else if (change.kind == hid::NodeChange::Attributes ||
                           change.kind == hid::NodeChange::Appeared) {
                    // Access may just have been granted: a fresh round of tries.
                    retries.erase(change.name);
                }
            }
            if (result == hid::NodeWatcher::kTimedOut) {
                watchingFolder = watcher && watcher->valid();
                watch(); // the folder may be back
            }
        }
    }
};

DiscoveryLoop::DiscoveryLoop(Callback callback, DiscoveryTiming timing, std::string devRoot)
    : impl_(std::make_unique<Impl>()) {
    impl_->callback = std::move(callback);
    impl_->timing = timing;
    impl_->devRoot = devRoot.empty() ? hid::devRoot() : std::move(devRoot);
}

DiscoveryLoop::~DiscoveryLoop() {
    stop();
}

bool DiscoveryLoop::start() {
    if (impl_->started.exchange(true)) return false;
    if (impl_->thread.joinable()) impl_->thread.join(); // stopped from its own callback
    impl_->loopThread.store(std::thread::id{});
    impl_->stopEvent.reset();
    try {
        impl_->thread = std::thread([impl = impl_.get()] {
            impl->loopThread.store(std::this_thread::get_id());
            impl->run();
        });
    } catch (...) {
        impl_->started = false;
        return false;
    }
    return true;
}

void DiscoveryLoop::stop() {
    impl_->stopEvent.set();
    // From the callback (the discovery thread itself): the thread ends when the callback
    // returns, and is joined by the next stop() or the destructor.
    if (impl_->loopThread.load() == std::this_thread::get_id()) return;
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->loopThread.store(std::thread::id{});
    impl_->started = false;
}

bool DiscoveryLoop::running() const {
    return impl_->started && impl_->thread.joinable() && !impl_->stopEvent.isSet();
}

void DiscoveryLoop::requestPass() {
    impl_->wakeEvent.set();
}

void DiscoveryLoop::releaseSlot(int slot) {
    {
        std::lock_guard lock(impl_->requestMutex);
        impl_->releaseRequests.push_back(slot);
    }
    impl_->wakeEvent.set();
}

std::uint64_t DiscoveryLoop::passCount() const {
    return impl_->passes;
}

bool DiscoveryLoop::watching() const {
    return impl_->watchingFolder;
}

} // namespace quasar
