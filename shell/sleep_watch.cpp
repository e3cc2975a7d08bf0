#include "shell/sleep_watch.h"

#include <fcntl.h>

#include <systemd/sd-bus.h>

#include "platform/bus/bus_loop.h"
#include "platform/trace.h"
#include "platform/unique_fd.h"

namespace quasar {

struct SleepWatch::State {
    State(ui::Toolkit& toolkit, SleepHooks hooks) : toolkit(toolkit), hooks(std::move(hooks)) {}
    ui::Toolkit& toolkit;
    SleepHooks hooks;
    std::weak_ptr<State> self;
    bus::BusLoop loop;
    sd_bus_slot* match = nullptr;
    bool started = false;
    // The delay lock: while it is held the system waits (a few seconds at most) before it
    // sleeps, so the devices are told before the machine stops. Bus thread only.
    UniqueFd lock;
    sd_bus_slot* lockCall = nullptr;

    void takeLock();
    void stop() {
        if (!started) return;
        started = false;
        loop.stop();
        if (match) match = sd_bus_slot_unref(match);
        if (lockCall) lockCall = sd_bus_slot_unref(lockCall);
        lock.reset();
    }
};

namespace {

int onInhibitReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& state = *static_cast<SleepWatch::State*>(userdata);
    state.lockCall = sd_bus_slot_unref(state.lockCall);
    if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
        trace::printf("sleep: no delay lock: %s\n", e->message ? e->message : e->name);
        return 0;
    }
    int fd = -1;
    if (sd_bus_message_read(m, "h", &fd) < 0) return 0;
    // The message owns fd; the lock is a copy of our own.
    state.lock.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    return 0;
}

int onPrepareForSleep(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& state = *static_cast<SleepWatch::State*>(userdata);
    int sleeping = 0;
    if (sd_bus_message_read(m, "b", &sleeping) < 0) return 0; // not the signal we know: ignore
    std::weak_ptr<SleepWatch::State> weak = state.self;
    state.toolkit.post([weak, sleeping] {
        auto s = weak.lock();
        if (!s || !s->started) return;
        trace::printf("sleep: %s\n", sleeping ? "suspend" : "resume");
        const auto& hook = sleeping ? s->hooks.onSuspend : s->hooks.onResume;
        if (hook) hook();
        // The devices have been told: the system may sleep now.
        if (sleeping) {
            SleepWatch::State* raw = s.get();
            s->loop.post([raw] { raw->lock.reset(); });
        }
    });
    if (!sleeping) state.takeLock(); // for the next sleep
    return 0;
}

} // namespace

void SleepWatch::State::takeLock() {
    if (lock || lockCall) return;
    const int r = sd_bus_call_method_async(
        loop.bus(), &lockCall, "org.freedesktop.login1", "/org/freedesktop/login1",
        "org.freedesktop.login1.Manager", "Inhibit", onInhibitReply, this, "ssss", "sleep",
        "Quasar", "Tells the devices before the system sleeps", "delay");
    if (r < 0) trace::printf("sleep: no delay lock: %s\n", bus::errnoText(r).c_str());
}

SleepWatch::SleepWatch(ui::Toolkit& toolkit, SleepHooks hooks)
    : state_(std::make_shared<State>(toolkit, std::move(hooks))) {
    state_->self = state_;
}

SleepWatch::~SleepWatch() {
    stop();
}

bool SleepWatch::start(std::string& error) {
    State& s = *state_;
    if (s.started) return true;
    if (!s.loop.open(bus::BusKind::System, error)) {
        error = "no system bus: " + error;
        return false;
    }
    // Only the login manager's own signal counts: the sender is matched by its name.
    const int r = sd_bus_match_signal(s.loop.bus(), &s.match, "org.freedesktop.login1",
                                      "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      "PrepareForSleep", onPrepareForSleep, &s);
    if (r < 0) {
        error = "cannot subscribe to PrepareForSleep: " + bus::errnoText(r);
        return false;
    }
    s.started = true;
    s.takeLock();
    if (!s.loop.start()) {
        s.stop();
        error = "cannot start the system bus thread";
        return false;
    }
    return true;
}

void SleepWatch::stop() {
    state_->stop();
}

bool SleepWatch::running() const {
    return state_->started && state_->loop.running();
}

} // namespace quasar
