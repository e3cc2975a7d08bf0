#pragma once
// The keyboard's lighting worker: a thread that runs the lighting's passes while a preview shows
// them. It sleeps until the next step falls due instead of waking every millisecond, and does not
// step at all while no preview is visible (the keyboard renders its own effects; per-key colours
// are sent on change), or while the lighting is suspended (channel closed, or the lighting
// synchronisation animates the table in its place). After a pause the next pass catches up on
// the time that passed, so the effect continues where it would be.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "devices/keyboard_lighting.h"
#include "platform/sync.h"

namespace quasar {

class LightingWorker {
public:
    using Clock = std::function<std::uint64_t()>;

    // The clock gives milliseconds (default: the monotonic tick count).
    explicit LightingWorker(KeyboardLighting& lighting, Clock clock = {});
    ~LightingWorker();
    LightingWorker(const LightingWorker&) = delete;
    LightingWorker& operator=(const LightingWorker&) = delete;

    // Stops a running worker, then starts a new one (the pass timing starts afresh).
    void start();
    // Signals the stop event and waits up to timeoutMs for the thread, tracing the outcome; the
    // thread is brought to an end either way. True when it ended within the time.
    bool stop(std::uint32_t timeoutMs = 1000);
    bool running() const { return thread_.joinable(); }

    void setPreviewVisible(bool visible);
    void setSuspended(bool suspended);
    // Something the due time depends on changed: look again. Changes made through the
    // lighting's own setters wake the worker by themselves.
    void wake();

    // Called on the worker thread after each pass (for example to ask for a repaint when
    // canvas().takeChanged() says so). Set it before start().
    void setPassCallback(std::function<void()> callback);
    std::uint64_t passCount() const { return passes_.load(); }
    std::uint64_t wakeCount() const { return wakes_.load(); }

private:
    void run();
    std::uint32_t now() const;

    KeyboardLighting& lighting_;
    Clock clock_;
    std::function<void()> onPass_;
    Event stop_{true};
    Event wake_{false};
    Event done_{true};
    std::thread thread_;
    std::atomic<bool> visible_{false};
    std::atomic<bool> suspended_{false};
    std::atomic<bool> restartTiming_{false};
    std::atomic<std::uint64_t> passes_{0};
    std::atomic<std::uint64_t> wakes_{0};
};

} // namespace quasar
