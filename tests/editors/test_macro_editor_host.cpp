// The macro editors as the program wires them: a keyboard found by the device manager in a real
// main window gets its editor with the macros of its store; routed clicks and menu commands reach
// it; recording fed through the window's own input path ends cleanly when the keyboard is
// unplugged or the selection moves; and a macro recorded from the page, bound on the key page and
// saved there lands in the virtual keyboard.

// The device manager's header first: Qt's keywords (slots) are macros.
#include "manager/manager_fixture.h"

#include "editors/key_set_control.h"
#include "editors/macro_editor.h"
#include "shell/key_editor_host.h"
#include "shell/macro_editor_host.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QTest>
#include <QWindow>

#include "shell/toolkit/qt/qt_internal.h"

namespace quasar::testing {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// evdev key codes.
constexpr std::uint32_t kA = 30, kB = 48, kLeftShift = 42;

struct Step {
    int type;
    int button;
    bool down;
    bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Step& s) {
    return o << "{" << s.type << ", 0x" << std::hex << s.button << std::dec << ", "
             << (s.down ? "down" : "up") << "}";
}

QWidget* widgetOf(ui::Control* c) {
    auto* q = dynamic_cast<ui::qt::QtControl*>(c);
    return q ? q->widget() : nullptr;
}

class MacroHostTest : public ManagerTest {
protected:
    void TearDown() override {
        macros_.reset();
        keys_.reset();
        ManagerTest::TearDown();
    }

    // The manager, the store of the keyboard with two macros, the editors as the program makes
    // them, and the virtual keyboard connected and shown on its macro page.
    void connectKeyboard(bool withMouse = false) {
        startManager();
        kb_ = keyboard();
        ASSERT_NE(kb_, nullptr);
        MacroStore store(kb_->dataFolder());
        store.load();
        for (int i = 0; i < 2; ++i) {
            const int m = store.newMacro();
            ASSERT_EQ(m, i);
            ASSERT_TRUE(store.saveSteps(m, {{makeMacroEvent(MacroOtherKey, 0x04, true), "5"},
                                            {makeMacroEvent(MacroOtherKey, 0x04, false), "6"}}));
        }
        ASSERT_TRUE(store.renameMacro(1, "Reload"));
        keys_ = std::make_unique<KeyEditorHost>(*wnd().window(), manager(), &wnd().router());
        macros_ = std::make_unique<MacroEditorHost>(*gToolkit, *wnd().window(), manager(),
                                                    &wnd().router(), keys_.get());
        macros_->connectStrip(manager().strip());
        wnd().hooks().menuCommand = [this](const std::string& item) { macros_->menuCommand(item); };
        kbId_ = host().addDevice(Model::Keyboard);
        ASSERT_GE(kbId_, 0);
        if (withMouse) {
            ASSERT_GE(host().addDevice(Model::Mouse), 0);
        }
        ASSERT_TRUE(pump(
            [&] { return connectedAndShown(kb_) && (!withMouse || connectedAndShown(mouse())); }));
        ASSERT_TRUE(pump([&] { return wnd().window()->isVisible(); }));
        if (withMouse && manager().currentDevice() != kb_) {
            manager().strip().showDeviceItem(manager().strip().indexOf(itemOf(kb_)), true, true);
        }
        ASSERT_EQ(manager().currentDevice(), kb_);
        wnd().window()->resize(1000, 640);
        kb_->showFunctionPage(3);
        gToolkit->processEvents();
        editor_ = macros_->editorOf(kb_);
        ASSERT_NE(editor_, nullptr);
    }

    ui::Control* page(const char* name) {
        return wnd().window()->findSubControl(kb_->pageContainer(), name);
    }
    QWidget* top() { return widgetOf(wnd().window()->root())->window(); }

