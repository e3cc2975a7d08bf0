/*
 * Reports changes to named files by watching their folders with inotify, so a file that is renamed
 * over or not yet created is still seen. add() watches the folder and records, per watch
 * descriptor, each base name and the path it was given as, starting the watch thread on the first
 * success. run() sleeps in poll on the inotify descriptor and the stop event; drain() reads every
 * pending event, collects matching paths under mutex_, and calls the callback for each path after
 * the lock is released.
 */
#include "platform/file_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/trace.h"

namespace quasar {

namespace {

// A file is written in place (closed after writing), replaced (renamed over) or removed.
constexpr std::uint32_t kWatchMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;

// The stop event without a poll descriptor (the process was out of descriptors) is looked at
// this often.
constexpr int kStopLookMs = 5;

} // namespace

FileWatch::FileWatch(Callback callback) : callback_(std::move(callback)) {
    fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_) trace::printf("file watch: no inotify (%s)\n", std::strerror(errno));
}

FileWatch::~FileWatch() {
    stop();
}

bool FileWatch::add(const std::string& path) {
    if (!fd_) return false;
    const std::size_t slash = path.rfind('/');
    // "/a/b.txt" gives folder "/a/" and name "b.txt"; "b.txt" gives folder "." and the same name;
    // "dir/" gives an empty name and is refused.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return false;
    std::lock_guard lock(mutex_);
    // Watching a folder that is already watched returns its existing descriptor, so several names
    // in one folder share one entry of watched_.
    const int wd = ::inotify_add_watch(fd_.get(), folder.c_str(), kWatchMask);
    if (wd < 0) {
        trace::printf("file watch: cannot watch %s (%s)\n", folder.c_str(), std::strerror(errno));
        return false;
    }
    watched_[wd][name] = path;
    // Once stop() has set the event, later adds record the watch but never start a new thread.
    if (!thread_.joinable() && !stop_.isSet()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            return false;
        }
    }
    return true;
}

void FileWatch::stop() {
    stop_.set();
    if (thread_.joinable()) thread_.join();
}

void FileWatch::run() {
    for (;;) {
        pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stop_.pollFd(), POLLIN, 0}};
        // With no descriptor to poll for the stop event, poll times out every kStopLookMs so stop_
        // is still looked at.
        const bool stopPollable = fds[1].fd >= 0;
        if (::poll(fds, stopPollable ? 2 : 1, stopPollable ? -1 : kStopLookMs) < 0 &&
            errno != EINTR) {
            trace::printf("file watch: waiting failed: %s\n", std::strerror(errno));
            return;
        }
        // Checked after every wake, including inotify events and EINTR, so stop() is never held up
        // by a drain.
        if (stop_.isSet()) return;
        drain();
    }
}

void FileWatch::drain() {
    std::vector<std::string> changed;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break; // EAGAIN: nothing more for now
        std::lock_guard lock(mutex_);
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The record length includes the padded name, and the offset moves on before any
            // continue, so a skipped event never leaves the loop parsing its name bytes.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const auto folder = watched_.find(event->wd);
            // An overflow event carries watch descriptor -1, so it is handled before the watched_
            // lookup would discard it.
            if (event->mask & IN_Q_OVERFLOW) {
                // Changes were lost: any watched file may have changed.
                for (const auto& [wd, names] : watched_)
                    for (const auto& [name, path] : names)
                        changed.push_back(path);
                continue;
            }
            if (folder == watched_.end()) continue;
            if (event->mask & IN_IGNORED) {
                trace::printf("file watch: a watched folder went away\n");
                // The kernel dropped the watch (folder deleted or unmounted); its names are
                // forgotten and that descriptor number may come back for another folder.
                watched_.erase(folder);
                continue;
            }
            if (!event->len) continue;
            // The name field is padded with NUL bytes up to len; strnlen keeps only the name
            // itself.
            const std::string name(event->name, ::strnlen(event->name, event->len));
            const auto file = folder->second.find(name);
            if (file != folder->second.end()) changed.push_back(file->second);
        }
    }
    // One call per file and drain, however many events it took to change it.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (const std::string& path : changed)
        if (callback_) callback_(path);
}

} // namespace quasar
