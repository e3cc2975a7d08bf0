// The key assignment editor on the keyboard's real page (Qt widgets, offscreen) with a virtual
// keyboard: actions chosen through the editor's own controls land in the key list, the profile
// file and the keyboard's key table; what the editor merely shows never changes what is stored.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "devices/keyboard_page_fixture.h"
#include "editors/key_set_control.h"
#include "keymodel/action_label.h"
#include "keymodel/translate.h"
#include "profiles/jsonfileio.h"
#include "shell/toolkit/qt/qt_internal.h"
#include "shell/toolkit/qt/qt_toolkit.h"

namespace quasar::testing {
namespace {

const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new QtPageEnvironment("test_key_editor"));

QWidget* widgetOf(ui::Control* c) {
    auto* q = dynamic_cast<ui::qt::QtControl*>(c);
    return q ? q->widget() : nullptr;
}

std::string hex3(KeyAction a) {
    char b[12];
    std::snprintf(b, sizeof b, "%02X.%02X.%02X", a.kind, a.p1, a.p2);
    return b;
}

class KeyEditor : public KeyboardTest {
public: // the cases' actions act through the fixture's helpers
    void SetUp() override {
        KeyboardTest::SetUp();
        plugKeyboard(true, false);
    }
    void TearDown() override {
        if (window_) window_->removeNotifier(&router_);
        editor_.reset();
        kb_.reset();
        window_.reset();
    }

    // The keyboard on its page in a shown window, connected to the virtual keyboard, its key
    // page showing and the editor bound to it. Notifications reach the editor as the main
    // window's routing hands them on.
    void open() {
        window_ = openKeyboardPage();
        ASSERT_TRUE(window_);
        kb_ = makeKeyboard();
        bindToPage(*kb_, *window_);
        ASSERT_EQ(kb_->readDeviceConfig(), kStatusOk);
        kb_->loadProfile();
        kb_->refreshView();
        editor_ = std::make_unique<CKeySetControlUI>();
        editor_->bindControls(window_.get(), window_->findControl("KeySetControlItem"));
        ASSERT_NE(editor_->root(), nullptr);
        editor_->setDevice(kb_.get());
        editor_->setMessageFn([this](const std::string& key, int number) {
            messages_.push_back({key, number});
        });
        window_->addNotifier(&router_);
        kb_->showFunctionPage(2);
        window_->show();
        QWidget* top = widgetOf(window_->root());
        top->activateWindow();
        QApplication::setActiveWindow(top);
        pump();
    }
    void pump() { g_tk->processEvents(); }

    ui::Control* control(const std::string& name) { return window_->findControl(name); }
    QComboBox* combo(const std::string& name) {
        return qobject_cast<QComboBox*>(widgetOf(control(name)));
    }

    // The user's own acts on the real widgets.
    void clickKey(int key) {
        QWidget* w = widgetOf(kb_->keyWidget(key));
        ASSERT_NE(w, nullptr) << "key " << key;
        QTest::mouseClick(w, Qt::LeftButton);
        pump();
    }
    void click(const std::string& name) {
        QWidget* w = widgetOf(control(name));
        ASSERT_NE(w, nullptr) << name;
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
        pump();
    }
    void choose(const std::string& name, int index) {
        QComboBox* c = combo(name);
        ASSERT_NE(c, nullptr) << name;
        ASSERT_LT(index, c->count()) << name;
        c->setCurrentIndex(index);
        pump();
    }
    void choosePage(int page) {
        QComboBox* c = combo("keyset_function_combo");
        ASSERT_NE(c, nullptr);
        for (int i = 0; i < c->count(); ++i)
            if (control("keyset_function_combo")->itemUserData(i) == std::to_string(page)) {
                if (c->currentIndex() == i) c->setCurrentIndex(-1);
                choose("keyset_function_combo", i);
                return;
            }
        FAIL() << "no item for page " << page;
    }
    // Types into a number field and leaves it, as the user tabbing on.
    void type(const std::string& name, const std::string& text) {
        auto* edit = qobject_cast<QLineEdit*>(widgetOf(control(name)));
        ASSERT_NE(edit, nullptr) << name;
        edit->setFocus();
        pump();
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromStdString(text));
        widgetOf(control("keyset_function_combo"))->setFocus();
        pump();
    }

