// The lighting worker thread: it steps only while a preview is visible and nothing suspends it,
// follows the injected clock, and stops on its stop event. The tests wait for conditions (a pass
// or a wake-up observed), never for time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "devices/board_geometry.h"
#include "devices/lighting_worker.h"

using namespace quasar;

namespace {

struct Observed {
    std::mutex m;
    std::condition_variable cv;
    // Waits until the predicate holds; the limit only keeps a broken worker from hanging the run.
    // Wake-ups are not announced, so the predicate is looked at again every millisecond too.
    template <class P> bool waitFor(P p) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::unique_lock<std::mutex> l(m);
        while (!p()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            cv.wait_for(l, std::chrono::milliseconds(1));
        }
        return true;
    }
    void notify() {
        { std::lock_guard<std::mutex> l(m); }
        cv.notify_all();
    }
};

LightInfoValues wave() {
    LightInfoValues v;
    v.selectItem = 1;
    v.multiColor = 1;
    v.fx = 1;
    v.light = 4;
    v.speed = 0;
    return v;
}

} // namespace

TEST(LightingWorker, StepsOnlyWhileVisibleAndCatchesUpWithTheClock) {
    KeyboardLighting lighting;
    lighting.selectEffect(wave());
    std::atomic<std::uint64_t> clock{100000};
    LightingWorker worker(lighting, [&] { return clock.load(); });
    Observed seen;
    worker.setPassCallback([&] { seen.notify(); });
    worker.start();

    // Not visible: wake-ups are answered, but nothing steps.
    for (int i = 0; i < 3; ++i) {
        const auto before = worker.wakeCount();
        worker.wake();
        ASSERT_TRUE(seen.waitFor([&] { return worker.wakeCount() > before; }));
    }
    EXPECT_EQ(worker.passCount(), 0u);
    EXPECT_EQ(lighting.canvas().getLightColor(board::kGrid[0][1]), LightEntry{});

    worker.setPreviewVisible(true);
    ASSERT_TRUE(seen.waitFor([&] { return worker.passCount() >= 1; }));
    // The clock moves on by 10 steps of the wave while the worker waits: the next pass it makes
    // shows position 10.
    clock += 12 * 10;
    worker.wake();
    ASSERT_TRUE(seen.waitFor([&] {
        return lighting.canvas().getLightColor(board::kGrid[0][1]) ==
               LightEntry{kColorWheel[11].red, kColorWheel[11].green, kColorWheel[11].blue, 255};
    }));

    // Suspended (channel closed or the synchronisation drives the table): no passes.
    worker.setSuspended(true);
    auto w = worker.wakeCount();
    worker.wake();
    ASSERT_TRUE(seen.waitFor([&] { return worker.wakeCount() > w; }));
    const auto passes = worker.passCount();
    w = worker.wakeCount();
    worker.wake();
    ASSERT_TRUE(seen.waitFor([&] { return worker.wakeCount() > w; }));
    EXPECT_EQ(worker.passCount(), passes);

    EXPECT_TRUE(worker.stop(1000));
    EXPECT_FALSE(worker.running());
    EXPECT_TRUE(worker.stop(1000)); // stopping a stopped worker does nothing
}

TEST(LightingWorker, RestartsWithFreshTimingAndStopsWhenItsOwnerGoes) {
    KeyboardLighting lighting;
    lighting.selectEffect(wave());
    std::atomic<std::uint64_t> clock{5000};
    Observed seen;
    {
        LightingWorker worker(lighting, [&] { return clock.load(); });
        worker.setPassCallback([&] { seen.notify(); });
        worker.setPreviewVisible(true);
        worker.start();
        ASSERT_TRUE(seen.waitFor([&] { return worker.passCount() >= 1; }));
        worker.start(); // stops the running thread first
        EXPECT_TRUE(worker.running());
        const auto passes = worker.passCount();
        ASSERT_TRUE(seen.waitFor([&] { return worker.passCount() > passes; }));
    } // the destructor stops the thread
    SUCCEED();
}
