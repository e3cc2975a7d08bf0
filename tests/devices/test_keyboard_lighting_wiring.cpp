// The keyboard object's lighting against the virtual keyboard: the worker's life with the
// connection, key reactions handed from the listener to the worker, the effect set-up on
// selection with every lighting value, and the per-key colours of effect 20 (LED map, scaling,
// cable only, kept apart from the live colour table).

#include <gtest/gtest.h>

#include "keyboard_fixture.h"
#include "shell/toolkit/headless.h"
#include "support/wait.h"

namespace quasar::testing {
namespace {

class KeyboardLightingWiringTest : public KeyboardTest {
protected:
    // A connected keyboard (configuration read, profile loaded, worker started).
    std::unique_ptr<CZentrovaKeyboardDevice> connected(int row = kCableRow) {
        auto kb = makeKeyboard(row);
        kb->onConnected();
        return kb;
    }
    void selectEffect(CZentrovaKeyboardDevice& kb, int effect, int brightness = 4) {
        LightInfoValues v = kb.profile().getLightInfo();
        v.selectItem = static_cast<std::uint8_t>(effect);
        v.light = static_cast<std::uint8_t>(brightness);
        kb.setLightSettings(v);
    }
    // The three bytes the keyboard holds for key's LED.
    Rgb keyboardColour(CZentrovaKeyboardDevice& kb, int key) {
        const auto m = host().memory(cableId_);
        const int led = kb.keyLed(key);
        return {m.colors[3 * led], m.colors[3 * led + 1], m.colors[3 * led + 2]};
    }
    ui::HeadlessToolkit toolkit_;
};

TEST_F(KeyboardLightingWiringTest, WorkerRunsFromConnectionToDestructionAndRestartsOnReconnect) {
    plugKeyboard();
    auto kb = makeKeyboard();
    EXPECT_FALSE(kb->lightingWorker().running());
    kb->onConnected();
    EXPECT_TRUE(kb->lightingWorker().running());
    // A reaction posted before the re-connection is not carried into the new worker's run.
    kb->onConnected();
    EXPECT_TRUE(kb->lightingWorker().running());
    kb->stopLightingWorker();
    EXPECT_FALSE(kb->lightingWorker().running());
    kb->lightingWorker().postKeyReaction(5, 1); // dropped: no worker
    kb->startLightingWorker();
    EXPECT_EQ(kb->lightingWorker().reactionCount(), 0u);
}

TEST_F(KeyboardLightingWiringTest, KeyEventsFromTheCableListenerReachTheReactionOnTheWorker) {
    plugKeyboard();
    auto kb = connected();
    selectEffect(*kb, 7); // reactive fade: a press lights the key at full intensity
    ASSERT_TRUE(kb->attachEventInterface(pathOfRow(1), kEventCable));
    ASSERT_TRUE(waitUntil([&] { return host().clientCount(cableId_) == 2; }, 10000));
    const int key = 30;
    const int pos = kb->keyPosition(key);
    ASSERT_NE(pos, 255);
    ASSERT_EQ(kb->lighting().canvas().intensity(key), 0);
    ASSERT_TRUE(host().sendEvent(cableId_, static_cast<std::uint16_t>(0x0500 | pos)));
    ASSERT_TRUE(host().sendEvent(cableId_, 0x05FF)); // no key at position 255: no reaction
    ASSERT_TRUE(waitUntil([&] { return kb->lightingWorker().reactionCount() >= 1; }, 10000));
    EXPECT_EQ(kb->lighting().canvas().intensity(key), 255);
    EXPECT_EQ(kb->lighting().reactiveState(key), 1);
    ASSERT_TRUE(host().sendEvent(cableId_, static_cast<std::uint16_t>(0x0600 | pos)));
    ASSERT_TRUE(waitUntil([&] { return kb->lightingWorker().reactionCount() >= 2; }, 10000));
    EXPECT_EQ(kb->lighting().reactiveState(key), 2);
    EXPECT_EQ(kb->lightingWorker().reactionCount(), 2u);
}

TEST_F(KeyboardLightingWiringTest, ThePreviewIsRepaintedOnlyWhenTheColoursChanged) {
    plugKeyboard();
    auto kb = connected();
    selectEffect(*kb, 1);
    kb->pushLightFrame();
    EXPECT_FALSE(kb->pushLightFrame()); // nothing changed since
    kb->lighting().runPass(0);
    kb->lighting().runPass(kb->lighting().nextDueMs()); // the wave moves
    EXPECT_TRUE(kb->pushLightFrame());
    EXPECT_FALSE(kb->pushLightFrame());
}

TEST_F(KeyboardLightingWiringTest, SelectionRunsTheSetUpWithEveryLightingValue) {
    plugKeyboard();
    auto kb = connected();
    // Effect 20 read back from the keyboard: the set-up paints the custom colours into the live
    // table with the brightness and colour of the record, not only the effect number.
    LightInfoValues v = kb->profile().getLightInfo();
    v.selectItem = 20;
    v.light = 2;
    v.red = 10;
    kb->profile().setLightInfo(v);
    ASSERT_EQ(kb->writeSettingsRecord(0, 0), kStatusOk);
    ASSERT_EQ(kb->readActiveSettings(), kStatusOk);
    EXPECT_EQ(kb->lighting().lightSettings().selectItem, 20);
    EXPECT_EQ(kb->lighting().lightSettings().light, 2);
    EXPECT_EQ(kb->lighting().lightSettings().red, 10);
    const auto stored = kb->profile().getCustomLightColors(kb->profile().getCustomLightGroup(), 1);
    const LightEntry first = kb->lighting().canvas().getLightColor(0);
    EXPECT_EQ(first.red, stored[0].red);
    EXPECT_EQ(first.green, stored[0].green);
    EXPECT_EQ(first.blue, stored[0].blue);
}

TEST_F(KeyboardLightingWiringTest, CustomColourBytesLandAtThreeTimesTheLedWithAndWithoutScaling) {
    plugKeyboard();
    auto kb = connected();
    selectEffect(*kb, 20);
    struct Case {
        const char* what;
        std::function<int()> op;
        int key;
        Rgb expected;
    };
    const Case cases[] = {
        // One key: its colour unscaled.
        {"one key",
         [&] {
             return kb->setCustomKeyColour(12, {200, 100, 50});
         },
         12,
         {200, 100, 50}},
        // Fill: every key, scaled by the full brightness (c * 255 >> 8).
        {"fill bright",
         [&] {
             return kb->fillCustomColours(true, {200, 100, 50});
         },
         40,
         {199, 99, 49}},
        {"fill off", [&] { return kb->fillCustomColours(false); }, 40, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearReceived();
        EXPECT_EQ(c.op(), kStatusOk);
        EXPECT_TRUE(kb->customColoursSent());
        EXPECT_EQ(commandsOf(vdev::CmdWriteKeyColors).empty(), false);
        EXPECT_EQ(keyboardColour(*kb, c.key), c.expected);
    }
}

TEST_F(KeyboardLightingWiringTest, CustomColoursAreTheUsersNotTheAnimation) {
    plugKeyboard();
    auto kb = connected();
    selectEffect(*kb, 20);
    ASSERT_EQ(kb->setCustomKeyColour(12, {1, 2, 3}), kStatusOk);
    // Another effect animates the live table; the custom colours stay the user's.
    selectEffect(*kb, 1);
    kb->lighting().runPass(0);
    for (std::uint32_t t = 0; t < 10; ++t)
        kb->lighting().runPass(kb->lighting().nextDueMs());
    ASSERT_EQ(kb->resendCustomColours(), kStatusOk);
    EXPECT_EQ(keyboardColour(*kb, 12), (Rgb{0, 1, 2})); // scaled by 255
    // Stored in the profile's group and saved.
    CKeyboardProfiledata saved;
    saved.setDeviceIndex(0);
    saved.loadSection(kb->profilePath());
    const auto colours = saved.getCustomLightColors(saved.getCustomLightGroup(), 13);
    EXPECT_EQ(colours[12], (CustomLightColor{1, 2, 3, 255}));
    // Another effect: setting one key does not apply and sends nothing.
    clearReceived();
    EXPECT_EQ(kb->setCustomKeyColour(12, {9, 9, 9}), kStatusCustomRefused);
    EXPECT_TRUE(commandsOf(vdev::CmdWriteKeyColors).empty());
}

TEST_F(KeyboardLightingWiringTest, GroupsAreChosenStoredAndSent) {
    plugKeyboard();
    auto kb = connected();
    selectEffect(*kb, 20);
    ASSERT_EQ(kb->chooseCustomGroup(2), kStatusOk);
    ASSERT_EQ(kb->fillCustomColours(true, {0, 0, 255}), kStatusOk);
    ASSERT_EQ(kb->chooseCustomGroup(1), kStatusOk);
    ASSERT_EQ(kb->fillCustomColours(true, {255, 0, 0}), kStatusOk);
    ASSERT_EQ(kb->chooseCustomGroup(2), kStatusOk);
    EXPECT_EQ(keyboardColour(*kb, 40), (Rgb{0, 0, 254}));
    EXPECT_EQ(kb->chooseCustomGroup(kCustomColourGroups), kStatusCustomRefused);
    EXPECT_EQ(kb->chooseCustomGroup(-1), kStatusCustomRefused);
    CKeyboardProfiledata saved;
    saved.setDeviceIndex(0);
    saved.loadSection(kb->profilePath());
    EXPECT_EQ(saved.getCustomLightGroup(), 2);
    EXPECT_EQ(saved.getLightInfo().customGroup, 2);
    EXPECT_EQ(saved.getCustomLightColors(1, 1)[0], (CustomLightColor{255, 0, 0, 255}));
}

TEST_F(KeyboardLightingWiringTest, ThroughTheReceiverColoursAreStoredButNotSent) {
    plugKeyboard();
    auto kb = connected(kReceiverRow);
    selectEffect(*kb, 20);
    clearReceived();
    EXPECT_EQ(kb->setCustomKeyColour(12, {7, 8, 9}), kStatusOk);
    EXPECT_EQ(kb->fillCustomColours(true, {7, 8, 9}), kStatusOk);
    EXPECT_EQ(kb->chooseCustomGroup(1), kStatusOk);
    EXPECT_FALSE(kb->customColoursSent());
    EXPECT_TRUE(commandsOf(vdev::CmdWriteKeyColors).empty());
    CKeyboardProfiledata saved;
    saved.setDeviceIndex(0);
    saved.loadSection(kb->profilePath());
    EXPECT_EQ(saved.getCustomLightColors(0, 13)[12], (CustomLightColor{7, 8, 9, 255}));
}

} // namespace
} // namespace quasar::testing
