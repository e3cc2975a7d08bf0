// The keyboard object on its real page (the skin's keyboard layout as Qt widgets, offscreen):
// key and light widgets bound, the system settings page shown and its controls acted on, the
// function pages switched. The same object works without a page in every other test.

#include <gtest/gtest.h>

#include "devices/keyboard_page_fixture.h"
#include "keymodel/translate.h"
#include "profiles/jsonfileio.h"
#include "shell/toolkit/qt/qt_toolkit.h"

namespace quasar::testing {
namespace {

const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new QtPageEnvironment("test_keyboard_page"));

class KeyboardPage : public KeyboardTest {
protected:
    // A keyboard object (not connected) whose page is built in a window.
    std::unique_ptr<CZentrovaKeyboardDevice> makeOnPage() {
        window_ = openKeyboardPage();
        if (!window_) return nullptr;
        auto kb = makeKeyboard(-1);
        bindToPage(*kb, *window_);
        kb->loadProfile();
        return kb;
    }
    ui::Control* control(const std::string& name) { return window_->findControl(name); }
    Json::Value stages(CZentrovaKeyboardDevice& kb) {
        return JsonFileIo().readJsonFile(kb.profilePath())["Device"][0]["SystemStages"];
    }

    std::unique_ptr<ui::Window> window_;
};

TEST_F(KeyboardPage, KeyAndLightWidgetsAreBoundByName) {
    auto kb = makeOnPage();
    ASSERT_NE(kb->keyWidget(0), nullptr);
    EXPECT_EQ(kb->keyWidget(0)->name(), "key_0");
    EXPECT_EQ(kb->lightWidget(110), kb->keyWidget(110));
    int bound = 0;
    for (int i = 0; i < kb->keyCount(); ++i)
        bound += kb->keyWidget(i) != nullptr;
    EXPECT_EQ(bound, 88); // the board's keys
    EXPECT_EQ(kb->keyWidget(170), nullptr);
    auto* light = ui::as<ui::IDeviceKeyButton>(kb->lightWidget(0));
    ASSERT_NE(light, nullptr);
    EXPECT_TRUE(light->isLightOn());
    EXPECT_EQ(light->lightColor(), 0xFFFFFFu);
}

TEST_F(KeyboardPage, SystemSettingsShowAndChangeTheProfile) {
    auto kb = makeOnPage();
    struct Case {
        int stored;
        const char* shown;
    };
    // A stored rate outside 0-3 shows option 0.
    for (const Case c : {Case{2, "polling_rate_option_2"}, Case{7, "polling_rate_option_0"}}) {
        KeyboardSystemValues v = kb->systemValues();
        v.pollingRate = static_cast<std::uint16_t>(c.stored);
        kb->profile().setSystemStages(v);
        ASSERT_TRUE(kb->saveProfile());
        kb->loadProfile();
        kb->refreshView();
        ASSERT_NE(control(c.shown), nullptr);
        EXPECT_TRUE(control(c.shown)->isSelected()) << c.stored;
    }
    EXPECT_NE(control("repeat_delay_time_label1")->text().find("500ms"), std::string::npos);

    // The user's own changes: the option's notification changes and saves the profile.
    ui::Control* option = control("polling_rate_option_1");
    option->setSelected(true);
    window_->sendNotify(option, "selectchanged", 1);
    EXPECT_EQ(kb->systemValues().pollingRate, 1);
    EXPECT_EQ(stages(*kb)["PollingRate"].asInt(), 1);
    ui::Control* winlock = control("winlockflag_option");
    winlock->setSelected(true);
    window_->sendNotify(winlock, "selectchanged", 1);
    EXPECT_EQ(stages(*kb)["WinFlag"].asInt(), 1);
    ui::Control* slider = control("repeat_rate_slider");
    slider->setValue(12);
    window_->sendNotify(slider, "valuechanged");
    EXPECT_EQ(stages(*kb)["Repeat"].asInt(), 12);
    ui::Control* delay = control("repeat_delay_check_3");
    delay->setSelected(true);
    window_->sendNotify(delay, "selectchanged", 1);
    EXPECT_EQ(stages(*kb)["RepeatDelay"].asInt(), 3);
    EXPECT_NE(control("repeat_delay_time_label1")->text().find("1000ms"), std::string::npos);
}

TEST_F(KeyboardPage, FunctionPagesSwitchTheTabs) {
    auto kb = makeOnPage();
    ui::Control* function = control("device_function_switch");
    ui::Control* keyFunction = control("device_key_function_switch");
    ASSERT_NE(function, nullptr);
    ASSERT_NE(keyFunction, nullptr);
    struct Case {
        int type, function, keyFunction;
    };
    // Type 4 on a keyboard (kind 1) selects function tab 3 and stops.
    for (const Case c : {Case{2, 0, 1}, Case{3, 1, 1}, Case{7, 0, 2}, Case{4, 3, 2}, Case{5, 2, 2},
                         Case{1, 0, 0}}) {
        kb->showFunctionPage(c.type);
        EXPECT_EQ(kb->functionPage(), c.type);
        EXPECT_EQ(function->currentPage(), c.function) << c.type;
        EXPECT_EQ(keyFunction->currentPage(), c.keyFunction) << c.type;
    }
    auto* fn = ui::as<ui::IDeviceKeyButton>(kb->keyWidget(110));
    ASSERT_NE(fn, nullptr);
    EXPECT_TRUE(fn->isKeySelected());
    kb->showFunctionPage(2);
    EXPECT_FALSE(fn->isKeySelected());
}

TEST_F(KeyboardPage, AStoreWithoutASelectedKeyDoesNothing) {
    auto kb = makeOnPage();
    const KeyList before = kb->keyList();
    KeyAssignmentEntry entry = before[3];
    entry.current.action = {0x20, 0x00, 0x05};
    EXPECT_FALSE(kb->storeKeyAssignment(entry));
    EXPECT_EQ(kb->keyList(), before);
    kb->selectKey(3);
    EXPECT_TRUE(kb->storeKeyAssignment(entry));
    EXPECT_EQ(kb->keyList()[3].current.action, (KeyAction{0x20, 0x00, 0x05}));
    // The button shows the new action's label, in the current language.
    setTranslator([](std::string_view key) {
        return key == "keyboard_key_B" ? std::string("B") : std::string(key);
    });
    kb->refreshView();
    setTranslator({});
    EXPECT_EQ(kb->keyWidget(3)->text(), "B");
}

} // namespace
} // namespace quasar::testing