    KeyAction stored(int key) {
        return kb_->keyList()[static_cast<std::size_t>(key)].current.action;
    }
    int fileAssignment(int key) {
        return JsonFileIo()
            .readJsonFile(kb_->profilePath())["Device"][0]["KeyList"][key]["Assignment"]
            .asInt();
    }
    // What the keyboard itself holds at the key's place (the virtual device's dump).
    std::string deviceAction(int key) {
        const Json::Value dump = host().dumpState(cableId_);
        const int pos = vdev::factoryPositionOfKey(vdev::DeviceModel::Keyboard, key);
        return dump["keys"][pos]["action"].asString();
    }

    struct Message {
        std::string key;
        int number;
    };
    std::unique_ptr<ui::Window> window_;
    std::unique_ptr<CZentrovaKeyboardDevice> kb_;
    std::unique_ptr<CKeySetControlUI> editor_;
    std::vector<Message> messages_;
    ui::FunctionReceiver router_{[this](ui::Notification& n) {
        if (editor_) editor_->handle(n);
    }};
};

TEST_F(KeyEditor, EveryKindChosenThroughTheControlsReachesProfileAndKeyboard) {
    makeMacros({4, 6});
    open();
    struct Case {
        const char* what;
        int key;
        std::function<void(KeyEditor&)> act;
        KeyAction expected;
        KeyAction onDevice; // macro numbers become upload positions
    };
    const std::vector<Case> cases = {
        {"mouse button",
         22,
         [](KeyEditor& t) {
             t.choosePage(PageMouseButton);
             t.choose("keyset_mousekey_combo", 2);
         },
         {0x10, 0x02, 0x00},
         {0x10, 0x02, 0x00}},
        {"swing right 5, delay 2, speed 3",
         23,
         [](KeyEditor& t) {
             t.choosePage(PageSwing);
             t.choose("keyset_mouseswing_combo", 1);
             t.type("keyset_mouseswing_num_edit", "5");
             t.type("keyset_mouseswing_delay_edit", "2");
             t.type("keyset_mouseswing_speed_edit", "3");
         },
         {0x11, 0x23, 0x85},
         {0x11, 0x23, 0x85}},
        {"wheel down 1",
         24,
         [](KeyEditor& t) {
             t.choosePage(PageWheel);
             t.choose("keyset_mousewheel_combo", 1);
             t.type("keyset_mousewheel_num_edit", "1");
             t.type("keyset_mousewheel_delay_edit", "1");
             t.type("keyset_mousewheel_speed_edit", "4");
         },
         {0x12, 0x14, 0xFF},
         {0x12, 0x14, 0xFF}},
        {"fire key",
         25,
         [](KeyEditor& t) {
             t.choosePage(PageFire);
             t.type("keyset_mousefire_interval_edit", "80");
             t.type("keyset_mousefire_num_edit", "2");
         },
         {0x14, 0x50, 0x02},
         {0x14, 0x50, 0x02}},
        {"Ctrl + key through the boxes and capture",
         26,
         [](KeyEditor& t) {
             t.choosePage(PageKeyboard);
             t.click("key_ComBox_check_1");
             t.editor_->startCapture();
             EXPECT_TRUE(t.editor_->captureKeystroke(0x1E, 0)); // A
         },
         {0x20, 0x01, 0x04},
         {0x20, 0x01, 0x04}},
        {"media: mute",
         27,
         [](KeyEditor& t) {
             t.choosePage(PageMedia);
             t.choose("keyset_media_combo", 7);
         },
         {0x30, 0xE2, 0x00},
         {0x30, 0xE2, 0x00}},
        {"system: sleep",
         28,
         [](KeyEditor& t) {
             t.choosePage(PageSystem);
             t.choose("keyset_system_combo", 1);
         },
         {0x40, 0x02, 0x00},
         {0x40, 0x02, 0x00}},
        {"macro 1, play mode 2",
         29,
         [](KeyEditor& t) {
             t.choosePage(PageMacro);
             t.choose("keyset_macro_combo", 1);
             t.choose("keyset_macro_over_combo", 2);
         },
         {0x70, 0x01, 0x02},
         {0x70, 0x00, 0x02}},
        {"macro 1 repeated 7 times",
         30,
         [](KeyEditor& t) {
             t.choosePage(PageMacro);
             t.choose("keyset_macro_combo", 1);
             t.choose("keyset_macro_over_combo", kRepeatCountItem);
             EXPECT_TRUE(t.control("keyset_macro_cycle_layout")->isVisible());
             t.type("keyset_macro_cycle_edit", "7");
         },
         {0x71, 0x01, 0x07},
         {0x71, 0x00, 0x07}},
        {"shortcut: copy",
         31,
         [](KeyEditor& t) {
             t.choosePage(PageShortcut);
             t.choose("keyset_combokey_combo", 4);
         },
         {0x20, 0x10, 0x06},
         {0x20, 0x10, 0x06}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clickKey(c.key);
        ASSERT_EQ(kb_->selectedKey(), c.key);
        c.act(*this);
        EXPECT_EQ(hex3(stored(c.key)), hex3(c.expected));
        EXPECT_TRUE(editor_->buttonsEnabled());
    }
    // Nothing is written before "Save to device".
    EXPECT_NE(fileAssignment(22), static_cast<int>(actionToInt({0x10, 0x02, 0x00})));

    click("key_butt_prosave");
    EXPECT_TRUE(messages_.empty());
    EXPECT_FALSE(editor_->buttonsEnabled());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fileAssignment(c.key), static_cast<int>(actionToInt(c.expected)));
        EXPECT_EQ(deviceAction(c.key), hex3(c.onDevice));
        // Showing the key again opens the page it was made on.
        clickKey(c.key);
        EXPECT_EQ(hex3(editor_->current().action), hex3(c.expected));
    }
    // The macro the keys use is in the keyboard's macro memory: macro 1 (6 events) alone.
    const Json::Value image = host().dumpState(cableId_)["macroImage"];
    EXPECT_TRUE(image["valid"].asBool());
    EXPECT_EQ(image["count"].asInt(), 1);
}

