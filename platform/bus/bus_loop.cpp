/*
 * Runs one sd-bus connection on a dedicated thread. open() connects on the caller's thread,
 * start() spawns run(), and post() queues closures under mutex_ and writes the eventfd so the
 * thread's poll returns at once. Each turn of run() first runs every queued closure, then lets
 * sd_bus_process handle one message, and polls the bus descriptor and the eventfd only when
 * nothing was processed. accepting_ gates post() and stopping_ makes the loop leave before running
 * more work; a broken connection or failed poll clears accepting_ so later posts are refused.
 */
#include "platform/bus/bus_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <systemd/sd-bus.h>

#include "platform/trace.h"

namespace quasar::bus {

std::string errnoText(int negativeErrno) {
    return std::strerror(negativeErrno < 0 ? -negativeErrno : negativeErrno);
}

BusLoop::BusLoop() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

BusLoop::~BusLoop() {
    stop();
    if (bus_) sd_bus_flush_close_unref(bus_);
}

bool BusLoop::open(BusKind kind, std::string& error) {
    if (bus_) return true;
    // UniqueFd is empty when the constructor's eventfd call failed; without it post() could not
    // wake the thread, so the connection is not opened at all.
    if (!wakeFd_) {
        error = "cannot make an eventfd: " + errnoText(errno);
        return false;
    }
    sd_bus* bus = nullptr;
    const int r = kind == BusKind::Session ? sd_bus_open_user(&bus) : sd_bus_open_system(&bus);
    if (r < 0) {
        error = errnoText(r);
        return false;
    }
    bus_ = bus;
    return true;
}

bool BusLoop::start() {
    if (!bus_ || thread_.joinable()) return false;
    {
        std::lock_guard lock(mutex_);
        // Both flags are set before the thread exists, so its first drainQueue does not see a
        // stopping_ left over from an earlier stop().
        accepting_ = true;
        stopping_ = false;
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        return false;
    }
    return true;
}

void BusLoop::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        accepting_ = false;
        dropped.swap(queue_);
    }
    // The dropped closures are destroyed here, outside the mutex, so whatever they captured is
    // released without mutex_ held.
    dropped.clear();
    wake();
    if (thread_.joinable()) {
        if (onBusThread())
            thread_.detach(); // a handler asked for it; the loop ends on its own at once
        else
            thread_.join();
    }
}

bool BusLoop::running() const {
    std::lock_guard lock(mutex_);
    return accepting_;
}

bool BusLoop::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (!accepting_) return false;
        queue_.push_back(std::move(fn));
    }
    wake();
    return true;
}

void BusLoop::wake() {
    if (!wakeFd_) return;
    const std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can fail here.
    [[maybe_unused]] ssize_t n = ::write(wakeFd_.get(), &one, sizeof one);
}

bool BusLoop::drainQueue() {
    for (;;) {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return false;
            // The queue is swapped out and run unlocked, so a closure may post() again; the outer
            // loop picks that work up before the bus is processed.
            if (queue_.empty()) return true;
            work.swap(queue_);
        }
        for (auto& fn : work)
            fn();
    }
}

void BusLoop::run() {
    for (;;) {
        if (!drainQueue()) return;
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) {
            trace::printf("bus: connection ended: %s\n", errnoText(r).c_str());
            {
                std::lock_guard lock(mutex_);
                accepting_ = false;
            }
            if (onDisconnect_) onDisconnect_();
            return;
        }
        // sd_bus_process handles one message per call, so polling only happens after it reports
        // nothing left to do.
        if (r > 0) continue; // more may be waiting

        pollfd fds[2] = {};
        fds[0].fd = sd_bus_get_fd(bus_);
        const int events = sd_bus_get_events(bus_);
        // A negative events value is an error; waiting for input keeps the loop responsive to
        // incoming messages.
        fds[0].events = static_cast<short>(events < 0 ? POLLIN : events);
        fds[1].fd = wakeFd_.get();
        fds[1].events = POLLIN;
        int timeoutMs = -1;
        std::uint64_t until = 0;
        if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                                        static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
            const std::uint64_t waitUs = until > nowUs ? until - nowUs : 0;
            // Rounded up so poll does not return early and spin: until 2,500,400 µs with now
            // 2,500,000 µs gives waitUs 400, then (400 + 999) / 1000 = 1 ms. UINT64_MAX means no
            // deadline and leaves -1, an endless wait.
            timeoutMs = static_cast<int>(std::min<std::uint64_t>((waitUs + 999) / 1000, INT_MAX));
        }
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
            trace::printf("bus: poll failed: %s\n", errnoText(errno).c_str());
            std::lock_guard lock(mutex_);
            accepting_ = false;
            return;
        }
        if (fds[1].revents & POLLIN) {
            // Reading resets the eventfd counter to zero; otherwise it would stay readable and
            // every later poll would return at once.
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(wakeFd_.get(), &count, sizeof count);
        }
    }
}

} // namespace quasar::bus
