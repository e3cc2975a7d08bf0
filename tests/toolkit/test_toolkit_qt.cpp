// The Qt toolkit with real widgets on the offscreen platform: layouts written into a temporary
// skin folder, user input sent to the widgets, notifications recorded through the contract.

#include "shell/toolkit/qt/qt_internal.h"
#include "shell/toolkit/qt/qt_toolkit.h"
#include "support/temp_dir.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <thread>

using namespace quasar::ui;
using quasar::testing::TempDir;

namespace {

// The one toolkit that every test here shares. The global environment sets it before any test runs
// and clears it after the last one, so a test that finds it null fails in SetUp instead of
// dereferencing it.
Toolkit* g_tk = nullptr;

// Creates the Qt toolkit once for the whole test program and destroys it after all tests. A
// process holds only one Qt application object, and every test below needs its event loop.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // argc and argv are static because the Qt application keeps referring to them for its
        // whole life, so they must outlive SetUp.
        static int argc = 1;
        static char arg0[] = "test_toolkit_qt";
        static char* argv[] = {arg0, nullptr};
        // The toolkit is built from the program arguments. tk_ owns it, and g_tk is only a plain
        // view of the same object.
        tk_ = createQtToolkit(argc, argv);
        g_tk = tk_.get();
    }
    void TearDown() override {
        // The global is cleared before the toolkit is destroyed, so nothing can reach a destroyed
        // toolkit through it.
        g_tk = nullptr;
        tk_.reset();
    }

private:
    std::unique_ptr<Toolkit> tk_;
};
// Registering from a namespace-scope initializer lets gtest take ownership of the environment and
// run it without any code in main. The returned pointer is never read.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Creates missing parent folders first, so a layout can be written to "XML/..." below a fresh
// temporary folder. The stream is a temporary, so the file is closed at the end of the statement,
// before any load reads it.
void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// Wraps widget XML in a Qt Designer .ui document, the format the toolkit's layouts are read from.
std::string ui(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n" + body +
           "\n</ui>\n";
}

// stdset="0" marks a property that is not one of the widget's standard Qt properties. The tests
// use it for the toolkit's own attributes: group, userdata, textkey, images, colours and fonts.
std::string prop(const char* name, const std::string& value) {
    return std::string("<property name=\"") + name + "\" stdset=\"0\"><string>" + value +
           "</string></property>";
}

// The Designer geometry property: position and size in the parent's coordinates.
std::string geometry(int x, int y, int w, int h) {
    return "<property name=\"geometry\"><rect><x>" + std::to_string(x) + "</x><y>" +
           std::to_string(y) + "</y><width>" + std::to_string(w) + "</width><height>" +
           std::to_string(h) + "</height></rect></property>";
}

// Notification log for the tests. It records type, sender name and both parameters of each
// notification it gets. It first drops the size, focus, enter/leave and init notifications that
// showing and clicking raise on the side.
struct Recorder : NotifyReceiver {
    struct Entry {
        std::string type, name;
        std::int64_t w, l;
    };
    // Kept in arrival order. Tests clear it between steps so that they look at one step's
    // notifications only.
    std::vector<Entry> seen;
    // Called after recording, for a test that needs the whole Notification, such as its sender.
    std::function<void(Notification&)> hook;
    void notify(Notification& n) override {
        // Layout-level chatter is not what these tests look at.
        if (n.type == "windowsize" || n.type == "setfocus" || n.type == "killfocus" ||
            n.type == "msenter" || n.type == "msleave" || n.type == "windowinit")
            return;
        seen.push_back({n.type, n.senderName(), n.wParam, n.lParam});
        if (hook) hook(n);
    }
    // Builds "type:name" strings, e.g. "click:OK_Btn", so that a whole sequence can be compared in
    // one expectation.
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (auto& e : seen)
            out.push_back(e.type + ":" + e.name);
        return out;
    }
};

// The cast holds only for controls made by the Qt toolkit; every control in these tests is one.
QWidget* widgetOf(Control* c) {
    return static_cast<qt::QtControl*>(c)->widget();
}

// Runs the events already queued. With ms above zero it keeps the loop running that long as well,
// so work queued by work that just ran gets its turn.
void pump(int ms = 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (ms > 0) QTest::qWait(ms);
}

class QtToolkitTest : public ::testing::Test {
protected:
    // Each test gets its own skin folder, a fresh TempDir, and a translator that turns only
    // "hello_key" into "Hello". Any other key comes back unchanged, which is why untranslated keys
    // show as their own text below.
    void SetUp() override {
        ASSERT_NE(g_tk, nullptr);
        g_tk->setSkinFolder(dir.path());
        g_tk->setTranslator(
            [](const std::string& key) { return key == "hello_key" ? "Hello" : key; });
    }
    // The toolkit outlives the test, so the translator set for this test is removed again.
    void TearDown() override { g_tk->setTranslator(nullptr); }
    std::string file(const std::string& rel) const { return dir.file(rel); }

    TempDir dir;
};

// A window with every standard control kind the program uses.
const std::string kControlsLayout = ui(R"(
 <widget class="QWidget" name="root">)" +
                                       geometry(0, 0, 400, 300) + R"(
  <layout class="QVBoxLayout">
   <item><widget class="QPushButton" name="OK_Btn"><property name="text"><string>OK</string></property></widget></item>
   <item><widget class="QPushButton" name="opt_a"><property name="checkable"><bool>true</bool></property>)" +
                                       prop("group", "g1") + R"(</widget></item>
   <item><widget class="QRadioButton" name="opt_b">)" +
                                       prop("group", "g1") + R"(</widget></item>
   <item><widget class="QCheckBox" name="check"/></item>
   <item><widget class="QSlider" name="slider"><property name="orientation"><enum>Qt::Horizontal</enum></property>
         <property name="maximum"><number>100</number></property></widget></item>
   <item><widget class="QComboBox" name="combo"/></item>
   <item><widget class="QListWidget" name="list"/></item>
   <item><widget class="QLineEdit" name="edit"/></item>
   <item><widget class="QStackedWidget" name="tabs">
     <widget class="QWidget" name="page0"/><widget class="QWidget" name="page1"/></widget></item>
   <item><widget class="ColorPalette" name="Pallet"/></item>
   <item><widget class="QProgressBar" name="progress"/></item>
  </layout>
 </widget>)");

} // namespace

