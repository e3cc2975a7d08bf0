// The program as a process with a virtual keyboard plugged in: its screenshot waits for the
// keyboard to be connected and shown, and with --after-key for a key pressed on it.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "vdev/virtual_device.h"

namespace quasar::testing {
namespace {

constexpr int kCmdReadDeviceInfo = 3;

class ScreenshotProcess : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<vdev::VirtualDeviceHost>(temp_.file("vd"));
        ASSERT_TRUE(host_->start());
    }
    std::unique_ptr<ChildProcess> start(std::vector<std::string> args) {
        std::vector<std::string> argv{QUASAR_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildOptions options;
        options.env = {"QT_QPA_PLATFORM=offscreen",
                       "QUASAR_TRACE=1",
                       "XDG_RUNTIME_DIR=" + temp_.path(),
                       "XDG_DATA_HOME=" + temp_.file("data"),
                       "XDG_CONFIG_HOME=" + temp_.file("config"),
                       "QUASAR_SYSFS_ROOT=" + host_->sysfsRoot(),
                       "QUASAR_DEV_ROOT=" + host_->devRoot()};
        return std::make_unique<ChildProcess>(argv, options);
    }
    int readsOfInfo(int id) {
        int n = 0;
        for (const auto& r : host_->receivedReports(id))
            n += r.size() > 3 && r[3] == kCmdReadDeviceInfo;
        return n;
    }

    TempDir temp_;
    std::unique_ptr<vdev::VirtualDeviceHost> host_;
};

// The screenshot is taken once the keyboard found at start-up has been connected: it read the
// keyboard before it rendered.
TEST_F(ScreenshotProcess, WaitsForTheConnectedKeyboard) {
    const int kb = host_->addDevice(vdev::DeviceModel::Keyboard);
    const std::string png = temp_.file("shot.png");
    auto quasar = start({"--screenshot", png});
    ASSERT_TRUE(quasar->started());
    EXPECT_EQ(quasar->wait(60000).value_or(-1), 0) << quasar->err();
    EXPECT_TRUE(std::filesystem::exists(png));
    EXPECT_GT(readsOfInfo(kb), 0);
    EXPECT_NE(quasar->err().find("添加一个键盘设备"), std::string::npos);
    EXPECT_EQ(quasar->err().find("screenshot: the devices did not settle"), std::string::npos)
        << quasar->err();
}

// --after-key: "ready" once the keyboard is connected, the picture after a key pressed on the
// keyboard has shown; no key at all is a failure, not a picture.
TEST_F(ScreenshotProcess, AfterKeyRendersOnceAKeyWasPressed) {
    const int kb = host_->addDevice(vdev::DeviceModel::Keyboard);
    const std::string png = temp_.file("key.png");
    auto quasar = start({"--screenshot", png, "--after-key"});
    ASSERT_TRUE(quasar->started());
    const auto line = quasar->readLine(60000);
    ASSERT_TRUE(line.has_value()) << quasar->err();
    EXPECT_EQ(*line, "ready");
    EXPECT_FALSE(std::filesystem::exists(png));
    ASSERT_TRUE(host_->sendKey(kb, 115, true));
    EXPECT_EQ(quasar->wait(60000).value_or(-1), 0) << quasar->err();
    EXPECT_TRUE(std::filesystem::exists(png));
}

// Options that need another one, or exclude one, end with a usage error before anything runs.
TEST_F(ScreenshotProcess, MisusedOptionsAreRefused) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--after-key"}, "--after-key needs --screenshot"},
        {{"--hide-after-show", "--exit-after-show"}, "--hide-after-show runs the program"},
        {{"--screenshot", temp_.file("x.png"), "--hide-after-show"},
         "--hide-after-show runs the program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto quasar = start(c.args);
        ASSERT_TRUE(quasar->started());
        EXPECT_EQ(quasar->wait(30000).value_or(-1), 2);
        EXPECT_NE(quasar->err().find(c.error), std::string::npos) << quasar->err();
    }
}

} // namespace
} // namespace quasar::testing
