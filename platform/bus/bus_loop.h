#pragma once
// One D-Bus connection (sd-bus) served by a thread of its own.
//
// sd-bus objects are not thread-safe: everything that touches the connection (object tables,
// replies, signals, matches) runs on the bus thread. Other threads hand work to it with post();
// an eventfd wakes the thread's poll, so a signal emitted from the window thread leaves at once
// and not at the next incoming message.
//
// Before start() the connection belongs to the thread that opened it (set-up: names, object
// tables, matches); after stop() again.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

typedef struct sd_bus sd_bus;

namespace quasar::bus {

enum class BusKind {
    Session, // DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus
    System,  // DBUS_SYSTEM_BUS_ADDRESS, else the system's socket
};

class BusLoop {
public:
    BusLoop();
    ~BusLoop(); // stops the thread and closes the connection
    BusLoop(const BusLoop&) = delete;
    BusLoop& operator=(const BusLoop&) = delete;

    // Connects. False with the reason in error (no bus, refused) when it cannot.
    [[nodiscard]] bool open(BusKind kind, std::string& error);
    bool isOpen() const { return bus_ != nullptr; }
    // The connection: on the bus thread while it runs, otherwise on the owner's thread.
    sd_bus* bus() const { return bus_; }

    // Starts serving the connection. False when it is not open or the thread cannot start.
    [[nodiscard]] bool start();
    // Ends the thread (work still queued is dropped unrun) and joins it. Idempotent; the
    // connection stays open until the object goes, so the owner can tidy up after.
    void stop();
    bool running() const;

    // Runs fn on the bus thread later (from any thread). False (fn dropped) when the loop does
    // not run.
    bool post(std::function<void()> fn);
    bool onBusThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Called on the bus thread when the connection breaks (the bus daemon went away); the loop
    // then ends by itself.
    void setDisconnectHandler(std::function<void()> handler) { onDisconnect_ = std::move(handler); }

private:
    void run();
    void wake();
    bool drainQueue();

    sd_bus* bus_ = nullptr;
    UniqueFd wakeFd_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool accepting_ = false;
    bool stopping_ = false;
    std::function<void()> onDisconnect_;
};

// Reads an "sd-bus error" return (negative errno) as text.
std::string errnoText(int negativeErrno);

} // namespace quasar::bus
