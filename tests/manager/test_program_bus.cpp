// The program's session bus service wired to its window and device manager as the program wires
// it (a real main window offscreen, the virtual keyboard, a private bus): what the window shows
// when the service cannot run, and the profile bar following a profile chosen over the bus.

#include <gtest/gtest.h>

#include <sstream>

#include <json/reader.h>
#include <json/value.h>
#include <systemd/sd-bus.h>

#include "manager/manager_fixture.h"
#include "platform/bus/bus_loop.h"
#include "profiles/profile_library.h"
#include "shell/bus_api.h"
#include "shell/bus_service.h"
#include "shell/device_profile_ui.h"
#include "support/child_process.h"
#include "support/private_bus.h"

namespace quasar::testing {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class ProgramBus : public ManagerTest {
protected:
    ui::Control* busLine() { return wnd().window()->findControl("title_bus_status"); }

    // Runs a program to its end while the window thread (this one) goes on serving.
    struct Run {
        int status = -1;
        std::string out, err;
    };
    Run runServed(std::vector<std::string> argv) {
        ChildProcess child(std::move(argv));
        Run run;
        if (!pump([&] { return !child.running(); }, 60000)) return run;
        run.status = child.wait(1000).value_or(-1);
        run.out = child.out();
        run.err = child.err();
        return run;
    }
};

// The program cannot offer its service: it runs on, and its title bar says why in one quiet line
// (the details in the line's tool tip), in the current language. With the service running the
// line stays hidden.
TEST_F(ProgramBus, TheTitleBarSaysWhenOtherProgramsCannotReachTheProgram) {
    startManager();
    ASSERT_NE(busLine(), nullptr);
    EXPECT_FALSE(busLine()->isVisible());

    // No session bus at all (the test environment's address leads nowhere).
    {
        ScopedEnv nowhere("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + temp_.file("no-bus"));
        auto service = startBusService(*gToolkit, wnd(), manager());
        EXPECT_FALSE(service->running());
        EXPECT_TRUE(busLine()->isVisible());
        EXPECT_EQ(busLine()->textKey(), "title_bus_missing_text");
        EXPECT_EQ(busLine()->text(), gToolkit->translate("title_bus_missing_text"));
        EXPECT_NE(busLine()->text(), "title_bus_missing_text"); // an English text exists
    }

    PrivateBus bus;
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    // Served: the line goes.
    {
        auto service = startBusService(*gToolkit, wnd(), manager());
        EXPECT_TRUE(service->running());
        EXPECT_FALSE(busLine()->isVisible());
    }
    // Another connection (a second copy, another program) holds the name.
    bus::BusLoop squatter;
    std::string why;
    ASSERT_TRUE(squatter.open(bus::BusKind::Session, why)) << why;
    ASSERT_GE(sd_bus_request_name(squatter.bus(), busapi::kBusName, 0), 0);
    ASSERT_TRUE(squatter.start());
    auto service = startBusService(*gToolkit, wnd(), manager());
    EXPECT_FALSE(service->running());
    ASSERT_TRUE(busLine()->isVisible());
    EXPECT_EQ(busLine()->textKey(), "title_bus_taken_text");
    EXPECT_NE(busLine()->toolTip().find(busapi::kBusName), std::string::npos)
        << busLine()->toolTip();

    // The program goes on without it: a keyboard plugged in now is shown and connected.
    ASSERT_GE(host().addDevice(Model::Keyboard), 0);
    EXPECT_TRUE(pump([&] { return connectedAndShown(keyboard()); }));
    EXPECT_TRUE(busLine()->isVisible());
}

// A profile chosen over the bus is shown by the keyboard page's profile bar (list selection and
// name), as one chosen in the bar itself is; the bar's own choices and list changes reach the
// bus.
TEST_F(ProgramBus, TheProfileBarFollowsAProfileChosenOverTheBus) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    {
        ProfileLibrary library("keyboard");
        library.loadProfileList();
        ASSERT_TRUE(library.addProfile());
        ASSERT_TRUE(library.selectProfile(0));
    }
    startManager();
    attachProfileBars();
    wnd().setDelays(1, 1);
    auto service = startBusService(*gToolkit, wnd(), manager());
    ASSERT_TRUE(service->running());
    ASSERT_GE(host().addDevice(Model::Keyboard), 0);
    CZentrovaKeyboardDevice* kb = keyboard();
    ASSERT_TRUE(pump([&] { return connectedAndShown(kb) && manager().currentDevice() == kb; }));
    CDeviceProfileUI* bar = manager().profileBarOf(kb);
    ASSERT_NE(bar, nullptr);
    ui::Window& w = *wnd().window();
    ASSERT_EQ(bar->count(), 2);
    ui::Control* combo = w.findSubControl(kb->pageContainer(), "device_profile_combo");
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(bar->selectedIndex(), 0);

    Run select = runServed({QUASARCTL_PATH, "profiles", "keyboard", "select", "1"});
    ASSERT_EQ(select.status, 0) << select.err;
    EXPECT_EQ(kb->currentProfileName(), bar->library().entries()[1].uuid);
    EXPECT_EQ(bar->selectedIndex(), 1);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(bar->nameEditText(), "Profile2");

    // And back through the bar: the bus reports the bar's choice.
    combo->selectItem(0);
    w.sendNotify(combo, "itemselect", 0, 0);
    ASSERT_TRUE(pump([&] { return !wnd().profileSwitchPending(); }));
    EXPECT_EQ(bar->selectedIndex(), 0);
    Run list = runServed({QUASARCTL_PATH, "devices", "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    Json::Value rows;
    std::istringstream text(list.out);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &rows, nullptr)) << list.out;
    bool seen = false;
    for (const Json::Value& row : rows)
        if (row["class"].asString() == "keyboard" && row["online"].asBool()) {
            seen = true;
            EXPECT_EQ(row["profile"].asString(), bar->library().entries()[0].name);
        }
    EXPECT_TRUE(seen) << list.out;

    // A profile the bar adds can be chosen over the bus at once: the service hears of the new
    // list rather than finding it at its next look.
    w.sendNotify(w.findSubControl(kb->pageContainer(), "device_add_btn"), "click");
    ASSERT_EQ(bar->count(), 3);
    Run third = runServed({QUASARCTL_PATH, "profiles", "keyboard", "select", "2"});
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(kb->currentProfileName(), bar->library().entries()[2].uuid);
    EXPECT_EQ(bar->selectedIndex(), 2);
}

// The names of a device's profiles as the bus lists them (asked from this thread: the bus
// thread answers from what it published).
std::vector<std::string> busProfiles(const std::string& path) {
    std::vector<std::string> names;
    sd_bus* client = nullptr;
    if (sd_bus_open_user(&client) < 0) return names;
    char** list = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_get_property_strv(client, busapi::kBusName, path.c_str(), busapi::kDeviceInterface,
                                 "Profiles", &error, &list) >= 0) {
        for (char** p = list; p && *p; ++p) {
            names.emplace_back(*p);
            std::free(*p);
        }
        std::free(list);
    }
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(client);
    return names;
}