// ------------------------------------------------------------------ key capture

// Linux key codes of the keys the capture cases press.
constexpr std::uint32_t kEvEsc = 1, kEvA = 30, kEvB = 48, kEvLeftAlt = 56, kEvF4 = 62,
                        kEvKeypadEnter = 96, kEvRightCtrl = 97, kEvVolumeUp = 115;

class KeyCapture : public KeyEditor {
public:
    QWidget* top() { return widgetOf(window_->root())->window(); }
    // A key as the window system hands it to the window: the native (xkb) code is evdev + 8.
    void key(std::uint32_t evdev, bool down) {
        QKeyEvent e(down ? QEvent::KeyPress : QEvent::KeyRelease, 0, Qt::NoModifier, evdev + 8, 0,
                    0);
        QCoreApplication::sendEvent(top()->windowHandle(), &e);
        pump();
    }
    void tap(std::uint32_t evdev) {
        key(evdev, true);
        key(evdev, false);
    }
    // The user clicks into the key field: capture starts.
    void focusKeyField() {
        widgetOf(control("keyset_keyboard_text_edit"))->setFocus();
        pump();
    }
    // Capture is on exactly when the editor says so and the window holds the keyboard for it.
    void expectCapturing(bool on) {
        EXPECT_EQ(editor_->capturing(), on);
        EXPECT_EQ(g_tk->inputReceiver() != nullptr, on);
        EXPECT_EQ(QWidget::keyboardGrabber() == top(), on);
        EXPECT_EQ(control("keyset_capture_hint")->textKey(), on ? kCapturingHint : kCaptureHint);
    }
};

