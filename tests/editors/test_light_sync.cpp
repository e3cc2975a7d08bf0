// The lighting synchronisation thread on keyboard objects connected to the virtual keyboard: the
// shared effect's colours land in every linked device's colour table, steps fall due on the
// injected clock's elapsed time, and the thread ends at once when stopped, idle or not.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "devices/keyboard_fixture.h"
#include "shell/light_sync.h"
#include "support/wait.h"

namespace quasar::testing {
namespace {

class LightSync : public KeyboardTest {
protected:
    static void fill(CZentrovaUSBDevice& d, LightEntry e) {
        for (int i = 0; i < d.lightCount(); ++i)
            d.setLightColor(i, e);
    }
    // True when every entry of the device's table is e.
    static bool all(CZentrovaUSBDevice& d, LightEntry e) {
        for (int i = 0; i < d.lightCount(); ++i)
            if (d.getLightColor(i) != e) return false;
        return d.lightCount() > 0;
    }
    static constexpr LightEntry kUntouched{1, 2, 3, 4};
};

TEST_F(LightSync, EachSharedTypeStepsOnElapsedTime) {
    plugKeyboard(true, false);
    auto kb = makeKeyboard();
    kb->channel().setLightLinked(true);
    const Rgb w1 = kColorWheel[1], w16 = kColorWheel[16];
    struct Case {
        const char* what;
        SharedLightEffect effect; // type, brightness, speed, direction, multicolour, r, g, b
        int steps;
        LightEntry expected;
    };
    const std::vector<Case> cases = {
        {"static", {1, 4, 0, 0, 0, 10, 20, 30}, 1, {10, 20, 30, 255}},
        {"static dimmer", {1, 2, 3, 0, 0, 10, 20, 30}, 1, {10, 20, 30, 170}},
        {"off", {4, 4, 0, 0, 0, 10, 20, 30}, 1, {0, 0, 0, 0}},
        {"spectrum", {3, 3, 2, 0, 0, 10, 20, 30}, 1, {w1.red, w1.green, w1.blue, 200}},
        // Breathing forward reaches the top of the curve after 64 steps.
        {"breathing", {0, 4, 4, 1, 0, 10, 20, 30}, 64, {10, 20, 30, 254}},
        {"breathing multicolour",
         {0, 4, 4, 1, 1, 10, 20, 30},
         1,
         {w16.red, w16.green, w16.blue, 0}},
        // Blink at speed 4 turns on 1400 ms after the devices were linked: the 13th step of
        // 109 ms.
        {"blink still off", {2, 4, 4, 0, 0, 10, 20, 30}, 12, {0, 0, 0, 0}},
        {"blink on", {2, 4, 4, 0, 0, 10, 20, 30}, 13, {10, 20, 30, 255}},
    };
    for (const Case& c : cases) {
        SharedLightSettings shared;
        shared.set(c.effect);
        CLightSyncThread sync(shared);
        sync.setDevices({kb.get()});
        fill(*kb, kUntouched);
        const std::uint64_t period = CLightSyncThread::stepPeriodMs(c.effect.speed);
        // Linked at time 1000; nothing is due before one period has passed.
        EXPECT_EQ(sync.turn(1000), period) << c.what;
        EXPECT_EQ(sync.turn(1000 + period - 1), 1u) << c.what;
        EXPECT_TRUE(all(*kb, kUntouched)) << c.what;
        for (int s = 1; s <= c.steps; ++s)
            sync.turn(1000 + s * period);
        EXPECT_EQ(sync.stepCount(), static_cast<std::uint64_t>(c.steps)) << c.what;
        EXPECT_TRUE(all(*kb, c.expected))
            << c.what << ": " << int(kb->getLightColor(0).red) << ","
            << int(kb->getLightColor(0).green) << "," << int(kb->getLightColor(0).blue) << ","
            << int(kb->getLightColor(0).brightness);
    }
    // About 440 ms at speed 0 and 110 ms at speed 4; out-of-range speeds count as 4.
    EXPECT_EQ(CLightSyncThread::stepPeriodMs(0), 437u);
    EXPECT_EQ(CLightSyncThread::stepPeriodMs(4), 109u);
    EXPECT_EQ(CLightSyncThread::stepPeriodMs(9), 109u);
}

TEST_F(LightSync, ALateStepDoesNotBringABurst) {
    plugKeyboard(true, false);
    auto kb = makeKeyboard();
    kb->channel().setLightLinked(true);
    SharedLightSettings shared;
    shared.set({3, 4, 4, 0, 0, 0, 0, 0});
    CLightSyncThread sync(shared);
    sync.setDevices({kb.get()});
    const std::uint32_t period = CLightSyncThread::stepPeriodMs(4);
    sync.turn(0);
    // Ten periods late: one step, and the next one period after it.
    EXPECT_EQ(sync.turn(10 * period), period);
    EXPECT_EQ(sync.turn(10 * period + 1), period - 1);
    EXPECT_EQ(sync.stepCount(), 1u);
}

// Linked: some linked device's channel is open; painted: every linked device, open or not.
TEST_F(LightSync, OnlyLinkedDevicesArePaintedWhileAnOpenOneIsLinked) {
    plugKeyboard(true, true);
    auto cable = makeKeyboard(kCableRow);
    auto other = makeKeyboard(-1); // not connected
    SharedLightSettings shared;
    shared.set({1, 4, 0, 0, 0, 50, 60, 70});
    CLightSyncThread sync(shared);
    sync.setDevices({cable.get(), other.get()});
    const std::uint32_t period = CLightSyncThread::stepPeriodMs(0);
    const LightEntry lit{50, 60, 70, 255};
    struct Case {
        const char* what;
        bool cableLinked, otherLinked;
        bool cablePainted, otherPainted;
    };
    const std::vector<Case> cases = {
        {"nothing linked", false, false, false, false},
        {"only the closed one linked", false, true, false, false},
        {"the open one linked", true, false, true, false},
        {"both linked", true, true, true, true},
    };
    std::uint64_t now = 0;
    for (const Case& c : cases) {
        cable->channel().setLightLinked(c.cableLinked);
        other->channel().setLightLinked(c.otherLinked);
        fill(*cable, kUntouched);
        fill(*other, kUntouched);
        const std::uint32_t wait = sync.turn(now);
        now += 3 * period;
        sync.turn(now);
        EXPECT_EQ(all(*cable, lit), c.cablePainted) << c.what;
        EXPECT_EQ(all(*cable, kUntouched), !c.cablePainted) << c.what;
        EXPECT_EQ(all(*other, lit), c.otherPainted) << c.what;
        if (!c.cableLinked) {
            EXPECT_EQ(wait, CLightSyncThread::kIdleWaitMs) << c.what;
        }
    }
    // A device taken off the list is not touched again.
    sync.setDevices({cable.get()});
    fill(*other, kUntouched);
    sync.turn(now += 3 * period);
    sync.turn(now += 3 * period);
    EXPECT_TRUE(all(*other, kUntouched));
    EXPECT_TRUE(all(*cable, lit));
}

TEST_F(LightSync, TheThreadStepsOnItsClockAndStopsAtOnce) {
    plugKeyboard(true, false);
    auto kb = makeKeyboard();
    SharedLightSettings shared;
    shared.set({1, 4, 0, 0, 0, 9, 8, 7});
    std::atomic<std::uint64_t> now{5000};
    CLightSyncThread sync(shared, [&] { return now.load(); });
    sync.setDevices({kb.get()});

    // Idle: nothing linked, the thread waits on its stop event and still ends at once.
    sync.start();
    ASSERT_TRUE(waitUntil([&] { return sync.turnCount() >= 1; }));
    const std::uint64_t idleTurns = sync.turnCount();
    EXPECT_TRUE(sync.stop(CLightSyncThread::kIdleWaitMs / 4));
    EXPECT_EQ(sync.stepCount(), 0u);
    EXPECT_FALSE(sync.running());

    // Linked: a step comes only when the clock has moved on by a period.
    kb->channel().setLightLinked(true);
    fill(*kb, kUntouched);
    sync.start();
    ASSERT_TRUE(waitUntil([&] { return sync.turnCount() > idleTurns; }));
    EXPECT_EQ(sync.stepCount(), 0u);
    EXPECT_TRUE(all(*kb, kUntouched));
    now += CLightSyncThread::stepPeriodMs(0);
    sync.wake();
    ASSERT_TRUE(waitUntil([&] { return sync.stepCount() >= 1; }));
    EXPECT_TRUE(waitUntil([&] { return all(*kb, {9, 8, 7, 255}); }));
    EXPECT_TRUE(sync.stop(CLightSyncThread::kIdleWaitMs / 4));
}

} // namespace
} // namespace quasar::testing