TEST_F(QtToolkitTest, LoadsLayoutsFindsNamesIgnoringCaseAndKeepsUnknownClasses) {
    // The resource index maps a name to a path with a backslash separator. The test then asks for
    // the name in lower case, so both the separator and the case must be taken as equivalent.
    writeFile(file("res.xml"), R"(<Res><File name="XML_TEST" path="XML\test.xml"/></Res>)");
    writeFile(file("XML/test.xml"),
              ui(R"(
 <widget class="QWidget" name="root">)" +
                 geometry(0, 0, 300, 200) + R"(
  <widget class="FancyUnknownThing" name="Mystery">)" +
                 geometry(0, 0, 100, 100) + prop("userdata", "light_3") + R"(
   <widget class="QLabel" name="Inner_Label">)" +
                 prop("textkey", "hello_key") + prop("tooltipkey", "tip_key") + R"(</widget>
   <widget class="QLabel" name="hidden_label"><property name="visible" stdset="0"><bool>false</bool></property></widget>
  </widget>
  <widget class="QWidget" name="other">)" +
                 geometry(100, 0, 100, 100) + R"(
   <widget class="QLabel" name="inner_label"><property name="text"><string>second</string></property>
    <property name="font" stdset="0"><number>50</number></property>)" +
                 prop("textcolor", "#FFFF0000") + R"(</widget>
  </widget>
  <widget class="LightSetControlUI" name="light_area">)" +
                 geometry(0, 100, 200, 100) + R"(</widget>
 </widget>)"));
    writeFile(file("XML/CustomControlXML/LightControl.xml"), ui(R"(
 <widget class="QWidget" name="light_root"><widget class="QSlider" name="deng_light_slider"/></widget>)"));

    // SetUp pointed the toolkit at this folder before res.xml existed. Setting the folder again
    // makes the toolkit read the index that is now present.
    g_tk->setSkinFolder(dir.path());           // reads the index
    auto win = g_tk->createWindow("xml_test"); // res.xml names ignore case too
    ASSERT_NE(win, nullptr);
    Control* root = win->root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name(), "root");

    // The query is in upper case while the layout says "Mystery", so names match ignoring case. An
    // unknown class still loads, as a Container that keeps its class name and userdata.
    Control* mystery = win->findControl("MYSTERY");
    ASSERT_NE(mystery, nullptr);
    EXPECT_EQ(mystery->className(), "FancyUnknownThing");
    EXPECT_EQ(mystery->kind(), ControlKind::Container);
    EXPECT_EQ(mystery->userData(), "light_3");
    EXPECT_EQ(mystery->parent(), root);

    // The first match in layout order; a sub-tree search stays inside its sub-tree.
    Control* first = win->findControl("inner_label");
    ASSERT_NE(first, nullptr);
    // Two labels are named inner_label, differing only in case. The window-wide search returns the
    // one under Mystery, which comes first in the layout. Its text is "Hello", translated from its
    // textkey, while its tooltip key has no translation and shows as itself.
    EXPECT_EQ(first->parent(), mystery);
    EXPECT_EQ(first->text(), "Hello");
    EXPECT_EQ(first->textKey(), "hello_key");
    EXPECT_EQ(first->toolTip(), "tip_key");
    Control* other = win->findControl("other");
    // The search inside "other" finds the second label, even though the first one comes earlier in
    // the window's layout.
    Control* second = win->findSubControl(other, "INNER_label");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->text(), "second");
    // Font ids of the font table, and colours given as text.
    EXPECT_EQ(widgetOf(second)->font().pixelSize(), 18);
    EXPECT_TRUE(widgetOf(second)->font().bold());
    EXPECT_EQ(second->textColor(), 0xFFFF0000u);
    second->setAttribute("font", "3");
    EXPECT_EQ(widgetOf(second)->font().pixelSize(), 30);
    // hidden_label lies under Mystery, not under other, so the sub-tree search misses it. The
    // window-wide search still finds it, and it reports itself invisible, as its layout set.
    EXPECT_EQ(win->findSubControl(other, "hidden_label"), nullptr);
    EXPECT_EQ(win->findControl("no_such_control"), nullptr);
    EXPECT_FALSE(win->findControl("hidden_label")->isVisible());
    EXPECT_TRUE(first->isVisible());

    // The sub-layout class brought its own file in.
    Control* area = win->findControl("light_area");
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->className(), "LightSetControlUI");
    Control* slider = win->findSubControl(area, "deng_light_slider");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->kind(), ControlKind::Slider);

    // A language switch re-reads the key texts; a text set by code drops its key.
    g_tk->setTranslator([](const std::string& key) { return key == "hello_key" ? "Hallo" : key; });
    // After a new translator is set, reloadTexts translates again every control that still holds a
    // key. setText then replaces the key with plain text, so the second reload leaves "plain"
    // alone.
    g_tk->reloadTexts();
    EXPECT_EQ(first->text(), "Hallo");
    first->setText("plain");
    g_tk->reloadTexts();
    EXPECT_EQ(first->text(), "plain");

    // Loading into a container replaces its content; a missing file changes nothing.
    writeFile(file("XML/page.xml"), ui(R"(<widget class="QWidget" name="page_root">
       <widget class="DeviceKeyButton" name="key_5"/></widget>)"));
    // A missing file returns null and leaves other's content, including inner_label, in place. A
    // good file returns the container itself and replaces everything it held.
    EXPECT_EQ(win->loadLayoutInto(other, "XML/missing.xml"), nullptr);
    EXPECT_NE(win->findSubControl(other, "inner_label"), nullptr);
    EXPECT_EQ(win->loadLayoutInto(other, "XML/page.xml"), other);
    EXPECT_EQ(win->findSubControl(other, "inner_label"), nullptr);
    Control* key = win->findSubControl(other, "key_5");
    ASSERT_NE(key, nullptr);
    // as<IDeviceKeyButton> gives the key interface only to controls of the DeviceKeyButton class.
    EXPECT_NE(as<IDeviceKeyButton>(key), nullptr);

    // A page may replace itself from inside the click of one of its own buttons.
    writeFile(file("XML/self.xml"), ui(R"(<widget class="QWidget" name="self_root">
       <layout class="QVBoxLayout"><item><widget class="QPushButton" name="reload_btn"/></item></layout></widget>)"));
    // self.xml puts reload_btn inside other. The receiver below then replaces other's content
    // while that button's own click is still being delivered.
    ASSERT_EQ(win->loadLayoutInto(other, "XML/self.xml"), other);
    win->show();
    int reloads = 0;
    FunctionReceiver reloader([&](Notification& n) {
        // reloads++ == 0 lets only the first click notification reload, and the test then expects
        // exactly one.
        if (n.type == "click" && n.senderName() == "reload_btn" && reloads++ == 0) {
            EXPECT_EQ(win->loadLayoutInto(other, "XML/page.xml"), other);
            // From inside the handler, right after the reload, the button is already gone from the
            // window's controls.
            EXPECT_EQ(win->findControl("reload_btn"), nullptr);
        }
    });
    win->addNotifier(&reloader);
    QTest::mouseClick(widgetOf(win->findControl("reload_btn")), Qt::LeftButton);
    pump();
    win->removeNotifier(&reloader);
    EXPECT_EQ(reloads, 1);
    EXPECT_NE(win->findSubControl(other, "key_5"), nullptr);

    // Both a missing file and an unfinished XML document give no window.
    EXPECT_EQ(g_tk->createWindow("XML/missing.xml"), nullptr);
    writeFile(file("XML/broken.xml"), "<ui version=\"4.0\"><widget class=\"QWidget\"");
    EXPECT_EQ(g_tk->createWindow("XML/broken.xml"), nullptr);
}

TEST_F(QtToolkitTest, UserActionsRaiseTheirNotifications) {
    writeFile(file("XML/controls.xml"), kControlsLayout);
    auto win = g_tk->createWindow("XML/controls.xml");
    ASSERT_NE(win, nullptr);
    Recorder rec;
    win->addNotifier(&rec);
    win->show();
    pump();

    // windowinit arrives once, on the loop after creation (before the receiver was added here).
    Control* combo = win->findControl("combo");
    // The items are added and the first one selected before the log is cleared, so whatever
    // filling them raises is not part of the sequence checked below.
    combo->addItem("zero", "z");
    combo->addItem("one", "o");
    combo->selectItem(0);
    Control* list = win->findControl("list");
    list->addItem("a", "ua");
    list->addItem("b", "ub");
    rec.seen.clear();

    // "ok_btn" finds the button named "OK_Btn" ignoring case, and the log records the name as the
    // layout wrote it.
    QTest::mouseClick(widgetOf(win->findControl("ok_btn")), Qt::LeftButton);
    QTest::mouseClick(widgetOf(win->findControl("opt_a")), Qt::LeftButton);
    EXPECT_TRUE(win->findControl("opt_a")->isSelected());
    // Radio buttons and check boxes answer on their indicator, at the left.
    auto left = [&](const char* n) {
        // x = 6 lands on the indicator of a radio button or check box, vertically centred.
        return QPoint(6, widgetOf(win->findControl(n))->height() / 2);
    };
    QTest::mouseClick(widgetOf(win->findControl("opt_b")), Qt::LeftButton, {}, left("opt_b"));
    EXPECT_TRUE(win->findControl("opt_b")->isSelected());
    // opt_a, a checkable push button, and opt_b, a radio button, share group g1, so selecting
    // opt_b deselects opt_a. A second click on opt_b raises click but no selectchanged, as the
    // wanted list shows.
    EXPECT_FALSE(win->findControl("opt_a")->isSelected()); // one option of a group at a time
    QTest::mouseClick(widgetOf(win->findControl("opt_b")), Qt::LeftButton, {},
                      left("opt_b")); // stays selected
    EXPECT_TRUE(win->findControl("opt_b")->isSelected());
    QTest::mouseClick(widgetOf(win->findControl("check")), Qt::LeftButton, {}, left("check"));
    EXPECT_TRUE(win->findControl("check")->isChecked());

    // A drag: moves while the handle is down, the value once on release.
    auto* slider = static_cast<QAbstractSlider*>(widgetOf(win->findControl("slider")));
    // While the handle is down, each position raises movevaluechanged, first 30 and then 40. The
    // release raises one valuechanged with 40, and the arrow key raises a second valuechanged,
    // giving the two pairs in the wanted list.
    slider->setSliderDown(true);
    slider->setSliderPosition(30);
    slider->setSliderPosition(40);
    slider->setSliderDown(false);
    QTest::keyClick(slider, Qt::Key_Right); // keyboard steps count as a finished change

    // Down moves the combo from item 0 to item 1. This is the itemselect checked below with wParam
    // 1 and lParam 0.
    QTest::keyClick(widgetOf(combo), Qt::Key_Down);
    auto* lw = static_cast<QListWidget*>(widgetOf(list));
    // Clicking item b on the list's viewport raises itemselect and then itemclick.
    QTest::mouseClick(lw->viewport(), Qt::LeftButton, {}, lw->visualItemRect(lw->item(1)).center());

    QLineEdit* edit = static_cast<QLineEdit*>(widgetOf(win->findControl("edit")));
    // Each typed character raises textchanged, and Return raises return.
    QTest::keyClicks(edit, "7");
    QTest::keyClick(edit, Qt::Key_Return);

    // The layout names the palette "Pallet". A click at (2,2) picks a colour, which the
    // notification carries in wParam.
    QWidget* pal = widgetOf(win->findControl("pallet"));
    QTest::mouseClick(pal, Qt::LeftButton, {}, QPoint(2, 2));

    // The full sequence of recorded notifications, in order, with the filtered kinds left out.
    const std::vector<std::string> want = {
        "click:OK_Btn",
        "click:opt_a",
        "selectchanged:opt_a",
        "click:opt_b",
        "selectchanged:opt_b",
        "click:opt_b",
        "click:check",
        "selectchanged:check",
        "movevaluechanged:slider",
        "movevaluechanged:slider",
        "valuechanged:slider",
        "valuechanged:slider",
        "itemselect:combo",
        "itemselect:list",
        "itemclick:list",
        "textchanged:edit",
        "return:edit",
        "colorchanged:Pallet",
    };
    EXPECT_EQ(rec.types(), want);
    // Returns the first match. For the slider that is the first movevaluechanged (w = 30) and the
    // first valuechanged (w = 40, from the release); an absent entry yields a default Entry.
    auto find = [&](const std::string& t, const std::string& n) {
        for (auto& e : rec.seen)
            if (e.type == t && e.name == n) return e;
        return Recorder::Entry{};
    };
    EXPECT_EQ(find("movevaluechanged", "slider").w, 30);
    EXPECT_EQ(find("valuechanged", "slider").w, 40);
    EXPECT_EQ(find("itemselect", "combo").w, 1);
    EXPECT_EQ(find("itemselect", "combo").l, 0);
    EXPECT_EQ(find("itemselect", "list").w, 1);
    EXPECT_EQ(combo->itemUserData(combo->currentIndex()), "o");
    // The colour carried by the notification must equal what the palette then reports as selected,
    // compared as 32-bit values.
    EXPECT_EQ(static_cast<std::uint32_t>(find("colorchanged", "Pallet").w),
              win->findControl("pallet")->selectedColor());
    win->removeNotifier(&rec);
}

TEST_F(QtToolkitTest, FocusSizeAndContextMenuRequests) {
    writeFile(file("XML/controls.xml"), kControlsLayout);
    auto win = g_tk->createWindow("XML/controls.xml");
    ASSERT_NE(win, nullptr);
    win->show();
    QWidget* top = widgetOf(win->root());
    top->activateWindow();
    // Focus events reach only widgets of the active window, so the window is activated before
    // focus is moved around.
    QApplication::setActiveWindow(top);
    pump();
    std::vector<std::string> seen;
    FunctionReceiver rec([&](Notification& n) {
        if (n.type == "setfocus" || n.type == "killfocus" || n.type == "windowsize" ||
            n.type == "menu")
            seen.push_back(n.type + ":" + n.senderName());
    });
    // Focus goes to edit before the receiver is added, so the logged sequence begins with edit
    // losing focus to OK_Btn.
    win->findControl("edit")->setFocus();
    pump();
    win->addNotifier(&rec);
    win->findControl("ok_btn")->setFocus();
    pump();
    win->findControl("edit")->setFocus();
    pump();
    win->findControl("combo")->setFocus();
    pump();
    EXPECT_TRUE(win->findControl("combo")->hasFocus());
    // Resizing the window raises windowsize from root. The context-menu event sent straight to the
    // button then raises menu from the button.
    win->resize(420, 320);
    pump();
    QContextMenuEvent ctx(QContextMenuEvent::Mouse, QPoint(2, 2), QPoint(2, 2));
    QApplication::sendEvent(widgetOf(win->findControl("ok_btn")), &ctx);
    EXPECT_EQ(seen, (std::vector<std::string>{"killfocus:edit", "setfocus:OK_Btn",
                                              "killfocus:OK_Btn", "setfocus:edit", "killfocus:edit",
                                              "setfocus:combo", "windowsize:root", "menu:OK_Btn"}));
    win->removeNotifier(&rec);
}

TEST_F(QtToolkitTest, ValuesSetByCodeRaiseNothing) {
    writeFile(file("XML/controls.xml"), kControlsLayout);
    auto win = g_tk->createWindow("XML/controls.xml");
    ASSERT_NE(win, nullptr);
    win->show();
    pump();
    Recorder rec;
    win->addNotifier(&rec);

    Control* c = win->findControl("combo");
    Control* l = win->findControl("list");
    Control* s = win->findControl("slider");
    Control* e = win->findControl("edit");
    Control* t = win->findControl("tabs");
    // Every change below is made by code, and the test expects none of them to raise a
    // notification, even after the queued events have run.
    c->addItem("zero");
    c->addItem("one", "u1");
    c->selectItem(1);
    c->setItemText(0, "nil");
    // Once item 0 ("nil") is removed, "one" is the only item and the current index moves from 1 to
    // 0.
    c->removeItem(0);
    l->addItem("a");
    l->insertItem(0, "b", "ub");
    l->selectItem(1);
    l->moveItem(1, 0);
    l->clearItems();
    s->setRange(0, 50);
    // 70 lies above the new range 0..50, and the value read back is 50.
    s->setValue(70);
    win->findControl("opt_a")->setSelected(true);
    // Both options share group g1, so selecting opt_b by code deselects opt_a, again without a
    // notification.
    win->findControl("opt_b")->setSelected(true);
    win->findControl("check")->setChecked(true);
    e->setText("123");
    t->selectPage(1);
    win->findControl("pallet")->setSelectedColor(0xFF112233);
    win->findControl("progress")->setValue(50);
    pump();

    // The streamed part is evaluated only when the expectation fails, and then names the first
    // unexpected notification.
    EXPECT_TRUE(rec.seen.empty()) << rec.types().front();
    // ...and the values took.
    EXPECT_EQ(c->itemCount(), 1);
    EXPECT_EQ(c->currentIndex(), 0);
    EXPECT_EQ(c->itemText(0), "one");
    EXPECT_EQ(s->value(), 50);
    EXPECT_FALSE(win->findControl("opt_a")->isSelected());
    EXPECT_TRUE(win->findControl("opt_b")->isSelected());
    EXPECT_EQ(e->text(), "123");
    EXPECT_EQ(t->currentPage(), 1);
    EXPECT_EQ(win->findControl("pallet")->selectedColor(), 0xFF112233u);
    EXPECT_EQ(win->findControl("progress")->value(), 50);
    EXPECT_EQ(l->itemCount(), 0);
    win->removeNotifier(&rec);
}

TEST_F(QtToolkitTest, EditFieldsListsAndRows) {
    writeFile(file("XML/controls.xml"), kControlsLayout);
    auto win = g_tk->createWindow("XML/controls.xml");
    ASSERT_NE(win, nullptr);
    win->show();
    pump();

    // Digits only with a length and a range: letters and too-large values are refused.
    Control* e = win->findControl("edit");
    // The field takes digits only, at most 6 characters, and values 0..65535. Of "12a34567" the
    // 'a' is refused, and then "6" and "7" would make 123456 and 123457, both above 65535, so
    // "12345" stays.
    e->setDigitsOnly(true);
    e->setMaxLength(6);
    e->setValueRange(0, 65535);
    QLineEdit* le = static_cast<QLineEdit*>(widgetOf(e));
    QTest::keyClicks(le, "12a34567");
    EXPECT_EQ(e->text(), "12345");
    e->setText("");
    // A range whose low end lies above its high end means no range. Seven nines then stop at the
    // length limit of six: "999999".
    e->setValueRange(1, 0); // no range: the length alone limits
    QTest::keyClicks(le, "9999999");
    EXPECT_EQ(e->text(), "999999");

    // Lists of rows: each row a container of controls, moved and removed with its item.
    Control* list = win->findControl("list");
    for (int i = 0; i < 3; ++i) {
        // Index -1 appends a row, and each row is a container that takes child controls.
        Control* row = list->insertItemRow(-1, "row_" + std::to_string(i));
        ASSERT_NE(row, nullptr);
        Control* label = row->createChild("QLabel", "text1");
        ASSERT_NE(label, nullptr);
        label->setText("event " + std::to_string(i));
        row->createChild("QLineEdit", "delay_edit")->setText(std::to_string(i * 10));
        // User data is set by index i, which at this point is also the index of the row just
        // appended.
        list->setItemUserData(i, "{\"n\":" + std::to_string(i) + "}");
    }
    ASSERT_EQ(list->itemCount(), 3);
    EXPECT_EQ(list->children().size(), 3u);
    // Moving row 2 to the front gives the order 2, 0, 1. Row 0 now shows "event 2", and row 1
    // holds the delay_edit "0".
    EXPECT_TRUE(list->moveItem(2, 0));
    EXPECT_EQ(list->itemRow(0)->findSubControl("text1")->text(), "event 2");
    EXPECT_EQ(list->itemRow(1)->findSubControl("delay_edit")->text(), "0");
    EXPECT_EQ(list->itemUserData(0), "{\"n\":2}");
    EXPECT_EQ(list->itemRow(0)->parent(), list);
    // The window-wide search finds the delay_edit of the first row in list order, now row 2, whose
    // text is "20".
    EXPECT_EQ(win->findControl("delay_edit")->text(), "20"); // rows are part of the window
    // Index 1 now holds the row of event 0. Removing it leaves event 2 and event 1.
    EXPECT_TRUE(list->removeItem(1));
    EXPECT_EQ(list->itemCount(), 2);
    EXPECT_EQ(list->itemRow(1)->findSubControl("text1")->text(), "event 1");
    // Indices out of range are refused with false and change nothing.
    EXPECT_FALSE(list->removeItem(5));
    EXPECT_FALSE(list->moveItem(0, 9));
    list->setItemVisible(0, false);
    EXPECT_FALSE(list->isItemVisible(0));
    EXPECT_TRUE(list->isItemVisible(1));

    // A control of the wrong kind answers neutrally.
    Control* ok = win->findControl("ok_btn");
    // Item and child calls on a button return 0, -1 or null and have no effect.
    EXPECT_EQ(ok->itemCount(), 0);
    EXPECT_EQ(ok->addItem("x"), -1);
    EXPECT_EQ(ok->insertItemRow(0), nullptr);
    EXPECT_EQ(ok->currentIndex(), -1);
    EXPECT_EQ(ok->createChild("QLabel"), nullptr);
}

namespace {
// A selection panel with four keys in a row, 40 px apart, 30 px wide.
const std::string kPanelLayout =
    ui(R"(
 <widget class="QWidget" name="root">)" +
       geometry(0, 0, 400, 200) + R"(
  <widget class="SelectPanel" name="panel">)" +
       geometry(0, 0, 400, 200) + R"(
   <widget class="DeviceKeyButton" name="key_0">)" +
       geometry(10, 10, 30, 30) + prop("userdata", "light_0") + R"(</widget>
   <widget class="DeviceKeyButton" name="key_1">)" +
       geometry(50, 10, 30, 30) + prop("userdata", "light_1") + R"(</widget>
   <widget class="DeviceKeyButton" name="key_2">)" +
       geometry(90, 10, 30, 30) + R"(</widget>
   <widget class="DeviceKeyButton" name="key_3">)" +
       geometry(130, 10, 30, 30) + R"(</widget>
   <widget class="QLabel" name="not_a_key">)" +
       geometry(10, 100, 30, 30) + R"(</widget>
  </widget>
 </widget>)");