TEST_F(KeyCapture, KeysPressedInTheWindowBecomeTheKeysNewAction) {
    open();
    struct Press {
        std::uint32_t evdev;
        bool down;
    };
    struct Case {
        const char* what;
        int box; // modifier box clicked before the capture (-1: none)
        std::vector<Press> presses;
        const char* stored;
        const char* text; // name key the key field shows afterwards ("" empty)
    };
    const std::vector<Case> cases = {
        {"Shift box, then A", 2, {{kEvA, true}, {kEvA, false}}, "20.02.04", "keyboard_key_A"},
        {"right Ctrl alone stores the left Ctrl bit",
         -1,
         {{kEvRightCtrl, true}, {kEvRightCtrl, false}},
         "20.01.00",
         ""},
        {"keypad Enter carries the extended flag",
         -1,
         {{kEvKeypadEnter, true}, {kEvKeypadEnter, false}},
         "20.00.58",
         "keyboard_key_Num Enter"},
        {"Alt held, then F4: the system key messages are captured too",
         -1,
         {{kEvLeftAlt, true}, {kEvF4, true}, {kEvF4, false}, {kEvLeftAlt, false}},
         "20.04.3D",
         "keyboard_key_F4"},
        {"Escape is a key like any other (it can be given to a key)",
         0,
         {{kEvEsc, true}, {kEvEsc, false}},
         "20.00.29",
         "keyboard_key_Esc"},
        {"a key without a row changes nothing",
         -1,
         {{kEvVolumeUp, true}, {kEvVolumeUp, false}},
         "20.00.00",
         ""},
    };
    int k = 22;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clickKey(++k);
        // The keyboard page alone commits "key off" until a key is captured.
        choosePage(PageKeyboard);
        ASSERT_EQ(hex3(stored(k)), "20.00.00");
        if (c.box >= 0) click("key_ComBox_check_" + std::to_string(c.box));
        focusKeyField();
        expectCapturing(true);
        for (const Press& p : c.presses)
            key(p.evdev, p.down);
        EXPECT_EQ(hex3(stored(k)), c.stored);
        // The field shows the key's name, nothing typed: the keys stayed with the capture.
        EXPECT_EQ(control("keyset_keyboard_text_edit")->text(),
                  *c.text ? translateKey(c.text) : std::string());
        widgetOf(control("keyset_function_combo"))->setFocus();
        pump();
    }
    // Neighbours were not touched along the way.
    EXPECT_EQ(hex3(stored(k + 1)), hex3(kb_->keyList()[k + 1].defaultEntry.action));
}

// A recording that holds the window's input keeps it: the key field's focus captures nothing.
TEST_F(KeyCapture, ARecordingHoldingTheInputKeepsIt) {
    open();
    struct Recorder : inputhook::HookReceiver {
        int keys = 0;
        void hookKeyboard(unsigned, unsigned, const inputhook::KeyboardRecord&) override { ++keys; }
        void hookMouse(unsigned, unsigned, const inputhook::MouseRecord&) override {}
    } recorder;
    inputhook::CDeviceHook hook(*g_tk);
    clickKey(30);
    choosePage(PageKeyboard);
    ASSERT_TRUE(hook.install(inputhook::ModeMacro, window_.get(), &recorder));
    focusKeyField();
    EXPECT_FALSE(editor_->capturing());
    EXPECT_EQ(g_tk->inputReceiver(), &hook);
    tap(kEvA);
    EXPECT_EQ(recorder.keys, 2);
    EXPECT_EQ(hex3(stored(30)), "20.00.00");
    // Leaving the field does not end the recording's hold either.
    widgetOf(control("keyset_function_combo"))->setFocus();
    pump();
    EXPECT_EQ(g_tk->inputReceiver(), &hook);
    hook.uninstall();
}

TEST_F(KeyCapture, EveryWayOutOfCaptureReleasesTheKeyboardAndChangesNothing) {
    open();
    QWidget other; // another program's window, as far as this one can tell
    struct Case {
        const char* what;
        std::function<void()> leave;
    };
    const std::vector<Case> cases = {
        {"another control takes the focus",
         [&] { widgetOf(control("keyset_function_combo"))->setFocus(); }},
        {"cancel is clicked", [&] { click("key_butt_keycancel"); }},
        {"another window becomes active",
         [&] {
             other.show();
             QApplication::setActiveWindow(&other);
             pump();
         }},
        {"the page is left for the lighting", [&] { kb_->showFunctionPage(1); }},
        {"the editor's keyboard goes away", [&] { editor_->forgetDevice(); }},
        {"the editor goes",
         [&] {
             window_->removeNotifier(&router_);
             editor_.reset();
         }},
    };
    const int k = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(editor_);
        if (kb_->functionPage() != 2) kb_->showFunctionPage(2);
        QApplication::setActiveWindow(top());
        clickKey(k);
        choosePage(PageKeyboard);
        focusKeyField();
        expectCapturing(true);
        tap(kEvA);
        ASSERT_EQ(hex3(stored(k)), "20.00.04");
        const KeyList before = kb_->keyList();

        c.leave();
        pump();
        if (editor_) expectCapturing(false);
        EXPECT_EQ(g_tk->inputReceiver(), nullptr);
        EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
        // A key now is no capture.
        tap(kEvB);
        EXPECT_EQ(kb_->keyList(), before);
        if (editor_ && !editor_->hasKey()) editor_->setDevice(kb_.get());
    }
}

