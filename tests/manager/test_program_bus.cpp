// The program's session bus service wired to its window and device manager as the program wires
// it (a real main window offscreen, the virtual keyboard, a private bus): what the window shows
// when the service cannot run.

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include "manager/manager_fixture.h"
#include "platform/bus/bus_loop.h"
#include "shell/bus_api.h"
#include "shell/bus_service.h"
#include "support/child_process.h"
#include "support/private_bus.h"

namespace quasar::testing {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class ProgramBus : public ManagerTest {
protected:
    ui::Control* busLine() { return wnd().window()->findControl("title_bus_status"); }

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

} // namespace
} // namespace quasar::testing
