// The lighting editor on the keyboard's real page (Qt widgets, offscreen), driven through its
// controls the way the window delivers the user's actions, with the keyboard object connected to
// the virtual keyboard: every change is checked in the profile file on disk and in what reached
// the keyboard (its settings record, its per-key colours).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "devices/keyboard_page_fixture.h"
#include "devices/other_devices.h"
#include "editors/light_control.h"
#include "profiles/jsonfileio.h"
#include "shell/toolkit/qt/qt_toolkit.h"

namespace quasar::testing {
namespace {

const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new QtPageEnvironment("test_light_control"));

constexpr int kMouseRow = 4;

class LightEditor : public KeyboardTest {
protected:
    // The keyboard object on its page in a window, connected by cable, with its editor.
    void makeKeyboard(LightEditorContext context = {}) {
        plugKeyboard(true, false);
        window_ = openKeyboardPage();
        ASSERT_TRUE(window_);
        kb_ = KeyboardTest::makeKeyboard(kCableRow);
        ASSERT_TRUE(kb_->channel().isOpen());
        bindToPage(*kb_, *window_);
        ASSERT_EQ(kb_->readDeviceConfig(), kStatusOk);
        kb_->loadProfile();
        ASSERT_TRUE(kb_->saveProfile());
        editor_ = CLightControlUI::attach(*kb_, std::move(context));
        ASSERT_NE(editor_, nullptr);
        ASSERT_EQ(kb_->lightingEditor(), editor_);
    }

    ui::Control* control(const std::string& name) {
        ui::Control* c = window_->findControl(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // The user's actions as the window delivers them.
    void choose(const std::string& name, int index) {
        ui::Control* c = control(name);
        const int before = c->currentIndex();
        c->selectItem(index);
        window_->sendNotify(c, "itemselect", index, before);
    }
    void slide(const std::string& name, int value) {
        ui::Control* c = control(name);
        c->setValue(value);
        window_->sendNotify(c, "valuechanged");
    }
    void select(const std::string& name, bool on = true) {
        ui::Control* c = control(name);
        c->setSelected(on);
        window_->sendNotify(c, "selectchanged", on ? 1 : 0);
    }
    void type(const std::string& name, const std::string& text) {
        ui::Control* c = control(name);
        c->setText(text);
        window_->sendNotify(c, "killfocus");
    }
    void click(const std::string& name) { window_->sendNotify(control(name), "click"); }
    void pick(const std::string& name, ui::Argb colour) {
        window_->sendNotify(control(name), "colorchanged", colour);
    }

    Json::Value section(const char* key) {
        return JsonFileIo().readJsonFile(kb_->profilePath())["Device"][0][key];
    }
    // Bytes 1-8 and 18 of the settings record the keyboard holds for profile 0: effect code,
    // brightness, 3 - speed, direction, multicolour, red, green, blue, secondary mode.
    std::vector<int> record() {
        const vdev::DeviceMemory m = host().memory(cableId_);
        std::vector<int> r;
        for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 18})
            r.push_back(m.settings[static_cast<std::size_t>(i)]);
        return r;
    }
    std::vector<int> storedLight() {
        const Json::Value l = section("LightInfo");
        return {l["SelectItem"].asInt(), l["Light"].asInt(),      l["Speed"].asInt(),
                l["Fx"].asInt(),         l["MultiColor"].asInt(), l["Red"].asInt(),
                l["Green"].asInt(),      l["Blue"].asInt(),       l["ZZCCLedMode"].asInt()};
    }

