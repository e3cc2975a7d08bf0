// The action value, its integer form, and the language look-up hook.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "keymodel/key_action.h"
#include "keymodel/key_action_text.h"
#include "keymodel/translate.h"

namespace quasar {
namespace {

// Loops over all 2^24 values, so converting to an action and back must give the same integer for
// every value that fits in 24 bits. ASSERT stops at the first mismatch instead of reporting
// millions of failures.
TEST(KeyAction, IntegerFormRoundTripsEveryAction) {
    for (std::uint32_t v = 0; v < (1u << 24); ++v) {
        const KeyAction a = actionFromInt(v);
        ASSERT_EQ(actionToInt(a), v);
        ASSERT_EQ(actionFromInt(actionToInt(a)), a);
    }
}

TEST(KeyAction, IntegerFormLayoutAndHighBits) {
    // The first byte goes in bits 16 to 23, the second in bits 8 to 15 and the third in bits 0 to
    // 7.
    EXPECT_EQ(actionToInt({0x20, 0x01, 0x04}), 0x200104u);
    EXPECT_EQ(actionToInt({0xD0, 0xA2, 0x05}), 13672965u); // 0xD0 * 65536 + 0xA2 * 256 + 5
    // Profiles may hold larger numbers; only the low 24 bits count.
    EXPECT_EQ(actionFromInt(0xFF123456u), (KeyAction{0x12, 0x34, 0x56}));
    // Only bit 24 is set here, so dropping everything above bit 23 leaves all three bytes zero.
    EXPECT_EQ(actionFromInt(0x01000000u), (KeyAction{0, 0, 0}));
    // toKeyAction copies the three factory bytes unchanged.
    EXPECT_EQ(toKeyAction(FactoryAction{0xA0, 0x1B, 0x00}), (KeyAction{0xA0, 0x1B, 0x00}));
}

// KeyEntry equality compares only the action, so entries with indexes 3 and 7 that hold the same
// action are equal.
TEST(KeyAction, EqualityIgnoresKeyIndex) {
    const KeyAction a{0x20, 0x00, 0x04};
    EXPECT_EQ((KeyEntry{3, a}), (KeyEntry{7, a}));
    EXPECT_NE((KeyEntry{3, a}), (KeyEntry{3, KeyAction{0x20, 0x00, 0x05}}));
    EXPECT_NE(a, (KeyAction{0x21, 0x00, 0x04}));
    EXPECT_NE(a, (KeyAction{0x20, 0x01, 0x04}));

    // makeKeyAssignment gives both the current entry and the default entry the same key index.
    const KeyAssignmentEntry e = makeKeyAssignment(12, a, {0x20, 0x00, 0x29});
    EXPECT_EQ(e.current.keyIndex, 12);
    EXPECT_EQ(e.defaultEntry.keyIndex, 12);
    EXPECT_EQ(e.current.action, a);
    EXPECT_EQ(e.defaultEntry.action, (KeyAction{0x20, 0x00, 0x29}));
}

// Three forms are accepted, each limited to 24 bits: three dotted hex fields of one or two digits,
// plain decimal, and hex with a 0x or 0X prefix.
TEST(KeyActionText, ParsesTheThreeFormsAndRejectsTheRest) {
    const struct {
        const char* text;
        std::optional<KeyAction> expected;
    } cases[] = {
        {"20.01.04", KeyAction{0x20, 0x01, 0x04}},
        {"d0.A2.5", KeyAction{0xD0, 0xA2, 0x05}},
        {"2097412", KeyAction{0x20, 0x01, 0x04}},
        {"0x200104", KeyAction{0x20, 0x01, 0x04}},
        {"0XFFFFFF", KeyAction{0xFF, 0xFF, 0xFF}},
        {"0", KeyAction{}},
        {"16777216", std::nullopt}, // above 24 bits
        {"0x1000000", std::nullopt},
        {"20.01", std::nullopt},
        {"20.01.04.05", std::nullopt},
        {"20..04", std::nullopt},
        {"120.01.04", std::nullopt},
        {"20.01.4g", std::nullopt},
        {"-1", std::nullopt},
        {"12ab", std::nullopt},
        {"0x", std::nullopt},
        {"", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseKeyAction(c.text), c.expected) << c.text;
    // Formatting writes two lowercase hex digits per field, and parsing reads that text back to
    // the same action.
    EXPECT_EQ(formatKeyAction({0xA0, 0x1B, 0x00}), "a0.1b.00");
    EXPECT_EQ(parseKeyAction(formatKeyAction({0x12, 0x34, 0x56})), (KeyAction{0x12, 0x34, 0x56}));
}

class TranslateTest : public ::testing::Test {
protected:
    // setTranslator changes what translateKey returns in later calls, so each test resets it to
    // keep its translator out of later tests.
    void TearDown() override { setTranslator({}); }
};

TEST_F(TranslateTest, IdentityUntilTranslatorInstalledAndAfterReset) {
    EXPECT_EQ(translateKey("close_text"), "close_text");
    EXPECT_EQ(translateKey(""), "");
    setTranslator(
        [](std::string_view k) { return k == "close_text" ? std::string("Off") : std::string(k); });
    EXPECT_EQ(translateKey("close_text"), "Off");
    EXPECT_EQ(translateKey("keyboard_key_A"), "keyboard_key_A");
    // An empty function brings back the identity look-up.
    setTranslator({});
    EXPECT_EQ(translateKey("close_text"), "close_text");
}

// Three reader threads translate while the main thread swaps translators 2000 times. Any result
// other than the key itself or one of the two installed texts counts as bad.
TEST_F(TranslateTest, SwitchingTranslatorWhileOthersTranslate) {
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                const std::string s = translateKey("Key_Set");
                if (s != "Key_Set" && s != "Set: " && s != "Belegung: ") ++bad;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        const std::string text = (i % 2) ? "Set: " : "Belegung: ";
        setTranslator([text](std::string_view) { return text; });
        // On every seventh round (i = 0, 7, 14, ...) the translator is also reset, so readers can
        // get "Key_Set" back as well.
        if (i % 7 == 0) setTranslator({});
    }
    // The readers stop once they see the flag, and joining them finishes every count before bad is
    // checked.
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(bad, 0);
}

} // namespace
} // namespace quasar
