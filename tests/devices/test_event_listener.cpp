// The event listeners of a keyboard against the virtual keyboard's event collection: decoding,
// what each listener acts on, the hand-over to the window thread, and stopping.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "devices/keyboard_fixture.h"
#include "platform/hid/report_descriptor.h"
#include "shell/toolkit/headless.h"
#include "support/wait.h"

namespace quasar::testing {
namespace {

TEST(EventCodes, Decode) {
    struct Case {
        std::uint16_t code;
        DeviceEvent::Kind kind;
        int position, state, profile, second;
        bool hasSecond;
    };
    const std::vector<Case> cases{
        {0x0401, DeviceEvent::Sync, 0, 0, 0, 0, false},
        {0x0402, DeviceEvent::Reload, 0, 0, 0, 0, false},
        {0x0505, DeviceEvent::Key, 5, 1, 0, 0, false},
        {0x06FF, DeviceEvent::Key, 255, 2, 0, 0, false},
        {0x1003, DeviceEvent::Profile, 0, 0, 3, 0, false},
        {0x10F2, DeviceEvent::Profile, 0, 0, 2, 0, false},
        {0x1152, DeviceEvent::Profile, 0, 0, 2, 5, true},
        {0x0403, DeviceEvent::Other, 0, 0, 0, 0, false},
        {0x0000, DeviceEvent::Other, 0, 0, 0, 0, false},
        {0x1200, DeviceEvent::Other, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        const DeviceEvent e = decodeEventCode(c.code);
        EXPECT_EQ(e.kind, c.kind) << std::hex << c.code;
        EXPECT_EQ(e.position, c.position) << std::hex << c.code;
        EXPECT_EQ(e.state, c.state) << std::hex << c.code;
        EXPECT_EQ(e.profile, c.profile) << std::hex << c.code;
        EXPECT_EQ(e.second, c.second) << std::hex << c.code;
        EXPECT_EQ(e.hasSecond, c.hasSecond) << std::hex << c.code;
    }
}

TEST(EventCodes, FromTheEventCollectionsReports) {
    const std::vector<std::uint8_t> descriptor =
        vdev::reportDescriptor(vdev::DeviceModel::Keyboard);
    hid::ReportDescriptor parsed;
    ASSERT_TRUE(hid::parseReportDescriptor(descriptor.data(), descriptor.size(), parsed));
    const hid::Collection* events = nullptr;
    for (const auto& c : parsed.collections)
        if (c.usagePage == 0x000C && c.ownsReportId(vdev::kEventReportId)) events = &c;
    ASSERT_NE(events, nullptr);
    const std::uint8_t report[] = {vdev::kEventReportId, 0x05, 0x11};
    EXPECT_EQ(eventCodeFromReport(*events, report, sizeof report), 0x1105);
    const std::uint8_t empty[] = {vdev::kEventReportId, 0, 0};
    EXPECT_FALSE(eventCodeFromReport(*events, empty, sizeof empty));
    const std::uint8_t shortReport[] = {vdev::kEventReportId};
    EXPECT_FALSE(eventCodeFromReport(*events, shortReport, sizeof shortReport));
    const std::uint8_t otherId[] = {9, 1, 4};
    EXPECT_FALSE(eventCodeFromReport(*events, otherId, sizeof otherId));
}

class RecordingLighting : public KeyboardLightingHooks {
public:
    void keyEvent(int keyIndex, int state) override {
        std::lock_guard lock(mu);
        keys.push_back({keyIndex, state});
    }
    void effectSelected(int) override {}
    std::vector<std::pair<int, int>> taken() {
        std::lock_guard lock(mu);
        return keys;
    }
    std::mutex mu;
    std::vector<std::pair<int, int>> keys;
};

class EventListenerTest : public KeyboardTest {
protected:
    struct Seen {
        std::uint16_t code;
        bool cable;
    };

    void watch(CZentrovaKeyboardDevice& kb) {
        kb.setLightingHooks(&lighting_);
        kb.setEventObserver([this](const DeviceEvent& e, bool cable) {
            seen_.push_back({e.code, cable});
        });
    }

    // Runs the window thread's queue until pred holds; false after a generous deadline (a
    // guard against a hang, not a time the test waits for).
    template <class Pred> bool runUntil(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            toolkit_.processEvents();
            std::this_thread::yield();
        }
        return true;
    }
    // Events reach only the connections the device has taken in: wait for them before sending.
    void waitForClients(int id, int count) {
        ASSERT_TRUE(runUntil([&] { return host().clientCount(id) == count; }));
    }
    bool seenCode(std::uint16_t code) {
        for (const Seen& s : seen_)
            if (s.code == code) return true;
        return false;
    }

    ui::HeadlessToolkit toolkit_;
    RecordingLighting lighting_;
    std::vector<Seen> seen_;
};

TEST_F(EventListenerTest, CableListenerTurnsKeyEventsIntoKeyIndexes) {
    plugKeyboard();
    auto kb = makeKeyboard();
    ASSERT_EQ(kb->readDeviceConfig(), kStatusOk);
    watch(*kb);
    ASSERT_TRUE(kb->attachEventInterface(pathOfRow(1), kEventCable));
    waitForClients(cableId_, 2); // the command channel and the listener
    const int pos = kb->keyPosition(5);
    ASSERT_TRUE(host().sendEvent(cableId_, static_cast<std::uint16_t>(0x0500 | pos)));
    ASSERT_TRUE(host().sendEvent(cableId_, 0x05FF)); // position 255 matches no key
    ASSERT_TRUE(host().sendEvent(cableId_, static_cast<std::uint16_t>(0x0600 | pos)));
    ASSERT_TRUE(runUntil([&] { return lighting_.taken().size() >= 2 && seen_.size() >= 3; }));
    EXPECT_EQ(lighting_.taken(), (std::vector<std::pair<int, int>>{{5, 1}, {5, 2}}));
    EXPECT_TRUE(seen_[0].cable);
}

TEST_F(EventListenerTest, ReceiverListenerIgnoresKeysAndProfileCodesNeedAnOpenChannel) {
    plugKeyboard();
    auto kb = makeKeyboard(kReceiverRow);
    ASSERT_EQ(kb->readDeviceConfig(), kStatusOk);
    watch(*kb);
    ASSERT_TRUE(kb->attachEventInterface(pathOfRow(3), kEventReceiver));
    waitForClients(receiverId_, 2);
    const int pos = kb->keyPosition(5);
    ASSERT_TRUE(host().sendEvent(receiverId_, static_cast<std::uint16_t>(0x0500 | pos)));
    ASSERT_TRUE(host().sendEvent(receiverId_, 0x1003));
    ASSERT_TRUE(runUntil([&] { return seenCode(0x1003); }));
    EXPECT_EQ(kb->activeDeviceProfile(), 3);
    EXPECT_TRUE(lighting_.taken().empty());
    EXPECT_FALSE(seenCode(static_cast<std::uint16_t>(0x0500 | pos)));

    // With the command channel closed a profile code is ignored.
    closeChannel(kb->channel());
    ASSERT_TRUE(host().sendEvent(receiverId_, 0x1151));
    ASSERT_TRUE(host().sendEvent(receiverId_, 0x0401)); // a sync after it marks the end
    ASSERT_TRUE(runUntil([&] { return seenCode(0x0401); }));
    EXPECT_FALSE(seenCode(0x1151));
    EXPECT_EQ(kb->activeDeviceProfile(), 3);
}

TEST_F(EventListenerTest, SyncRequestsRereadTheActiveSettingsOnTheWindowThread) {
    plugKeyboard();
    auto kb = makeKeyboard();
    ASSERT_EQ(kb->readDeviceConfig(), kStatusOk);
    kb->loadProfile();
    watch(*kb);
    ASSERT_TRUE(kb->attachEventInterface(pathOfRow(1), kEventCable));
    waitForClients(cableId_, 2);
    host().updateMemory(cableId_, [](vdev::DeviceMemory& m) {
        m.settings[21] = 1; // Windows-key lock switched on at the keyboard
    });
    ASSERT_TRUE(host().sendEvent(cableId_, 0x0402));
    ASSERT_TRUE(runUntil([&] { return kb->systemValues().winFlag == 1; }));
    EXPECT_FALSE(CZentrovaKeyboardDevice::reloadFlag().load()); // the timer took it
    EXPECT_TRUE(seenCode(0x0402));
}

TEST_F(EventListenerTest, StoppingNeverLosesAStopAndReattachingKeepsOneListener) {
    plugKeyboard();
    const std::string path = pathOfRow(1);
    // Stop right after start, many times: a stop that falls just before the blocking read must
    // still end the listener (the outcome would be a time-out otherwise).
    HidDevice device;
    ASSERT_TRUE(device.open(path, HidOpenOptions{.readAccess = true, .writeAccess = true}));
    for (int i = 0; i < 50; ++i) {
        Worker worker;
        startWorker(worker, [&](Event& stop) {
            runEventListener(
                device, stop, [] { return true; }, [](const DeviceEvent&) {});
        });
        ASSERT_EQ(stopWorker(worker, 2000, [&] { device.cancelEvent().set(); }), StopOutcome::Ended)
            << i;
        (void)device.cancelEvent().tryConsume();
    }
    device.close();
    EXPECT_EQ(stopWorker(*std::make_unique<Worker>(), 10), StopOutcome::NothingToStop);

    auto kb = makeKeyboard(-1);
    ASSERT_TRUE(kb->attachEventInterface(path, kEventCable));
    ASSERT_TRUE(kb->attachEventInterface(path, kEventCable, CZentrovaUSBDevice::Reattach{}));
    ASSERT_TRUE(kb->attachEventInterface(path, kEventCable));
    // The device side notices closed connections in its own time.
    EXPECT_TRUE(runUntil([&] { return host().clientCount(cableId_) == 1; }));
    kb->detachEventInterface(kEventCable);
    EXPECT_FALSE(kb->eventInterfaceOpen(kEventCable));
    EXPECT_TRUE(runUntil([&] { return host().clientCount(cableId_) == 0; }));
}

TEST_F(EventListenerTest, ANodeThatFailsWaitsOnTheStopInsteadOfSpinning) {
    // A device whose reads fail at once (never opened): after the first failure the listener
    // must block on its stop event, so the interface is looked at exactly once.
    HidDevice dead;
    std::atomic<int> looks{0};
    Worker worker;
    startWorker(worker, [&](Event& stop) {
        runEventListener(
            dead, stop,
            [&] {
                ++looks;
                return true;
            },
            [](const DeviceEvent&) {}, kInfinite);
    });
    ASSERT_TRUE(waitUntil([&] { return looks.load() >= 1; }, 10000));
    EXPECT_EQ(stopWorker(worker, 2000, [&] { dead.cancelEvent().set(); }), StopOutcome::Ended);
    EXPECT_EQ(looks.load(), 1);
}

TEST_F(EventListenerTest, AnUnpluggedNodeDoesNotKeepTheListenerFromStopping) {
    plugKeyboard();
    auto kb = makeKeyboard(-1);
    ASSERT_TRUE(kb->attachEventInterface(pathOfRow(1), kEventCable));
    ASSERT_TRUE(host().unplug(cableId_));
    // The listener now finds a dead node; the object still goes away cleanly.
    kb.reset();
    EXPECT_FALSE(kb);
}

} // namespace
} // namespace quasar::testing
