// The main window with live keyboard pages (real Qt widgets offscreen, real keyboard objects on
// the virtual keyboard, data in a temporary folder): the profile bar driven through its controls
// with the files checked on disk, the delayed profile switch, the routing rules, light control,
// game events and the live preview.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "devices/keyboard_fixture.h"
#include "keymodel/translate.h"
#include "platform/trace.h"
#include "profiles/jsonfileio.h"
#include "shell/device_directory.h"
#include "shell/device_profile_ui.h"
#include "shell/main_window.h"
#include "shell/messages.h"
#include "shell/toolkit/qt/qt_toolkit.h"

namespace quasar::testing {
namespace {

// Set by QtEnvironment for the whole test run; it is null before setup and after teardown.
ui::Toolkit* gTk = nullptr;

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Kept static so the arguments outlive the toolkit that receives them.
        static int argc = 1;
        static char arg0[] = "test_window_routing";
        static char* argv[] = {arg0, nullptr};
        tk_ = ui::createQtToolkit(argc, argv);
        gTk = tk_.get();
        // The messages are registered once, before any window can receive them.
        registerProductMessage();
        registerGuidMessages();
    }
    void TearDown() override {
        // The pointer is cleared before the toolkit is destroyed, so nothing can reach a dead
        // toolkit through it.
        gTk = nullptr;
        tk_.reset();
    }

private:
    std::unique_ptr<ui::Toolkit> tk_;
};
// Registered during static initialisation; gtest owns the environment and runs its SetUp before
// the first test.
const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs the window loop until the condition holds (bounded).
bool pumpUntil(const std::function<bool()>& condition) {
    // Each poll first handles pending window events, so timers and queued notifications can run,
    // then checks the condition; it gives up after 5000.
    return waitUntil(
        [&] {
            gTk->processEvents();
            return condition();
        },
        5000);
}

// The device side as the window sees it: keyboard objects with their pages and profile bars.
class TestDirectory : public DeviceDirectory {
public:
    // Each keyboard is owned together with its profile bar, so both go away at the same time.
    struct Entry {
        std::unique_ptr<CZentrovaKeyboardDevice> device;
        std::unique_ptr<CDeviceProfileUI> bar;
    };
    std::vector<Entry> entries;
    // An index into entries. Any value outside 0..size-1, such as -1, means there is no current
    // device.
    int current = 0;

    // Every entry is a keyboard, so this list and keyboards() hold the same objects.
    std::vector<CZentrovaUSBDevice*> devices() const override {
        std::vector<CZentrovaUSBDevice*> out;
        for (const Entry& e : entries)
            out.push_back(e.device.get());
        return out;
    }
    std::vector<CZentrovaKeyboardDevice*> keyboards() const override {
        std::vector<CZentrovaKeyboardDevice*> out;
        for (const Entry& e : entries)
            out.push_back(e.device.get());
        return out;
    }
    CZentrovaUSBDevice* currentDevice() const override {
        return current >= 0 && current < static_cast<int>(entries.size())
                   ? entries[static_cast<std::size_t>(current)].device.get()
                   : nullptr;
    }
    // Matches by object identity; a removed device has no bar.
    CDeviceProfileUI* profileBarOf(CZentrovaUSBDevice* device) const override {
        for (const Entry& e : entries)
            if (e.device.get() == device) return e.bar.get();
        return nullptr;
    }
    // Only the device pointer is filled; the tests need nothing more.
    DeviceSummary summarize(CZentrovaUSBDevice* device) const override {
        DeviceSummary s;
        s.device = device;
        return s;
    }
    bool contains(const CZentrovaUSBDevice* device) const override {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const Entry& e) { return e.device.get() == device; });
    }
    // An index outside the bar's list fails with an error text. Otherwise the bar selects the
    // entry, the keyboard applies that profile, and applied is counted even when applying fails.
    int selectProfile(CZentrovaUSBDevice* device, int index, std::string& error) override {
        CDeviceProfileUI* bar = profileBarOf(device);
        if (!bar || index < 0 || index >= bar->count()) {
            error = "no such profile";
            return -1;
        }
        bar->selectProfile(index, false);
        auto* kb = static_cast<CZentrovaKeyboardDevice*>(device);
        const auto r = kb->applyProfileToDevice(bar->selectedUuid());
        ++applied;
        return r.ok() ? 0 : -1;
    }
    int applyCurrentProfile(CZentrovaUSBDevice* device, std::string& error) override {
        return selectProfile(device, profileBarOf(device)->selectedIndex(), error);
    }

    // Takes a device out (it is gone for the window) and hands the object back.
    Entry remove(CZentrovaUSBDevice* device) {
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->device.get() == device) {
                Entry e = std::move(*it);
                entries.erase(it);
                return e;
            }
        // A device that is not present gives an empty entry.
        return {};
    }
    // Counts calls to selectProfile that reach the apply step.
    int applied = 0;
};

