// The macro editor on the keyboard's real page (Qt widgets, offscreen): recording fed through the
// window's own input path (key and mouse events delivered to the native window), the step list
// and macro list edits with the stored files checked, the key fix-up when a macro goes, and the
// whole round to the virtual keyboard: record, bind to a key, save, find it in the keyboard.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QWindow>

#include <deque>
#include <filesystem>
#include <fstream>

#include "devices/keyboard_page_fixture.h"
#include "editors/macro_editor.h"
#include "platform/inputhook/input_hook.h"
#include "profiles/jsonfileio.h"
#include "shell/toolkit/qt/qt_internal.h"
#include "shell/toolkit/qt/qt_toolkit.h"

namespace quasar::testing {
namespace {

// Registered at static initialisation, so gtest sets the Qt page environment up once before any
// test here runs; every test below relies on the global toolkit g_tk it provides.
const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new QtPageEnvironment("test_macro_editor"));

// evdev key codes used below.
constexpr std::uint32_t kA = 30, kB = 48, kRightCtrl = 97, kCapsLock = 58, kLeftShift = 42;

// One macro step flattened for comparison: the event's Type and Button, whether its Action is
// "down", and its delay. The defaulted == lets EXPECT_EQ compare whole step vectors, and the
// printer below shows the button in hex so a failure reads like the hex literals in the expected
// lists.
struct Step {
    int type;
    int button;
    bool down;
    std::uint32_t delay;
    bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Step& s) {
    return o << "{" << s.type << ", 0x" << std::hex << s.button << std::dec << ", "
             << (s.down ? "down" : "up") << ", " << s.delay << "}";
}

// Keeps the page window, the keyboard object, the editor and its notification receiver, plus the
// editor's injected clock and a log of every message it asks with scripted answers, so tests can
// drive the editor through the window and check both its memory and its files.
class MacroEditorTest : public KeyboardTest {
protected:
    // Teardown order matters: the editor was built with raw pointers to the window and the
    // keyboard, so it goes first, then the keyboard bound to the page, then the window, and only
    // then the base fixture.
    void TearDown() override {
        editor_.reset();
        kb_.reset();
        window_.reset();
        KeyboardTest::TearDown();
    }

    // The keyboard object on its page in a shown window, connected to the virtual keyboard when
    // connected, and the macro editor on the page's macro panel.
    void build(bool connected = false) {
        // The virtual keyboard must be plugged before the keyboard object is made, so that the
        // cable row passed to makeKeyboard finds it.
        if (connected) plugKeyboard(true, false);
        window_ = openKeyboardPage();
        ASSERT_TRUE(window_);
        // Row -1 leaves the object unconnected; kCableRow ties it to the plugged virtual keyboard.
        kb_ = makeKeyboard(connected ? kCableRow : -1);
        bindToPage(*kb_, *window_);
        // A connected build must have an open channel and a successful config read before the
        // profile loads, or later upload checks would run against nothing.
        if (connected) {
            ASSERT_TRUE(kb_->channel().isOpen());
            ASSERT_EQ(kb_->readDeviceConfig(), kStatusOk);
        }
        kb_->loadProfile();
        kb_->showFunctionPage(3); // the macro page
        // The window is sized, shown and pumped so every control has real screen geometry;
        // centre() and the mouse helpers work in screen coordinates and would miss the controls
        // otherwise.
        window_->resize(1000, 640);
        window_->show();
        g_tk->processEvents();
        makeEditor();
    }

    // Rebuilds the editor with hooks bound to this fixture: the clock returns now_, so recorded
    // delays follow the test's own time steps; each message is logged with its number and answered
    // from answers_ front first, or with 0 when the script is empty; recording on/off changes and
    // the latest macro name list are kept for checks.
    void makeEditor() {
        MacroEditorHooks hooks;
        hooks.clock = [this] { return now_; };
        hooks.message = [this](const std::string& key, int, int number) {
            asked_.push_back({key, number});
            if (answers_.empty()) return 0;
            const int a = answers_.front();
            answers_.pop_front();
            return a;
        };
        hooks.recordingChanged = [this](bool on) { recordingEvents_.push_back(on); };
        hooks.macroNamesChanged = [this](const std::vector<std::string>& n) { names_ = n; };
        // On a second call the old receiver is taken off the window before the editor it forwards
        // to is destroyed, so no notification can reach a dead editor; the old editor is also gone
        // before the new one reads the store.
        if (receiver_) window_->removeNotifier(receiver_.get());
        editor_.reset();
        editor_ = std::make_unique<CMacroControlUI>(*g_tk, window_.get(), kb_.get(), hooks);
        receiver_ = std::make_unique<ui::FunctionReceiver>(
            [this](ui::Notification& n) { editor_->handle(n); });
        window_->addNotifier(receiver_.get());
    }

    // Valid only with the Qt toolkit: the window is cast to its Qt implementation to reach the top
    // widget.
    QWidget* top() { return static_cast<ui::qt::QtWindow*>(window_.get())->top(); }
    ui::Control* control(const std::string& name) { return window_->findControl(name); }