TEST_F(KeyEditor, RestoreDefaultAppliesOnlyWhenSaved) {
    open();
    const int key = 43; // Q
    const KeyAction byDefault = kb_->keyList()[key].defaultEntry.action;
    clickKey(key);
    choosePage(PageMedia);
    choose("keyset_media_combo", 1);
    ASSERT_EQ(hex3(stored(key)), "30.CD.00");
    // The key's own name beside the title, and what it does now.
    EXPECT_EQ(control("keyset_key_name")->text(), translateKey("keyboard_key_Q"));
    const std::string now = control("keyset_key_now")->text();
    EXPECT_NE(now.find(actionLabel({0x30, 0xCD, 0x00}, {}, ActionDevice::Keyboard)),
              std::string::npos)
        << now;

    // Restore default, then undo: the stored action stays, the editor shows it again.
    click("key_butt_keydefalut");
    EXPECT_EQ(editor_->shownPage(), PageDefault);
    EXPECT_TRUE(editor_->buttonsEnabled());
    click("key_butt_keycancel");
    EXPECT_EQ(hex3(stored(key)), "30.CD.00");
    EXPECT_EQ(editor_->shownPage(), PageMedia);
    EXPECT_FALSE(editor_->buttonsEnabled());

    // Restore default, then apply: the key has its own function back, on the keyboard too.
    click("key_butt_keydefalut");
    click("key_butt_keysave");
    EXPECT_EQ(stored(key), byDefault);
    click("key_butt_prosave");
    EXPECT_EQ(fileAssignment(key), static_cast<int>(actionToInt(byDefault)));
    EXPECT_EQ(deviceAction(key), hex3(byDefault));
}

TEST_F(KeyEditor, ShowingAKeyNeverChangesWhatIsStored) {
    makeMacros({3});
    open();
    // Actions the pages cannot show exactly; applying the key or leaving its fields keeps them.
    const std::vector<KeyAction> actions = {
        {0x20, 0x00, 0x99}, // a usage without a name
        {0x20, 0x03, 0x04}, // two modifiers with A
        {0x20, 0x20, 0x00}, // right Shift alone (its box is the left-hand bit)
        {0x20, 0x11, 0x04}, // two modifiers, the right Ctrl one
        {0x30, 0x99, 0x09}, // a consumer usage without a row
        {0x10, 0x40, 0x00}, // a mouse button bit without a row
        {0x40, 0x08, 0x00}, // a system action without a row
        {0x70, 0x00, 0x07}, // a play mode beyond the list
        {0x70, 0x05, 0x00}, // a macro that does not exist
    };
    const int key = 44; // W
    for (const KeyAction a : actions) {
        SCOPED_TRACE(hex3(a));
        // Another key first, so the list selections hold something else.
        clickKey(45);
        choosePage(PageMedia);
        choose("keyset_media_combo", 3);
        choosePage(PageMouseButton);
        choose("keyset_mousekey_combo", 1);
        choosePage(PageSystem);
        choose("keyset_system_combo", 2);
        choosePage(PageMacro);
        choose("keyset_macro_combo", 0);
        KeyList keys = kb_->keyList();
        keys[key].current.action = a;
        kb_->replaceKeyList(keys);
        clickKey(key);
        click("key_butt_keysave");
        EXPECT_EQ(hex3(stored(key)), hex3(a));
    }
}

