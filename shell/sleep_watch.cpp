#include "shell/sleep_watch.h"

#include <systemd/sd-bus.h>

#include "platform/bus/bus_loop.h"
#include "platform/trace.h"

namespace quasar {

struct SleepWatch::State {
    State(ui::Toolkit& toolkit, SleepHooks hooks) : toolkit(toolkit), hooks(std::move(hooks)) {}
    ui::Toolkit& toolkit;
    SleepHooks hooks;
    std::weak_ptr<State> self;
    bus::BusLoop loop;
    sd_bus_slot* match = nullptr;
    bool started = false;

    void stop() {
        if (!started) return;
        started = false;
        loop.stop();
        if (match) match = sd_bus_slot_unref(match);
    }
};

namespace {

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
    });
    return 0;
}

} // namespace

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