// Sends one synthetic mouse event straight to w. The event's button is always the left one, and
// held is the set of buttons down after the event, so a release passes NoButton.
void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons held) {
    QMouseEvent ev(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), Qt::LeftButton, held,
                   Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
}

// A press, a move to the midpoint, a move to the end and a release at the end. The moves make this
// a drag rather than a click.
void drag(QWidget* w, QPoint from, QPoint to) {
    mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(w, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    mouse(w, QEvent::MouseMove, to, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, to, Qt::NoButton);
}
} // namespace

TEST_F(QtToolkitTest, RubberBandSelectsTheKeysItTouches) {
    writeFile(file("XML/panel.xml"), kPanelLayout);
    auto win = g_tk->createWindow("XML/panel.xml");
    ASSERT_NE(win, nullptr);
    win->show();
    pump();
    Recorder rec;
    win->addNotifier(&rec);
    Control* panel = win->findControl("panel");
    // The SelectPanel class gives the control the ISelectPanel interface.
    ASSERT_NE(as<ISelectPanel>(panel), nullptr);
    QWidget* pw = widgetOf(panel);
    // One character per key, '1' when selected, starting with key_0.
    auto selected = [&] {
        std::string s;
        for (int i = 0; i < 4; ++i)
            s += win->findControl("key_" + std::to_string(i))->isSelected() ? '1' : '0';
        return s;
    };

    struct Case {
        const char* what;
        QPoint from, to;
        const char* keys;
    };
    // The keys span x 10-39, 50-79, 90-119 and 130-159, all at y 10-39. A band over x 45-100 and y
    // 5-60 takes keys 1 and 2. A band from (159,39) meets key 3 only in its last pixel and still
    // selects it, while one starting at x 160 meets nothing.
    const Case cases[] = {
        {"top-left to bottom-right over keys 1 and 2", {45, 5}, {100, 60}, "0110"},
        {"bottom-right to top-left, same rectangle", {100, 60}, {45, 5}, "0110"},
        {"touches key 3 by one pixel", {159, 39}, {300, 150}, "0001"},
        {"edge-to-edge without overlap", {160, 0}, {300, 150}, "0000"},
        {"nothing under the band clears every key", {10, 150}, {390, 190}, "0000"},
        {"whole row", {0, 0}, {399, 45}, "1111"},
    };
    // Each drag replaces the selection and raises exactly one click_select_end from the panel. The
    // reported rectangle is normalised, with left ≤ right and top ≤ bottom, even for a band drawn
    // backwards.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec.seen.clear();
        drag(pw, c.from, c.to);
        EXPECT_EQ(selected(), c.keys);
        ASSERT_EQ(rec.types(), std::vector<std::string>{"click_select_end:panel"});
        auto r = as<ISelectPanel>(panel)->selectionRect();
        EXPECT_LE(r.left, r.right);
        EXPECT_LE(r.top, r.bottom);
        EXPECT_FALSE(as<ISelectPanel>(panel)->isDragging());
    }

    // A click without movement changes nothing and raises nothing.
    rec.seen.clear();
    // A press and release at one point, after the "whole row" case: the selection stays "1111".
    mouse(pw, QEvent::MouseButtonPress, {200, 150}, Qt::LeftButton);
    mouse(pw, QEvent::MouseButtonRelease, {200, 150}, Qt::NoButton);
    EXPECT_EQ(selected(), "1111");
    EXPECT_TRUE(rec.seen.empty());

    // A drag that starts on a key selects and does not click that key.
    QWidget* key1 = widgetOf(win->findControl("key_1"));
    // Key 1 sits at panel (50,10), so its (5,5) to (50,25) runs from panel (55,15) to (100,35),
    // inside key 2. Keys 1 and 2 are selected, and key 1 raises no click.
    drag(key1, {5, 5}, {50, 25}); // key coordinates: ends inside key_2
    EXPECT_EQ(selected(), "0110");
    EXPECT_EQ(rec.types(), std::vector<std::string>{"click_select_end:panel"});

    // A plain click on a key is the key's click.
    rec.seen.clear();
    // A press and release on a key without movement is that key's click, not a selection.
    QTest::mouseClick(key1, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(rec.types(), std::vector<std::string>{"click:key_1"});

    // A disabled panel does not select.
    panel->setEnabled(false);
    rec.seen.clear();
    // With the panel disabled the band changes nothing. The "0110" left by the key drag remains,
    // and nothing is raised.
    drag(pw, {0, 0}, {399, 45});
    EXPECT_EQ(selected(), "0110");
    EXPECT_TRUE(rec.seen.empty());
    win->removeNotifier(&rec);
}

