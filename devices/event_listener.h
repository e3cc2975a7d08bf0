#pragma once
// Device events: the 16-bit codes a device sends on its event interface, what they mean, and the
// worker thread that reads them. The common way every device worker is stopped (stopWorker) lives
// here too.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/hid/hid_device.h"
#include "platform/sync.h"

namespace quasar {

namespace hid {
struct Collection;
}

// One decoded event code.
struct DeviceEvent {
    enum Kind {
        Sync,    // 0x0401: synchronise
        Reload,  // 0x0402: synchronise and reload the profile
        Key,     // 0x05pp pressed, 0x06pp released; pp = key-table position
        Profile, // 0x10pn, 0x11qn: profile n active on the device (q: a second value)
        Other,   // ignored
    };
    std::uint16_t code = 0;
    Kind kind = Other;
    int position = 0; // Key
    int state = 0;    // Key: 1 pressed, 2 released
    int profile = 0;  // Profile
    int second = 0;   // Profile (0x11qn only)
    bool hasSecond = false;
};

DeviceEvent decodeEventCode(std::uint16_t code);
// "sync", "reload", "key", "profile", "other".
std::string_view eventKindName(DeviceEvent::Kind kind);

// The code of an event report: the first usage of the first input item of the report's id after
// the report is decoded (a button item's first usage, a value item's raw value, low 16 bits).
// Nothing when that item carries no usage.
std::optional<std::uint16_t> eventCodeFromItems(const std::vector<HidDataItem>& items,
                                                std::uint8_t reportId);
// The same from a parsed collection, without an open device (the fuzz target and tests).
std::optional<std::uint16_t> eventCodeFromReport(const hid::Collection& collection,
                                                 const std::uint8_t* report, std::size_t length);

// A worker thread with its stop event (manual reset) and an event it signals when it ends.
struct Worker {
    std::unique_ptr<Event> stop;
    std::unique_ptr<Event> ended;
    std::thread thread;
    bool running() const { return thread.joinable(); }
};

// Creates the stop event and starts body(stop) on a new thread.
void startWorker(Worker& worker, std::function<void(Event& stop)> body);

// Outcome of stopWorker (the trace texts of the four outcomes).
enum class StopOutcome { NothingToStop, Ended, TimedOut };

// Signals the worker's stop event, runs `cancel` (to end a read the worker may be blocked in),
// waits up to timeoutMs for the thread to end and traces the outcome. A worker that has not ended
// by then is still joined before this returns: what it uses must outlive it. Then forgets the
// stop event and the thread.
StopOutcome stopWorker(Worker& worker, std::uint32_t timeoutMs,
                       const std::function<void()>& cancel = {});

// The listener body: reads reports from `device` until `stop` is signalled, decodes each and
// hands the event to `deliver` (on the listener thread). `isOpen` tells whether the interface may
// be read; a failed read (the node went away, a cancel) waits on the stop event before the next
// try so that a node that keeps failing never turns the loop into a busy one. `failureBackoffMs`
// is that wait.
void runEventListener(HidDevice& device, Event& stop, const std::function<bool()>& isOpen,
                      const std::function<void(const DeviceEvent&)>& deliver,
                      std::uint32_t failureBackoffMs = 100);

} // namespace quasar
