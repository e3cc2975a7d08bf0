// The program's lighting editors and synchronisation thread on the device manager's real pages:
// a keyboard and a mouse on the virtual device, same-mode lighting from the keyboard's editor,
// and the thread animating the linked keyboard on its own clock.

#include <gtest/gtest.h>

#include <atomic>

#include "editors/light_control.h"
#include "manager/manager_fixture.h"
#include "shell/light_editor_host.h"

namespace quasar::testing {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

TEST_F(ManagerTest, KeyboardPagesGetEditorsAndSameModeIsAnimated) {
    startManager();
    SharedLightSettings shared;
    std::atomic<std::uint64_t> now{100000};
    LightEditorHost host(*wnd().window(), manager(), shared, [&] { return now.load(); });
    host.addRoutes(wnd().router());
    host.attach();
    CZentrovaKeyboardDevice* kb = keyboard();
    ASSERT_NE(kb, nullptr);
    CLightControlUI* editor = host.editorOf(kb);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(kb->lightingEditor(), editor);

    const int kbId = host_->addDevice(Model::Keyboard);
    const int mouseId = host_->addDevice(Model::Mouse);
    ASSERT_GE(kbId, 0);
    ASSERT_GE(mouseId, 0);
    ASSERT_TRUE(pump([&] { return connectedAndShown(kb) && connectedAndShown(mouse()); }));
    // Two devices are shown: the editor may offer same mode.
    EXPECT_TRUE(editor->sameModeAllowed());

    // Static red from the keyboard to every device, through the page's own controls.
    ui::Window& w = *wnd().window();
    ui::Control* effects = w.findSubControl(kb->pageContainer(), "light_combo_modeSelect");
    ASSERT_NE(effects, nullptr);
    effects->selectItem(6);
    w.sendNotify(effects, "itemselect", 6);
    ui::Control* swatch = w.findSubControl(kb->pageContainer(), "color_option_0");
    w.sendNotify(swatch, "click");
    ui::Control* same = w.findSubControl(kb->pageContainer(), "deng_same_mode");
    ASSERT_NE(same, nullptr);
    EXPECT_TRUE(same->isVisible());
    w.sendNotify(same, "click");
    EXPECT_TRUE(kb->channel().lightLinked());
    EXPECT_TRUE(mouse()->channel().lightLinked());
    EXPECT_EQ(mouse()->lightState().selectItem, 3);
    EXPECT_EQ(shared.get().red, 255);

    // The thread paints the keyboard once its clock has moved on by a step.
    const std::uint64_t turns = host.syncThread().turnCount();
    host.syncThread().wake();
    ASSERT_TRUE(waitUntil([&] { return host.syncThread().turnCount() > turns; }));
    now += CLightSyncThread::stepPeriodMs(shared.get().speed);
    host.syncThread().wake();
    const LightEntry red{255, 0, 0, brightnessLevel(kb->lightState().light)};
    EXPECT_TRUE(waitUntil([&] { return kb->getLightColor(0) == red; }));
    // The mouse's table as well.
    ASSERT_GT(mouse()->lightCount(), 0);
    EXPECT_TRUE(waitUntil([&] { return mouse()->getLightColor(0) == red; }));
}

} // namespace
} // namespace quasar::testing