    // Input as the window system delivers it: to the native window.
    void key(std::uint32_t evdev, bool down, bool autoRepeat = false, QString text = {}) {
        // The native scan code is the evdev code plus 8, as X11 key codes are, and the Qt key code
        // is left 0, so whatever reads the event must go by scan code. The timestamp comes from
        // now_, which is what the hook records.
        QKeyEvent e(down ? QEvent::KeyPress : QEvent::KeyRelease, 0, Qt::NoModifier, evdev + 8, 0,
                    0, text, autoRepeat);
        e.setTimestamp(static_cast<quint64>(now_));
        // Sent to the QWindow rather than a widget, so the event takes the window's own delivery
        // path and passes any installed input receiver first.
        QCoreApplication::sendEvent(top()->windowHandle(), &e);
    }
    void tap(std::uint32_t evdev) {
        key(evdev, true);
        key(evdev, false);
    }
    void mouse(Qt::MouseButton button, bool down, QPoint global) {
        const QPointF local = top()->mapFromGlobal(global);
        // The buttons state holds the pressed button on a press and nothing on a release, as the
        // window system reports it.
        QMouseEvent e(down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, local, local,
                      QPointF(global), button, down ? button : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(top()->windowHandle(), &e);
    }
    QPoint centre(ui::Control* c) {
        // Midpoint of the control's screen rectangle; for left 100, right 200 the x is 150.
        const ui::ScreenRect r = c->screenRect();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    void click(ui::Control* c) {
        ASSERT_NE(c, nullptr);
        mouse(Qt::LeftButton, true, centre(c));
        mouse(Qt::LeftButton, false, centre(c));
    }

    // The editor's in-memory steps, read through its step views.
    std::vector<Step> steps() {
        std::vector<Step> out;
        for (int i = 0; i < editor_->stepCount(); ++i) {
            const MacroStepView v = editor_->step(i);
            out.push_back({v.event["Type"].asInt(), v.event["Button"].asInt(),
                           v.event["Action"].asString() == "down", v.delay});
        }
        return out;
    }
    // The steps of a macro as its file holds them ("Delay" must be decimal text).
    std::vector<Step> stored(int macro) {
        // Reads the macro file through the editor's store, checks its Version field and that each
        // Delay is stored as text; stoul turns that text back into a number for comparison with
        // steps().
        std::vector<Step> out;
        const Json::Value doc = editor_->store().readMacroFile(macro);
        EXPECT_EQ(doc["Version"].asInt(), 64);
        for (const Json::Value& e : doc["Events"]) {
            EXPECT_TRUE(e["Delay"].isString());
            out.push_back({e["Type"].asInt(), e["Button"].asInt(), e["Action"].asString() == "down",
                           static_cast<std::uint32_t>(std::stoul(e["Delay"].asString()))});
        }
        return out;
    }
    // A macro with the given steps, selected.
    void macroWith(const std::vector<Step>& content) {
        ASSERT_TRUE(editor_->addMacro());
        std::vector<MacroStepInput> input;
        for (const Step& s : content)
            input.push_back({makeMacroEvent(s.type, s.button, s.down), std::to_string(s.delay)});
        ASSERT_TRUE(editor_->store().saveSteps(editor_->selectedMacro(), input));
        editor_->loadMacro();
        ASSERT_EQ(steps(), content);
    }

    std::unique_ptr<ui::Window> window_;
    std::unique_ptr<CZentrovaKeyboardDevice> kb_;
    std::unique_ptr<CMacroControlUI> editor_;
    std::unique_ptr<ui::FunctionReceiver> receiver_;
    // The injected clock; a recorded delay is the gap between now_ at consecutive inputs, so
    // adding 150 before a press gives that step a delay of 150.
    std::uint64_t now_ = 1000;
    // Each message key and number the editor asked, in order.
    std::vector<std::pair<std::string, int>> asked_;
    // Answers handed to the message hook, front first; 1 proceeds and 0 declines in the deletion
    // test.
    std::deque<int> answers_;
    std::vector<bool> recordingEvents_;
    std::vector<std::string> names_;
};

// ------------------------------------------------------------------ the hook on the window

class Capture : public inputhook::HookReceiver {
public:
    // Keeps the mode, the message and the raw 24 bytes of every keyboard record, so the test can
    // compare records byte for byte.
    void hookKeyboard(unsigned mode, unsigned message,
                      const inputhook::KeyboardRecord& r) override {
        keys.push_back({mode, message, r.bytes()});
    }
    // Same for mouse records; the bytes are decoded again with MouseRecord::fromBytes where fields
    // are checked.
    void hookMouse(unsigned mode, unsigned message, const inputhook::MouseRecord& r) override {
        mice.push_back({mode, message, r.bytes()});
    }
    struct Got {
        unsigned mode, message;
        std::array<std::uint8_t, 24> bytes;
    };
    std::vector<Got> keys, mice;
};

TEST_F(MacroEditorTest, TheHookTurnsTheWindowsInputIntoRecordsByteForByte) {
    // The name field is emptied and focused so the test can show that keys taken by the hook never
    // reach a focused control.
    build();
    ui::Control* name = control("macro_edit_macroname");
    auto* edit = qobject_cast<QLineEdit*>(static_cast<ui::qt::QtControl*>(name)->widget());
    ASSERT_NE(edit, nullptr);
    edit->setText("");
    edit->setFocus();

    inputhook::CDeviceHook hook(*g_tk);
    Capture capture;
    // Installing the hook makes it the toolkit's input receiver, so from here every key and mouse
    // event sent to the native window passes through it.
    ASSERT_TRUE(hook.install(inputhook::ModeMacroLater, window_.get(), &capture));
    EXPECT_EQ(g_tk->inputReceiver(), &hook);
    // key() stamps each event with now_, so this value is carried into every record below.
    now_ = 0x0A0B0C0D;
    key(kRightCtrl, true);
    key(kA, true, false, "a");
    key(kA, false, false, "a");
    key(kCapsLock, true);
    // Four key events give four records; a Right Ctrl press without text still makes one.
    ASSERT_EQ(capture.keys.size(), 4u);
    using B = std::array<std::uint8_t, 24>;
    const B ctrlDown{0xA3, 0, 0, 0, 0x1D, 0, 0, 0, 0x01, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A};
    const B aDown{0x41, 0, 0, 0, 0x1E, 0, 0, 0, 0x00, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A};
    const B aUp{0x41, 0, 0, 0, 0x1E, 0, 0, 0, 0x80, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A};
    const B caps{0x14, 0, 0, 0, 0x3A, 0, 0, 0, 0x00, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A};
    EXPECT_EQ(capture.keys[0].bytes, ctrlDown);
    EXPECT_EQ(capture.keys[1].bytes, aDown);
    EXPECT_EQ(capture.keys[2].bytes, aUp);
    EXPECT_EQ(capture.keys[3].bytes, caps);
    EXPECT_EQ(capture.keys[1].message, inputhook::kKeyDown);
    EXPECT_EQ(capture.keys[2].message, inputhook::kKeyUp);
    // The mode given to install is reported unchanged on every record.
    for (const auto& k : capture.keys)
        EXPECT_EQ(k.mode, inputhook::ModeMacroLater);
    // The keys stayed with the hook: the focused field got nothing.
    EXPECT_EQ(edit->text(), "");

    // Mouse buttons: the record, and the press still reaches the controls.
    const QPoint at = centre(control("macro_name_list"));
    // A forward press and an unmatched right release each give a record; no pairing of press and
    // release is needed.
    mouse(Qt::ForwardButton, true, at);
    mouse(Qt::RightButton, false, at);
    ASSERT_EQ(capture.mice.size(), 2u);
    EXPECT_EQ(capture.mice[0].message, inputhook::kXDown);
    // The record's coordinates equal the global screen point the event was sent at.
    EXPECT_EQ(inputhook::MouseRecord::fromBytes(capture.mice[0].bytes).x, at.x());
    EXPECT_EQ(inputhook::MouseRecord::fromBytes(capture.mice[0].bytes).y, at.y());
    EXPECT_EQ(capture.mice[0].bytes[22], inputhook::kXButtonForward);
    EXPECT_EQ(capture.mice[1].message, inputhook::kRightUp);

    // Key capture (mode 1) reports keys only.
    ASSERT_TRUE(hook.install(inputhook::ModeSingleKey, window_.get(), &capture));
    mouse(Qt::LeftButton, true, at);
    // In single-key mode the left press leaves the mouse record count at 2, while the B press is
    // recorded with the new mode.
    EXPECT_EQ(capture.mice.size(), 2u);
    key(kB, true);
    EXPECT_EQ(capture.keys.back().mode, inputhook::ModeSingleKey);

    // Released: the keys reach the controls again and no record is made.
    hook.uninstall();
    // After uninstall the toolkit has no input receiver, and keys reach the focused field again
    // without making records.
    EXPECT_EQ(g_tk->inputReceiver(), nullptr);
    const std::size_t before = capture.keys.size();
    edit->setFocus(); // the clicks above gave the focus to the list
    key(kA, true, false, "a");
    key(kA, false, false, "a");
    EXPECT_EQ(capture.keys.size(), before);
    EXPECT_EQ(edit->text(), "a");
}

// ------------------------------------------------------------------ recording

TEST_F(MacroEditorTest, RecordingTakesKeysAndButtonsOfTheWindowUntilStopped) {
    // Recording is started and stopped with real mouse clicks on the page buttons, so the stop
    // click also shows that a click on the stop button is not recorded.
    build();
    ASSERT_TRUE(editor_->addMacro());
    ui::Control* start = control("macro_btn_starredio");
    ui::Control* stop = control("macro_btn_stopredio");
    click(start);
    ASSERT_TRUE(editor_->isRecording());
    EXPECT_EQ(recordingEvents_, std::vector<bool>{true});
    // While recording, start is hidden, stop shown, the macro list and the action layout disabled,
    // and the hint switches to the recording text.
    EXPECT_FALSE(start->isVisible());
    EXPECT_TRUE(stop->isVisible());
    EXPECT_FALSE(control("macro_name_list")->isEnabled());
    EXPECT_FALSE(control("macro_action_layout")->isEnabled());
    EXPECT_EQ(control("macro_record_hint")->textKey(), "macro_recording_text");

    // Gives the first step a delay of 150.
    now_ += 150;
    key(kA, true);
    // Held: the toolkit repeats the press (with a release before each repeat).
    for (int i = 0; i < 3; ++i) {
        key(kA, false, true);
        key(kA, true, true);
    }
    // Gives A up a delay of 90; the repeats in between did not reset the gap.
    now_ += 90;
    key(kA, false);
    // A 70000 gap is stored as 65535, the largest delay a step holds.
    now_ += 70000; // longer than a step can wait
    key(kRightCtrl, true);
    key(kRightCtrl, false);
    tap(kCapsLock); // recorded, and passed on
    // evdev 84 yields no step, so the expected list runs straight from Caps Lock to the mouse
    // buttons.
    tap(84);        // a key without a set-1 code: nothing
    const QPoint inList = centre(control("macro_action_list"));
    mouse(Qt::RightButton, true, inList);
    // A second right press with no release in between is dropped; the forward then back presses
    // below share a message but differ in button, so both stay.
    mouse(Qt::RightButton, true, inList); // the same message again: dropped
    mouse(Qt::RightButton, false, inList);
    mouse(Qt::ForwardButton, true, inList);
    mouse(Qt::BackButton, true, inList); // same message, other button: kept
    mouse(Qt::BackButton, false, inList);
    click(stop); // the stopping click is not recorded
    EXPECT_FALSE(editor_->isRecording());
    EXPECT_EQ(recordingEvents_, (std::vector<bool>{true, false}));
    EXPECT_TRUE(start->isVisible());
    EXPECT_TRUE(control("macro_name_list")->isEnabled());
    EXPECT_EQ(g_tk->inputReceiver(), nullptr);

    // Eleven steps: A down/up, Right Ctrl down/up, Caps Lock down/up, right button down/up,
    // forward down, back down/up. Only the first three carry gaps; the rest were sent with now_
    // unchanged.
    const std::vector<Step> want{
        {MacroOtherKey, 0x04, true, 150},      {MacroOtherKey, 0x04, false, 90},
        {MacroModifierKey, 0x10, true, 65535}, {MacroModifierKey, 0x10, false, 0},
        {MacroOtherKey, 0x39, true, 0},        {MacroOtherKey, 0x39, false, 0},
        {MacroMouseButton, 0x02, true, 0},     {MacroMouseButton, 0x02, false, 0},
        {MacroMouseButton, 0x10, true, 0},     {MacroMouseButton, 0x08, true, 0},
        {MacroMouseButton, 0x08, false, 0},
    };
    EXPECT_EQ(steps(), want);
    // Stopping the recording also wrote the macro file.
    EXPECT_EQ(stored(editor_->selectedMacro()), want); // saved on stop
    const MacroStepView first = editor_->step(0);
    // The label styles follow the step: a press gets the down style, keys the keyboard style, and
    // step 6, the right button, the mouse style.
    EXPECT_EQ(first.actionStyle, "macro_label_down_style");
    EXPECT_EQ(first.nameStyle, "macro_label_keyboard_style");
    EXPECT_EQ(editor_->step(6).nameStyle, "macro_label_mouse_style");
}

TEST_F(MacroEditorTest, TimeModesGiveTheDelays) {
    // Each case clears the steps, sets the fixed-time field, records A down, A up, B down with the
    // given gaps and reads back the delays and the field.
    build();
    ASSERT_TRUE(editor_->addMacro());
    struct Case {
        int mode;
        const char* fixedField;
        std::vector<std::uint64_t> gaps; // before each of A down, A up, B down
        std::vector<std::uint32_t> delays;
        const char* fieldAfter;
    };
    // Actual time ignores the field and caps a 65536 gap at 65535; fixed time uses the field for
    // every step, clamping 70000 to 65535 and writing that back, and an empty field means 0 and
    // becomes "0"; ignore gives 0 and leaves the field alone.
    const Case cases[] = {
        {TimeActual, "50", {5, 0, 65536}, {5, 0, 65535}, "50"},
        {TimeFixed, "70000", {5, 10, 20}, {65535, 65535, 65535}, "65535"},
        {TimeFixed, "", {5, 10, 20}, {0, 0, 0}, "0"},
        {TimeFixed, "120", {1, 1, 1}, {120, 120, 120}, "120"},
        {TimeIgnore, "120", {300, 400, 500}, {0, 0, 0}, "120"},
    };
    for (const Case& c : cases) {
        editor_->deleteAllEvents();
        control("macro_fixed_time_edit")->setText(c.fixedField);
        ASSERT_TRUE(editor_->startRecording(c.mode, inputhook::ModeMacro));
        const std::uint32_t evdev[] = {kA, kA, kB};
        const bool down[] = {true, false, true};
        for (int i = 0; i < 3; ++i) {
            // The first gap counts from the previous iteration's last now_, since startRecording
            // does not move the clock; in the first case that gap of 5 becomes the first delay.
            now_ += c.gaps[static_cast<std::size_t>(i)];
            key(evdev[i], down[i]);
        }
        editor_->stopRecording();
        std::vector<std::uint32_t> got;
        for (const Step& s : steps())
            got.push_back(s.delay);
        EXPECT_EQ(got, c.delays) << "mode " << c.mode << " field " << c.fixedField;
        EXPECT_EQ(control("macro_fixed_time_edit")->text(), c.fieldAfter);
    }
}

TEST_F(MacroEditorTest, RecordingBeforeOrAfterAStepKeepsTheOrderOfWhatIsRecorded) {
    // Each case starts a fresh macro holding the two start steps, selects a step, starts recording
    // from a menu item and taps B, whose steps arrive with delay 0.
    build();
    const std::vector<Step> start{{MacroOtherKey, 0x1B, true, 1}, {MacroOtherKey, 0x1B, false, 2}};
    struct Case {
        const char* menuItem;
        int selected;
        std::vector<int> order; // indexes into start (0, 1) and the recorded B down/up (2, 3)
    };
    // "later" inserts after the selected step and "previous" before it, so both selections 0-later
    // and 1-previous give 0, 2, 3, 1; later at the last step or with nothing selected appends.
    const Case cases[] = {
        {"redio_later_ignore_time", 0, {0, 2, 3, 1}},
        {"redio_previous_ignore_time", 1, {0, 2, 3, 1}},
        {"redio_previous_ignore_time", 0, {2, 3, 0, 1}},
        {"redio_later_ignore_time", 1, {0, 1, 2, 3}},
        {"redio_later_ignore_time", -1, {0, 1, 2, 3}},
    };
    const std::vector<Step> recorded{{MacroOtherKey, 0x05, true, 0},
                                     {MacroOtherKey, 0x05, false, 0}};
    for (const Case& c : cases) {
        macroWith(start);
        editor_->selectStep(c.selected);
        // A menu notification built by hand, with the chosen item as its last field, stands in for
        // picking the item from the page's menu.
        ui::Notification menu{"menu", nullptr, window_.get(), 0, 0, c.menuItem};
        ASSERT_TRUE(editor_->handle(menu));
        ASSERT_TRUE(editor_->isRecording()) << c.menuItem;
        tap(kB);
        editor_->stopRecording();
        std::vector<Step> want;
        for (int i : c.order)
            want.push_back(i < 2 ? start[static_cast<std::size_t>(i)]
                                 : recorded[static_cast<std::size_t>(i - 2)]);
        EXPECT_EQ(steps(), want) << c.menuItem << " at " << c.selected;
        EXPECT_EQ(stored(editor_->selectedMacro()), want);
    }
}

TEST_F(MacroEditorTest, EditingAStepTakesTheNextPressAndKeepsItsDirectionAndDelay) {
    // Editing a step records one input and puts its type and button into the selected step while
    // keeping that step's direction and delay.
    build();
    const std::vector<Step> start{{MacroOtherKey, 0x04, true, 10},
                                  {MacroOtherKey, 0x04, false, 20},
                                  {MacroMoveHorizontal, 7, true, 30}};
    struct Case {
        int selected;
        const char* input; // "key B", "right button", "stop"
        std::vector<Step> want;
    };
    // Step 1 (A up, 20) becomes B up with delay 20; step 0 (A down, 10) becomes the right button
    // down with 10; step 2, a horizontal move, becomes Left Shift down with 30; clicking stop
    // leaves the steps as they were.
    const Case cases[] = {
        {1, "key B", {start[0], {MacroOtherKey, 0x05, false, 20}, start[2]}},
        {0, "right button", {{MacroMouseButton, 0x02, true, 10}, start[1], start[2]}},
        {2, "key Shift", {start[0], start[1], {MacroModifierKey, 0x02, true, 30}}},
        {1, "stop", start},
    };
    for (const Case& c : cases) {
        macroWith(start);
        editor_->selectStep(c.selected);
        ui::Notification menu{"menu", nullptr, window_.get(), 0, 0, "macro_action_edit"};
        ASSERT_TRUE(editor_->handle(menu));
        ASSERT_TRUE(editor_->isRecording()) << c.input;
        EXPECT_EQ(editor_->editedStep(), c.selected);
        EXPECT_EQ(control("macro_record_hint")->textKey(), "macro_edit_step_text");
        EXPECT_FALSE(control("macro_action_list")->isEnabled());
        const std::string input = c.input;
        if (input == "key B") {
            // A lone release does not end the edit; the following full tap does.
            key(kB, false); // a release names nothing
            EXPECT_TRUE(editor_->isRecording());
            tap(kB);
        } else if (input == "key Shift") {
            tap(kLeftShift);
        } else if (input == "right button") {
            const QPoint at = centre(control("macro_name_list"));
            mouse(Qt::RightButton, true, at);
            mouse(Qt::RightButton, false, at);
        } else {
            click(control("macro_btn_stopredio"));
        }
        EXPECT_FALSE(editor_->isRecording()) << c.input;
        // After an edit, with or without input, no step is being edited, the hook is gone and the
        // selection stays on the edited step.
        EXPECT_EQ(editor_->editedStep(), -1);
        EXPECT_EQ(g_tk->inputReceiver(), nullptr);
        EXPECT_EQ(steps(), c.want) << c.input;
        EXPECT_EQ(stored(editor_->selectedMacro()), c.want) << c.input;
        EXPECT_EQ(editor_->selectedStep(), c.selected);
        EXPECT_EQ(recordingEvents_.back(), false);
        if (input != "stop") {
            // The delay is the next thing to edit: its field has the focus once the input has
            // gone through the window.
            g_tk->processEvents();
            QWidget* field = static_cast<ui::qt::QtControl*>(control("macro_action_list")
                                                                 ->itemRow(c.selected)
                                                                 ->findSubControl("macro_delay"))
                                 ->widget();
            EXPECT_TRUE(field->hasFocus()) << c.input;
        }
    }
    // Nothing selected: nothing to edit.
    editor_->selectStep(-1);
    // With no step selected editStep refuses and recording does not start.
    EXPECT_FALSE(editor_->editStep());
    EXPECT_FALSE(editor_->isRecording());
}

TEST_F(MacroEditorTest, RecordingEndsCleanlyWhenTheDeviceGoes) {
    build();
    ASSERT_TRUE(editor_->addMacro());
    // Recording is started directly; time is ignored, so the steps get delay 0.
    ASSERT_TRUE(editor_->startRecording(TimeIgnore, inputhook::ModeMacro));
    tap(kLeftShift);
    // The device going mid-recording ends the recording, saves what was taken, drops the device
    // and the hook, and re-enables the macro list.
    editor_->deviceGone();
    EXPECT_FALSE(editor_->isRecording());
    EXPECT_EQ(editor_->device(), nullptr);
    EXPECT_EQ(g_tk->inputReceiver(), nullptr);
    EXPECT_EQ(recordingEvents_, (std::vector<bool>{true, false}));
    EXPECT_TRUE(control("macro_name_list")->isEnabled());
    const std::vector<Step> want{{MacroModifierKey, 0x02, true, 0},
                                 {MacroModifierKey, 0x02, false, 0}};
    EXPECT_EQ(stored(editor_->selectedMacro()), want);
    // Keys go to the window again.
    tap(kA);
    EXPECT_EQ(steps(), want);
}

// ------------------------------------------------------------------ steps

TEST_F(MacroEditorTest, StepOperationsKeepTheSelectionAndSaveTheMacro) {
    // Three steps with distinct buttons and delays, so each reorder shows in both the step list
    // and the file.
    build();
    const std::vector<Step> abc{
        {MacroOtherKey, 4, true, 10}, {MacroOtherKey, 5, true, 20}, {MacroOtherKey, 6, true, 30}};
    struct Case {
        const char* button;
        int selected;
        std::vector<int> order;
        int selectedAfter;
    };
    // Moving the first step up or the last down changes nothing and keeps the selection; delete
    // leaves the selection on the step now at that place, or on the new last one when the last was
    // deleted; delete all clears it to -1; delete with nothing selected does nothing.
    const Case cases[] = {
        {"macro_btn_up", 1, {1, 0, 2}, 0},       {"macro_btn_up", 0, {0, 1, 2}, 0},
        {"macro_btn_down", 1, {0, 2, 1}, 2},     {"macro_btn_down", 2, {0, 1, 2}, 2},
        {"macro_btn_uptop", 2, {2, 0, 1}, 0},    {"macro_btn_downbottom", 0, {1, 2, 0}, 2},
        {"macro_btn_delete", 1, {0, 2}, 1},      {"macro_btn_delete", 2, {0, 1}, 1},
        {"macro_btn_delete", 0, {1, 2}, 0},      {"macro_btn_deleteall", 1, {}, -1},
        {"macro_btn_delete", -1, {0, 1, 2}, -1},
    };
    for (const Case& c : cases) {
        macroWith(abc);
        editor_->selectStep(c.selected);
        // Every operation saves the macro, so the file is checked as well as the list.
        window_->sendNotify(control(c.button), "click");
        std::vector<Step> want;
        for (int i : c.order)
            want.push_back(abc[static_cast<std::size_t>(i)]);
        EXPECT_EQ(steps(), want) << c.button << " at " << c.selected;
        EXPECT_EQ(stored(editor_->selectedMacro()), want) << c.button;
        EXPECT_EQ(editor_->selectedStep(), c.selectedAfter) << c.button << " at " << c.selected;
    }
}

TEST_F(MacroEditorTest, InsertedButtonsMovesAndDelaysAreStoredWithinTheirRanges) {
    build();
    macroWith({{MacroOtherKey, 4, true, 10}, {MacroOtherKey, 4, false, 20}});
    editor_->selectStep(0);
    // A click after the first step: press, then release, both before the second step.
    ui::Notification menu{"menu", nullptr, window_.get(), 0, 0, "right_click"};
    ASSERT_TRUE(editor_->handle(menu));
    menu.item = "back_down";
    ASSERT_TRUE(editor_->handle(menu));
    // Moves: distances beyond one byte are clamped, not wrapped.
    control("mouse_x_left_edit")->setText("300");
    window_->sendNotify(control("macro_inset_moveleftkey_btn"), "click");
    EXPECT_EQ(control("mouse_x_left_edit")->text(), "255");
    control("mouse_y_down_edit")->setText("12");
    window_->sendNotify(control("macro_inset_movedownkey_btn"), "click");
    // The move buttons are matched with their exact names.
    window_->sendNotify(control("macro_inset_moveleftkey_btn"), "Click");
    const std::vector<Step> want{
        {MacroOtherKey, 4, true, 10},        {MacroMouseButton, 0x02, true, 0},
        {MacroMouseButton, 0x02, false, 0},  {MacroMouseButton, 0x08, true, 0},
        {MacroMoveHorizontal, 255, true, 0}, {MacroMoveVertical, 12, false, 0},
        {MacroOtherKey, 4, false, 20},
    };
    EXPECT_EQ(steps(), want);
    EXPECT_EQ(stored(editor_->selectedMacro()), want);
    // A move step gets the text label style.
    EXPECT_EQ(editor_->step(4).nameStyle, "macro_label_text_style");

    // Delays: typed into the field, saved when it is left; too large is the largest, empty 0.
    struct Delay {
        const char* typed;
        std::uint32_t saved;
    };
    // The field is left with killfocus, which saves it: 70000 becomes 65535, empty 0, 65535 stays,
    // and leading zeros are accepted, so "0042" becomes 42. Each check reads step 0 back from the
    // file.
    for (const Delay d :
         {Delay{"70000", 65535}, Delay{"", 0}, Delay{"65535", 65535}, Delay{"0042", 42}}) {
        ui::Control* field =
            editor_->stepCount() > 0
                ? window_->findSubControl(control("macro_action_list"), "macro_delay")
                : nullptr;
        ASSERT_NE(field, nullptr);
        field->setText(d.typed);
        window_->sendNotify(field, "killfocus");
        EXPECT_EQ(stored(editor_->selectedMacro())[0].delay, d.saved) << d.typed;
    }
    // A stored delay beyond the range loads as the largest.
    Json::Value doc = editor_->store().readMacroFile(editor_->selectedMacro());
    // The delay is written into the file by hand, beyond what the editor would store, to check the
    // clamp on load.
    doc["Events"][0]["Delay"] = "131072";
    ASSERT_TRUE(
        JsonFileIo().writeJsonFile(editor_->store().macroFilePath(editor_->selectedMacro()), doc));
    editor_->loadMacro();
    EXPECT_EQ(steps()[0].delay, 65535u);
}

// ------------------------------------------------------------------ macro list

TEST_F(MacroEditorTest, MacroListAddRenameImportExport) {
    build();
    // Two adds give macro_1 and macro_2, report the list through the hook, and select the newest.
    window_->sendNotify(control("macro_btn_name_add"), "click");
    window_->sendNotify(control("macro_btn_name_add"), "click");
    EXPECT_EQ(editor_->macroNames(), (std::vector<std::string>{"macro_1", "macro_2"}));
    EXPECT_EQ(names_, editor_->macroNames());
    EXPECT_EQ(editor_->selectedMacro(), 1);

    // Rename: blank or taken names are refused with the message.
    struct Rename {
        const char* name;
        bool done;
    };
    // A blank name and an existing name in other letter case are refused with message_text_5 and
    // leave the name as it was; "Combo" is taken without a message.
    for (const Rename r : {Rename{"  ", false}, Rename{"MACRO_1", false}, Rename{"Combo", true}}) {
        asked_.clear();
        control("macro_edit_macroname")->setText(r.name);
        window_->sendNotify(control("macro_btn_name_edit"), "click");
        EXPECT_EQ(editor_->macroNames()[1], r.done ? r.name : "macro_2") << r.name;
        EXPECT_EQ(asked_.empty(), r.done) << r.name;
        if (!r.done) {
            EXPECT_EQ(asked_[0].first, "message_text_5");
        }
    }
    // The rename reaches both the index file and the list control.
    Json::Value index = JsonFileIo().readJsonFile(editor_->store().indexPath());
    EXPECT_EQ(index["MacroInfo"][1]["MacroName"].asString(), "Combo");
    EXPECT_EQ(control("macro_name_list")->itemText(1), "Combo");

    // Export (a macro never saved is saved first) and import it back twice.
    macroWith({{MacroOtherKey, 7, true, 3}});
    const std::string file = temp_.file("Combo.mac");
    ASSERT_TRUE(editor_->exportMacro(file));
    // Importing the same file twice gives numbered names, Combo_1 then Combo_2, each selected in
    // turn with the exported step.
    ASSERT_TRUE(editor_->importMacro(file));
    ASSERT_TRUE(editor_->importMacro(file));
    const auto names = editor_->macroNames();
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[3], "Combo_1");
    EXPECT_EQ(names[4], "Combo_2");
    EXPECT_EQ(editor_->selectedMacro(), 4);
    EXPECT_EQ(steps(), (std::vector<Step>{{MacroOtherKey, 7, true, 3}}));

    // At 50 macros "add" does nothing.
    while (editor_->macroNames().size() < 50)
        ASSERT_TRUE(editor_->addMacro());
    window_->sendNotify(control("macro_btn_name_add"), "click");
    EXPECT_EQ(editor_->macroNames().size(), 50u);
    EXPECT_FALSE(editor_->importMacro(file));
}

TEST_F(MacroEditorTest, ADamagedMacroListLosesNoMacroWhenOneIsAdded) {
    build();
    // Three macros in all: one plain and two with a step each.
    ASSERT_TRUE(editor_->addMacro());
    macroWith({{MacroOtherKey, 4, true, 1}});
    macroWith({{MacroOtherKey, 5, true, 1}});
    const auto before = editor_->macroNames();
    // The index is cut off mid-array, leaving text that is not complete JSON.
    std::ofstream(editor_->store().indexPath(), std::ios::trunc) << "{ \"MacroInfo\": [";
    makeEditor(); // a fresh editor reads the damaged list
    ASSERT_TRUE(editor_->addMacro());
    auto after = editor_->macroNames();
    ASSERT_EQ(after.size(), before.size() + 1);
    // The fresh editor kept every earlier name in order and appended the new one, and the
    // rewritten index has all of them.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    Json::Value index = JsonFileIo().readJsonFile(editor_->store().indexPath());
    EXPECT_EQ(index["MacroInfo"].size(), before.size() + 1);
}

TEST_F(MacroEditorTest, DeletingAMacroFixesTheKeysOfEveryProfile) {
    build();
    // Keys 1 to 3 are bound to macros 0 to 2 with a third field of 2 and saved as the current
    // profile; a second profile is added and found as any entry other than the current profile.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(editor_->addMacro());
    // Keys 1, 2, 3 play macros 0, 1, 2 in the current profile; a second profile has key 5 on
    // macro 0 and key 6 counting macro 2.
    KeyList keys = kb_->keyList();
    const KeyAction byDefault[] = {keys[1].defaultEntry.action, keys[2].defaultEntry.action,
                                   keys[3].defaultEntry.action};
    for (int k = 1; k <= 3; ++k)
        keys[static_cast<std::size_t>(k)].current.action =
            KeyAction{KindMacro, static_cast<std::uint8_t>(k - 1), 2};
    kb_->replaceKeyList(keys);
    ASSERT_TRUE(kb_->saveProfile());
    ProfileLibrary library("keyboard");
    library.loadProfileList();
    ASSERT_TRUE(library.addProfile());
    library.loadProfileList();
    std::string other;
    for (const auto& e : library.entries())
        if (e.uuid != kb_->currentProfileName()) other = e.uuid;
    ASSERT_FALSE(other.empty());
    // Reads the other profile's keys from disk on every call, so checks see what deletion saved
    // there rather than a cached copy.
    auto otherKeys = [&] {
        CKeyboardProfiledata doc;
        doc.setProfilePath(library.profilePath(other));
        doc.setFallbackPath(kb_->defaultProfileFile());
        doc.loadSection(library.profilePath(other));
        return doc.getKeyList();
    };
    {
        CKeyboardProfiledata doc;
        doc.setProfilePath(library.profilePath(other));
        doc.setFallbackPath(kb_->defaultProfileFile());
        doc.loadSection(library.profilePath(other));
        KeyList k = doc.getKeyList();
        k[5].current.action = KeyAction{KindMacro, 0, 0};
        k[6].current.action = KeyAction{KindMacroCount, 2, 9};
        doc.setKeyList(k);
        ASSERT_TRUE(doc.save());
    }
    // The other profile's default for key 5, the value it should fall back to once its macro is
    // deleted.
    const KeyAction otherDefault5 = otherKeys()[5].defaultEntry.action;
    ASSERT_TRUE(editor_->selectMacro(0));

    // No at either question: nothing changes anywhere.
    for (std::deque<int> answers : {std::deque<int>{0}, std::deque<int>{1, 0}}) {
        answers_ = answers;
        window_->sendNotify(control("macro_btn_name_sub"), "click");
        EXPECT_EQ(editor_->macroNames().size(), 3u);
        EXPECT_EQ(kb_->keyList()[1].current.action, (KeyAction{KindMacro, 0, 2}));
        EXPECT_EQ(otherKeys()[5].current.action, (KeyAction{KindMacro, 0, 0}));
    }
    EXPECT_EQ(asked_.back().first, "message_text_2");

    // Yes to both questions: macro 0's file is removed, the remaining names shift down and the
    // first is selected.
    answers_ = {1, 1};
    const std::string gone = editor_->store().macroFilePath(0);
    window_->sendNotify(control("macro_btn_name_sub"), "click");
    EXPECT_EQ(editor_->macroNames(), (std::vector<std::string>{"macro_2", "macro_3"}));
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_EQ(editor_->selectedMacro(), 0);
    // Current profile, in memory and on disk.
    const KeyAction want[] = {byDefault[0], KeyAction{KindMacro, 0, 2}, KeyAction{KindMacro, 1, 2}};
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(kb_->keyList()[static_cast<std::size_t>(k)].current.action, want[k - 1]) << k;
    CKeyboardProfiledata current;
    current.setProfilePath(kb_->profilePath());
    current.loadSection(kb_->profilePath());
    EXPECT_EQ(current.getKeyList()[3].current.action, (KeyAction{KindMacro, 1, 2}));
    // The other profile.
    EXPECT_EQ(otherKeys()[5].current.action, otherDefault5);
    // In the other profile, key 5 falls back to its default and key 6's macro index drops from 2
    // to 1 while its 9 is kept.
    EXPECT_EQ(otherKeys()[6].current.action, (KeyAction{KindMacroCount, 1, 9}));
}

// ------------------------------------------------------------------ the whole round

TEST_F(MacroEditorTest, ARecordedMacroBoundToAKeyReachesTheKeyboard) {
    // Connected build: the profile is read from the plugged virtual keyboard, so saving key
    // assignments uploads to it.
    build(true);
    ASSERT_TRUE(editor_->addMacro());
    click(control("macro_btn_starredio"));
    ASSERT_TRUE(editor_->isRecording());
    // Shift down after 0x123, A down after 0x10, A up at once, Shift up after 0x2; these are the
    // delays in the upload below.
    now_ += 0x123;
    key(kLeftShift, true);
    now_ += 0x10;
    tap(kA);
    now_ += 0x2;
    key(kLeftShift, false);
    click(control("macro_btn_stopredio"));
    ASSERT_FALSE(editor_->isRecording());

    // Key 1 plays the macro (play mode 1), through the keyboard's key list.
    const int key1 = 1;
    kb_->selectKey(key1);
    const KeyAssignmentEntry old = kb_->keyList()[key1];
    // Key 1 is bound to macro 0 through the keyboard's own key list, keeping its default, and
    // saving sends both macros and the key table.
    ASSERT_TRUE(kb_->storeKeyAssignment(
        makeKeyAssignment(key1, KeyAction{KindMacro, 0, 1}, old.defaultEntry.action)));
    const auto result = kb_->saveKeyAssignments();
    ASSERT_TRUE(result.ok()) << result.message << " " << result.failure.step;

    const vdev::DeviceMemory m = host().memory(cableId_);
    // The image: 0x55AA, T = 16 + 6 + 4 * 4 = 38, one macro at 18, four events.
    const std::vector<std::uint8_t> image{
        0xAA, 0x55, 38,   0,    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // header
        18,   0,                                                    // offset
        4,    0,    0,    0,                                        // count
        0x23, 0x01, 0x89, 0x02,                                     // Shift down after 0x123
        0x10, 0x00, 0x8A, 0x04,                                     // A down
        0x00, 0x00, 0x0A, 0x04,                                     // A up
        0x02, 0x00, 0x09, 0x02,                                     // Shift up
    };
    ASSERT_GE(m.macro.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), m.macro.begin()));
    // Key table entries are three bytes each: kind, the macro's place in the upload, and the play
    // mode set above.
    const int entry = entryOfKey(m, key1);
    ASSERT_GE(entry, 0);
    const std::size_t at = static_cast<std::size_t>(entry) * 3;
    EXPECT_EQ(m.keyTable[at], KindMacro);
    EXPECT_EQ(m.keyTable[at + 1], 0); // the macro's place in the upload
    EXPECT_EQ(m.keyTable[at + 2], 1);
    EXPECT_EQ(m.configBegins, m.configEnds);
    EXPECT_EQ(m.unbracketedWrites, 0u);
}

