/*
 * Runs the keyboard lighting on a thread of its own. Each round of run() first drains the queued
 * key reactions. Then, while the preview is visible and the lighting is not suspended, it runs one
 * pass and sleeps until the lighting's next due time; otherwise it sleeps until woken. The
 * lighting's change listener, postKeyReaction, wake and the visibility and suspension setters all
 * set wake_ to cut that sleep short, and stop_ ends the loop.
 */
#include "devices/lighting_worker.h"

#include <algorithm>

#include "platform/trace.h"

namespace quasar {

LightingWorker::LightingWorker(KeyboardLighting& lighting, Clock clock)
    : lighting_(lighting), clock_(std::move(clock)) {
    // With an empty clock, now() falls back to the tick count, so it can always call clock_.
    if (!clock_) clock_ = [] { return tickCount(); };
    // The destructor clears this listener after stop(), so it never fires into a destroyed worker.
    lighting_.setChangeListener([this] { wake_.set(); });
}

LightingWorker::~LightingWorker() {
    stop();
    lighting_.setChangeListener({});
}

std::uint32_t LightingWorker::now() const {
    // Truncated to 32 bits; run() takes the signed difference between the due time and this value
    // to get its wait.
    return static_cast<std::uint32_t>(clock_());
}

void LightingWorker::setPassCallback(std::function<void()> callback) {
    onPass_ = std::move(callback);
}

void LightingWorker::start() {
    // Ending the previous thread first keeps two threads from running one lighting; it also leaves
    // stop_ and done_ set, hence the resets.
    stop();
    stop_.reset();
    done_.reset();
    lighting_.restartTiming();
    {
        std::lock_guard<std::mutex> l(queueLock_);
        // Reactions queued for an earlier worker are dropped.
        queued_ = 0;
    }
    accepting_ = true;
    thread_ = std::thread([this] { run(); });
}

bool LightingWorker::stop(std::uint32_t timeoutMs) {
    // Cleared before signalling, so no reaction is queued while the thread is ending.
    accepting_ = false;
    if (!thread_.joinable()) return true;
    stop_.set();
    const bool ended = done_.wait(timeoutMs);
    trace::line(ended ? "线程退出：：对象处于激发状态\n"
                      : "线程退出：：对象处于非激发状态，超时\n");
    thread_.join();
    return ended;
}

void LightingWorker::setPreviewVisible(bool visible) {
    visible_ = visible;
    wake_.set();
}

void LightingWorker::setSuspended(bool suspended) {
    // Like the polling worker, a suspended lighting does not catch up when it resumes.
    if (suspended_.exchange(suspended) && !suspended) restartTiming_ = true;
    wake_.set();
}

void LightingWorker::wake() {
    wake_.set();
}

void LightingWorker::postKeyReaction(int key, int state) {
    if (!accepting_) return;
    {
        std::lock_guard<std::mutex> l(queueLock_);
        // A full queue of 64 drops the new reaction until the worker drains it.
        if (queued_ == queue_.size()) return;
        queue_[queued_++] = {key, state};
    }
    wake_.set();
}

void LightingWorker::runReactions() {
    // Copied under the lock and run outside it, so postKeyReaction never waits on a lighting call.
    std::array<Reaction, kQueuedReactions> taken;
    std::size_t n = 0;
    {
        std::lock_guard<std::mutex> l(queueLock_);
        n = queued_;
        std::copy_n(queue_.begin(), n, taken.begin());
        queued_ = 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
        lighting_.keyReaction(taken[i].key, taken[i].state);
        ++reactions_;
    }
}

void LightingWorker::run() {
    for (;;) {
        runReactions();
        std::uint32_t timeout = kInfinite;
        // Reactions ran above, so they take effect even while hidden or suspended.
        if (visible_ && !suspended_) {
            if (restartTiming_.exchange(false)) lighting_.restartTiming();
            lighting_.runPass(now());
            ++passes_;
            if (onPass_) onPass_();
            // For example, due 1000 and now 990 gives a 10 ms sleep. Due 990 and now 1000 gives
            // -10, so the timeout is 0 and the next pass runs at once.
            const auto wait = static_cast<std::int32_t>(lighting_.nextDueMs() - now());
            timeout = wait > 0 ? static_cast<std::uint32_t>(wait) : 0;
        }
        const int which = waitForAny({&stop_, &wake_}, timeout);
        ++wakes_;
        // Index 0 is stop_, the first event in the list.
        if (which == 0) break;
    }
    trace::line("KB灯光线程设定退出");
    // stop() waits on this event.
    done_.set();
}

} // namespace quasar
