// The input hook without a window: native key codes to set-1 scan codes and virtual keys, the
// records byte for byte, the keyboard messages, and which message each hook mode reports.

#include <gtest/gtest.h>

#include <set>

#include "keymodel/action_label.h"
#include "keymodel/key_tables.h"
#include "platform/inputhook/input_hook.h"
#include "platform/inputhook/key_codes.h"
#include "shell/toolkit/headless.h"

namespace quasar::inputhook {
namespace {

// Each case goes from a Linux key code to a set-1 scan code, extended flag and virtual key, then
// back through scanCodeRow to a KeyCodeTable row name. Pairs such as 29 and 97 share scan 0x1D and
// differ only in the extended flag, which is why the row lookup takes both.
TEST(EvdevKeys, KeysGiveTheRecordsOfTheKeyTables) {
    struct Case {
        std::uint16_t evdev;
        std::uint8_t scan;
        bool extended;
        std::uint16_t vk;
        std::string_view rowName; // KeyCodeTable row the record finds
    };
    const Case cases[] = {
        {30, 0x1E, false, 0x41, "keyboard_key_A"},
        {1, 0x01, false, 0x1B, "keyboard_key_Esc"},
        {29, 0x1D, false, 0xA2, "keyboard_key_LCtrl"},
        {97, 0x1D, true, 0xA3, "keyboard_key_RCtrl"},
        {56, 0x38, false, 0xA4, "keyboard_key_LAlt"},
        {100, 0x38, true, 0xA5, "keyboard_key_RAlt"},
        {125, 0x5B, true, 0x5B, "keyboard_key_LWin"},
        {54, 0x36, true, 0xA1, "keyboard_key_RShift"},
        {28, 0x1C, false, 0x0D, "keyboard_key_Enter"},
        {96, 0x1C, true, 0x0D, "keyboard_key_Num Enter"},
        {119, 0x45, false, 0x13, "keyboard_key_Pause"},
        {69, 0x45, true, 0x90, "keyboard_key_Num Lock"},
        {99, 0x37, true, 0x2C, "keyboard_key_Print Scr"},
        {55, 0x37, false, 0x6A, "keyboard_key_Num *"},
        {98, 0x35, true, 0x6F, "keyboard_key_Num /"},
        {53, 0x35, false, 0xBF, "keyboard_key_/"},
        {103, 0x48, true, 0x26, "keyboard_key_Up"},
        {72, 0x48, false, 0x68, "keyboard_key_Num 8"},
        {111, 0x53, true, 0x2E, "keyboard_key_Delete"},
        {58, 0x3A, false, 0x14, "keyboard_key_Caplk"},
        {86, 0x56, false, 0xE2, "keyboard_key_K45"},
        {89, 0x73, false, 0xC1, "keyboard_key_K56"},
        {127, 0x5D, true, 0x5D, "keyboard_key_App"},
        {88, 0x58, false, 0x7B, "keyboard_key_F12"},
    };
    for (const Case& c : cases) {
        // keyOfNativeCode takes the window system's code, the evdev code plus kXkbKeycodeOffset.
        // keyOfEvdev, used below, takes the raw evdev code.
        const auto key = keyOfNativeCode(c.evdev + kXkbKeycodeOffset);
        ASSERT_TRUE(key) << c.evdev;
        EXPECT_EQ(key->scan, c.scan) << c.evdev;
        // Compared as != 0 so any nonzero extended value counts as true.
        EXPECT_EQ(key->extended != 0, c.extended) << c.evdev;
        EXPECT_EQ(key->vk, c.vk) << c.evdev;
        const auto row = scanCodeRow(key->scan, key->extended);
        ASSERT_TRUE(row) << c.evdev;
        EXPECT_EQ(KeyCodeTable[*row].name, c.rowName) << c.evdev;
    }
    // Codes below the xkb offset and keys the table does not know give nothing.
    EXPECT_FALSE(keyOfNativeCode(0));
    EXPECT_FALSE(keyOfNativeCode(7));
    EXPECT_FALSE(keyOfEvdev(84));
    EXPECT_FALSE(keyOfEvdev(0x2FF));
}

// Checks both directions. Every kEvdevKeys entry that has a row must agree with that row's virtual
// key. Every row below kScanCodeRows must be reached by at least one entry, so no row in that
// range is impossible to record.
TEST(EvdevKeys, EveryKeyOfTheScanTableCanBeRecordedWithItsVirtualKey) {
    std::set<std::size_t> reached;
    for (const EvdevKey& k : kEvdevKeys) {
        const auto row = scanCodeRow(k.scan, k.extended);
        if (!row) continue;
        reached.insert(*row);
        // The key tables name keypad Enter with a code of their own; the hook reports Return.
        const std::uint16_t tableVk =
            KeyCodeTable[*row].entry.keyIndex == 0x101 ? 0x0D : KeyCodeTable[*row].entry.keyIndex;
        EXPECT_EQ(k.vk, tableVk) << "evdev " << k.evdev;
    }
    for (std::size_t row = 0; row < kScanCodeRows; ++row)
        EXPECT_TRUE(reached.count(row)) << KeyCodeTable[row].name;
}

// The time stamp 0x01020304 passed in appears at bytes 12 to 15 as 04 03 02 01, so fields are
// stored little-endian. fromBytes followed by bytes must give back the same 24 bytes.
TEST(HookRecords, KeyboardAndMouseRecordsByteForByte) {
    RecordMaker maker;
    unsigned message = 0;
    KeyboardRecord k;
    ASSERT_TRUE(maker.key({true, false, 97 + 8, 0, 0x01020304}, message, k)); // Right Ctrl down
    EXPECT_EQ(message, kKeyDown);
    const std::array<std::uint8_t, 24> ctrl{0xA3, 0, 0, 0, 0x1D, 0, 0, 0, 0x01, 0, 0, 0,
                                            0x04, 3, 2, 1, 0,    0, 0, 0, 0,    0, 0, 0};
    EXPECT_EQ(k.bytes(), ctrl);
    EXPECT_EQ(KeyboardRecord::fromBytes(ctrl).bytes(), ctrl);
    ASSERT_TRUE(maker.key({false, false, 97 + 8, 0, 0}, message, k));
    EXPECT_EQ(message, kKeyUp);
    // The release of an extended key carries both flags, and its message is kKeyUp.
    EXPECT_EQ(k.flags, kFlagExtended | kFlagUp);
    // A key without a set-1 code makes no record.
    EXPECT_FALSE(maker.key({true, false, 84 + 8, 0, 0}, message, k));

    struct Mouse {
        ui::RawMouseButton button;
        bool down;
        unsigned message;
        std::uint16_t xButton;
    };
    const Mouse mice[] = {
        {ui::RawMouseButton::Left, true, kLeftDown, 0},
        {ui::RawMouseButton::Left, false, kLeftUp, 0},
        {ui::RawMouseButton::Right, true, kRightDown, 0},
        {ui::RawMouseButton::Middle, false, kMiddleUp, 0},
        {ui::RawMouseButton::Back, true, kXDown, kXButtonBack},
        {ui::RawMouseButton::Forward, false, kXUp, kXButtonForward},
    };
    for (const Mouse& m : mice) {
        MouseRecord r;
        // mouse is static and keeps no state. The position -5, 300 appears at bytes 0 to 7 as two
        // 32-bit little-endian values: FB FF FF FF is -5 in two's complement, and 2C 01 00 00 is
        // 300.
        RecordMaker::mouse({m.down, m.button, -5, 300, 7}, message, r);
        EXPECT_EQ(message, m.message);
        const auto b = r.bytes();
        const std::array<std::uint8_t, 8> position{0xFB, 0xFF, 0xFF, 0xFF, 0x2C, 0x01, 0, 0};
        EXPECT_TRUE(std::equal(position.begin(), position.end(), b.begin()));
        EXPECT_EQ(b[16], 7); // time
        // The X button number in the upper half of the field at byte 20.
        EXPECT_EQ(b[20] | b[21] << 8, 0);
        // Only the X buttons put a number in bytes 22 to 23, and fromBytes must read it back
        // through xButton.
        EXPECT_EQ(b[22] | b[23] << 8, m.xButton);
        EXPECT_EQ(MouseRecord::fromBytes(b).xButton(), m.xButton);
    }
}

TEST(HookRecords, AltMakesSystemKeyMessagesUnlessCtrlIsHeld) {
    struct Step {
        std::uint16_t evdev;
        bool down;
        unsigned message;
    };
    const Step steps[] = {
        {56, true, kSysKeyDown}, // Alt
        {30, true, kSysKeyDown}, // Alt+A
        {30, false, kSysKeyUp},  //
        {29, true, kKeyDown},    // Ctrl while Alt is held
        {30, true, kKeyDown},    // Ctrl+Alt+A
        {29, false, kSysKeyUp},  // Ctrl released, Alt still held
        {56, false, kSysKeyUp},  // Alt released
        {30, true, kKeyDown},    // A alone
    };
    // One maker serves all steps because it tracks which modifiers are held. Ctrl going down while
    // Alt is held switches to plain key messages. Releasing Ctrl, or then Alt, still reports
    // kSysKeyUp.
    RecordMaker maker;
    for (const Step& s : steps) {
        unsigned message = 0;
        KeyboardRecord r;
        ASSERT_TRUE(maker.key({s.down, false, s.evdev + 8u, 0, 0}, message, r));
        EXPECT_EQ(message, s.message) << s.evdev << (s.down ? " down" : " up");
    }
}

TEST(HookModes, EachModeReportsItsMessages) {
    struct Case {
        unsigned mode;
        std::string_view keyboard, mouse;
    };
    const Case cases[] = {
        {ModeSingleKey, "WM_HOOK_KEY_SINGLEKEY_MSG", ""},
        {ModeMacro, "WM_HOOK_KEY_KBMACRO_MSG", "WM_HOOK_KEY_MSMACRO_MSG"},
        {ModeMacroPrevious, "WM_HOOK_KEY_KBMACROPREVIOUS_MSG", "WM_HOOK_KEY_MSMACROPREVIOUS_MSG"},
        {ModeMacroLater, "WM_HOOK_KEY_KBMACROLATER_MSG", "WM_HOOK_KEY_MSMACROLATER_MSG"},
        {3, "", ""},
    };
    // Mode 3 has no names, and ModeSingleKey reports keyboard messages only, so both return empty
    // strings there.
    for (const Case& c : cases) {
        EXPECT_EQ(keyboardMessageName(c.mode), c.keyboard) << c.mode;
        EXPECT_EQ(mouseMessageName(c.mode), c.mouse) << c.mode;
    }
}

class NullReceiver : public HookReceiver {
public:
    // Both callbacks count into calls, so a zero count proves nothing reached the receiver.
    void hookKeyboard(unsigned, unsigned, const KeyboardRecord&) override { ++calls; }
    void hookMouse(unsigned, unsigned, const MouseRecord&) override { ++calls; }
    int calls = 0;
};

TEST(HookInstall, WithoutADisplayNothingIsInstalled) {
    // The headless toolkit has no display, so install must fail. It must leave installed() false
    // and set no input receiver on the toolkit, and rawKey must return false without calling the
    // receiver.
    ui::HeadlessToolkit toolkit;
    CDeviceHook hook(toolkit);
    NullReceiver receiver;
    EXPECT_FALSE(hook.install(ModeMacro, nullptr, &receiver));
    EXPECT_FALSE(hook.installed());
    EXPECT_EQ(toolkit.inputReceiver(), nullptr);
    // Input that arrives anyway reaches nobody.
    EXPECT_FALSE(hook.rawKey({true, false, 30 + 8, 0, 0}));
    EXPECT_EQ(receiver.calls, 0);
}

} // namespace
} // namespace quasar::inputhook