    // Input as the window system delivers it: to the native window.
    void key(std::uint32_t evdev, bool down) {
        QKeyEvent e(down ? QEvent::KeyPress : QEvent::KeyRelease, 0, Qt::NoModifier, evdev + 8, 0,
                    0);
        QCoreApplication::sendEvent(top()->windowHandle(), &e);
    }
    void button(Qt::MouseButton which, bool down, QPoint global) {
        const QPointF local = top()->mapFromGlobal(global);
        QMouseEvent e(down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, local, local,
                      QPointF(global), which, down ? which : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(top()->windowHandle(), &e);
    }
    // A left click on a control through the window, as the user makes it.
    void click(ui::Control* c) {
        ASSERT_NE(c, nullptr);
        const ui::ScreenRect r = c->screenRect();
        const QPoint at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        button(Qt::LeftButton, true, at);
        button(Qt::LeftButton, false, at);
        gToolkit->processEvents();
    }

    std::vector<Step> steps() {
        std::vector<Step> out;
        for (int i = 0; i < editor_->stepCount(); ++i) {
            const Json::Value e = editor_->step(i).event;
            out.push_back(
                {e["Type"].asInt(), e["Button"].asInt(), e["Action"].asString() == "down"});
        }
        return out;
    }
    std::vector<Step> stored(int macro) {
        std::vector<Step> out;
        const Json::Value doc = editor_->store().readMacroFile(macro);
        for (const Json::Value& e : doc["Events"])
            out.push_back(
                {e["Type"].asInt(), e["Button"].asInt(), e["Action"].asString() == "down"});
        return out;
    }
    bool selectorEnabled() {
        ui::Control* next = wnd().window()->findControl("device_select_next");
        return next && next->isEnabled();
    }

    std::unique_ptr<KeyEditorHost> keys_;
    std::unique_ptr<MacroEditorHost> macros_;
    CZentrovaKeyboardDevice* kb_ = nullptr;
    CMacroControlUI* editor_ = nullptr;
    int kbId_ = -1;
};

TEST_F(MacroHostTest, TheKeyboardsEditorListsItsMacrosAndTakesRoutedClicksAndMenuCommands) {
    connectKeyboard();
    // The page's list and the key editor's macro choices show the store's macros.
    auto* list = qobject_cast<QListWidget*>(widgetOf(page("macro_name_list")));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text().toStdString(), "macro_1");
    EXPECT_EQ(list->item(1)->text().toStdString(), "Reload");
    EXPECT_EQ(page("keyset_macro_combo")->itemCount(), 2);

    // A click on a name shows its steps.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    gToolkit->processEvents();
    ASSERT_EQ(editor_->selectedMacro(), 1);
    EXPECT_EQ(steps(), (std::vector<Step>{{MacroOtherKey, 4, true}, {MacroOtherKey, 4, false}}));

    // Routed clicks: a new macro, known to the key editor at once.
    QTest::mouseClick(widgetOf(page("macro_btn_name_add")), Qt::LeftButton);
    gToolkit->processEvents();
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(editor_->store().macros().size(), 3u);
    EXPECT_EQ(page("keyset_macro_combo")->itemCount(), 3);
    ASSERT_EQ(editor_->selectedMacro(), 2);

