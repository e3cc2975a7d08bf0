// The profile bars of the device manager's real pages: made as the keyboard appears, driven
// through the page's controls and the window's routing, and the delayed switch applied to the
// keyboard through the manager.

#include <gtest/gtest.h>

#include "manager/manager_fixture.h"
#include "profiles/profile_library.h"
#include "shell/device_profile_ui.h"
#include "support/child_process.h"

namespace quasar::testing {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

TEST_F(ManagerTest, PageProfileBarsSwitchTheKeyboardThroughTheManager) {
    startManager();
    attachProfileBars();
    wnd().setDelays(1, 1);
    ASSERT_GE(host().addDevice(Model::Keyboard), 0);
    CZentrovaKeyboardDevice* kb = nullptr;
    ASSERT_TRUE(pump([&] {
        kb = keyboard();
        return kb && connectedAndShown(kb) && manager().currentDevice() == kb;
    }));
    CDeviceProfileUI* bar = manager().profileBarOf(kb);
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->count(), 1);
    EXPECT_EQ(bar->selectedUuid(), kb->currentProfileName());
    // The tab of the function the page opens on is marked from the start, and only that one.
    ui::Window& w0 = *wnd().window();
    int tabsFound = 0;
    for (std::size_t i = 0; i < CDeviceProfileUI::kFunctionTabs.size(); ++i)
        if (ui::Control* tab =
                w0.findSubControl(kb->pageContainer(), CDeviceProfileUI::kFunctionTabs[i])) {
            ++tabsFound;
            EXPECT_EQ(tab->isSelected(), static_cast<int>(i) == kb->functionPage() - 1)
                << CDeviceProfileUI::kFunctionTabs[i];
        }
    EXPECT_EQ(tabsFound, static_cast<int>(CDeviceProfileUI::kFunctionTabs.size()));

    ui::Window& w = *wnd().window();
    w.sendNotify(w.findSubControl(kb->pageContainer(), "device_add_btn"), "click");
    ASSERT_EQ(bar->count(), 2);
    ui::Control* combo = w.findSubControl(kb->pageContainer(), "device_profile_combo");
    ASSERT_NE(combo, nullptr);
    combo->selectItem(1);
    w.sendNotify(combo, "itemselect", 1, 0);
    ASSERT_TRUE(pump([&] { return !wnd().profileSwitchPending(); }));
    EXPECT_EQ(kb->currentProfileName(), bar->library().entries()[1].uuid);
    EXPECT_EQ(bar->nameEditText(), "Profile2");
}

#ifdef QUASARCTL_PATH
// Another program (quasarctl, writing the list itself) changes the keyboard's profile list while
// nothing in this program says so: the bar follows the file.
TEST_F(ManagerTest, TheProfileBarFollowsTheListAnotherProgramChanges) {
    startManager();
    attachProfileBars();
    ASSERT_GE(host().addDevice(Model::Keyboard), 0);
    CZentrovaKeyboardDevice* kb = nullptr;
    ASSERT_TRUE(pump([&] {
        kb = keyboard();
        return kb && connectedAndShown(kb);
    }));
    CDeviceProfileUI* bar = manager().profileBarOf(kb);
    ASSERT_NE(bar, nullptr);
    auto names = [](const ProfileLibrary& library) {
        std::vector<std::string> out;
        for (const auto& e : library.entries())
            out.push_back(e.name);
        return out;
    };
    for (const char* command : {"add", "add", "rename Tournament", "delete"}) {
        SCOPED_TRACE(command);
        ChildOptions options;
        options.env = {"DBUS_SESSION_BUS_ADDRESS"};
        options.stderrToStdout = true;
        std::vector<std::string> argv{QUASARCTL_PATH, "profiles", "keyboard"};
        for (const std::string& word : commandWords(command))
            argv.push_back(word);
        const std::vector<std::string> before = names(bar->library());
        ChildProcess ctl(argv, options);
        const auto status = ctl.wait(30000);
        ASSERT_TRUE(status && *status == 0) << ctl.out();
        ProfileLibrary disk("keyboard");
        disk.loadProfileList();
        ASSERT_NE(names(disk), before) << "the command changed the list";
        EXPECT_TRUE(pump([&] { return names(bar->library()) == names(disk); }));
    }
}
#endif

} // namespace
} // namespace quasar::testing
