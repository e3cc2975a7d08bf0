#pragma once
// The system's suspend and resume, from the login manager's PrepareForSleep signal on the
// system bus (true: going to sleep, false: woken up). The handlers run on the window thread, in
// the order the signals came. A delay lock taken from the login manager holds the sleep back
// until onSuspend has run (the login manager waits a few seconds at most); it is taken again
// after each resume.

#include <functional>
#include <memory>
#include <string>

#include "shell/toolkit/toolkit.h"

namespace quasar {

struct SleepHooks {
    std::function<void()> onSuspend;
    std::function<void()> onResume;
};

class SleepWatch {
public:
    SleepWatch(ui::Toolkit& toolkit, SleepHooks hooks);
    ~SleepWatch(); // stop()
    SleepWatch(const SleepWatch&) = delete;
    SleepWatch& operator=(const SleepWatch&) = delete;

    // Subscribes on the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the system's). False with the
    // reason in error when there is no system bus; the program then simply does not follow
    // suspend and resume.
    bool start(std::string& error);
    void stop();
    bool running() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace quasar