    // An exact-case name and the insert menu's commands, each saved at once.
    page("mouse_x_left_edit")->setText("12");
    QTest::mouseClick(widgetOf(page("macro_inset_moveleftkey_btn")), Qt::LeftButton);
    wnd().menuCommand("right_click");
    wnd().menuCommand("Forward_Down"); // menu item names compare ignoring case
    gToolkit->processEvents();
    const std::vector<Step> want{{MacroMoveHorizontal, 12, true},
                                 {MacroMouseButton, 0x02, true},
                                 {MacroMouseButton, 0x02, false},
                                 {MacroMouseButton, 0x10, true}};
    EXPECT_EQ(steps(), want);
    EXPECT_EQ(stored(2), want);
}

TEST_F(MacroHostTest, RecordingFromTheWindowEndsCleanlyWhenTheKeyboardIsUnplugged) {
    connectKeyboard();
    ASSERT_TRUE(editor_->selectMacro(0));
    QTest::mouseClick(widgetOf(page("macro_btn_deleteall")), Qt::LeftButton);
    ASSERT_EQ(editor_->stepCount(), 0);

    click(page("macro_btn_starredio"));
    ASSERT_TRUE(editor_->isRecording());
    EXPECT_TRUE(macros_->recording());
    EXPECT_FALSE(selectorEnabled());
    EXPECT_NE(gToolkit->inputReceiver(), nullptr);
    EXPECT_EQ(page("macro_record_hint")->textKey(), "macro_recording_text");

    key(kLeftShift, true);
    key(kA, true);
    key(kA, false);
    // Asleep, the window hands no record on.
    macros_->setAwake(false);
    key(kB, true);
    key(kB, false);
    macros_->setAwake(true);
    button(Qt::RightButton, true, QPoint(10, 10));
    // Shift and the right button are still held when the keyboard goes.
    ASSERT_TRUE(host().unplug(kbId_));
    ASSERT_TRUE(pump([&] { return !shown(kb_); }));

    EXPECT_FALSE(editor_->isRecording());
    EXPECT_FALSE(macros_->recording());
    EXPECT_EQ(gToolkit->inputReceiver(), nullptr);
    EXPECT_TRUE(selectorEnabled());
    EXPECT_EQ(page("macro_record_hint")->textKey(), "macro_record_scope_text");
    EXPECT_TRUE(page("macro_name_list")->isEnabled());
    // What was recorded is kept, with the releases of what was held, so the macro never leaves
    // a key or a button down.
    const std::vector<Step> want{{MacroModifierKey, 0x02, true},  {MacroOtherKey, 0x04, true},
                                 {MacroOtherKey, 0x04, false},    {MacroMouseButton, 0x02, true},
                                 {MacroMouseButton, 0x02, false}, {MacroModifierKey, 0x02, false}};
    EXPECT_EQ(steps(), want);
    EXPECT_EQ(stored(0), want);
    // The keys are the window's again.
    key(kA, true);
    key(kA, false);
    EXPECT_EQ(steps(), want);
}

TEST_F(MacroHostTest, RecordingEndsWhenTheSelectionMovesToAnotherDevice) {
    connectKeyboard(true);
    ASSERT_TRUE(editor_->selectMacro(1));
    wnd().menuCommand("redio_later_ignore_time");
    ASSERT_TRUE(editor_->isRecording());
    key(kB, true);
    // Another device becomes the current one (the selector is locked, but the strip can move
    // the selection itself).
    DeviceStrip& strip = manager().strip();
    strip.showDeviceItem(strip.indexOf(itemOf(mouse())), true, true);
    gToolkit->processEvents();
    ASSERT_EQ(manager().currentDevice(), mouse());
    key(kA, true); // reaches no recording
    EXPECT_FALSE(editor_->isRecording());
    EXPECT_EQ(gToolkit->inputReceiver(), nullptr);
    EXPECT_TRUE(selectorEnabled());
    EXPECT_EQ(stored(1), (std::vector<Step>{{MacroOtherKey, 0x04, true},
                                            {MacroOtherKey, 0x04, false},
                                            {MacroOtherKey, 0x05, true},
                                            {MacroOtherKey, 0x05, false}}));
}

TEST_F(MacroHostTest, AMacroRecordedOnThePageAndBoundOnTheKeyPageReachesTheKeyboard) {
    connectKeyboard();
    QTest::mouseClick(widgetOf(page("macro_btn_name_add")), Qt::LeftButton);
    gToolkit->processEvents();
    ASSERT_EQ(editor_->selectedMacro(), 2);
    page("macro_check_time")->setSelected(true);
    page("macro_fixed_time_edit")->setText("40");
    click(page("macro_btn_starredio"));
    ASSERT_TRUE(editor_->isRecording());
    key(kB, true);
    key(kB, false);
    click(page("macro_btn_stopredio"));
    ASSERT_FALSE(editor_->isRecording());

    // Key Q plays the new macro: chosen on the key page, saved to the keyboard there.
    kb_->showFunctionPage(2);
    gToolkit->processEvents();
    const int key = 43;
    QTest::mouseClick(widgetOf(kb_->keyWidget(key)), Qt::LeftButton);
    gToolkit->processEvents();
    ASSERT_EQ(kb_->selectedKey(), key);
    ui::Control* functions = page("keyset_function_combo");
    for (int i = 0; i < functions->itemCount(); ++i)
        if (functions->itemUserData(i) == std::to_string(PageMacro))
            qobject_cast<QComboBox*>(widgetOf(functions))->setCurrentIndex(i);
    qobject_cast<QComboBox*>(widgetOf(page("keyset_macro_combo")))->setCurrentIndex(2);
    gToolkit->processEvents();
    EXPECT_EQ(kb_->keyList()[key].current.action, (KeyAction{KindMacro, 2, 0}));
    QTest::mouseClick(widgetOf(page("key_butt_prosave")), Qt::LeftButton);
    gToolkit->processEvents();

    const Json::Value state = host().dumpState(kbId_);
    const int pos = vdev::factoryPositionOfKey(Model::Keyboard, key);
    // The only macro a key uses is the first of the upload.
    EXPECT_EQ(state["keys"][pos]["action"].asString(), "70.00.00");
    const Json::Value& image = state["macroImage"];
    ASSERT_TRUE(image["valid"].asBool());
    ASSERT_EQ(image["count"].asInt(), 1);
    const Json::Value& events = image["macros"][0]["events"];
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["delay"].asInt(), 40);
    EXPECT_EQ(events[0]["code"].asInt(), 0x05);
    EXPECT_TRUE(events[0]["down"].asBool());
    EXPECT_EQ(events[1]["code"].asInt(), 0x05);
    EXPECT_FALSE(events[1]["down"].asBool());
    EXPECT_EQ(state["configBegins"], state["configEnds"]);
}

} // namespace
} // namespace quasar::testing