class WindowRouting : public KeyboardTest {
protected:
    void SetUp() override {
        KeyboardTest::SetUp();
        // The window is created before the directory is set and before the dialog hooks are
        // replaced.
        wnd_ = std::make_unique<CMainWnd>(*gTk);
        ASSERT_TRUE(wnd_->create());
        wnd_->setDeviceDirectory(&dir_);
        // Short delays let the delayed profile switch and the game return fire within a few pumps.
        wnd_->setDelays(5, 5);
        // Records each message text and answers questions with answer_, and anything else with 1.
        wnd_->dialogs().message = [this](const std::string& text, bool question, bool) {
            messages_.push_back(text);
            return question ? answer_ : 1;
        };
        // Records the suggested file name and returns the path set by the test for export or
        // import.
        wnd_->dialogs().chooseProfileFile = [this](bool save, const std::string& suggested) {
            suggested_ = suggested;
            return save ? exportPath_ : importPath_;
        };
    }
    void TearDown() override {
        // Devices and bars refer to the window, so they are destroyed before it.
        dir_.entries.clear();
        wnd_.reset();
    }

    ui::Window& window() { return *wnd_->window(); }

    // A keyboard with its page in "device_switch" and its profile bar; connected on row when
    // row >= 0 (the virtual keyboard must be plugged).
    CZentrovaKeyboardDevice* addKeyboard(int row = kCableRow) {
        ui::Control* pages = window().findControl("device_switch");
        EXPECT_NE(pages, nullptr);
        ui::Control* page =
            pages->createChild("QWidget", "page_" + std::to_string(dir_.entries.size()));
        auto kb = std::make_unique<CZentrovaKeyboardDevice>();
        InterfaceSlot identity;
        // Copies the table row into the base part of the identity; a negative row uses the cable
        // row here but opens no channel.
        static_cast<SupportedInterface&>(identity) =
            SupportedInterfaceTable[row >= 0 ? row : kCableRow];
        const DeviceView& view = DeviceViewTable[1];
        kb->setPageLayoutFile(view.pageLayoutFile);
        kb->setMainWindow(&window(), page);
        kb->setKeyCount(view.keyCount);
        kb->setLightCount(view.lightCount);
        kb->setOptionRow(1);
        kb->setBatteryFlag(false);
        kb->setDataRoot({});
        kb->setClassName("keyboard");
        kb->setBatteryIndicator(nullptr);
        kb->setDeviceIdentity(identity);
        kb->setClassIndex(0);
        kb->setLightStoreName(view.lightStoreName);
        kb->bindPageWidgets();
        auto bar = std::make_unique<CDeviceProfileUI>(window(), page);
        bar->setDeviceKind(1);
        bar->setFolders(keyboardFolder(), kb->defaultProfileFile());
        // The list must be loaded before selectedUuid() has an entry to report.
        bar->loadProfileList();
        kb->setCurrentProfileName(bar->selectedUuid());
        // Only a non-negative row opens a channel on the virtual keyboard, and only the receiver
        // row sets receiver mode.
        if (row >= 0) {
            std::string path = pathOfRow(row);
            EXPECT_FALSE(path.empty());
            EXPECT_TRUE(openChannel(kb->channel(), path,
                                    connectionModeOfKind(SupportedInterfaceTable[row].kind)));
            kb->setReceiverMode(row == kReceiverRow);
        }
        kb->loadProfile();
        kb->refreshView();
        CZentrovaKeyboardDevice* raw = kb.get();
        dir_.entries.push_back({std::move(kb), std::move(bar)});
        // The new page becomes the one shown.
        pages->selectPage(pages->pageCount() - 1);
        return raw;
    }