    std::unique_ptr<ui::Window> window_;
    std::unique_ptr<CZentrovaKeyboardDevice> kb_;
    CLightControlUI* editor_ = nullptr;
};

TEST(ColourFieldText, ClampsAndNeverWraps) {
    struct Case {
        const char* text;
        int value;
        const char* shown;
    };
    for (const Case c :
         {Case{"300", 255, "255"}, Case{"", 0, "0"}, Case{"abc", 0, "0"}, Case{"  42", 42, "42"},
          Case{"99999999999999999999", 255, "255"}, Case{"256", 255, "255"}, Case{"-5", 0, "0"},
          Case{"7x", 7, "7"}, Case{"255", 255, "255"}, Case{"007", 7, "7"}}) {
        const ColourFieldValue v = readColourFieldText(c.text);
        EXPECT_EQ(v.value, c.value) << c.text;
        EXPECT_EQ(v.text, c.shown) << c.text;
    }
}

// The shared effects of same mode: each type's effect number on every class, and back.
TEST(SameModeTable, EachSharedTypeHasItsEffectOnEveryClass) {
    struct Row {
        int keyboard, mouse, mousepad, headset;
    };
    const Row rows[kSharedTypes] = {
        {5, 2, 2, 2}, {6, 3, 3, 3}, {23, 4, 4, 4}, {4, 1, 1, 1}, {28, 9, 8, 8}};
    for (int t = 0; t < kSharedTypes; ++t) {
        const Row& r = rows[t];
        const std::pair<int, int> byClass[] = {{kLightKeyboard, r.keyboard},
                                               {kLightMouse, r.mouse},
                                               {kLightMousePad, r.mousepad},
                                               {kLightHeadset, r.headset}};
        for (const auto& [lightClass, effect] : byClass) {
            EXPECT_EQ(sharedEffectOf(lightClass, t), effect)
                << "type " << t << " class " << lightClass;
            EXPECT_EQ(sharedTypeOf(lightClass, effect), t) << "class " << lightClass;
        }
    }
    // Effects that are not shared, and what no class has.
    const std::pair<int, int> notShared[] = {
        {kLightKeyboard, 8}, {kLightKeyboard, 0}, {kLightMouse, 0},   {kLightMouse, 5},
        {kLightMousePad, 0}, {kLightMousePad, 9}, {kLightHeadset, 5}, {0, 5}};
    for (const auto& [lightClass, effect] : notShared)
        EXPECT_FALSE(sharedTypeOf(lightClass, effect).has_value())
            << "class " << lightClass << " effect " << effect;
    EXPECT_EQ(sharedEffectOf(0, 1), -1);
    EXPECT_EQ(sharedEffectOf(kLightKeyboard, kSharedTypes), -1);
    EXPECT_EQ(sharedEffectOf(kLightKeyboard, -1), -1);
}

TEST_F(LightEditor, EachControlChangesTheProfileAndTheKeyboard) {
    makeKeyboard();
    // The factory profile: effect 1, brightness 4, speed 2, direction 1, multicolour, 0/153/255.
    EXPECT_EQ(editor_->currentEffect(), 1);
    EXPECT_EQ(control("deng_edit_G")->text(), "153");
    EXPECT_EQ(control("light_combo_modeSelect")->itemCount(), 31);

    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<int> stored; // SelectItem Light Speed Fx MultiColor R G B ZZCC
        std::vector<int> sent;   // code, brightness, 3 - speed, fx, multi, r, g, b, zzcc
    };
    const std::vector<Case> cases = {
        {"effect",
         [&] { choose("light_combo_modeSelect", 5); },
         {5, 4, 2, 1, 1, 0, 153, 255, 0},
         {5, 4, 1, 1, 1, 0, 153, 255, 0}},
        {"brightness",
         [&] { slide("deng_light_slider", 2); },
         {5, 2, 2, 1, 1, 0, 153, 255, 0},
         {5, 2, 1, 1, 1, 0, 153, 255, 0}},
        {"speed",
         [&] { slide("deng_speed_slider", 0); },
         {5, 2, 0, 1, 1, 0, 153, 255, 0},
         {5, 2, 3, 1, 1, 0, 153, 255, 0}},
        {"direction",
         [&] { select("deng_FXR_check"); },
         {5, 2, 0, 0, 1, 0, 153, 255, 0},
         {5, 2, 3, 0, 1, 0, 153, 255, 0}},
        {"direction back",
         [&] { select("deng_FXL_check"); },
         {5, 2, 0, 1, 1, 0, 153, 255, 0},
         {5, 2, 3, 1, 1, 0, 153, 255, 0}},
        {"multicolour off",
         [&] { select("deng_7color_check", false); },
         {5, 2, 0, 1, 0, 0, 153, 255, 0},
         {5, 2, 3, 1, 0, 0, 153, 255, 0}},
        {"multicolour on",
         [&] { select("deng_7color_check", true); },
         {5, 2, 0, 1, 1, 0, 153, 255, 0},
         {5, 2, 3, 1, 1, 0, 153, 255, 0}},
        // A typed colour ends multicolour; 300 is stored as 255, never as 300 - 256.
        {"green typed 300",
         [&] { type("deng_edit_G", "300"); },
         {5, 2, 0, 1, 0, 0, 255, 255, 0},
         {5, 2, 3, 1, 0, 0, 255, 255, 0}},
        {"red cleared",
         [&] { type("deng_edit_B", ""); },
         {5, 2, 0, 1, 0, 0, 255, 0, 0},
         {5, 2, 3, 1, 0, 0, 255, 0, 0}},
        {"palette",
         [&] { pick("deng_Color_Pallet", 0xFF102030); },
         {5, 2, 0, 1, 0, 16, 32, 48, 0},
         {5, 2, 3, 1, 0, 16, 32, 48, 0}},
        {"swatch",
         [&] { click("color_option_2"); },
         {5, 2, 0, 1, 0, 255, 255, 0, 0},
         {5, 2, 3, 1, 0, 255, 255, 0, 0}},
        {"secondary mode",
         [&] {
             choose("light_combo_modeSelect", 17);
             choose("light_combo_ZZCCmodeSelect", 2);
         },
         {17, 2, 0, 1, 0, 255, 255, 0, 2},
         {17, 2, 3, 1, 0, 255, 255, 0, 2}},
    };
    for (const Case& c : cases) {
        c.act();
        EXPECT_EQ(storedLight(), c.stored) << c.what;
        EXPECT_EQ(record(), c.sent) << c.what;
        EXPECT_EQ(kb_->lightState().selectItem, c.stored[0]) << c.what;
    }
    // The fields, palette and preview show what is stored.
    EXPECT_EQ(control("deng_edit_R")->text(), "255");
    EXPECT_EQ(control("deng_edit_G")->text(), "255");
    EXPECT_EQ(control("deng_edit_B")->text(), "0");
    EXPECT_EQ(control("deng_colordp_btn")->bkColor(), 0xFFFFFF00u);
    EXPECT_EQ(control("deng_Color_Pallet")->selectedColor(), 0xFFFFFF00u);
    EXPECT_FALSE(control("deng_7color_check")->isSelected());
    // The swatches carry the colour presets.
    EXPECT_EQ(editor_->swatchColor(2), 0xFFFFFF00u);
    EXPECT_EQ(editor_->swatchColor(99), 0u);
}