// The keys of a panel are drawn by one layer over them: the mouse still reaches each key by its
// name through the window, the panel's other children stay on top, and what lies behind the
// keys follows the colours and images of the panel and the window.
TEST_F(QtToolkitTest, KeysUnderTheirDrawingLayerTakeTheMouseAndShowWhatLiesBehind) {
    writeFile(file("XML/panel.xml"), kPanelLayout);
    // A plain 40x40 image of one colour. It is later set as the panel's background, to check what
    // shows between the keys.
    QImage plate(40, 40, QImage::Format_ARGB32);
    plate.fill(QColor(0x40, 0x80, 0x20));
    std::filesystem::create_directories(file("images"));
    ASSERT_TRUE(plate.save(QString::fromStdString(file("images/plate.png"))));
    auto win = g_tk->createWindow("XML/panel.xml");
    ASSERT_NE(win, nullptr);
    win->show();
    pump();
    Control* panel = win->findControl("panel");
    // The panel holds a KeyBoardLayer child, the layer that draws its keys.
    ASSERT_NE(widgetOf(panel)->findChild<qt::KeyBoardLayer*>(), nullptr);
    QWidget* top = widgetOf(panel)->window();
    // Input goes to the native window in window coordinates, so it has to pass through the layer
    // to reach each key.
    QWindow* handle = top->windowHandle();
    struct Seen : NotifyReceiver {
        std::vector<std::string> seen;
        void notify(Notification& n) override {
            if (n.type == "click" || n.type == "msenter" || n.type == "click_select_end")
                seen.push_back(n.type + ":" + n.senderName());
        }
    } rec;
    win->addNotifier(&rec);
    auto selected = [&] {
        std::string s;
        for (int i = 0; i < 4; ++i)
            s += win->findControl("key_" + std::to_string(i))->isSelected() ? '1' : '0';
        return s;
    };

    // The panel, on no key, with no button held (input sent to a disabled widget may leave one
    // down).
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(200, 150));
    // Starting from the panel's empty area makes msenter:key_2 the only notification of the first
    // case.
    QTest::mouseMove(handle, QPoint(200, 150));
    pump();
    struct Mouse {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> raised;
        const char* keys; // selected afterwards
    };
    // In window coordinates, (100,20) is in key 2, (25,25) in key 0, (145,25) in key 3 and (55,15)
    // in key 1. Each key is entered before it is clicked, and plain clicks select nothing.
    const Mouse mice[] = {
        {"over key 2",
         [&] { QTest::mouseMove(handle, QPoint(100, 20)); },
         {"msenter:key_2"},
         "0000"},
        {"click on key 0",
         [&] { QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(25, 25)); },
         {"msenter:key_0", "click:key_0"},
         "0000"},
        {"click on key 3",
         [&] { QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(145, 25)); },
         {"msenter:key_3", "click:key_3"},
         "0000"},
        {"drag from key 1 over key 2",
         [&] {
             // A press on key 1 and moves to (80,25) and (100,30), inside key 2, draw a band over
             // keys 1 and 2. Key 2's msenter arrives only after click_select_end, not during the
             // drag.
             QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(55, 15));
             QTest::mouseMove(handle, QPoint(80, 25));
             QTest::mouseMove(handle, QPoint(100, 30));
             QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(100, 30));
         },
         // The key under the mouse is entered once the drag lets the mouse go.
         {"msenter:key_1", "click_select_end:panel", "msenter:key_2"},
         "0110"},
    };
    for (const Mouse& m : mice) {
        SCOPED_TRACE(m.what);
        rec.seen.clear();
        m.act();
        // Lets queued notifications arrive before the log is compared.
        pump();
        EXPECT_EQ(rec.seen, m.raised);
        EXPECT_EQ(selected(), m.keys);
    }
    win->removeNotifier(&rec);

    // Two pumps give repaints queued by the work just done, and any repaints those queue, a turn
    // before the window's content is grabbed from the screen.
    auto shown = [&](QPoint at) {
        pump();
        pump();
        return handle->screen()->grabWindow(top->winId()).toImage().pixelColor(at);
    };
    // A key added later joins the layer, under the panel's other children as before.
    Control* late = panel->createChild("DeviceKeyButton", "key_late");
    ASSERT_NE(late, nullptr);
    late->setFixedSize(30, 30);
    late->setFixedPos(250, 10);
    const QPoint gap(200, 150), label(20, 110);
    EXPECT_NE(shown(QPoint(265, 25)), shown(gap));
    struct Behind {
        const char* what;
        std::function<void()> apply;
        QPoint at;
        QColor colour;
    };
    // The cases run in order and build on each other. The window colour shows in the gap until the
    // panel gets an image; clearing the image lets the panel's own colour show. The label at
    // (20,110) lies in not_a_key (10,100,30,30), and its colour must show above the layer.
    const Behind behind[] = {
        {"the window's colour", [&] { win->root()->setBkColor(0xFF336699); }, gap,
         QColor(0x33, 0x66, 0x99)},
        {"the panel's image", [&] { panel->setImage(ImageSlot::Background, "images/plate.png"); },
         gap, QColor(0x40, 0x80, 0x20)},
        {"the panel's colour under its image",
         [&] {
             panel->setImage(ImageSlot::Background, "");
             panel->setBkColor(0xFF993366);
         },
         gap, QColor(0x99, 0x33, 0x66)},
        {"another child of the panel",
         [&] { win->findControl("not_a_key")->setBkColor(0xFF102030); }, label,
         QColor(0x10, 0x20, 0x30)},
    };
    for (const Behind& b : behind) {
        SCOPED_TRACE(b.what);
        b.apply();
        EXPECT_EQ(shown(b.at), b.colour);
    }
}

