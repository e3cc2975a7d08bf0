#pragma once
// The keyboard's lighting worker: a thread that runs the lighting's passes while a preview shows
// them. It sleeps until the next step falls due instead of waking every millisecond, and does not
// step at all while no preview is visible (the keyboard renders its own effects; per-key colours
// are sent on change), or while the lighting is suspended (channel closed, or the lighting
// synchronisation animates the table in its place). After a pause the next pass catches up on
// the time that passed, so the effect continues where it would be.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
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

    // A key reaction (key index, state) for the worker thread to run: the listener that reports
    // it never changes the effect state itself. Reactions wait in a small queue (the oldest are
    // kept when it is full) and are run even while no preview is visible, so the effect resumes
    // where it would be; while no worker runs they are dropped.
    void postKeyReaction(int key, int state);
    // How many posted reactions the worker has run.
    std::uint64_t reactionCount() const { return reactions_.load(); }

    // Called on the worker thread after each pass (for example to ask for a repaint when
    // canvas().takeChanged() says so). Set it before start().
    void setPassCallback(std::function<void()> callback);
    std::uint64_t passCount() const { return passes_.load(); }
    std::uint64_t wakeCount() const { return wakes_.load(); }

private:
    void run();
    void runReactions();
    std::uint32_t now() const;

    struct Reaction {
        int key = 0;
        int state = 0;
    };
    static constexpr std::size_t kQueuedReactions = 64;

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
    std::atomic<std::uint64_t> reactions_{0};
    std::atomic<bool> accepting_{false};
    std::mutex queueLock_;
    std::array<Reaction, kQueuedReactions> queue_{};
    std::size_t queued_ = 0;
};

} // namespace quasar
