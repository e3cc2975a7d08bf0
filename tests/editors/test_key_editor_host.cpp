// The key editors as the program wires them: a keyboard found by the device manager in a real main
// window gets its editor, and clicks on its page reach it, down to the keyboard's key table.

// The device manager's header first: Qt's keywords (slots) are macros.
#include "manager/manager_fixture.h"

#include "editors/key_set_control.h"
#include "shell/key_editor_host.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>

#include "shell/toolkit/qt/qt_internal.h"

namespace quasar::testing {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

QWidget* widgetOf(ui::Control* c) {
    auto* q = dynamic_cast<ui::qt::QtControl*>(c);
    return q ? q->widget() : nullptr;
}

TEST_F(ManagerTest, TheCurrentKeyboardsEditorTakesItsPagesClicks) {
    startManager();
    CZentrovaKeyboardDevice* kb = keyboard();
    ASSERT_NE(kb, nullptr);
    // The editor's rows in the window's routing table, as the program adds them.
    KeyEditorHost editors(*wnd().window(), manager(), &wnd().router());
    editors.attach();
    CKeySetControlUI* editor = editors.editorOf(kb);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(kb->keyEditorView(), editor);

    const int id = host().addDevice(Model::Keyboard);
    ASSERT_TRUE(pump([&] { return connectedAndShown(kb); }));
    ASSERT_TRUE(pump([&] { return wnd().window()->isVisible(); }));
    kb->showFunctionPage(2);
    gToolkit->processEvents();

    const int key = 43; // Q
    QTest::mouseClick(widgetOf(kb->keyWidget(key)), Qt::LeftButton);
    gToolkit->processEvents();
    EXPECT_EQ(kb->selectedKey(), key);
    EXPECT_TRUE(editor->hasKey());

    // The system page's "sleep", chosen on the page itself.
    ui::Control* functions =
        wnd().window()->findSubControl(kb->pageContainer(), "keyset_function_combo");
    ASSERT_NE(functions, nullptr);
    auto* functionCombo = qobject_cast<QComboBox*>(widgetOf(functions));
    for (int i = 0; i < functions->itemCount(); ++i)
        if (functions->itemUserData(i) == std::to_string(PageSystem))
            functionCombo->setCurrentIndex(i);
    auto* system = qobject_cast<QComboBox*>(
        widgetOf(wnd().window()->findSubControl(kb->pageContainer(), "keyset_system_combo")));
    ASSERT_NE(system, nullptr);
    system->setCurrentIndex(1);
    gToolkit->processEvents();
    EXPECT_EQ(kb->keyList()[key].current.action, (KeyAction{0x40, 0x02, 0x00}));

    QTest::mouseClick(
        widgetOf(wnd().window()->findSubControl(kb->pageContainer(), "key_butt_prosave")),
        Qt::LeftButton);
    gToolkit->processEvents();
    const int pos = vdev::factoryPositionOfKey(Model::Keyboard, key);
    EXPECT_EQ(host().dumpState(id)["keys"][pos]["action"].asString(), "40.02.00");

    // On the lighting page a key click is the lighting's, not a key selection.
    kb->showFunctionPage(1);
    gToolkit->processEvents();
    QTest::mouseClick(widgetOf(kb->keyWidget(44)), Qt::LeftButton);
    gToolkit->processEvents();
    EXPECT_EQ(kb->selectedKey(), key);
}

} // namespace
} // namespace quasar::testing
