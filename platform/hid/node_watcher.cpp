/*
 * Turns inotify records about the device folder into NodeChange entries and lets a caller wait for
 * them together with Event objects. The constructor opens a non-blocking inotify descriptor
 * watching the folder; any failure leaves valid_ false and no descriptor. wait() loops: it tries
 * to consume each event in list order, then drains pending inotify records, then polls until the
 * time-out. drain() drops the watch when the folder goes away, after which only events are waited
 * for.
 */
#include "platform/hid/node_watcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/trace.h"

namespace quasar::hid {

namespace {

// Events without a poll descriptor (the process was out of descriptors when they were made)
// are looked at this often.
constexpr std::uint32_t kEventLookMs = 5;

// IN_ONLYDIR makes adding the watch fail when the folder is not a directory.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                     IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

NodeWatcher::NodeWatcher(std::string folder, std::string prefix)
    : folder_(std::move(folder)), prefix_(std::move(prefix)) {
    // Non-blocking, so drain()'s read ends with EAGAIN instead of blocking once the queue is
    // empty.
    fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_) {
        trace::printf("hid: no inotify (%s); device changes are found by the slow pass\n",
                      std::strerror(errno));
        return;
    }
    if (::inotify_add_watch(fd_.get(), folder_.c_str(), kWatchMask) < 0) {
        trace::printf("hid: cannot watch %s (%s); device changes are found by the slow pass\n",
                      folder_.c_str(), std::strerror(errno));
        fd_.reset();
        return;
    }
    valid_ = true;
}

bool NodeWatcher::drain(std::vector<NodeChange>& changes) {
    if (!valid_) return false;
    bool any = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break; // EAGAIN: nothing more for now
        // Each record is a header followed by len name bytes; the walk stops when less than a
        // header remains.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // One Overflow entry tells the caller to rescan everything, since individual changes
            // were lost or the watch ended.
            if (event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                changes.push_back({NodeChange::Overflow, {}});
                any = true;
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    // The folder is gone: nothing more will come through this watch.
                    trace::printf("hid: %s went away; device changes are found by the slow "
                                  "pass\n",
                                  folder_.c_str());
                    valid_ = false;
                    fd_.reset();
                    return true;
                }
                continue;
            }
            // Records about the folder itself carry no name.
            if (!event->len) continue;
            // The name is NUL-padded up to len, so strnlen finds its real end.
            const std::string name(event->name, ::strnlen(event->name, event->len));
            // A name shorter than the prefix also fails: "hidraw3" passes for "hidraw", "hiddev0"
            // does not.
            if (name.compare(0, prefix_.size(), prefix_) != 0) continue;
            NodeChange::Kind kind;
            if (event->mask & (IN_CREATE | IN_MOVED_TO))
                kind = NodeChange::Appeared;
            else if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                kind = NodeChange::Vanished;
            else if (event->mask & IN_ATTRIB)
                kind = NodeChange::Attributes;
            else
                continue;
            changes.push_back({kind, name});
            any = true;
        }
    }
    return any;
}

int NodeWatcher::wait(std::initializer_list<Event*> events, std::uint32_t timeoutMs,
                      std::vector<NodeChange>& changes) {
    const std::uint64_t start = tickCount();
    std::vector<pollfd> eventFds, fds;
    // An event without a poll descriptor can only be seen through tryConsume, so such an event
    // caps each poll at kEventLookMs.
    bool blindEvent = false;
    for (Event* event : events) {
        if (event->pollFd() >= 0)
            eventFds.push_back({event->pollFd(), POLLIN, 0});
        else
            blindEvent = true;
    }
    for (;;) {
        int index = 0;
        for (Event* event : events) {
            // Events are tried before changes, so they take precedence; a consumed auto-reset
            // event is not seen again.
            if (event->tryConsume()) return index;
            ++index;
        }
        if (drain(changes)) return kChanged;

        std::uint32_t left = kInfinite;
        if (timeoutMs != kInfinite) {
            const std::uint64_t spent = tickCount() - start;
            // Example: timeoutMs 100 and 30 ms spent leave 70 ms, cut to 5 ms when a blind event
            // is present.
            if (spent >= timeoutMs) return kTimedOut;
            left = static_cast<std::uint32_t>(timeoutMs - spent);
        }
        if (blindEvent) left = std::min(left, kEventLookMs);
        // drain() may have closed the inotify descriptor (the folder went away).
        fds = eventFds;
        if (valid_) fds.push_back({fd_.get(), POLLIN, 0});
        const int pollMs =
            left == kInfinite ? -1 : static_cast<int>(std::min<std::uint32_t>(left, INT_MAX));
        // The readiness results are not examined here; the next pass's tryConsume and drain find
        // what woke the poll. EINTR simply loops.
        if (::poll(fds.data(), fds.size(), pollMs) < 0 && errno != EINTR) {
            trace::printf("hid: waiting for device changes failed: %s\n", std::strerror(errno));
            return kTimedOut;
        }
    }
}

} // namespace quasar::hid
