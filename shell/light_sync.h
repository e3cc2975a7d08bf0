#pragma once
// The lighting synchronisation thread: while same-mode lighting links devices (their channel's
// lightLinked flag), it computes one colour per step for the shared effect and writes it into the
// colour table of every linked device, so all of them animate in step. Each device's frame timer
// then paints (or sends) its table as usual.
//
// Steps fall due on elapsed time (the clock is injected), the thread sleeps until the next one is
// due, and while nothing is linked it waits on its stop event for a second at a time, so stopping
// it never waits out a sleep.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "editors/same_mode.h"
#include "platform/sync.h"

namespace quasar {

class CZentrovaUSBDevice;
class DeviceDirectory;

class CLightSyncThread {
public:
    using Clock = std::function<std::uint64_t()>;
    // How long the thread waits between looks while no device is linked.
    static constexpr std::uint32_t kIdleWaitMs = 1000;

    // clock: milliseconds (default: the monotonic tick count).
    explicit CLightSyncThread(SharedLightSettings& shared = SharedLightSettings::process(),
                              Clock clock = {});
    ~CLightSyncThread();
    CLightSyncThread(const CLightSyncThread&) = delete;
    CLightSyncThread& operator=(const CLightSyncThread&) = delete;

    // The device objects the thread looks at (window thread). Each one's class and light count
    // are taken now, so the thread reads nothing the window thread may change but the flags and
    // the colour table. The thread holds the list's lock while it paints: once this returns, a
    // device no longer listed is not touched again, so a device is taken off the list before it
    // is destroyed.
    void setDevices(std::vector<CZentrovaUSBDevice*> devices);
    void setDevices(const DeviceDirectory& directory);

    // Starts the thread (a running one is stopped first).
    void start();
    // Signals the stop event and waits up to timeoutMs, tracing the outcome; the thread is
    // brought to an end either way. True when it ended within the time.
    bool stop(std::uint32_t timeoutMs = 1000);
    bool running() const { return thread_.joinable(); }
    // Look again now (a device was linked, the shared effect changed).
    void wake();

    // One look at time nowMs: steps the shared effect when a linked device is connected and the
    // step is due. Returns the milliseconds until the next look. The thread calls it; tests may
    // call it on a stopped object.
    std::uint32_t turn(std::uint64_t nowMs);
    std::uint64_t stepCount() const { return steps_.load(); }
    std::uint64_t turnCount() const { return turns_.load(); }
    // Called on the thread after each turn with the step count (tests wait on it).
    void setTurnObserver(std::function<void(std::uint64_t steps)> observer);

    // Milliseconds between two steps at a speed index 0-4 (above 4 counts as 4).
    static std::uint32_t stepPeriodMs(int speed);

private:
    void run();
    struct Linked {
        CZentrovaUSBDevice* device = nullptr;
        int lightClass = 0;
        int lights = 0;
    };
    void step(const SharedLightEffect& effect, std::uint64_t nowMs);

    SharedLightSettings& shared_;
    Clock clock_;
    std::mutex devicesLock_;
    std::vector<Linked> devices_;
    std::function<void(std::uint64_t)> observer_;
    Event stop_{true};
    Event wake_{false};
    Event done_{true};
    std::thread thread_;
    std::atomic<std::uint64_t> steps_{0};
    std::atomic<std::uint64_t> turns_{0};

    // Kept across steps (under devicesLock_).
    bool linked_ = false;
    std::uint64_t lastStepMs_ = 0;
    std::uint8_t breathStep_ = 0;
    std::uint8_t breathWheel_ = 0;
    std::uint8_t spectrumWheel_ = 0;
    bool blinkOn_ = false;
    std::uint8_t blinkWheel_ = 0;
    std::uint64_t lastToggleMs_ = 0;
};

} // namespace quasar