TEST_F(QtToolkitTest, KeyButtonPaintsItsTintedLightAndKeySetImage) {
    // A white light image covering the key, and a key-set mark in the top-left 10x10 corner.
    std::filesystem::create_directories(file("images"));
    QImage white(30, 30, QImage::Format_ARGB32);
    white.fill(Qt::white);
    ASSERT_TRUE(white.save(QString::fromStdString(file("images/light.png"))));
    QImage mark(30, 30, QImage::Format_ARGB32);
    mark.fill(Qt::transparent);
    {
        QPainter p(&mark);
        p.fillRect(0, 0, 10, 10, QColor(0, 255, 0));
    }
    ASSERT_TRUE(mark.save(QString::fromStdString(file("images/mark.png"))));
    writeFile(file("XML/key.xml"),
              ui(R"(
 <widget class="QWidget" name="root">)" +
                 geometry(0, 0, 100, 100) + R"(
  <widget class="SelectPanel" name="panel">)" +
                 geometry(0, 0, 100, 100) + R"(
   <widget class="DeviceKeyButton" name="key_7">)" +
                 geometry(10, 10, 30, 30) +
                 prop("lightimage", "file='images/light.png' source='0,0,30,30'") +
                 prop("keysetimage", "images/mark.png") + R"(</widget>
  </widget>
 </widget>)"));
    auto win = g_tk->createWindow("XML/key.xml");
    ASSERT_NE(win, nullptr);
    win->show();
    pump();
    Control* key = win->findControl("key_7");
    auto* kb = as<IDeviceKeyButton>(key);
    ASSERT_NE(kb, nullptr);
    EXPECT_EQ(key->image(ImageSlot::Light), "file='images/light.png' source='0,0,30,30'");
    // grab paints the key widget by itself, not as the window shows it.
    auto render = [&] { return widgetOf(key)->grab().toImage(); };

    // With colour 0xC08040 and brightness 128, each component becomes (c * 128) >> 8: 0xC0 gives
    // 0x60, 0x80 gives 0x40 and 0x40 gives 0x20. That tint shows wherever the white light image
    // covers the key.
    kb->setLight(true, 0xC08040, 128);
    EXPECT_TRUE(kb->isLightOn());
    EXPECT_EQ(kb->lightColor(), 0xC08040u);
    QImage lit = render();
    // Each component scaled as (c * brightness) >> 8.
    EXPECT_EQ(lit.pixelColor(20, 20), QColor(0x60, 0x40, 0x20));
    // (3,3) lies in the mark's green corner, which is painted over the light.
    EXPECT_EQ(lit.pixelColor(3, 3), QColor(0, 255, 0)); // the key-set image on top

    // With the key-set image hidden, the corner shows the tinted light instead.
    kb->setKeySetImageHidden(true);
    EXPECT_EQ(render().pixelColor(3, 3), QColor(0x60, 0x40, 0x20));

    kb->setKeySetImageHidden(false);
    // With the light off, the centre is no longer the tint, while the key-set mark still shows.
    kb->setLight(false, 0xC08040, 128);
    QImage dark = render();
    EXPECT_NE(dark.pixelColor(20, 20), QColor(0x60, 0x40, 0x20));
    EXPECT_EQ(dark.pixelColor(3, 3), QColor(0, 255, 0));

    // Skin images of an ordinary option: the selected image replaces the normal one, and a
    // part of an image is taken by its source rectangle.
    QImage strip(20, 10, QImage::Format_ARGB32);
    strip.fill(QColor(0, 0, 255));
    {
        QPainter p(&strip);
        p.fillRect(10, 0, 10, 10, QColor(255, 255, 0));
    }
    ASSERT_TRUE(strip.save(QString::fromStdString(file("images/strip.png"))));
    // HandImgSelectButton makes an Option control with skin images. Created by code, it gets its
    // size here.
    Control* opt = win->root()->createChild("HandImgSelectButton", "skin_opt");
    ASSERT_NE(opt, nullptr);
    EXPECT_EQ(opt->kind(), ControlKind::Option);
    opt->setFixedSize(20, 20);
    // strip.png is blue in its left 10 px and yellow in its right 10 px. Each state image takes
    // its part by its source rectangle, so (10,10) of the 20x20 button shows blue when unselected
    // and yellow when selected.
    opt->setAttribute("normalimage", "file='images/strip.png' source='0,0,10,10'");
    opt->setAttribute("selectedimage", "file='images/strip.png' source='10,0,20,10'");
    EXPECT_EQ(widgetOf(opt)->grab().toImage().pixelColor(10, 10), QColor(0, 0, 255));
    opt->setSelected(true);
    EXPECT_EQ(widgetOf(opt)->grab().toImage().pixelColor(10, 10), QColor(255, 255, 0));

    // Double click: "dbclick" while enabled, nothing while disabled.
    Recorder rec;
    win->addNotifier(&rec);
    // A double click raises exactly one dbclick, counted apart from the other notifications it
    // raises. Once disabled, the key raises nothing at all.
    QTest::mouseDClick(widgetOf(key), Qt::LeftButton, {}, QPoint(15, 15));
    EXPECT_EQ(std::count_if(rec.seen.begin(), rec.seen.end(),
                            [](auto& e) { return e.type == "dbclick"; }),
              1);
    rec.seen.clear();
    key->setEnabled(false);
    QTest::mouseDClick(widgetOf(key), Qt::LeftButton, {}, QPoint(15, 15));
    EXPECT_TRUE(rec.seen.empty());
    win->removeNotifier(&rec);
}

// A key cap's label is its assignment: it shrinks until its words fit the cap, and is cut short
// only when even the least size does not fit.
TEST_F(QtToolkitTest, KeyCapLabelsShrinkToFitAndAreCutOnlyAsTheLastResort) {
    // The button's font is 12 px, so "smaller" means fitLabel chose a pixel size below 12.
    QFont base;
    base.setPixelSize(12);
    struct Case {
        const char* text;
        QRect cap;
        bool smaller; // drawn smaller than the button's font
        bool cut;     // shortened with an ellipsis
    };
    // A 34x30 cap fits "Esc" at 12 px. Longer labels on a 32x28 cap must shrink, and only the long
    // unbroken name still fails at the least size and is cut with an ellipsis.
    const Case cases[] = {
        {"Esc", QRect(0, 0, 34, 30), false, false},
        {"Previous track", QRect(0, 0, 32, 28), true, false},
        {"Ctrl+Shift+PgDn", QRect(0, 0, 32, 28), true, false},
        {"AMacroNameFarTooLongForAnyKeyCap", QRect(0, 0, 32, 28), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QFont font;
        QString shown;
        // fitLabel hands back the font to draw with and the text to draw through its last two
        // arguments.
        quasar::ui::qt::KeyButtonWidget::fitLabel(base, c.cap, QString::fromUtf8(c.text), font,
                                                  shown);
        EXPECT_EQ(QFontInfo(font).pixelSize() < 12, c.smaller);
        QString words = shown;
        // The shown text may hold zero-width spaces as break chances after "+". With them removed,
        // an uncut label equals the original.
        words.remove(QChar(0x200B)); // the break chances after "+"
        EXPECT_EQ(words != QString::fromUtf8(c.text), c.cut);
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.cut);
        // Whatever fitLabel chose must fit the cap when wrapped and centred, and the size must not
        // drop below 7 px.
        const QRect need =
            QFontMetrics(font).boundingRect(c.cap, Qt::AlignCenter | Qt::TextWordWrap, shown);
        EXPECT_LE(need.width(), c.cap.width());
        EXPECT_LE(need.height(), c.cap.height());
        EXPECT_GE(QFontInfo(font).pixelSize(), 7); // never below a legible size
    }
}

