#pragma once
// The device manager in a real main window (Qt widgets, offscreen) with the virtual device served
// from a temporary folder, the program's data folders in it too. The test thread is the window
// thread: waits run the window's loop while they look at their condition.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/keyboard_device.h"
#include "platform/sync.h"
#include "shell/device_manager.h"
#include "shell/main_window.h"
#include "shell/messages.h"
#include "shell/profile_bar_host.h"
#include "shell/startup.h"
#include "shell/toolkit/qt/qt_toolkit.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "vdev/virtual_device.h"

namespace quasar::testing {

inline ui::Toolkit* gToolkit = nullptr;

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_device_manager";
        static char* argv[] = {name, nullptr};
        toolkit_ = ui::createQtToolkit(argc, argv);
        gToolkit = toolkit_.get();
        registerProductMessage();
        registerGuidMessages();
    }
    void TearDown() override {
        gToolkit = nullptr;
        toolkit_.reset();
    }

private:
    std::unique_ptr<ui::Toolkit> toolkit_;
};

class ManagerTest : public ::testing::Test {
protected:
    using Model = vdev::DeviceModel;

    void SetUp() override {
        data_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", temp_.file("data"));
        config_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", temp_.file("config"));
        host_ = std::make_unique<vdev::VirtualDeviceHost>(temp_.file("vd"));
        ASSERT_TRUE(host_->start());
        sysfs_ = std::make_unique<ScopedEnv>("QUASAR_SYSFS_ROOT", host_->sysfsRoot());
        dev_ = std::make_unique<ScopedEnv>("QUASAR_DEV_ROOT", host_->devRoot());
        wnd_ = std::make_unique<CMainWnd>(*gToolkit);
        ASSERT_TRUE(wnd_->create());
    }
    void TearDown() override {
        if (manager_) manager_->setProfileBars({});
        bars_.reset();
        manager_.reset();
        wnd_.reset();
        gToolkit->processEvents(); // work posted for the objects just gone finds them gone
        host_.reset();
        // In reverse, so each restores what was there before it (a case table sets up again).
        dev_.reset();
        sysfs_.reset();
        config_.reset();
        data_.reset();
    }

    // No slow pass during a test: only the watch starts passes. Short pauses everywhere.
    static DeviceManagerOptions fastOptions() {
        DeviceManagerOptions o;
        o.timing.fallbackMs = kInfinite;
        o.timing.watchedFallbackMs = kInfinite;
        o.timing.retryMs = 1;
        o.timing.retryCount = 3;
        o.linkPauseMs = 1;
        o.reopenMs = 1;
        o.reopenMaxMs = 20;
        return o;
    }

    // Creates the manager wired to the window as the program does, lets the window initialise
    // (which starts discovery) and waits for the first pass.
    void startManager(DeviceManagerOptions options = fastOptions()) {
        manager_ = std::make_unique<DeviceManager>(*gToolkit, *wnd_->window(), options,
                                                   deviceManagerHooks(*wnd_));
        connectDeviceManager(*wnd_, *manager_);
        ASSERT_TRUE(pump([&] { return manager_->firstPassDone(); }));
    }

    // The pages' profile bars, made as the devices appear and answering profileBarOf, as the
    // program wires them (after startManager).
    void attachProfileBars() {
        bars_ = std::make_unique<ProfileBarHost>(*wnd_->window(), *manager_);
        manager_->setProfileBars([this](CZentrovaUSBDevice* d) {
            bars_->attach();
            return bars_->barOf(d);
        });
    }

    // Runs the window loop until done() holds (bounded; the bound only ends a failing test).
    template <class F> bool pump(F done, int timeoutMs = 5000) {
        return waitUntil(
            [&] {
                gToolkit->processEvents();
                return done();
            },
            timeoutMs);
    }

    DeviceManager& manager() { return *manager_; }
    vdev::VirtualDeviceHost& host() { return *host_; }
    CMainWnd& wnd() { return *wnd_; }

    CZentrovaKeyboardDevice* keyboard() {
        auto list = manager_->keyboards();
        return list.empty() ? nullptr : list.front();
    }
    CZentrovaUSBDevice* mouse() {
        const auto& list = manager_->classList(2);
        return list.empty() ? nullptr : list.front();
    }
    CDeviceOptionUI* itemOf(const CZentrovaUSBDevice* device) {
        return manager_->strip().itemOf(device);
    }
    bool shown(const CZentrovaUSBDevice* device) {
        CDeviceOptionUI* item = itemOf(device);
        return item && item->visibleFlag();
    }
    // Connected, its item shown and its connect timer done.
    bool connectedAndShown(CZentrovaUSBDevice* device) {
        CDeviceOptionUI* item = itemOf(device);
        return device->channel().isOpen() && item && item->visibleFlag() &&
               !item->timerRunning(kConnectTimer);
    }
    // Command codes the device received (byte 3 of each report), oldest first.
    std::vector<int> commandsOf(int id) {
        std::vector<int> codes;
        for (const auto& r : host_->receivedReports(id))
            if (r.size() > 3) codes.push_back(r[3]);
        return codes;
    }
    static int countOf(const std::vector<int>& codes, int code) {
        return static_cast<int>(std::count(codes.begin(), codes.end(), code));
    }

    TempDir temp_;
    std::unique_ptr<ScopedEnv> data_, config_, sysfs_, dev_;
    std::unique_ptr<vdev::VirtualDeviceHost> host_;
    std::unique_ptr<CMainWnd> wnd_;
    std::unique_ptr<DeviceManager> manager_;
    std::unique_ptr<ProfileBarHost> bars_;
};

} // namespace quasar::testing
