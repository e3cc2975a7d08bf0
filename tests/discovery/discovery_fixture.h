#pragma once
// A virtual device host in a temporary folder with the HID roots pointing into it, and a
// discovery loop whose notices are recorded for the test to wait on.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devicelink/discovery.h"
#include "devicelink/discovery_loop.h"
#include "platform/sync.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "vdev/virtual_device.h"

namespace quasar::testing {

// The notices a loop gave, in order; safe to read while the loop runs.
class NoticeLog {
public:
    DiscoveryLoop::Callback callback() {
        return [this](const DiscoveryNotice& notice) {
            std::lock_guard lock(mutex_);
            notices_.push_back(notice);
        };
    }
    std::vector<DiscoveryNotice> all() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    std::vector<DiscoveryNotice> of(DiscoveryNotice::Type type) const {
        std::vector<DiscoveryNotice> result;
        for (const auto& n : all())
            if (n.type == type) result.push_back(n);
        return result;
    }
    std::size_t count(DiscoveryNotice::Type type) const { return of(type).size(); }
    // Waits until at least n notices of the type were given.
    bool waitCount(DiscoveryNotice::Type type, std::size_t n, int timeoutMs = 5000) const {
        return waitUntil([&] { return count(type) >= n; }, timeoutMs);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        notices_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<DiscoveryNotice> notices_;
};

class DiscoveryTest : public ::testing::Test {
protected:
    using Model = vdev::DeviceModel;
    using Notice = DiscoveryNotice;

    void SetUp() override {
        host_ = std::make_unique<vdev::VirtualDeviceHost>(temp_.path());
        ASSERT_TRUE(host_->start());
        sysfs_ = std::make_unique<ScopedEnv>("QUASAR_SYSFS_ROOT", host_->sysfsRoot());
        dev_ = std::make_unique<ScopedEnv>("QUASAR_DEV_ROOT", host_->devRoot());
    }
    void TearDown() override {
        if (loop_) loop_->stop();
    }

    // Only the watcher can start a pass: the slow pass never falls due during a test.
    static DiscoveryTiming watcherOnly() {
        DiscoveryTiming timing;
        timing.fallbackMs = kInfinite;
        timing.watchedFallbackMs = kInfinite;
        timing.retryMs = 1;
        timing.retryCount = 3;
        return timing;
    }

    // Starts the loop and waits for its first pass.
    void startLoop(DiscoveryTiming timing = watcherOnly()) {
        loop_ = std::make_unique<DiscoveryLoop>(log_.callback(), timing);
        ASSERT_TRUE(loop_->start());
        ASSERT_TRUE(log_.waitCount(Notice::FirstPassDone, 1));
        if (timing.watch) {
            ASSERT_TRUE(loop_->watching());
        }
    }

    // Runs one more pass and waits until it has ended.
    void runPass() {
        const std::uint64_t before = loop_->passCount();
        loop_->requestPass();
        ASSERT_TRUE(waitUntil([&] { return loop_->passCount() > before; }));
    }

    vdev::VirtualDeviceHost& host() { return *host_; }
    DiscoveryLoop& loop() { return *loop_; }

    TempDir temp_;
    std::unique_ptr<vdev::VirtualDeviceHost> host_;
    std::unique_ptr<ScopedEnv> sysfs_, dev_;
    NoticeLog log_;
    std::unique_ptr<DiscoveryLoop> loop_;
};

} // namespace quasar::testing