// Which page a key's action opens, and what it selects there.
TEST_F(KeyEditor, AKeysActionOpensItsPageWithItsChoices) {
    makeMacros({2});
    open();
    const int key = 44; // W
    const KeyAction own = kb_->keyList()[key].defaultEntry.action;
    struct Case {
        const char* what;
        KeyAction action;
        bool isDefault; // the action is made the key's default as well
        int page;       // -1: the editor hides its pages
        std::vector<std::pair<const char*, int>> selected; // list and its selection
        std::pair<const char*, const char*> field;         // a field and its text, or none
    };
    const std::vector<Case> cases = {
        {"the key's own action", own, false, PageDefault, {}, {}},
        {"a media default", {0x30, 0xCD, 0x00}, true, PageDefault, {}, {}},
        {"another key's own action", {0x20, 0x00, 0x04}, false, PageKeyboard, {}, {}},
        {"Shift + A",
         {0x20, 0x02, 0x04},
         false,
         PageKeyboard,
         {},
         {"keyset_keyboard_text_edit", "A"}},
        {"mouse right",
         {0x10, 0x02, 0x00},
         false,
         PageMouseButton,
         {{"keyset_mousekey_combo", 2}},
         {}},
        {"wheel down 128",
         {0x12, 0x00, 0x80},
         false,
         PageWheel,
         {{"keyset_mousewheel_combo", 1}},
         {"keyset_mousewheel_num_edit", "128"}},
        {"a macro that does not exist",
         {0x70, 0x05, 0x00},
         false,
         PageMacro,
         {{"keyset_macro_combo", -1}, {"keyset_macro_over_combo", -1}},
         {}},
        {"macro 0 repeated 9 times",
         {0x71, 0x00, 0x09},
         false,
         PageMacro,
         {{"keyset_macro_combo", 0}, {"keyset_macro_over_combo", kRepeatCountItem}},
         {"keyset_macro_cycle_edit", "9"}},
        {"an edit shortcut",
         {0x20, 0x10, 0x06},
         false,
         PageShortcut,
         {{"keyset_combokey_combo", 4}},
         {}},
        {"the reserved kind B0", {0xB0, 0x00, 0x00}, false, PageShortcut, {}, {}},
        {"a kind no page shows", {0x05, 0x01, 0x02}, false, -1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Another key first, so the lists hold other selections.
        clickKey(45);
        choosePage(PageMacro);
        choose("keyset_macro_combo", 0);
        choose("keyset_macro_over_combo", 2);
        KeyList keys = kb_->keyList();
        keys[key].current.action = c.action;
        keys[key].defaultEntry.action = c.isDefault ? c.action : own;
        kb_->replaceKeyList(keys);
        clickKey(key);
        EXPECT_EQ(editor_->shownPage(), c.page);
        EXPECT_EQ(control("keyset_layout")->isVisible(), c.page >= 0);
        for (const auto& [list, index] : c.selected)
            EXPECT_EQ(control(list)->currentIndex(), index) << list;
        if (c.field.first) {
            const std::string text = c.field.second;
            EXPECT_EQ(control(c.field.first)->text(),
                      text == "A" ? translateKey("keyboard_key_A") : text);
        }
        if (c.page == PageMacro) {
            EXPECT_EQ(control("keyset_macro_cycle_layout")->isVisible(),
                      c.action.kind == KindMacroCount && c.action.p1 < 1);
        }
        // Showing changed nothing.
        EXPECT_EQ(hex3(stored(key)), hex3(c.action));
    }
    // Choosing the mouse button page commits at once with the list's selection.
    clickKey(key);
    choosePage(PageMouseButton);
    choose("keyset_mousekey_combo", 3);
    clickKey(45);
    choosePage(PageMouseButton);
    EXPECT_EQ(hex3(stored(45)), "10.10.00");
}

TEST_F(KeyEditor, NoKeyOrAKeyPastTheListSelectsAndStoresNothing) {
    open();
    const KeyList before = kb_->keyList();
    for (int index : {-1, static_cast<int>(before.size()), 500}) {
        SCOPED_TRACE(index);
        kb_->selectKey(index);
        EXPECT_EQ(kb_->selectedKey(), -1);
        EXPECT_FALSE(editor_->hasKey());
        EXPECT_FALSE(editor_->commitKey());
        EXPECT_FALSE(kb_->storeKeyAssignment(makeKeyAssignment(0, {0x30, 0xE2, 0}, {})));
    }
    EXPECT_EQ(kb_->keyList(), before);
    // The key page's controls do nothing while no key is selected.
    EXPECT_FALSE(control("keyset_layout")->isVisible());
    EXPECT_FALSE(control("key_butt_keydefalut")->isEnabled());
    click("key_butt_keysave");
    // A click that reaches the editor anyway (the button is disabled) restores nothing.
    ui::Notification restore;
    restore.type = "click";
    restore.sender = control("key_butt_keydefalut");
    editor_->handle(restore);
    EXPECT_FALSE(control("keyset_layout")->isVisible());
    EXPECT_FALSE(editor_->buttonsEnabled());
    EXPECT_EQ(kb_->keyList(), before);

    // Off the key page a key click is not the editor's.
    kb_->showFunctionPage(1);
    clickKey(22);
    EXPECT_EQ(kb_->selectedKey(), -1);
    kb_->showFunctionPage(2);

    // A selected key stays selected when a bad index follows.
    clickKey(22);
    EXPECT_TRUE(control("key_butt_keydefalut")->isEnabled());
    kb_->selectKey(-1);
    kb_->selectKey(1000);
    EXPECT_EQ(kb_->selectedKey(), 22);

    // An editor that goes leaves the keyboard without one: selecting shows nothing anywhere.
    window_->removeNotifier(&router_);
    editor_.reset();
    EXPECT_EQ(kb_->keyEditorView(), nullptr);
    kb_->selectKey(23);
    EXPECT_EQ(kb_->selectedKey(), 23);
}

TEST_F(KeyEditor, NumbersAreClampedToWhatTheActionHolds) {
    makeMacros({2});
    open();
    struct Case {
        int page;
        std::vector<std::pair<const char*, const char*>> fields;
        const char* direction; // combo set first, or nullptr
        int directionItem;
        KeyAction expected;
        std::pair<const char*, const char*> shown; // field and the text it shows afterwards
    };
    const std::vector<Case> cases = {
        {PageSwing,
         {{"keyset_mouseswing_num_edit", "200"},
          {"keyset_mouseswing_delay_edit", "99"},
          {"keyset_mouseswing_speed_edit", "16"}},
         "keyset_mouseswing_combo",
         0,
         {0x11, 0xFF, 0x7F},
         {"keyset_mouseswing_num_edit", "127"}},
        {PageWheel,
         {{"keyset_mousewheel_num_edit", "500"},
          {"keyset_mousewheel_delay_edit", "0"},
          {"keyset_mousewheel_speed_edit", "0"}},
         "keyset_mousewheel_combo",
         1,
         {0x12, 0x00, 0x80},
         {"keyset_mousewheel_num_edit", "128"}},
        // Down 0 is what down 128 is: 0x80.
        {PageWheel,
         {{"keyset_mousewheel_num_edit", "0"}},
         "keyset_mousewheel_combo",
         1,
         {0x12, 0x00, 0x80},
         {"keyset_mousewheel_num_edit", "128"}},
        {PageWheel,
         {{"keyset_mousewheel_num_edit", "300"}},
         "keyset_mousewheel_combo",
         0,
         {0x12, 0x00, 0x7F},
         {"keyset_mousewheel_num_edit", "127"}},
        {PageFire,
         {{"keyset_mousefire_interval_edit", "300"}, {"keyset_mousefire_num_edit", "99999999999"}},
         nullptr,
         0,
         {0x14, 0xFF, 0xFF},
         {"keyset_mousefire_interval_edit", "255"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex3(c.expected));
        clickKey(47);
        choosePage(c.page);
        if (c.direction) choose(c.direction, c.directionItem);
        for (const auto& [field, text] : c.fields)
            type(field, text);
        EXPECT_EQ(hex3(stored(47)), hex3(c.expected));
        EXPECT_EQ(control(c.shown.first)->text(), c.shown.second);
    }
    // A repeat count beyond 255 repeats 255 times.
    clickKey(47);
    choosePage(PageMacro);
    choose("keyset_macro_combo", 0);
    choose("keyset_macro_over_combo", kRepeatCountItem);
    type("keyset_macro_cycle_edit", "999");
    EXPECT_EQ(hex3(stored(47)), "71.00.FF");
}

TEST_F(KeyEditor, AfterAMacroIsDeletedTheEditorBindsTheMacroTheKeyNames) {
    makeMacros({2, 2, 2}); // A, B, C
    open();
    const int key = 48;
    // Both orders in which the macro editor may tell the key list and the macro list.
    for (bool listFirst : {false, true}) {
        SCOPED_TRACE(listFirst ? "macro list first" : "key list first");
        editor_->fillMacroChoices({"A", "B", "C"});
        clickKey(key);
        choosePage(PageMacro);
        choose("keyset_macro_combo", 2); // C
        choose("keyset_macro_over_combo", 0);
        ASSERT_EQ(hex3(stored(key)), "70.02.00");

        // B is deleted: C becomes macro 1.
        KeyList keys = kb_->keyList();
        keys[key].current.action = {KindMacro, 1, 0};
        if (listFirst) editor_->removeMacroChoice(1);
        kb_->replaceKeyList(keys);
        if (!listFirst) editor_->removeMacroChoice(1);
        EXPECT_EQ(control("keyset_macro_combo")->currentIndex(), 1);
        EXPECT_EQ(control("keyset_macro_combo")->itemText(1), "C");

        // The next change on the page keeps C.
        choose("keyset_macro_over_combo", 1);
        EXPECT_EQ(hex3(stored(key)), "70.01.01");
    }
}

TEST_F(KeyEditor, SaveToDeviceWhenTheMacrosCannotBeWrittenChangesNothing) {
    makeMacros({10, 20});
    open();
    clickKey(49);
    choosePage(PageMacro);
    choose("keyset_macro_combo", 0);
    clickKey(50);
    choosePage(PageMacro);
    choose("keyset_macro_combo", 1);
    const int fileBefore = fileAssignment(50);
    ASSERT_NE(fileBefore, 0x700100);
    const Json::Value tableBefore = host().dumpState(cableId_)["keys"];

    struct Case {
        int memoryUnits; // info byte 6
        const char* message;
        int number;
    };
    for (const Case c : {Case{1, "message_text_16", 6}, Case{0, "message_text_7", 0}}) {
        SCOPED_TRACE(c.message);
        host().updateMemory(cableId_, [&](vdev::DeviceMemory& m) { m.info[6] = c.memoryUnits; });
        messages_.clear();
        clearReceived();
        ASSERT_TRUE(editor_->buttonsEnabled());
        click("key_butt_prosave");
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].key, c.message);
        EXPECT_EQ(messages_[0].number, c.number);
        EXPECT_TRUE(commandsOf(vdev::CmdWriteMacroData).empty());
        EXPECT_TRUE(commandsOf(vdev::CmdWriteKeyTable).empty());
        EXPECT_EQ(host().dumpState(cableId_)["keys"], tableBefore);
        EXPECT_EQ(fileAssignment(50), fileBefore);
        // The keys keep what the user gave them, and the user can save again.
        EXPECT_EQ(hex3(stored(50)), "70.01.00");
        EXPECT_TRUE(editor_->buttonsEnabled());
    }

    // With room for them, the same save goes through.
    host().updateMemory(cableId_, [](vdev::DeviceMemory& m) { m.info[6] = 4; });
    messages_.clear();
    click("key_butt_prosave");
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(fileAssignment(50), 0x700100);
    EXPECT_EQ(deviceAction(50), "70.01.00");
}

TEST_F(KeyEditor, MessageNumbersAreFilledInWithoutFormatting) {
    EXPECT_EQ(formatMessageNumber("over by %d bytes", 6), "over by 6 bytes");
    EXPECT_EQ(formatMessageNumber("%s %n 100% %d", 3), "%s %n 100% 3");
    EXPECT_EQ(formatMessageNumber("no number", 3), "no number");
}

} // namespace
} // namespace quasar::testing