TEST_F(LightEditor, ClearedAndOversizedFieldsShowWhatIsStored) {
    makeKeyboard();
    type("deng_edit_G", "300");
    EXPECT_EQ(control("deng_edit_G")->text(), "255");
    type("deng_edit_R", "");
    EXPECT_EQ(control("deng_edit_R")->text(), "0");
    type("deng_audioedit_R", "999");
    EXPECT_EQ(control("deng_audioedit_R")->text(), "255");
    EXPECT_EQ(section("AudioLightInfo")["FgColorR"].asInt(), 255); // foreground is being edited
}

TEST_F(LightEditor, AudioColoursAndModes) {
    makeKeyboard();
    choose("light_combo_modeSelect", 29);
    EXPECT_EQ(control("light_color_tablayout")->currentPage(), 1);
    // Foreground is edited first (the factory's colour type 1); a swatch ends its multicolour.
    click("audiocolor_option_0");
    Json::Value a = section("AudioLightInfo");
    EXPECT_EQ(a["FgColorR"].asInt(), 255);
    EXPECT_EQ(a["FgColorG"].asInt(), 0);
    EXPECT_FALSE(a["7ColorFlags"].asBool());
    // The background colour: chosen, then coloured through the palette, then black again.
    select("audio_BkColor_check");
    EXPECT_EQ(section("AudioLightInfo")["ColorTypeFlags"].asInt(), 0);
    EXPECT_EQ(control("deng_audioedit_B")->text(), "40"); // the factory background
    pick("deng_audioColor_Pallet", 0xFF0A0B0C);
    a = section("AudioLightInfo");
    EXPECT_EQ(a["BkColorR"].asInt(), 10);
    EXPECT_EQ(a["BkColorB"].asInt(), 12);
    EXPECT_EQ(a["FgColorR"].asInt(), 255); // the foreground kept
    click("Close_bkColor_btn");
    a = section("AudioLightInfo");
    EXPECT_EQ(a["BkColorR"].asInt() + a["BkColorG"].asInt() + a["BkColorB"].asInt(), 0);
    EXPECT_EQ(control("deng_audioedit_B")->text(), "0");
    // Mode 3 disables both audio colour groups; another mode enables them again.
    choose("light_combo_audiomodeSelect", 3);
    EXPECT_EQ(section("AudioLightInfo")["AudioMode"].asInt(), 3);
    EXPECT_FALSE(control("light_audiocolor_layout")->isEnabled());
    EXPECT_FALSE(control("audiocolorpallet_layout")->isEnabled());
    choose("light_combo_audiomodeSelect", 1);
    EXPECT_TRUE(control("light_audiocolor_layout")->isEnabled());
    EXPECT_EQ(kb_->getAudioLightSettings().audioMode, 1);
}