    ui::Control* onPage(CZentrovaUSBDevice* d, const char* name) {
        // Searches only inside this device's page, so equal names on other pages are not found.
        ui::Control* c = window().findSubControl(d->pageContainer(), name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    void click(CZentrovaUSBDevice* d, const char* name) {
        if (ui::Control* c = onPage(d, name)) window().sendNotify(c, "click");
    }
    // The profile list is JSON even though its name ends in .ini.
    Json::Value list() { return JsonFileIo().readJsonFile(keyboardFolder() + "ProfileList.ini"); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        const Json::Value doc = list();
        for (const Json::Value& e : doc["profilelist"])
            out.push_back(e["profilename"].asString());
        return out;
    }
    std::string profileFile(int index) {
        // Each profile's file is named by its UUID plus ".Json".
        return keyboardFolder() + list()["profilelist"][index]["profileUUID"].asString() + ".Json";
    }

    TestDirectory dir_;
    std::unique_ptr<CMainWnd> wnd_;
    std::vector<std::string> messages_;
    // 1 answers yes to questions; 0 cancels.
    int answer_ = 1;
    std::string importPath_, exportPath_, suggested_;
};

using Names = std::vector<std::string>;

TEST_F(WindowRouting, ProfileBarOperationsChangeTheFilesAndTheList) {
    CZentrovaKeyboardDevice* kb = addKeyboard(-1);
    CDeviceProfileUI* bar = dir_.profileBarOf(kb);
    ui::Control* combo = onPage(kb, "device_profile_combo");
    ASSERT_EQ(names(), (Names{"Profile1"}));

    // Add appends Profile2; copy duplicates the still-selected Profile1 under "Profile1 copy".
    click(kb, "device_add_btn");
    click(kb, "device_copy_btn");
    EXPECT_EQ(names(), (Names{"Profile1", "Profile2", "Profile1 copy"}));
    EXPECT_EQ(combo->itemCount(), 3);
    EXPECT_EQ(combo->itemText(2), "Profile1 copy");
    EXPECT_TRUE(std::filesystem::exists(profileFile(1)));
    EXPECT_EQ(JsonFileIo().readJsonFile(profileFile(2))["profilename"].asString(), "Profile1 copy");

    // Rename through the edit box and its save button: taken, blank, done.
    struct Rename {
        const char* text;
        Names expected;
        const char* message; // "" none
    };
    // A name clashing with another entry regardless of case and a blank name each show their
    // message. An empty box does nothing silently, and a free name renames the selected first
    // entry.
    for (const Rename& r :
         {Rename{"profile2", {"Profile1", "Profile2", "Profile1 copy"}, "message_text_5"},
          Rename{"  ", {"Profile1", "Profile2", "Profile1 copy"}, "message_text_25"},
          Rename{"", {"Profile1", "Profile2", "Profile1 copy"}, ""},
          Rename{"Gaming", {"Gaming", "Profile2", "Profile1 copy"}, ""}}) {
        messages_.clear();
        onPage(kb, "device_profile_name_edit")->setText(r.text);
        click(kb, "device_profile_edit_save_btn");
        EXPECT_EQ(names(), r.expected) << r.text;
        EXPECT_EQ(messages_, r.message[0] ? Names{r.message} : Names{}) << r.text;
    }
    EXPECT_EQ(combo->itemText(0), "Gaming");
    EXPECT_EQ(JsonFileIo().readJsonFile(profileFile(0))["profilename"].asString(), "Gaming");

    // Export the selected profile, import it back under the file's own name.
    exportPath_ = temp_.file("Mine.json");
    click(kb, "device_export_btn");
    EXPECT_EQ(suggested_, "Gaming.json");
    EXPECT_EQ(JsonFileIo().readJsonFile(exportPath_), JsonFileIo().readJsonFile(profileFile(0)));
    importPath_ = exportPath_;
    click(kb, "device_import_btn");
    // The imported entry takes the file's name, "Mine", not the name stored inside it.
    EXPECT_EQ(names(), (Names{"Gaming", "Profile2", "Profile1 copy", "Mine"}));
    // A file without the two root keys is not taken.
    importPath_ = temp_.file("bad.json");
    ASSERT_TRUE(JsonFileIo().writeJsonFile(importPath_, Json::Value(Json::objectValue)));
    click(kb, "device_import_btn");
    EXPECT_EQ(names().size(), 4u);

    // Delete the selected third entry: its file goes, the entry before it is selected, and the
    // device follows it.
    bar->selectProfile(2);
    const std::string deleted = profileFile(2);
    click(kb, "device_sub_btn");
    EXPECT_EQ(names(), (Names{"Gaming", "Profile2", "Mine"}));
    EXPECT_FALSE(std::filesystem::exists(deleted));
    EXPECT_EQ(list()["profileselect"].asInt(), 1);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(kb->currentProfileName(), bar->selectedUuid());
    EXPECT_EQ(onPage(kb, "device_profile_name_edit")->text(), "Profile2");

    // Reset asks first; cancelled, the file stays as it is.
    Json::Value changed = JsonFileIo().readJsonFile(profileFile(1));
    changed["marker"] = 7;
    ASSERT_TRUE(JsonFileIo().writeJsonFile(profileFile(1), changed));
    // Answering 0 cancels the reset, so the marker survives.
    answer_ = 0;
    click(kb, "device_reset_btn");
    EXPECT_EQ(JsonFileIo().readJsonFile(profileFile(1))["marker"].asInt(), 7);
    answer_ = 1;
    click(kb, "device_reset_btn");
    // A reset drops the extra member but keeps the profile's own name.
    Json::Value reset = JsonFileIo().readJsonFile(profileFile(1));
    EXPECT_FALSE(reset.isMember("marker"));
    EXPECT_EQ(reset["profilename"].asString(), "Profile2");
    EXPECT_EQ(messages_.back(), "message_text_22");
}

TEST_F(WindowRouting, ProfileMenuButtonKeepsItsCaseAndTabsFollowTheKind) {
    CZentrovaKeyboardDevice* kb = addKeyboard(-1);
    CDeviceProfileUI* bar = dir_.profileBarOf(kb);
    EXPECT_FALSE(onPage(kb, "cursor_Op_tab")->isVisible()); // a keyboard has no cursor page
    EXPECT_TRUE(onPage(kb, "key_Op_tab")->isVisible());
    ui::Control* spread = onPage(kb, "profile_fun_spread_btn");
    ASSERT_FALSE(bar->isProfileMenuShown());
    window().sendNotify(spread, "click");
    EXPECT_TRUE(bar->isProfileMenuShown());
    // The match is exact, so a click under this spelling leaves the menu as it was.
    spread->setName("Profile_Fun_Spread_Btn"); // this name must match exactly
    window().sendNotify(spread, "click");
    EXPECT_TRUE(bar->isProfileMenuShown());
    spread->setName("profile_fun_spread_btn");
    window().sendNotify(spread, "click");
    EXPECT_FALSE(bar->isProfileMenuShown());

    // The function tabs show the device's page and mark exactly one tab.
    struct Tab {
        const char* name;
        int page;
    };
    // Each tab shows its own function page number, and only that tab stays selected.
    for (const Tab t : {Tab{"system_Op_tab", 4}, Tab{"Macro_Op_Tab", 3}, Tab{"deng_Op_tab", 1}}) {
        ui::Control* tab = window().findSubControl(kb->pageContainer(), t.name);
        ASSERT_NE(tab, nullptr);
        tab->setSelected(true);
        window().sendNotify(tab, "selectchanged", 1);
        EXPECT_EQ(kb->functionPage(), t.page) << t.name;
        int selected = 0;
        for (const char* name : CDeviceProfileUI::kFunctionTabs)
            selected += onPage(kb, name)->isSelected();
        EXPECT_EQ(selected, 1) << t.name;
        EXPECT_TRUE(tab->isSelected());
    }
    // An index with no tab clears every selection.
    bar->selectFunctionTab(9); // none
    for (const char* name : CDeviceProfileUI::kFunctionTabs)
        EXPECT_FALSE(onPage(kb, name)->isSelected()) << name;
}

TEST_F(WindowRouting, ProfileSwitchRunsLaterForTheDeviceItWasStartedFor) {
    plugKeyboard(true, false);
    CZentrovaKeyboardDevice* kb = addKeyboard();
    click(kb, "device_add_btn");
    ui::Control* combo = onPage(kb, "device_profile_combo");
    const std::string second = list()["profilelist"][1]["profileUUID"].asString();

    combo->selectItem(1);
    // The switch is only scheduled here; the profile changes when the timer fires.
    window().sendNotify(combo, "itemselect", 1, 0);
    EXPECT_TRUE(wnd_->profileSwitchPending());
    EXPECT_NE(kb->currentProfileName(), second); // not at once
    ASSERT_TRUE(pumpUntil([&] { return !wnd_->profileSwitchPending(); }));
    EXPECT_EQ(kb->currentProfileName(), second);
    EXPECT_EQ(list()["profileselect"].asInt(), 1);
    // The switch went through the directory exactly once.
    EXPECT_EQ(dir_.applied, 1);

    // The device goes before the timer fires: nothing is done to it, nothing breaks.
    combo->selectItem(0);
    window().sendNotify(combo, "itemselect", 0, 1);
    // Holding the entry keeps kb valid while the window no longer sees the device. The pending
    // switch is dropped, so neither the list selection nor the applied count changes.
    TestDirectory::Entry gone = dir_.remove(kb);
    ASSERT_TRUE(pumpUntil([&] { return !wnd_->profileSwitchPending(); }));
    EXPECT_EQ(kb->currentProfileName(), second);
    EXPECT_EQ(dir_.applied, 1);
    EXPECT_EQ(list()["profileselect"].asInt(), 1);
}

// ---------------------------------------------------------------------------- routing rules

TEST_F(WindowRouting, RowsMatchByTheNameRulesAndCheckTheirNumbers) {
    CZentrovaKeyboardDevice* kb = addKeyboard(-1);
    NotificationRouter& r = wnd_->router();
    std::vector<std::pair<std::string, int>> ran;
    // An indexed row matches the prefix ignoring case, followed by digits only, in 0..169
    // inclusive. Leading zeros are accepted, and a number too long to read is refused.
    r.addIndexedRow("click", "key_", 0, 169, RouteDevice::Any, [&](RouteEvent& e) {
        ran.push_back({e.name, e.index});
    });
    // A plain row needs the exact name, case included.
    r.addRow("click", "macro_inset_moveleftkey_btn", RouteDevice::Any, [&](RouteEvent& e) {
        ran.push_back({e.name, -1});
    });
    ui::Control* sender = onPage(kb, "text_test");
    struct Case {
        const char* name;
        bool runs;
        int index;
    };
    for (const Case c :
         {Case{"key_5", true, 5}, Case{"Key_5", true, 5}, Case{"KEY_169", true, 169},
          Case{"key_170", false, 0}, Case{"key_", false, 0}, Case{"key_x5", false, 0},
          Case{"key_0099", true, 99}, Case{"key_12345678901", false, 0},
          Case{"macro_inset_moveleftkey_btn", true, -1},
          Case{"Macro_Inset_MoveLeftKey_Btn", false, 0}}) {
        ran.clear();
        sender->setName(c.name);
        window().sendNotify(sender, "click");
        if (c.runs) {
            ASSERT_EQ(ran.size(), 1u) << c.name;
            EXPECT_EQ(ran[0].second, c.index) << c.name;
        } else {
            EXPECT_TRUE(ran.empty()) << c.name;
        }
    }
    // No current device: the device rows do nothing, the window's rows still work.
    dir_.current = -1;
    ran.clear();
    sender->setName("key_5");
    window().sendNotify(sender, "click");
    EXPECT_TRUE(ran.empty());
    click(kb, "device_add_btn");
    EXPECT_EQ(names().size(), 1u);
    window().show();
    window().sendNotify(window().findControl("nodevice_ok_btn"), "click");
    EXPECT_FALSE(window().isVisible());
}

TEST_F(WindowRouting, EveryNotificationButTimersIsTracedTypeThenName) {
    CZentrovaKeyboardDevice* kb = addKeyboard(-1);
    ui::Control* sender = onPage(kb, "text_test");
    trace::setEnabled(true);
    ::testing::internal::CaptureStderr();
    window().sendNotify(sender, "itemclick");
    window().sendNotify(sender, "timer", 77);
    const std::string out = ::testing::internal::GetCapturedStderr();
    trace::setEnabled(false);
    // The type is traced on one line and the sender's name on the next.
    EXPECT_NE(out.find("itemclick\ntext_test\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("timer"), std::string::npos) << out;
}

TEST_F(WindowRouting, SystemSettingsReachOnlyTheCurrentKeyboardOnce) {
    plugKeyboard(true, false);
    CZentrovaKeyboardDevice* first = addKeyboard();
    CZentrovaKeyboardDevice* second = addKeyboard(-1);
    dir_.current = 0;
    // Counts WriteSettings commands recorded on the virtual keyboard; one per accepted change.
    auto records = [&] {
        return commandsOf(static_cast<std::uint8_t>(CommandCode::WriteSettings)).size();
    };
    const std::size_t before = records();
    struct Case {
        const char* name;
        const char* type;
        int value; // selected / slider value
    };
    for (const Case c : {Case{"polling_rate_option_2", "selectchanged", 1},
                         Case{"WinLockFlag_Option", "selectchanged", 1},
                         Case{"6flag_option", "selectchanged", 1}}) {
        ui::Control* control = window().findSubControl(first->pageContainer(), c.name);
        ASSERT_NE(control, nullptr) << c.name;
        control->setSelected(true);
        window().sendNotify(control, c.type, 1);
    }
    // One settings record per change: the keyboard took each notification once.
    EXPECT_EQ(records() - before, 3u);
    EXPECT_EQ(first->systemValues().pollingRate, 2);
    EXPECT_EQ(first->systemValues().winFlag, 1);
    EXPECT_EQ(first->systemValues().key6Flag, 1);

    ui::Control* slider = onPage(first, "repeat_rate_slider");
    slider->setValue(9);
    window().sendNotify(slider, "valuechanged");
    EXPECT_EQ(first->systemValues().repeat, 9);

    // Out of range numbers and the other keyboard's page: nothing.
    const int delayBefore = first->systemValues().repeatDelay;
    ui::Control* delay = onPage(first, "repeat_delay_check_3");
    // 4 lies outside the accepted delay numbers, so this notification is ignored and the value
    // keeps its old setting.
    delay->setName("repeat_delay_check_4");
    window().sendNotify(delay, "selectchanged", 1);
    delay->setName("repeat_delay_check_3");
    EXPECT_EQ(first->systemValues().repeatDelay, delayBefore);
    window().sendNotify(delay, "selectchanged", 1);
    EXPECT_EQ(first->systemValues().repeatDelay, 3);
    // A control on the non-current keyboard's page changes neither keyboard.
    ui::Control* otherWin = onPage(second, "wflag_option");
    otherWin->setSelected(true);
    window().sendNotify(otherWin, "selectchanged", 1);
    EXPECT_EQ(second->systemValues().wFlag, 0);
    EXPECT_EQ(first->systemValues().wFlag, 0);

    // No current device: nothing at all.
    dir_.current = -1;
    ui::Control* rate = onPage(first, "polling_rate_option_1");
    rate->setSelected(true);
    window().sendNotify(rate, "selectchanged", 1);
    EXPECT_EQ(first->systemValues().pollingRate, 2);
    EXPECT_EQ(records() - before, 3u);
}

// ---------------------------------------------------------------------------- lights

TEST_F(WindowRouting, LightControlSwitchesHostLightingAndTellsOthers) {
    plugKeyboard(true, false);
    CZentrovaKeyboardDevice* kb = addKeyboard();
    std::vector<bool> told;
    wnd_->hooks().lightControlBroadcast = [&](bool on) { told.push_back(on); };
    ui::Control* status = window().findControl("control_light_status");
    auto hostOn = [&] {
        return commandsOf(static_cast<std::uint8_t>(CommandCode::HostLightingOn)).size();
    };
    ASSERT_TRUE(wnd_->lightControl());

    // Turning control off clears host lighting and sends no HostLightingOn command.
    window().sendNotify(status, "click");
    EXPECT_FALSE(wnd_->lightControl());
    EXPECT_FALSE(kb->hostLighting());
    EXPECT_EQ(status->textKey(), "不控制灯光");
    EXPECT_EQ(hostOn(), 0u);
    window().sendNotify(status, "click");
    // Turning it back on sends one HostLightingOn to the connected cable keyboard; each click is
    // broadcast.
    EXPECT_TRUE(kb->hostLighting());
    EXPECT_EQ(status->textKey(), "控制灯光");
    EXPECT_EQ(hostOn(), 1u); // the cable keyboard is told
    EXPECT_EQ(told, (std::vector<bool>{false, true}));

    // Another program's message: only wParam 1 with lParam 0 or 1 counts.
    const unsigned msg = programMessages().LightControlMessage;
    struct Case {
        std::int64_t w, l;
        bool state;
    };
    // Only wParam 1 with lParam 0 or 1 sets the state. (0,1), (1,7) and (2,0) leave it as it was,
    // which is why (2,0) still reads true after (1,1).
    for (const Case c : {Case{1, 0, false}, Case{0, 1, false}, Case{1, 7, false}, Case{1, 1, true},
                         Case{2, 0, true}}) {
        wnd_->handleMessage(msg, c.w, c.l);
        EXPECT_EQ(wnd_->lightControl(), c.state) << c.w << "," << c.l;
        EXPECT_EQ(kb->hostLighting(), c.state);
    }
    // State set by a message is not broadcast, so only the two clicks appear.
    EXPECT_EQ(told.size(), 2u); // messages are not broadcast back
}

TEST_F(WindowRouting, ViewActiveFollowsActivationAndHover) {
    CZentrovaKeyboardDevice* kb = addKeyboard(-1);
    ui::Control* root = window().root();
    struct Step {
        const char* type;
        bool active;
    };
    // While deactivated, hover decides activity; once activated, leaving keeps the view active.
    for (const Step s :
         {Step{"windowdeactivate", false}, Step{"msenter", true}, Step{"msleave", false},
          Step{"windowactivate", true}, Step{"msleave", true} /* active: hover stays */}) {
        window().sendNotify(root, s.type);
        EXPECT_EQ(kb->viewActive(), s.active) << s.type;
    }
}

TEST_F(WindowRouting, GameEventsShowAnEffectAndReturnOnTheSameDevice) {
    plugKeyboard(true, false);
    CZentrovaKeyboardDevice* kb = addKeyboard();
    const int own = kb->lightState().selectItem;
    ASSERT_NE(own, 5);
    const Json::Value stored = JsonFileIo().readJsonFile(kb->profilePath());

    const unsigned gameKill = registerWindowMessage("Game_Kill");
    // A one-minute return delay keeps the timer from firing, so the return is run by hand.
    wnd_->setDelays(5, 60000); // the return is run by hand below
    wnd_->handleMessage(gameKill, 0, 5);
    EXPECT_EQ(kb->lightState().selectItem, 5);
    EXPECT_EQ(kb->lighting().lightSettings().selectItem, 5);
    EXPECT_TRUE(wnd_->gameRestorePending());
    // A second event while the first shows keeps the user's effect as the one to return to.
    wnd_->applyGameEvent(0, 7);
    EXPECT_EQ(kb->lightState().selectItem, 7);
    // The return effect is the user's own, unless that is 0 or above 20, in which case it is 1.
    EXPECT_EQ(kb->gameReturnEffect(), own == 0 || own > 20 ? 1 : own);
    // Refused effects change nothing.
    for (std::int64_t bad : {-1LL, 256LL, 1LL << 40}) {
        wnd_->applyGameEvent(0, bad);
        EXPECT_EQ(kb->lightState().selectItem, 7) << bad;
    }
    // Game effects only change what is shown; the stored profile file stays as it was.
    EXPECT_EQ(JsonFileIo().readJsonFile(kb->profilePath()), stored); // the profile is untouched
    wnd_->restoreGameLighting();
    EXPECT_EQ(kb->lightState().selectItem, own == 0 || own > 20 ? 1 : own);
    EXPECT_FALSE(kb->gameEffectShowing());

    // The device goes before the return: nothing is done to it.
    wnd_->setDelays(5, 5);
    wnd_->applyGameEvent(1, 9);
    // Removed before the return timer fires, the device keeps the game effect 9.
    TestDirectory::Entry gone = dir_.remove(kb);
    ASSERT_TRUE(pumpUntil([&] { return !wnd_->gameRestorePending(); }));
    EXPECT_EQ(kb->lightState().selectItem, 9);
    EXPECT_TRUE(kb->gameEffectShowing());
}

// ---------------------------------------------------------------------------- live page

TEST_F(WindowRouting, PreviewPaintsWhenShownAndChangedAtMostOncePerFrame) {
    CZentrovaKeyboardDevice* kb = addKeyboard(-1);
    std::uint64_t now = 1000;
    // An injected clock lets the test decide when frames start.
    kb->setPreviewClock([&] { return now; });
    auto* light = ui::as<ui::IDeviceKeyButton>(kb->lightWidget(0));
    ASSERT_NE(light, nullptr);
    kb->showFunctionPage(1);

    // Hidden window: no preview, nothing painted.
    window().hide();
    wnd_->updatePreviews();
    EXPECT_FALSE(kb->previewVisible());
    kb->setLightColor(0, {10, 20, 30, 255});
    // Hidden, nothing is pushed, but the colour change stays waiting.
    EXPECT_FALSE(kb->pushLightFrame());
    // Its frame timer rests, by cable and through the receiver.
    EXPECT_EQ(kb->frameIntervalMs(5), CZentrovaUSBDevice::kFramesRest);
    EXPECT_EQ(kb->frameIntervalMs(500), CZentrovaUSBDevice::kFramesRest);

    window().show();
    wnd_->updatePreviews();
    ASSERT_TRUE(kb->previewVisible());
    // Shown: the timer runs at the rate the picture is painted.
    EXPECT_EQ(kb->frameIntervalMs(5), static_cast<int>(CZentrovaKeyboardDevice::kPreviewFrameMs));
    EXPECT_EQ(kb->frameIntervalMs(500), 500);
    struct Step {
        std::uint64_t advance;
        int colour; // -1: no change
        bool paints;
    };
    const std::uint64_t frame = CZentrovaKeyboardDevice::kPreviewFrameMs;
    // The first push paints the change made while hidden. Later pushes paint only after a full
    // frame has passed since the last paint, and only if something changed: frame-6, then 6 more,
    // makes exactly one frame.
    for (const Step s : {Step{0, -1, true},          // the change made while hidden
                         Step{0, 40, false},         // same frame
                         Step{frame - 6, -1, false}, // still within the frame
                         Step{6, -1, true},          // next frame: the waiting change
                         Step{frame + 4, -1, false}, // nothing changed
                         Step{frame + 4, 50, true}}) {
        now += s.advance;
        if (s.colour >= 0) kb->setLightColor(0, {static_cast<std::uint8_t>(s.colour), 0, 0, 255});
        EXPECT_EQ(kb->pushLightFrame(), s.paints) << now;
    }
    // The last colour, red 50, is 0x32 in the red byte.
    EXPECT_EQ(light->lightColor(), 0x320000u);
    // Another function page paints the lights black once.
    kb->showFunctionPage(2);
    now += frame + 4;
    EXPECT_TRUE(kb->pushLightFrame());
    EXPECT_EQ(light->lightColor(), 0u);
    // Another current device: this picture is no longer shown.
    dir_.current = -1;
    wnd_->updatePreviews();
    EXPECT_FALSE(kb->previewVisible());
}

TEST_F(WindowRouting, TheWorkerStepsOnlyWhileThePageIsShownAndNotLinked) {
    plugKeyboard(true, false);
    CZentrovaKeyboardDevice* kb = addKeyboard();
    kb->startLightingWorker();
    LightingWorker& worker = kb->lightingWorker();
    window().show();
    wnd_->updatePreviews();
    // The worker must be stepping before the hidden case can show it stopping.
    ASSERT_TRUE(waitUntil([&] { return worker.passCount() > 2; }));

    // Hidden: the worker is woken by the change and then stops stepping (a pass that was
    // running when it was told may still end).
    auto wakes = worker.wakeCount();
    window().hide();
    wnd_->updatePreviews();
    ASSERT_TRUE(waitUntil([&] { return worker.wakeCount() > wakes; }));
    // The pass count is sampled only after the worker has seen the change.
    const auto hidden = worker.passCount();

    // Shown again while linked to the other devices' lighting: woken, but no step.
    kb->channel().setLightLinked(true);
    wakes = worker.wakeCount();
    window().show();
    wnd_->updatePreviews();
    ASSERT_TRUE(waitUntil([&] { return worker.wakeCount() > wakes; }));
    // At most the one pass already running when it was woken may finish.
    EXPECT_LE(worker.passCount() - hidden, 1u);

    // Unlinked (the frame timer looks at the flags): it steps again.
    kb->channel().setLightLinked(false);
    // The frame timer checks the flags, so a push is needed for the worker to notice the unlink.
    kb->pushLightFrame();
    const auto resumed = worker.passCount();
    ASSERT_TRUE(waitUntil([&] { return worker.passCount() > resumed + 2; }));
}

TEST_F(WindowRouting, KeyLabelsShowTheActionAndMarkReassignedKeys) {
    CZentrovaKeyboardDevice* kb = addKeyboard(-1);
    // Key 4's own action, then another key's action on it.
    KeyList keys = kb->keyList();
    ui::Control* key = kb->keyWidget(4);
    ASSERT_NE(key, nullptr);
    auto* button = ui::as<ui::IDeviceKeyButton>(key);
    EXPECT_TRUE(button->isKeySetImageHidden());
    const std::string ownText = key->text();
    // Key 4 takes key 5's action, which makes it a reassigned key.
    keys[4].current.action = keys[5].current.action;
    kb->replaceKeyList(keys);
    kb->refreshKeyLabels();
    EXPECT_FALSE(button->isKeySetImageHidden());
    EXPECT_EQ(key->text(), kb->keyWidget(5)->text()); // the label of the action it now has
    // The tooltip starts with the translated Key_Set text and adds more after it.
    EXPECT_EQ(key->toolTip().rfind(translateKey("Key_Set"), 0), 0u) << key->toolTip();
    EXPECT_GT(key->toolTip().size(), translateKey("Key_Set").size());
    // Restoring the default action hides the mark again and brings back the key's own label.
    keys[4].current.action = keys[4].defaultEntry.action;
    kb->replaceKeyList(keys);
    kb->refreshKeyLabels();
    EXPECT_TRUE(button->isKeySetImageHidden());
    EXPECT_EQ(key->text(), ownText);
}

TEST_F(WindowRouting, FitToMonitorKeepsVisibleMinimisedAndHiddenApart) {
    // Hidden stays hidden, shown stays shown.
    window().hide();
    wnd_->fitToMonitor();
    EXPECT_FALSE(window().isVisible());
    window().show();
    wnd_->fitToMonitor();
    EXPECT_TRUE(window().isVisible());
    EXPECT_FALSE(window().isMinimized());
    // A shown window is resized to the base width.
    EXPECT_EQ(window().width(), CMainWnd::kBaseWidth);

    // A minimised window stays minimised and visible (it was hidden before).
    window().minimize();
    gTk->processEvents();
    // Some platforms do not report minimising, so the rest of the test cannot be checked there.
    if (!window().isMinimized()) GTEST_SKIP() << "this platform does not minimise windows";
    wnd_->fitToMonitor();
    EXPECT_TRUE(window().isVisible());
    // Fitting may show the window first, so it is polled until it reports minimised again.
    EXPECT_TRUE(pumpUntil([&] { return window().isMinimized(); }));
}

} // namespace
} // namespace quasar::testing