TEST_F(MacroEditorTest, AMacroSetThatNoLongerFitsIsToldBeforeAnythingIsSent) {
    build(true);
    // A keyboard with one 128-byte unit of macro memory.
    host().updateMemory(cableId_, [](vdev::DeviceMemory& m) { m.info[6] = 1; });
    ASSERT_EQ(kb_->readDeviceConfig(), kStatusOk);
    std::vector<Step> small(4, Step{MacroOtherKey, 4, true, 1});
    macroWith(small);
    const int key1 = 1;
    kb_->selectKey(key1);
    ASSERT_TRUE(kb_->storeKeyAssignment(makeKeyAssignment(
        key1, KeyAction{KindMacro, 0, 0}, kb_->keyList()[key1].defaultEntry.action)));
    ASSERT_TRUE(kb_->saveKeyAssignments().ok());
    // A four-step macro that fits is uploaded first, and the memory is kept so the check at the
    // end proves nothing overwrote it.
    const std::vector<std::uint8_t> before = host().memory(cableId_).macro;
    // Received commands are cleared so the command checks below only see what the oversized save
    // sends.
    clearReceived();
    asked_.clear();

    // 30 steps: 16 + 6 + 120 = 142 bytes, 14 over: (142 - 128) / 4 + 1 = 4.
    editor_->selectStep(editor_->stepCount() - 1);
    // With the last step selected, 26 button inserts bring the macro to 30 steps.
    for (int i = 0; i < 26; ++i)
        editor_->insertMouseButton(i % 2);
    // The file save itself succeeds; the size message with its count of 4 is asked once and no
    // macro data is sent.
    ASSERT_TRUE(editor_->saveMacro());
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0], (std::pair<std::string, int>{"message_text_16", 4}));
    EXPECT_TRUE(commandsOf(static_cast<std::uint8_t>(CommandCode::WriteMacroData)).empty());

    // Saving key assignments reports the same message and number and sends neither macro data nor
    // the key table, leaving the device's macro memory as it was.
    const auto result = kb_->saveKeyAssignments();
    EXPECT_EQ(result.message, "message_text_16");
    EXPECT_EQ(result.messageNumber, 4);
    EXPECT_TRUE(commandsOf(static_cast<std::uint8_t>(CommandCode::WriteMacroData)).empty());
    EXPECT_TRUE(commandsOf(static_cast<std::uint8_t>(CommandCode::WriteKeyTable)).empty());
    EXPECT_EQ(host().memory(cableId_).macro, before);
}

TEST_F(MacroEditorTest, StepsLoadedWhileThePageIsHiddenShowWhenItIs) {
    build();
    macroWith({{MacroOtherKey, 4, true, 10}, {MacroOtherKey, 4, false, 20}});
    // The steps are reloaded while the macro panel is hidden behind the lighting page.
    kb_->showFunctionPage(1); // the lighting page: the macro panel is hidden
    g_tk->processEvents();
    editor_->loadMacro();
    kb_->showFunctionPage(3);
    g_tk->processEvents();
    auto* list = qobject_cast<QListWidget*>(
        static_cast<ui::qt::QtControl*>(control("macro_action_list"))->widget());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    // Each row must be visible and taller than 20 pixels once the page is shown, not kept at the
    // size it had when built hidden.
    for (int i = 0; i < 2; ++i) {
        QWidget* row =
            static_cast<ui::qt::QtControl*>(control("macro_action_list")->itemRow(i))->widget();
        EXPECT_TRUE(row->isVisible()) << i;
        EXPECT_GT(list->visualItemRect(list->item(i)).height(), 20) << i;
    }
}

} // namespace
} // namespace quasar::testing