// Per effect: M C P B S D G (1 enabled), same-mode button, speed group shown, and the extras.
TEST_F(LightEditor, KeyboardLayoutPerEffect) {
    makeKeyboard();
    editor_->setSameModeAllowed(true);
    struct Row {
        int effect;
        const char* enabled; // M C P B S D G
        bool same;
        bool speedShown;
        const char* extra; // "secondary", "custom", "audio" or ""
        const char* left;  // caption key of the left direction option
    };
    const char* rtl = "light_set_right_to_left_text";
    const std::vector<Row> rows = {
        {0, "0000001", false, true, "", rtl},
        {1, "1111111", false, true, "", rtl},
        {3, "1111111", false, true, "", "light_set_clockwise_text"},
        {4, "0001100", true, true, "", rtl},
        {5, "1111101", true, true, "", rtl},
        {6, "1111001", true, true, "", rtl},
        {8, "1111101", true, true, "", rtl},
        {9, "1111101", false, true, "", rtl},
        {12, "0001111", false, true, "", "light_set_down_to_up_text"},
        {16, "1111001", false, true, "", rtl},
        {17, "0001100", false, false, "secondary", rtl},
        {18, "1111011", false, true, "", "light_set_outside_to_inside_text"},
        {19, "0000001", false, true, "", rtl},
        {20, "0111001", false, false, "custom", rtl},
        {21, "1111111", false, true, "", "light_set_up_to_down_text"},
        {24, "1111111", false, true, "", "light_set_clockwise_text"},
        {27, "0001101", false, true, "", rtl},
        {28, "0000001", true, true, "", rtl},
        {29, "1111011", false, false, "audio", rtl},
        {30, "0001000", false, true, "", rtl},
    };
    const char* groups[] = {"deng_7color_check", "deng_color_layout", "colorpallet_layout",
                            "deng_light_layout", "deng_speed_layout", "deng_fx_layout",
                            "light_color_layout"};
    for (const Row& r : rows) {
        editor_->selectEffect(r.effect);
        for (int g = 0; g < 7; ++g)
            EXPECT_EQ(control(groups[g])->isEnabled(), r.enabled[g] == '1')
                << "effect " << r.effect << " " << groups[g];
        EXPECT_TRUE(control("lighteffect_layout")->isEnabled());
        EXPECT_EQ(control("deng_same_mode")->isVisible(), r.same) << r.effect;
        // Shown on 8, which is not shared: there it cannot be pressed.
        if (r.same) {
            EXPECT_EQ(control("deng_same_mode")->isEnabled(), r.effect != 8) << r.effect;
        }
        EXPECT_EQ(control("deng_speed_layout")->isVisible(), r.speedShown) << r.effect;
        const std::string extra = r.extra;
        EXPECT_EQ(control("light_combo_ZZCCmodeSelectLayout")->isVisible(), extra == "secondary");
        EXPECT_EQ(control("lightcustom_layout")->isVisible(), extra == "custom") << r.effect;
        EXPECT_EQ(control("light_combo_AudiomodeSelectLayout")->isVisible(), extra == "audio");
        EXPECT_EQ(control("light_color_tablayout")->currentPage(), extra == "audio" ? 1 : 0);
        EXPECT_EQ(control("deng_FXL_check")->textKey(), r.left) << r.effect;
    }
    // Without the permission the button stays hidden.
    editor_->setSameModeAllowed(false);
    editor_->selectEffect(5);
    EXPECT_FALSE(control("deng_same_mode")->isVisible());
}