// While the window is hidden the bus reads the state seldom, yet a profile list another program
// changes reaches it at once (the list is watched); shown again, it reads every second.
TEST_F(ProgramBus, AHiddenWindowHasTheBusReadSeldomWithoutMissingListChanges) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    startManager();
    auto service = startBusService(*gToolkit, wnd(), manager());
    ASSERT_TRUE(service->running());
    ASSERT_GE(host().addDevice(Model::Keyboard), 0);
    CZentrovaKeyboardDevice* kb = keyboard();
    ASSERT_TRUE(pump([&] { return connectedAndShown(kb); }));
    const int usual = service->refreshPeriodMs();
    EXPECT_LT(usual, BusService::kHiddenRefreshMs);

    wnd().hideToTray();
    EXPECT_EQ(service->refreshPeriodMs(), BusService::kHiddenRefreshMs);
    for (std::size_t count : {2u, 3u}) {
        ProfileLibrary other("keyboard");
        other.loadProfileList();
        ASSERT_TRUE(other.addProfile());
        EXPECT_TRUE(pump([&] { return busProfiles(service->pathOf(kb)).size() == count; }))
            << count;
    }

    wnd().bringToFront();
    EXPECT_EQ(service->refreshPeriodMs(), usual);
}

} // namespace
} // namespace quasar::testing