TEST_F(QtToolkitTest, KeyLightsOfOneFrameRepaintAsOneRectangleAndKeysFollowTheirChanges) {
    // A cap image, a selected cap, a light image white in the key's middle only, and a key-set
    // mark in the top-left corner.
    std::filesystem::create_directories(file("images"));
    // Each image is 30x30 and transparent except for part, which is filled with c.
    auto image = [&](const char* name, QColor c, QRect part) {
        QImage img(30, 30, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.fillRect(part, c);
        p.end();
        ASSERT_TRUE(img.save(QString::fromStdString(file(name))));
    };
    image("images/cap.png", QColor(40, 40, 40), QRect(0, 0, 30, 30));
    image("images/selected.png", QColor(0, 0, 200), QRect(0, 0, 30, 30));
    image("images/light.png", Qt::white, QRect(10, 10, 10, 10));
    image("images/mark.png", QColor(0, 255, 0), QRect(0, 0, 10, 10));
    image("images/hot.png", QColor(90, 90, 90), QRect(0, 0, 30, 30));
    image("images/pushed.png", QColor(10, 10, 10), QRect(0, 0, 30, 30));
    image("images/disabled.png", QColor(60, 20, 20), QRect(0, 0, 30, 30));
    // Every key gets all six state images and the light image; only its place differs.
    auto key = [&](const char* name, int x, int y) {
        return std::string("<widget class=\"DeviceKeyButton\" name=\"") + name + "\">" +
               geometry(x, y, 30, 30) + prop("normalimage", "images/cap.png") +
               prop("selectedimage", "images/selected.png") + prop("hotimage", "images/hot.png") +
               prop("pushedimage", "images/pushed.png") +
               prop("disabledimage", "images/disabled.png") +
               prop("lightimage", "images/light.png") + "</widget>";
    };
    // key_3 at (80,30) lies between key_1 at (5,5) and key_2 at (160,60) on the panel.
    writeFile(file("XML/keys.xml"), ui(R"(
 <widget class="QWidget" name="root">)" +
                                       geometry(0, 0, 200, 100) +
                                       R"(
  <widget class="SelectPanel" name="panel">)" +
                                       geometry(0, 0, 200, 100) + key("key_1", 5, 5) +
                                       key("key_2", 160, 60) + key("key_3", 80, 30) + R"(
  </widget>
 </widget>)"));
    auto win = g_tk->createWindow("XML/keys.xml");
    ASSERT_NE(win, nullptr);
    win->show();
    pump();
    QWidget* panel = widgetOf(win->findControl("panel"));
    QWidget* top = panel->window();

    // What the panel's keys are painted as (the layer that draws them all), what is painted
    // of the panel and its keys themselves, and what the window shows (its backing store).
    QWidget* board = panel->findChild<qt::KeyBoardLayer*>();
    ASSERT_NE(board, nullptr);
    // Records the region of every paint event of the object it filters, and lets each event
    // through.
    struct PaintRegions : QObject {
        std::vector<QRegion> seen;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) seen.push_back(static_cast<QPaintEvent*>(e)->region());
            return false;
        }
    } regions, hidden;
    // regions watches the layer. hidden watches the panel and the three keys, none of which should
    // need a paint of its own while the layer draws them.
    board->installEventFilter(&regions);
    panel->installEventFilter(&hidden);
    for (const char* name : {"key_1", "key_2", "key_3"})
        widgetOf(win->findControl(name))->installEventFilter(&hidden);
    // The window's picture taken from the screen, converted to RGB32 so colours compare without
    // alpha.
    auto shown = [&] {
        return top->windowHandle()
            ->screen()
            ->grabWindow(top->winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };

    auto* k1 = as<IDeviceKeyButton>(win->findControl("key_1"));
    auto* k2 = as<IDeviceKeyButton>(win->findControl("key_2"));
    ASSERT_TRUE(k1 && k2);
    auto* layer = static_cast<qt::KeyBoardLayer*>(board);
    // composedKeys counts the key images the layer has composed; only the difference across a step
    // is checked.
    const int composedBefore = layer->composedKeys();
    k1->setLight(true, 0xFF0000, 255);
    // Both lights change in the same turn of the loop, and the test expects a single paint of the
    // layer for both.
    k2->setLight(true, 0x00FF00, 255);
    pump();
    pump();
    // Only the two keys whose light changed are drawn again.
    EXPECT_EQ(layer->composedKeys() - composedBefore, 2);
    // One rectangle around both keys, the key between them drawn again with it.
    ASSERT_EQ(regions.seen.size(), 1u);
    // The single rectangle must cover both key_1 and key_2, so it spans key_3 at (80,30) as well.
    EXPECT_EQ(regions.seen[0].rectCount(), 1);
    EXPECT_TRUE(regions.seen[0].contains(QRect(5, 5, 30, 30)));
    EXPECT_TRUE(regions.seen[0].contains(QRect(160, 60, 30, 30)));
    // Neither the panel nor any key is painted for it: the layer covers them.
    EXPECT_TRUE(hidden.seen.empty());
    QImage now = shown();
    // Each component scaled as (c * brightness) >> 8.
    EXPECT_EQ(now.pixelColor(20, 20), QColor(254, 0, 0));
    EXPECT_EQ(now.pixelColor(175, 75), QColor(0, 254, 0));
    // (95,45) lies inside key_3, which is still unlit, so its cap colour (40,40,40) shows.
    EXPECT_EQ(now.pixelColor(95, 45), QColor(40, 40, 40)); // unlit: its cap

    // The same light again changes nothing and paints nothing.
    regions.seen.clear();
    const int composedThen = layer->composedKeys();
    // Setting the light that key_1 already has must neither compose nor paint anything.
    k1->setLight(true, 0xFF0000, 255);
    pump();
    pump();
    EXPECT_TRUE(regions.seen.empty());
    EXPECT_EQ(layer->composedKeys(), composedThen);

    // The key's other looks are kept between frames: each change shows on the screen as the key
    // itself paints it, and undoing it shows the key as it was (the light stays on throughout).
    // The mouse goes through the window, as a user's does.
    Control* c3 = win->findControl("key_3");
    auto* k3 = as<IDeviceKeyButton>(c3);
    // Brightness 128 on 0x20 gives (0x20 * 128) >> 8 = 0x10 at the key's centre, the value checked
    // below on the key's own painting.
    k3->setLight(true, 0x202020, 128);
    pump();
    pump();
    QWindow* handle = top->windowHandle();
    // Over the panel, on no key, with no button held (input sent to a disabled widget may leave
    // one down).
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(60, 90));
    QTest::mouseMove(handle, QPoint(60, 90));
    pump();
    // The key as it paints itself, the reference that each change on the screen is compared with.
    auto keyImage = [&] {
        return widgetOf(c3)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    // What the window shows of key 3's place (on screen; keys keep their size but may move).
    auto onScreen = [&](QRect area) {
        pump();
        pump();
        return shown().copy(area);
    };
    // The window's picture of a key and the key's own painting agree to rounding.
    auto sameLook = [](const QImage& a, const QImage& b) {
        if (a.size() != b.size()) return false;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 ||
                    std::abs(qBlue(p) - qBlue(q)) > 2)
                    return false;
            }
        return true;
    };
    const QRect place(80, 30, 30, 30);
    const QImage before = keyImage();
    const QImage beforeShown = onScreen(place);
    EXPECT_EQ(before.pixelColor(15, 15), QColor(0x10, 0x10, 0x10));
    EXPECT_TRUE(sameLook(beforeShown, before));
    // (60,90) lies on the panel away from every key. Its colour is what must show where a key has
    // left.
    const QColor behind = shown().pixelColor(60, 90); // what lies behind the keys
    struct Change {
        const char* what;
        std::function<void()> apply, undo;
        QRect shownAt; // where the key is while changed
    };
    // Each change is applied and then undone, and shownAt says where the key is in between. The
    // moved place (120,20,30,30) does not meet the old place (80,30,30,30), so the old place must
    // then show only the background.
    const Change changes[] = {
        {"text", [&] { c3->setText("W"); }, [&] { c3->setText(""); }, place},
        {"selected", [&] { k3->setKeySelected(true); }, [&] { k3->setKeySelected(false); }, place},
        {"key-set mark", [&] { c3->setImage(ImageSlot::KeySet, "images/mark.png"); },
         [&] { c3->setImage(ImageSlot::KeySet, ""); }, place},
        {"light colour", [&] { k3->setLight(true, 0x0000FF, 255); },
         [&] { k3->setLight(true, 0x202020, 128); }, place},
        {"light off", [&] { k3->setLight(false, 0x202020, 128); },
         [&] { k3->setLight(true, 0x202020, 128); }, place},
        {"light image", [&] { c3->setImage(ImageSlot::Light, "images/selected.png"); },
         [&] { c3->setImage(ImageSlot::Light, "images/light.png"); }, place},
        {"size", [&] { c3->setFixedSize(40, 30); }, [&] { c3->setFixedSize(30, 30); },
         QRect(80, 30, 40, 30)},
        {"place", [&] { c3->setFixedPos(120, 20); }, [&] { c3->setFixedPos(80, 30); },
         QRect(120, 20, 30, 30)},
        {"disabled", [&] { c3->setEnabled(false); }, [&] { c3->setEnabled(true); }, place},
        {"mouse over it", [&] { QTest::mouseMove(handle, QPoint(95, 45)); },
         [&] { QTest::mouseMove(handle, QPoint(60, 90)); }, place},
        {"pushed", [&] { QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(95, 45)); },
         [&] {
             QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(95, 45));
             QTest::mouseMove(handle, QPoint(60, 90));
         },
         place},
    };
    for (const Change& ch : changes) {
        SCOPED_TRACE(ch.what);
        ch.apply();
        pump();
        const QImage changed = keyImage();
        // The key's own painting is compared with before only when its top-left stayed; a key that
        // only moved need not paint differently.
        if (ch.shownAt.topLeft() == place.topLeft()) {
            EXPECT_NE(changed, before);
        }
        // The screen at the key's current place must agree with the key's own painting within
        // rounding.
        EXPECT_TRUE(sameLook(onScreen(ch.shownAt), changed));
        if (!ch.shownAt.intersects(place)) {
            // Where the key was, what lies behind it shows again.
            const QImage there = onScreen(place);
            for (int y = 0; y < there.height(); ++y)
                for (int x = 0; x < there.width(); ++x)
                    ASSERT_EQ(there.pixelColor(x, y), behind) << x << "," << y;
        }
        ch.undo();
        pump();
        // After the undo, both the key's painting and the screen must match the starting state
        // exactly.
        EXPECT_EQ(keyImage(), before);
        EXPECT_EQ(onScreen(place), beforeShown);
    }

    // A hidden key leaves what lies behind it; shown again, it is drawn as before.
    c3->setVisible(false);
    // While the key is hidden, its place shows only the background colour. Shown again, it is
    // drawn exactly as before.
    const QImage gone = onScreen(place);
    for (int y = 0; y < gone.height(); ++y)
        for (int x = 0; x < gone.width(); ++x)
            ASSERT_EQ(gone.pixelColor(x, y), behind) << x << "," << y;
    c3->setVisible(true);
    EXPECT_EQ(onScreen(place), beforeShown);
    board->removeEventFilter(&regions);
    panel->removeEventFilter(&hidden);
}