// The mouse and mousepad tables, on an editor of a device of that class.
TEST_F(LightEditor, MouseAndMousepadLayoutPerEffect) {
    auto window = g_tk->createWindow("XML/CustomControlXML/LightControl.xml");
    ASSERT_TRUE(window);
    struct Row {
        int kind;
        int effect;
        const char* enabled; // M C P B S D ("-": as before)
        bool same;
    };
    const std::vector<Row> rows = {
        {2, 1, "000110", true},   {2, 0, "11111-", false}, {2, 3, "011100", true},
        {2, 6, "111110", true},   {2, 7, "000110", false}, {2, 9, "000000", true},
        {2, 12, "000000", false}, {3, 2, "111110", true},  {3, 0, "11111-", false},
        {3, 6, "000000", false},  {3, 8, "000000", true},  {7, 4, "111110", true},
    };
    const char* groups[] = {"deng_7color_check", "deng_color_layout", "colorpallet_layout",
                            "deng_light_layout", "deng_speed_layout", "deng_fx_layout"};
    for (const Row& r : rows) {
        CZentrovaUSBDevice device;
        InterfaceSlot identity{};
        identity.kind = static_cast<std::uint16_t>(r.kind);
        device.setDeviceIdentity(identity);
        CLightControlUI editor(device, window->root());
        std::vector<EffectListItem> items(13, EffectListItem{"e", {}, true});
        editor.fillEffects(items, 4, 4);
        editor.setSameModeAllowed(true);
        ui::Control* fx = window->findControl("deng_fx_layout");
        fx->setEnabled(true);
        editor.selectEffect(r.effect);
        for (int g = 0; g < 6; ++g) {
            const bool expected = r.enabled[g] == '-' ? true : r.enabled[g] == '1';
            EXPECT_EQ(window->findControl(groups[g])->isEnabled(), expected)
                << "kind " << r.kind << " effect " << r.effect << " " << groups[g];
        }
        EXPECT_EQ(window->findControl("deng_same_mode")->isVisible(), r.same)
            << "kind " << r.kind << " effect " << r.effect;
        EXPECT_EQ(window->findControl("deng_speed_slider")->maximum(), 4);
    }
}

// The audio operations change nothing when a control they need is missing from the layout.
TEST_F(LightEditor, AudioOperationsStopWithoutTheirControls) {
    CZentrovaUSBDevice device;
    AudioLightValues v;
    v.audioMode = 2;
    v.fgRed = 7;
    v.colorType = 1;
    for (const char* missing :
         {"light_combo_audiomodeSelect", "deng_audiocolordp_btn", "audio_BkColor_check", ""}) {
        auto window = g_tk->createWindow("XML/CustomControlXML/LightControl.xml");
        ASSERT_TRUE(window);
        if (*missing) {
            ui::Control* c = window->findControl(missing);
            ASSERT_NE(c, nullptr);
            ASSERT_TRUE(c->parent()->removeChild(c));
        }
        CLightControlUI editor(device, window->root());
        editor.showAudioLight(v);
        const bool shows =
            std::string(missing).empty() || std::string(missing) == "audio_BkColor_check";
        EXPECT_EQ(editor.audioValues() == v, shows) << missing;
        EXPECT_EQ(editor.collectAudioLight(false).has_value(), !*missing) << missing;
    }
}