TEST_F(QtToolkitTest, TimersPostSendMessagesAndModalRuns) {
    writeFile(file("XML/controls.xml"), kControlsLayout);
    auto win = g_tk->createWindow("XML/controls.xml");
    ASSERT_NE(win, nullptr);

    // windowinit once, on the first turn of the loop.
    int inits = 0;
    // windowinit arrives once, from the root, within the first turns of the loop after creation.
    // The second pump gives a duplicate the chance to show.
    FunctionReceiver initRec([&](Notification& n) {
        if (n.type == "windowinit") {
            ++inits;
            EXPECT_EQ(n.sender, win->root());
        }
    });
    win->addNotifier(&initRec);
    pump();
    pump();
    EXPECT_EQ(inits, 1);
    win->removeNotifier(&initRec);

    // Control timers: repeat with their id until killed.
    Control* ok = win->findControl("ok_btn");
    int fired = 0;
    // A nested event loop that runs until the third timer notification quits it, or until the 5 s
    // safety net does.
    QEventLoop loop;
    FunctionReceiver timerRec([&](Notification& n) {
        if (n.type != "timer") return;
        EXPECT_EQ(n.sender, ok);
        EXPECT_EQ(n.wParam, 7);
        if (++fired == 3) {
            // The timer is killed from inside its own notification. The 40 ms of loop that follow
            // must leave the count at 3.
            win->killTimer(ok, 7);
            loop.quit();
        }
    });
    win->addNotifier(&timerRec);
    EXPECT_TRUE(win->setTimer(ok, 7, 5));
    // A timer needs a control, so a null one is refused.
    EXPECT_FALSE(win->setTimer(nullptr, 7, 5));
    QTimer::singleShot(5000, &loop, &QEventLoop::quit); // a safety net, not a measurement
    // Blocks here, turning events, until one of the quits runs.
    loop.exec();
    QTest::qWait(40);
    EXPECT_EQ(fired, 3);
    win->removeNotifier(&timerRec);

    // Work from a worker thread: posted and sent work run on the window thread; messages too.
    win->setMessageHandler([&](unsigned msg, std::int64_t w, std::int64_t l) -> std::int64_t {
        EXPECT_TRUE(g_tk->isWindowThread());
        // Message 3089 answers w + l, so sendMessage(3089, 40, 2) gives 42. The handler also
        // checks that messages run on the window thread.
        return msg == 3089 ? w + l : 0;
    });
    std::vector<int> order;
    std::int64_t answer = 0;
    bool sentOnWindowThread = false;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // Posted before the send, this task runs first, giving the order {1, 2}.
        g_tk->post([&] { order.push_back(1); });
        // send blocks the worker until the window thread has run the work, then returns true.
        bool ran = g_tk->send([&] {
            sentOnWindowThread = g_tk->isWindowThread();
            ok->setText("from worker");
            order.push_back(2);
        });
        EXPECT_TRUE(ran);
        answer = win->sendMessage(3089, 40, 2);
        // The posted message is handled on the window thread later, and its answer is dropped.
        win->postMessage(3089, 1, 1);
        done = true;
    });
    // qWait turns the event loop while polling the flag. A bare join here would leave the worker's
    // send waiting on a loop that never turns.
    while (!done)
        QTest::qWait(5);
    worker.join();
    pump();
    EXPECT_TRUE(sentOnWindowThread);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(ok->text(), "from worker");
    EXPECT_EQ(answer, 42);

    // A modal run ends with the result given to close.
    writeFile(file("XML/dialog.xml"),
              ui(R"(<widget class="QWidget" name="dlg_root">)" + geometry(0, 0, 120, 80) + R"(
      <widget class="QPushButton" name="yes_btn">)" +
                 geometry(10, 10, 60, 30) + R"(</widget></widget>)"));
    WindowOptions opts;
    opts.owner = win.get();
    opts.toolWindow = true;
    auto dlg = g_tk->createWindow("XML/dialog.xml", opts);
    ASSERT_NE(dlg, nullptr);
    FunctionReceiver dlgRec([&](Notification& n) {
        if (n.type == "click" && n.senderName() == "yes_btn") dlg->close(5);
    });
    dlg->addNotifier(&dlgRec);
    // The click is posted so that it runs inside runModal's loop. Its handler closes the dialog
    // with 5, which runModal returns.
    g_tk->post([&] { QTest::mouseClick(widgetOf(dlg->findControl("yes_btn")), Qt::LeftButton); });
    EXPECT_EQ(dlg->runModal(), 5);
    EXPECT_FALSE(dlg->isVisible());
    // Closed from the desktop: result 0, unless the close handler keeps the window open.
    int asked = 0;
    // The handler refuses the first close, since asked becomes 1 and 1 > 1 is false, and allows
    // the second. A window closed from outside ends runModal with 0.
    dlg->setCloseRequestHandler([&] { return ++asked > 1; });
    g_tk->post([&] { widgetOf(dlg->root())->close(); });
    g_tk->post([&] { widgetOf(dlg->root())->close(); });
    EXPECT_EQ(dlg->runModal(), 0);
    EXPECT_EQ(asked, 2);

    // The window renders to a PNG of its size.
    std::string png = file("shot.png");
    // Writes an image whose width and height match the window's.
    EXPECT_TRUE(win->renderToPng(png));
    QImage shot(QString::fromStdString(png));
    EXPECT_EQ(shot.width(), win->width());
    EXPECT_EQ(shot.height(), win->height());
}

TEST_F(QtToolkitTest, MenusFromAFileRaiseMenuWithTheElementName) {
    writeFile(file("XML/controls.xml"), kControlsLayout);
    auto win = g_tk->createWindow("XML/controls.xml");
    ASSERT_NE(win, nullptr);
    writeFile(file("menu.xml"), R"(<Menu>
  <MenuElement name="about_menu" textkey="tray_menu_about"/>
  <MenuElement name="insert" textkey="insert_key">
    <MenuElement name="left_click" text="Left click"/>
    <MenuElement name="right_click" text="Right click"/>
  </MenuElement>
  <MenuElement name="exit" textkey="tray_menu_exit"/>
</Menu>)");
    auto menu = g_tk->createMenu("menu.xml", win.get());
    ASSERT_NE(menu, nullptr);
    // itemNames lists the elements that can be chosen, in order. "insert", which only holds
    // sub-elements, is not among them.
    EXPECT_EQ(menu->itemNames(),
              (std::vector<std::string>{"about_menu", "left_click", "right_click", "exit"}));
    Recorder rec;
    win->addNotifier(&rec);
    // A non-null starting value, so the null check after the choices proves that the hook ran and
    // saw no sender.
    Control* senderSeen = reinterpret_cast<Control*>(1);
    rec.hook = [&](Notification& n) { senderSeen = n.sender; };
    // choose matches names ignoring case ("EXIT"), raises menu with the element's name and no
    // sender, and returns false for an unknown name.
    EXPECT_TRUE(menu->choose("EXIT"));
    EXPECT_TRUE(menu->choose("right_click"));
    EXPECT_FALSE(menu->choose("nothing"));
    EXPECT_EQ(rec.types(), (std::vector<std::string>{"menu:exit", "menu:right_click"}));
    EXPECT_EQ(senderSeen, nullptr);
    win->removeNotifier(&rec);

    // Both a missing file and one whose root is not <Menu> give no menu.
    EXPECT_EQ(g_tk->createMenu("no_menu.xml", win.get()), nullptr);
    writeFile(file("bad_menu.xml"), "<NotAMenu/>");
    EXPECT_EQ(g_tk->createMenu("bad_menu.xml", win.get()), nullptr);
}

// Declared last: after the main loop has ended, sends are refused for the rest of the process.
// A receiver's timers: each fires until killed, a killed one stays quiet (a slower witness timer
// fires meanwhile) and starts again when set again, also when a timer is killed and set again
// from its own notification every time, as a frame timer is.
TEST_F(QtToolkitTest, ToolkitTimersStopWhenKilledAndStartAgain) {
    // Counts timer notifications per id (wParam) for a receiver that is not a control. The hook
    // runs after each count.
    struct Counter : NotifyReceiver {
        std::map<std::int64_t, int> fired;
        std::function<void(std::int64_t)> hook;
        void notify(Notification& n) override {
            if (n.type != "timer") return;
            ++fired[n.wParam];
            if (hook) hook(n.wParam);
        }
    } r;
    // qWaitFor turns the event loop until the count is reached or 5 s pass.
    auto waitFor = [&](std::int64_t id, int count) {
        return QTest::qWaitFor([&] { return r.fired[id] >= count; }, 5000);
    };
    // Timer 1 repeats every 1 ms, and two firings prove it runs before the steps start.
    g_tk->setTimer(&r, 1, 1);
    ASSERT_TRUE(waitFor(1, 2));
    struct Step {
        const char* what;
        std::function<void()> act;
        bool keepsFiring; // timer 1
    };
    // keepsFiring says whether timer 1 should fire during the step's witness period.
    const Step steps[] = {
        {"killed", [&] { g_tk->killTimer(&r, 1); }, false},
        {"set again", [&] { g_tk->setTimer(&r, 1, 1); }, true},
        {"all of the receiver's killed", [&] { g_tk->killTimers(&r); }, false},
        {"set again after all were killed", [&] { g_tk->setTimer(&r, 1, 1); }, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        const int before = r.fired[1];
        // The witness fires well after timer 1 would have fired several times.
        const int witness = r.fired[2];
        // Timer 2 firing once (30 ms) is the witness. By then a running timer 1 has fired more
        // than once, and a killed one not at all.
        g_tk->setTimer(&r, 2, 30);
        ASSERT_TRUE(waitFor(2, witness + 1));
        g_tk->killTimer(&r, 2);
        if (s.keepsFiring)
            EXPECT_GT(r.fired[1], before + 1);
        else
            EXPECT_EQ(r.fired[1], before);
    }
    // Killed and set again from its own notification, every time.
    r.hook = [&](std::int64_t id) {
        if (id != 1) return;
        // Each firing kills timer 1 and sets it again from inside its own notification. Five more
        // firings show that a timer restarted this way keeps running.
        g_tk->killTimer(&r, 1);
        g_tk->setTimer(&r, 1, 1);
    };
    const int now = r.fired[1];
    EXPECT_TRUE(waitFor(1, now + 5));
    r.hook = nullptr;
    // Stops every timer of r before r goes out of scope.
    g_tk->killTimers(&r);
}

TEST_F(QtToolkitTest, MainLoopRunsWorkAndQuitsFromAWorker) {
    std::vector<int> order;
    std::thread worker([&] {
        g_tk->post([&] { order.push_back(1); });
        EXPECT_TRUE(g_tk->send([&] { order.push_back(2); }));
        // quit(3) from the worker ends runLoop with 3, after the posted and the sent work have run
        // on the loop's thread.
        g_tk->quit(3);
    });
    // Runs the main loop on this thread, where the worker's post and send are carried out.
    EXPECT_EQ(g_tk->runLoop(), 3);
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    bool ran = false;
    // Once the main loop has ended, send returns false and the work never runs, not even when
    // events are processed afterwards.
    std::thread late([&] { EXPECT_FALSE(g_tk->send([&] { ran = true; })); });
    late.join();
    pump();
    EXPECT_FALSE(ran);
}

TEST_F(QtToolkitTest, LayoutItemsCarryUserDataAndFollowTheLanguage) {
    // itemuserdata is split at commas with spaces dropped, so "0, 1,2" becomes "0", "1", "2".
    // itemtextkeys gives one key per item in order, an empty entry meaning no key, and the list
    // gives a key only to its first item.
    writeFile(file("XML/items.xml"),
              ui(R"(
 <widget class="QWidget" name="root">
  <layout class="QVBoxLayout">
   <item><widget class="QComboBox" name="fun_combo">)" +
                 prop("itemuserdata", "0, 1,2") + prop("itemtextkeys", "hello_key,,bye_key") +
                 prop("placeholderkey", "bye_key") + R"(
    <item><property name="text"><string>A</string></property></item>
    <item><property name="text"><string>B</string></property></item>
    <item><property name="text"><string>C</string></property></item>
   </widget></item>
   <item><widget class="QListWidget" name="names">)" +
                 prop("itemuserdata", "x,y") + prop("itemtextkeys", "bye_key") + R"(
    <item><property name="text"><string>L0</string></property></item>
    <item><property name="text"><string>L1</string></property></item>
   </widget></item>
  </layout>
 </widget>)"));
    auto win = g_tk->createWindow("XML/items.xml");
    ASSERT_NE(win, nullptr);
    Control* combo = win->findControl("fun_combo");
    Control* list = win->findControl("names");
    ASSERT_NE(combo, nullptr);
    ASSERT_NE(list, nullptr);
    // Keys are translated at load; an item without a key keeps the layout's text.
    std::vector<std::string> texts, data;
    for (int i = 0; i < combo->itemCount(); ++i) {
        texts.push_back(combo->itemText(i));
        data.push_back(combo->itemUserData(i));
    }
    // Item 0 is translated to "Hello" and item 1 keeps "B". Item 2's key has no translation yet,
    // so it shows as "bye_key".
    EXPECT_EQ(texts, (std::vector<std::string>{"Hello", "B", "bye_key"}));
    EXPECT_EQ(data, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(combo->itemTextKey(2), "bye_key");
    EXPECT_EQ(list->itemUserData(1), "y");
    EXPECT_EQ(list->itemText(0), "bye_key");
    // What the list says while nothing is chosen.
    auto* qcombo = qobject_cast<QComboBox*>(widgetOf(combo));
    ASSERT_NE(qcombo, nullptr);
    EXPECT_EQ(qcombo->placeholderText(), "bye_key");

    // A language switch refreshes every keyed item and leaves the rest, without raising events.
    Recorder rec;
    win->addNotifier(&rec);
    combo->selectItem(2);
    // This translator knows both keys. reloadTexts updates every keyed item and the placeholder,
    // keeps the current index at 2, and raises nothing.
    g_tk->setTranslator([](const std::string& key) {
        return key == "hello_key" ? "Hallo" : key == "bye_key" ? "Tschüss" : key;
    });
    g_tk->reloadTexts();
    EXPECT_EQ(combo->itemText(0), "Hallo");
    EXPECT_EQ(combo->itemText(1), "B");
    EXPECT_EQ(combo->itemText(2), "Tschüss");
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(list->itemText(0), "Tschüss");
    EXPECT_EQ(list->itemText(1), "L1");
    EXPECT_EQ(qcombo->placeholderText(), QString::fromUtf8("Tschüss"));
    // Keys survive moving; a plain text drops the key.
    ASSERT_TRUE(combo->moveItem(2, 0));
    EXPECT_EQ(combo->itemTextKey(0), "bye_key");
    EXPECT_EQ(combo->itemUserData(0), "2");
    // A plain text drops item 0's key, while setItemTextKey gives list item 1 a key. With no
    // translator, that key shows as itself.
    combo->setItemText(0, "fixed");
    list->setItemTextKey(1, "hello_key");
    g_tk->setTranslator(nullptr);
    g_tk->reloadTexts();
    EXPECT_EQ(combo->itemText(0), "fixed");
    EXPECT_EQ(list->itemText(1), "hello_key");
    EXPECT_TRUE(rec.seen.empty());
    win->removeNotifier(&rec);
}

TEST_F(QtToolkitTest, StateImageButtonsShowTheirBackgroundColourUnderTheImage) {
    // An image opaque only in its left half.
    std::filesystem::create_directories(file("images"));
    QImage half(20, 20, QImage::Format_ARGB32);
    half.fill(Qt::transparent);
    {
        QPainter p(&half);
        p.fillRect(0, 0, 10, 20, QColor(0, 0, 255));
    }
    ASSERT_TRUE(half.save(QString::fromStdString(file("images/half.png"))));
    // plain_btn's colour is given as "#FFFF0000" and key_1's as "0x00FF00" without alpha, and both
    // must show opaque.
    writeFile(file("XML/bk.xml"), ui(R"(
 <widget class="QWidget" name="root">)" +
                                     geometry(0, 0, 100, 40) + R"(
  <widget class="QPushButton" name="plain_btn">)" +
                                     geometry(0, 0, 20, 20) + prop("bkcolor", "#FFFF0000") +
                                     prop("normalimage", "images/half.png") + R"(</widget>
  <widget class="DeviceKeyButton" name="key_1">)" +
                                     geometry(30, 0, 20, 20) + prop("bkcolor", "0x00FF00") +
                                     prop("normalimage", "images/half.png") + R"(</widget>
 </widget>)"));
    auto win = g_tk->createWindow("XML/bk.xml");
    ASSERT_NE(win, nullptr);
    win->show();
    pump();
    struct Case {
        const char* name;
        QColor bk;
    };
    for (Case c : {Case{"plain_btn", QColor(255, 0, 0)}, Case{"key_1", QColor(0, 255, 0)}}) {
        SCOPED_TRACE(c.name);
        Control* b = win->findControl(c.name);
        ASSERT_NE(b, nullptr);
        QImage img = widgetOf(b)->grab().toImage();
        // (5,10) lies in the image's blue half and (15,10) in its transparent half, where the
        // background colour shows through.
        EXPECT_EQ(img.pixelColor(5, 10), QColor(0, 0, 255)); // the image on top
        EXPECT_EQ(img.pixelColor(15, 10), c.bk);             // the colour shows through
        // A background colour set by code replaces the one from the layout.
        b->setBkColor(0xFF000000);
        EXPECT_EQ(widgetOf(b)->grab().toImage().pixelColor(15, 10), QColor(0, 0, 0));
    }
}

TEST_F(QtToolkitTest, AppendingLayoutsAddsSubTreesBesideWhatTheContainerHolds) {
    writeFile(file("XML/strip.xml"), ui(R"(
 <widget class="QWidget" name="root">
  <layout class="QVBoxLayout">
   <item><widget class="QWidget" name="strip">
    <layout class="QHBoxLayout">
     <item><widget class="QLabel" name="first"/></item>
     <item><spacer name="tail"><property name="orientation"><enum>Qt::Horizontal</enum></property></spacer></item>
    </layout>
   </widget></item>
   <item><widget class="QWidget" name="free"/></item>
   <item><widget class="QListWidget" name="rows"/></item>
  </layout>
 </widget>)"));
    writeFile(file("XML/card.xml"), ui(R"(
 <widget class="QWidget" name="card">
  <layout class="QVBoxLayout">
   <item><widget class="QLabel" name="card_name"/></item>
  </layout>
 </widget>)"));
    auto win = g_tk->createWindow("XML/strip.xml");
    ASSERT_NE(win, nullptr);
    Control* strip = win->findControl("strip");
    ASSERT_NE(strip, nullptr);
    // Each append loads a fresh card and returns it, so two appends of one file give two cards
    // with the same name.
    Control* a = win->appendLayoutInto(strip, "XML/card.xml");
    Control* b = win->appendLayoutInto(strip, "XML/card.xml");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    a->findSubControl("card_name")->setText("one");
    b->findSubControl("card_name")->setText("two");
    // Both cards follow the existing child, in order, before the closing spacer.
    std::vector<std::string> names;
    for (Control* c : strip->children())
        names.push_back(c->name());
    // The cards follow "first" among the strip's children. In the box layout b sits at index 2 and
    // the spacer moves to index 3, so cards are inserted before the trailing spacer.
    EXPECT_EQ(names, (std::vector<std::string>{"first", "card", "card"}));
    auto* box = qobject_cast<QBoxLayout*>(widgetOf(strip)->layout());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->indexOf(widgetOf(b)), 2);
    EXPECT_NE(box->itemAt(3)->spacerItem(), nullptr);
    // Sub-tree searches tell the two same-named cards apart.
    EXPECT_EQ(win->findSubControl(b, "card_name")->text(), "two");
    EXPECT_EQ(win->findSubControl(a, "card_name")->text(), "one");

    // A container without a layout keeps the card at its origin; refusals change nothing.
    Control* loose = win->appendLayoutInto(win->findControl("free"), "XML/card.xml");
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(loose->parent()->name(), "free");
    // A missing file and a list as container are both refused, leaving the strip with three
    // children.
    EXPECT_EQ(win->appendLayoutInto(strip, "XML/missing.xml"), nullptr);
    EXPECT_EQ(win->appendLayoutInto(win->findControl("rows"), "XML/card.xml"), nullptr);
    EXPECT_EQ(strip->children().size(), 3u);
    // The cards leave with their container's next replacement.
    ASSERT_NE(win->loadLayoutInto(strip, "XML/card.xml"), nullptr);
    EXPECT_EQ(strip->children().size(), 1u);
}

TEST_F(QtToolkitTest, FontIdsKeepTheirSizesAndAMissingFaceFallsBackToTheSystemFont) {
    writeFile(file("XML/font.xml"), ui(R"(
 <widget class="QWidget" name="root">
  <layout class="QVBoxLayout">
   <item><widget class="QLabel" name="big">)" +
                                       prop("font", "50") +
                                       R"(</widget></item>
  </layout>
 </widget>)"));
    // The application's font family before any face is applied, which the fallback is checked
    // against.
    const QString system = QApplication::font().family();
    auto win = g_tk->createWindow("XML/font.xml");
    ASSERT_NE(win, nullptr);
    QWidget* big = widgetOf(win->findControl("big"));
    EXPECT_EQ(big->font().pixelSize(), 18);
    EXPECT_TRUE(big->font().bold());

    EXPECT_FALSE(g_tk->loadFont(file("Font/missing.ttf")));
    // A face that does not exist leaves the system family and keeps the 18 px from font id 50.
    g_tk->applyFontFace("No Such Face 4711");
    EXPECT_EQ(big->font().family(), system);
    EXPECT_EQ(big->font().pixelSize(), 18);

    const char* dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    // Runs only when the font file exists on the machine. A loaded face replaces the family and
    // keeps the bold style.
    if (std::filesystem::exists(dejavu)) {
        ASSERT_TRUE(g_tk->loadFont(dejavu));
        g_tk->applyFontFace("DejaVu Sans Mono");
        EXPECT_EQ(big->font().family(), "DejaVu Sans Mono");
        EXPECT_TRUE(big->font().bold());
    }
    // Puts the system face back, since the toolkit and its fonts outlive this test.
    g_tk->applyFontFace(system.toStdString());
}