TEST_F(LightEditor, PerKeyColoursArePaintedOnTheLightingPage) {
    makeKeyboard();
    choose("light_combo_modeSelect", 20);
    type("deng_edit_R", "10");
    type("deng_edit_G", "20");
    type("deng_edit_B", "30");
    const int key = 5;
    const int led = kb_->keyLed(key);
    ASSERT_NE(led, 255);
    auto colourAt = [&](int l) {
        const vdev::DeviceMemory m = host().memory(cableId_);
        const auto at = static_cast<std::size_t>(3 * l);
        return std::vector<int>{m.colors[at], m.colors[at + 1], m.colors[at + 2]};
    };
    // The colours of group 3 as the keyboard gets them.
    choose("light_combo_custommodeSelect", 3);
    const auto group3 = colourAt(led);
    choose("light_combo_custommodeSelect", 0);
    const auto before = colourAt(led);
    ASSERT_NE(before, (std::vector<int>{10, 20, 30}));
    // On the key page a click paints nothing.
    kb_->showFunctionPage(2);
    click("key_" + std::to_string(key));
    EXPECT_EQ(colourAt(led), before);
    kb_->showFunctionPage(1);
    click("key_" + std::to_string(key));
    EXPECT_EQ(colourAt(led), (std::vector<int>{10, 20, 30}));
    const Json::Value stored = section("CustomLightMode");
    EXPECT_FALSE(stored.isNull());
    // Every key bright in the colour (sent scaled by full brightness, 255/256), then every key
    // off.
    click("custom_bright_color_btn");
    const int other = kb_->keyLed(40);
    EXPECT_EQ(colourAt(other), (std::vector<int>{9, 19, 29}));
    click("custom_off_color_btn");
    EXPECT_EQ(colourAt(led), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(colourAt(other), (std::vector<int>{0, 0, 0}));
    // Another group keeps its own colours.
    click("custom_bright_color_btn");
    choose("light_combo_custommodeSelect", 3);
    EXPECT_EQ(section("LightInfo")["CustomGroup"].asInt(), 3);
    EXPECT_EQ(editor_->currentCustomGroup(), 3);
    EXPECT_EQ(colourAt(led), group3);
}

TEST_F(LightEditor, GameEffectsAreCheckedAndReturnToTheUsersEffect) {
    makeKeyboard();
    choose("light_combo_modeSelect", 25);
    struct Step {
        const char* what;
        std::int64_t variant, effect;
        bool taken;
        int shown; // the effect afterwards
    };
    const std::vector<Step> steps = {
        {"effect out of range", 0, 31, false, 25},
        {"negative effect", 0, -1, false, 25},
        {"huge effect", 0, 1LL << 40, false, 25},
        {"unknown variant", 3, 4, false, 25},
        {"start", 0, 3, true, 3},
        // A second start while the first is showing keeps the user's effect to return to.
        {"second start", 0, 7, true, 7},
        {"death", 1, 9, true, 9},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(kb_->lightingEditor()->showGameEffect(s.variant, s.effect), s.taken) << s.what;
        EXPECT_EQ(section("LightInfo")["SelectItem"].asInt(), s.shown) << s.what;
        EXPECT_EQ(editor_->currentEffect(), s.shown) << s.what;
    }
    EXPECT_TRUE(editor_->gameEffectShowing());
    EXPECT_TRUE(kb_->gameEffectShowing()); // the keyboard's game effects are the editor's
    EXPECT_EQ(record()[0], 9);
    // Effect 25 is above 20: the return effect is 1 (the window asks the device).
    kb_->restoreGameEffect();
    EXPECT_EQ(section("LightInfo")["SelectItem"].asInt(), 1);
    EXPECT_EQ(record()[0], 1);
    EXPECT_FALSE(editor_->gameEffectShowing());
    // A restore with nothing showing changes nothing.
    choose("light_combo_modeSelect", 6);
    editor_->restoreGameEffect();
    EXPECT_EQ(section("LightInfo")["SelectItem"].asInt(), 6);
    // An effect of 20 or below is returned to as it is.
    ASSERT_TRUE(kb_->showGameEffect(0, 2));
    EXPECT_EQ(editor_->currentEffect(), 2);
    editor_->restoreGameEffect();
    EXPECT_EQ(section("LightInfo")["SelectItem"].asInt(), 6);
}

// Same mode over the keyboard and a mouse on the virtual mouse: each device gets its class's
// effect and its own value ranges.
TEST_F(LightEditor, SameModeGivesEveryDeviceTheSharedEffectInItsOwnRanges) {
    std::unique_ptr<CZentrovaUSBDevice> mouse;
    SharedLightSettings shared;
    LightEditorContext context;
    context.shared = &shared;
    context.devices = [&] { return std::vector<CZentrovaUSBDevice*>{kb_.get(), mouse.get()}; };
    makeKeyboard(context);
    const int mouseId = host().addDevice(Model::Mouse);
    ASSERT_GE(mouseId, 0);
    mouse = std::make_unique<CZentrovaMouseDevice>();
    InterfaceSlot identity;
    static_cast<SupportedInterface&>(identity) = SupportedInterfaceTable[kMouseRow];
    mouse->setDeviceIdentity(identity);
    ASSERT_TRUE(waitUntil([&] { return !pathOfRow(kMouseRow).empty(); }));
    ASSERT_TRUE(openChannel(mouse->channel(), pathOfRow(kMouseRow), 1));
    auto mouseWindow = g_tk->createWindow("XML/CustomControlXML/LightControl.xml");
    ASSERT_TRUE(mouseWindow);
    auto mouseEditor = std::make_unique<CLightControlUI>(*mouse, mouseWindow->root(), context);
    CLightControlUI* mouseView = mouseEditor.get();
    mouseView->fillEffects(std::vector<EffectListItem>(10, {"e", {}, true}), 4, 4);
    mouse->setLightingEditor(std::move(mouseEditor));

    // A keyboard effect that is not shared: nothing happens.
    choose("light_combo_modeSelect", 8);
    EXPECT_FALSE(editor_->sameMode());
    EXPECT_FALSE(kb_->channel().lightLinked());
    EXPECT_FALSE(mouse->channel().lightLinked());

    // Static (keyboard 6) with the keyboard's colour and brightness.
    choose("light_combo_modeSelect", 6);
    slide("deng_light_slider", 3);
    type("deng_edit_R", "200");
    click("deng_same_mode");
    EXPECT_TRUE(kb_->channel().lightLinked());
    EXPECT_TRUE(mouse->channel().lightLinked());
    EXPECT_EQ(mouse->lightState().selectItem, 3);
    EXPECT_EQ(mouse->lightState().light, 3);
    EXPECT_EQ(mouse->lightState().red, 200);
    EXPECT_EQ(mouseView->currentEffect(), 3);
    EXPECT_EQ(shared.get().type, 1);
    EXPECT_EQ(shared.get().red, 200);

    // Spectrum from the mouse at speed 4: the keyboard gets effect 4 at its highest speed 3,
    // which it sends as 0 (3 - 3), not as 255 (3 - 4).
    LightInfoValues m = mouse->lightState();
    m.selectItem = 1;
    m.speed = 4;
    mouse->setLightSettings(m);
    ASSERT_TRUE(mouseView->sameMode());
    EXPECT_EQ(kb_->lightState().selectItem, 4);
    EXPECT_EQ(kb_->lightState().speed, 3);
    EXPECT_EQ(section("LightInfo")["Speed"].asInt(), 3);
    EXPECT_EQ(record()[2], 0);
    EXPECT_EQ(mouse->lightState().speed, 4);
    EXPECT_EQ(shared.get().type, 3);
    EXPECT_EQ(shared.get().speed, 4);
    EXPECT_EQ(editor_->currentEffect(), 4);

    // Any other change on a device takes it out of the linked set.
    slide("deng_light_slider", 1);
    EXPECT_FALSE(kb_->channel().lightLinked());
    EXPECT_TRUE(mouse->channel().lightLinked());
    mouse->setLightingEditor(nullptr);
}

TEST_F(LightEditor, UserLightEffectsFollowTheBuiltInOnes) {
    plugKeyboard(true, false);
    {
        const std::string folder = keyboardFolder();
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "norvo_light.config")
            << R"({"LightInfo":[[{"LightName":"Mine","Guid":"g1"}]]})";
    }
    makeKeyboard();
    ui::Control* list = control("light_combo_modeSelect");
    ASSERT_EQ(list->itemCount(), 32);
    EXPECT_EQ(list->itemText(31), "Mine");
    EXPECT_EQ(list->itemTextKey(3), "keyboard_light_effect_3");
}

} // namespace
} // namespace quasar::testing
