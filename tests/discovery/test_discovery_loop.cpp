// The discovery loop against the virtual device, through the real hidraw code: arrivals and
// removals found by watching the device folder, replugs, unrelated nodes, refused nodes, a
// failed listing, and the stop.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>

#include "discovery/discovery_fixture.h"
#include "support/no_dac_override.h"

namespace quasar::testing {
namespace {

namespace fs = std::filesystem;

struct SlotSeen {
    int slot;
    std::uint16_t kind;
    std::uint16_t role;
    auto operator<=>(const SlotSeen&) const = default;
};

// The slots the notices name, in slot order (a device's interfaces come in enumeration order,
// the event collection before the command collection).
std::vector<SlotSeen> slotsOf(const std::vector<DiscoveryNotice>& notices) {
    std::vector<SlotSeen> seen;
    for (const auto& n : notices)
        seen.push_back({n.slot, n.kind, n.role});
    std::sort(seen.begin(), seen.end());
    return seen;
}

std::map<int, std::string> pathsOf(const std::vector<DiscoveryNotice>& notices) {
    std::map<int, std::string> paths;
    for (const auto& n : notices)
        paths[n.slot] = n.path;
    return paths;
}

// Connects to a node as the calling thread may: the errno of the refusal, 0 when it opened.
int connectError(const std::string& node) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, node.c_str(), sizeof addr.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

using DiscoveryLoopTest = DiscoveryTest;

TEST_F(DiscoveryLoopTest, ArrivalsAndRemovalsAreSeenThroughTheWatchedFolder) {
    // Nothing plugged: the first pass still reports, with nothing found.
    startLoop();
    EXPECT_EQ(log_.all().size(), 1u);

    // The slow pass never falls due, so the watcher alone starts the passes below.
    struct Case {
        Model model;
        std::vector<SlotSeen> slots; // command and event interface, in enumeration order
    };
    const Case cases[] = {
        {Model::Keyboard, {{0, 1, 0}, {1, 1, 255}}},
        {Model::KeyboardReceiver, {{2, 9, 0}, {3, 9, 255}}},
        {Model::Mouse, {{4, 2, 0}, {5, 2, 255}}},
        {Model::Mousepad, {{8, 3, 0}, {9, 3, 255}}},
        {Model::Headset, {{10, 7, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vdev::modelName(c.model));
        log_.clear();
        const int id = host().addDevice(c.model);
        ASSERT_GE(id, 0);
        ASSERT_TRUE(log_.waitCount(Notice::Arrived, c.slots.size()));
        const auto arrived = log_.of(Notice::Arrived);
        EXPECT_EQ(slotsOf(arrived), c.slots);
        for (const auto& n : arrived)
            EXPECT_EQ(nodeOfInterfacePath(n.path), host().nodePath(id)) << n.path;

        ASSERT_TRUE(host().unplug(id));
        ASSERT_TRUE(log_.waitCount(Notice::Removed, c.slots.size()));
        const auto removed = log_.of(Notice::Removed);
        EXPECT_EQ(slotsOf(removed), c.slots);
        // The removal names the path the slot held, for the owner to find what it opened.
        EXPECT_EQ(pathsOf(removed), pathsOf(arrived));
    }
    EXPECT_EQ(log_.count(Notice::PermissionDenied), 0u);
}

// A device replugged comes back under another number, or under the same one before any pass
// saw it gone: either way the owner hears of the removal first, then of the new arrival.
TEST_F(DiscoveryLoopTest, ReplugIsARemovalThenAnArrival) {
    const int keyboard = host().addDevice(Model::Keyboard);
    ASSERT_GE(keyboard, 0);
    startLoop();
    ASSERT_TRUE(log_.waitCount(Notice::Arrived, 2));
    const std::string oldNode = host().nodePath(keyboard);

    for (bool sameNumber : {false, true}) {
        SCOPED_TRACE(sameNumber ? "same number" : "another number");
        log_.clear();
        const std::string before = host().nodePath(keyboard);
        if (sameNumber) {
            // Unplugged and back while the loop is not looking: the name alone would say the
            // node is still there.
            loop().stop();
            ASSERT_TRUE(host().unplug(keyboard));
            ASSERT_TRUE(host().replug(keyboard));
            ASSERT_EQ(host().nodePath(keyboard), before);
            ASSERT_TRUE(loop().start());
        } else {
            ASSERT_TRUE(host().unplug(keyboard));
            // Another device takes the freed numbers, so the keyboard comes back elsewhere.
            ASSERT_GE(host().addForeignDevice(0x046D, 0xC31C), 0);
            ASSERT_GE(host().addForeignDevice(0x046D, 0xC31D), 0);
            ASSERT_TRUE(host().replug(keyboard));
            ASSERT_NE(host().nodePath(keyboard), before);
        }
        ASSERT_TRUE(log_.waitCount(Notice::Arrived, 2));
        ASSERT_TRUE(log_.waitCount(Notice::Removed, 2));
        // Both slots leave before either comes back.
        std::string order;
        for (const auto& n : log_.all())
            if (n.type == Notice::Arrived || n.type == Notice::Removed)
                order += n.type == Notice::Removed ? 'R' : 'A';
        EXPECT_EQ(order, "RRAA");
        EXPECT_EQ(slotsOf(log_.of(Notice::Removed)),
                  (std::vector<SlotSeen>{{0, 1, 0}, {1, 1, 255}}));
        EXPECT_EQ(slotsOf(log_.of(Notice::Arrived)),
                  (std::vector<SlotSeen>{{0, 1, 0}, {1, 1, 255}}));
        for (const auto& n : log_.of(Notice::Removed))
            EXPECT_EQ(nodeOfInterfacePath(n.path), before);
        for (const auto& n : log_.of(Notice::Arrived))
            EXPECT_EQ(nodeOfInterfacePath(n.path), host().nodePath(keyboard));
    }
    EXPECT_NE(host().nodePath(keyboard), oldNode);
}

// A second keyboard of the same model finds its rows claimed and is ignored; when the first
// leaves, the second takes its slots without any change of its own node.
TEST_F(DiscoveryLoopTest, ASecondKeyboardIsTakenWhenTheFirstLeaves) {
    const int first = host().addDevice(Model::Keyboard);
    startLoop();
    ASSERT_TRUE(log_.waitCount(Notice::Arrived, 2));
    const int second = host().addDevice(Model::Keyboard);
    ASSERT_GE(second, 0);
    runPass();
    EXPECT_EQ(log_.count(Notice::Arrived), 2u);
    for (const auto& n : log_.of(Notice::Arrived))
        EXPECT_EQ(nodeOfInterfacePath(n.path), host().nodePath(first));

    log_.clear();
    ASSERT_TRUE(host().unplug(first));
    ASSERT_TRUE(log_.waitCount(Notice::Arrived, 2));
    EXPECT_EQ(slotsOf(log_.of(Notice::Removed)), (std::vector<SlotSeen>{{0, 1, 0}, {1, 1, 255}}));
    for (const auto& n : log_.of(Notice::Arrived))
        EXPECT_EQ(nodeOfInterfacePath(n.path), host().nodePath(second));
}

TEST_F(DiscoveryLoopTest, AHundredUnrelatedNodesAreNeverOpened) {
    std::vector<int> foreign;
    for (int i = 0; i < 100; ++i) {
        const int id = host().addForeignDevice(static_cast<std::uint16_t>(0x1000 + i), 0x0001);
        ASSERT_GE(id, 0);
        foreign.push_back(id);
    }
    startLoop();
    const int keyboard = host().addDevice(Model::Keyboard);
    ASSERT_TRUE(log_.waitCount(Notice::Arrived, 2));
    // More unrelated nodes come and go; the keyboard stays the only thing found.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(host().unplug(foreign[static_cast<std::size_t>(i)]));
    for (int i = 0; i < 10; ++i)
        ASSERT_GE(host().addForeignDevice(0x2000, static_cast<std::uint16_t>(i)), 0);
    runPass();
    EXPECT_EQ(slotsOf(log_.of(Notice::Arrived)), (std::vector<SlotSeen>{{0, 1, 0}, {1, 1, 255}}));
    EXPECT_EQ(log_.count(Notice::Removed), 0u);
    EXPECT_EQ(log_.count(Notice::PermissionDenied), 0u);
    for (int id : host().deviceIds())
        if (host().isForeign(id)) {
            EXPECT_EQ(host().openCount(id, 0), 0u) << "device " << id;
        }
    // Discovery never opens the keyboard's boot interface either.
    EXPECT_EQ(host().openCount(keyboard, 0), 0u);
}

// A node the user may not open: tried a few times (udev may grant access a moment later), then
// reported once, with the command that fixes it, however many passes follow; once access is
// granted the device arrives.
TEST_F(DiscoveryLoopTest, ARefusedNodeIsReportedOnceWithTheFix) {
    ScopedNoDacOverride noOverride; // the loop's thread inherits it
    host().setNewNodeMode(0);
    const int mouse = host().addDevice(Model::Mouse);
    ASSERT_GE(mouse, 0);
    if (!noOverride.permissionsBind() || connectError(host().nodePath(mouse)) != EACCES)
        GTEST_SKIP() << "permission bits do not bind this process";

    startLoop(); // three tries, 1 ms apart
    ASSERT_TRUE(log_.waitCount(Notice::PermissionDenied, 1));
    for (int i = 0; i < 5; ++i)
        runPass();
    const auto denied = log_.of(Notice::PermissionDenied);
    ASSERT_EQ(denied.size(), 1u);
    EXPECT_EQ(denied[0].path, host().nodePath(mouse));
    EXPECT_EQ(denied[0].fixCommand, kPermissionFixCommand);
    EXPECT_NE(denied[0].fixCommand.find("70-quasar.rules"), std::string::npos);
    EXPECT_EQ(log_.count(Notice::Arrived), 0u);

    // udev grants access: the change of the node's permissions starts a pass.
    ASSERT_TRUE(host().setNodeMode(mouse, 0666));
    ASSERT_TRUE(log_.waitCount(Notice::Arrived, 2));
    EXPECT_EQ(slotsOf(log_.of(Notice::Arrived)), (std::vector<SlotSeen>{{4, 2, 0}, {5, 2, 255}}));
    EXPECT_EQ(log_.count(Notice::PermissionDenied), 1u);

    // The same node unplugged and back, refused again: a new node, reported again.
    host().setNewNodeMode(0);
    ASSERT_TRUE(host().unplug(mouse));
    ASSERT_TRUE(log_.waitCount(Notice::Removed, 2));
    ASSERT_TRUE(host().replug(mouse));
    ASSERT_TRUE(log_.waitCount(Notice::PermissionDenied, 2));
}

// Access granted a moment after the node appeared, with no change of the folder to see: the
// bounded retries alone find it, and nothing is reported.
TEST_F(DiscoveryLoopTest, ANodeGrantedAMomentLaterArrivesWithoutAReport) {
    ScopedNoDacOverride noOverride;
    host().setNewNodeMode(0);
    const int keyboard = host().addDevice(Model::Keyboard);
    ASSERT_GE(keyboard, 0);
    if (!noOverride.permissionsBind() || connectError(host().nodePath(keyboard)) != EACCES)
        GTEST_SKIP() << "permission bits do not bind this process";

    DiscoveryTiming timing = watcherOnly();
    timing.watch = false;        // only the retries can find it
    timing.retryCount = 1000000; // never exhausted within the test
    startLoop(timing);
    ASSERT_TRUE(waitUntil([&] { return loop().passCount() >= 3; })); // refused, and tried again
    EXPECT_EQ(log_.count(Notice::Arrived), 0u);
    ASSERT_TRUE(host().setNodeMode(keyboard, 0666));
    ASSERT_TRUE(log_.waitCount(Notice::Arrived, 2));
    EXPECT_EQ(log_.count(Notice::PermissionDenied), 0u);
    // Further passes find nothing new.
    runPass();
    EXPECT_EQ(log_.count(Notice::Arrived), 2u);
}

// Where the device folder cannot be watched, the slow pass alone finds what comes and goes.
TEST_F(DiscoveryLoopTest, WithoutAWatchTheSlowPassFindsTheDevices) {
    DiscoveryTiming timing = watcherOnly();
    timing.fallbackMs = 1;
    loop_ = std::make_unique<DiscoveryLoop>(log_.callback(), timing, temp_.file("no-such-folder"));
    ASSERT_TRUE(loop_->start());
    ASSERT_TRUE(log_.waitCount(Notice::FirstPassDone, 1));
    EXPECT_FALSE(loop().watching());
    const int mousepad = host().addDevice(Model::Mousepad);
    ASSERT_TRUE(log_.waitCount(Notice::Arrived, 2));
    ASSERT_TRUE(host().unplug(mousepad));
    ASSERT_TRUE(log_.waitCount(Notice::Removed, 2));
    EXPECT_EQ(slotsOf(log_.of(Notice::Removed)), (std::vector<SlotSeen>{{8, 3, 0}, {9, 3, 255}}));
}

// The slow pass only backs up the watch: while the folder is watched it takes the long period,
// otherwise the short one, and a watch that loses its folder goes back to the short one. In each
// case only the period that should apply is short, so passes keep coming only when the loop
// takes that one.
TEST_F(DiscoveryLoopTest, TheSlowPassTakesThePeriodOfWhetherTheFolderIsWatched) {
    struct Case {
        const char* name;
        bool watch;
        std::string folder;
        std::uint32_t fallbackMs, watchedFallbackMs;
    };
    for (const Case& c : {Case{"watched", true, host().devRoot(), kInfinite, 1},
                          Case{"watching switched off", false, host().devRoot(), 1, kInfinite},
                          Case{"a folder that cannot be watched", true,
                               temp_.file("no-such-folder"), 1, kInfinite}}) {
        SCOPED_TRACE(c.name);
        DiscoveryTiming timing = watcherOnly();
        timing.watch = c.watch;
        timing.fallbackMs = c.fallbackMs;
        timing.watchedFallbackMs = c.watchedFallbackMs;
        loop_ = std::make_unique<DiscoveryLoop>(log_.callback(), timing, c.folder);
        ASSERT_TRUE(loop_->start());
        EXPECT_TRUE(waitUntil([&] { return loop().passCount() >= 5; }));
        EXPECT_EQ(loop().watching(), c.watchedFallbackMs == 1);
        loop_.reset();
    }

    // The watched folder goes away (and comes back): the short period holds until it is watched
    // again.
    DiscoveryTiming timing = watcherOnly();
    timing.fallbackMs = 1;
    timing.watchedFallbackMs = kInfinite;
    log_.clear();
    startLoop(timing);
    const fs::path folder = host().devRoot();
    const fs::path away = folder.string() + ".away";
    fs::rename(folder, away);
    const std::uint64_t passes = loop().passCount();
    EXPECT_TRUE(waitUntil([&] { return loop().passCount() >= passes + 5; }));
    EXPECT_FALSE(loop().watching());
    fs::rename(away, folder);
}

TEST_F(DiscoveryLoopTest, AFailedListingDoesNotEndTheLoop) {
    // The hidraw class folder becomes a link to itself: listing it fails (ELOOP).
    const fs::path classDir = fs::path(host().sysfsRoot()) / "class" / "hidraw";
    const fs::path away = classDir.string() + ".away";
    fs::rename(classDir, away);
    fs::create_symlink("hidraw", classDir);

    // The first pass fails, and still reports: the window waits for it.
    startLoop();
    EXPECT_EQ(log_.count(Notice::Arrived), 0u);
    runPass(); // fails again, the thread goes on
    EXPECT_TRUE(loop().running());

    fs::remove(classDir);
    fs::rename(away, classDir);
    ASSERT_GE(host().addDevice(Model::Keyboard), 0);
    ASSERT_TRUE(log_.waitCount(Notice::Arrived, 2));
    EXPECT_EQ(log_.count(Notice::FirstPassDone), 1u);
}

// The owner could not open what it was told of: it gives the slot back, and the next pass claims
// it again.
TEST_F(DiscoveryLoopTest, ASlotGivenBackIsClaimedAgain) {
    ASSERT_GE(host().addDevice(Model::Keyboard), 0);
    startLoop();
    ASSERT_TRUE(log_.waitCount(Notice::Arrived, 2));
    loop().releaseSlot(0);
    ASSERT_TRUE(log_.waitCount(Notice::Arrived, 3));
    EXPECT_EQ(log_.of(Notice::Arrived).back().slot, 0);
    EXPECT_EQ(log_.count(Notice::Removed), 0u);
}

TEST_F(DiscoveryLoopTest, StopEndsAWaitingLoopAndJoinsIt) {
    // A refused node keeps the loop trying again every millisecond in the last case.
    ScopedNoDacOverride noOverride;
    host().setNewNodeMode(0);
    const int refused = host().addDevice(Model::Mouse);
    ASSERT_GE(refused, 0);
    const bool refusing =
        noOverride.permissionsBind() && connectError(host().nodePath(refused)) == EACCES;
    struct Case {
        const char* name;
        bool watch;
        int retryCount;
    };
    for (const Case& c :
         {Case{"watching, nothing due", true, 0}, Case{"not watching, nothing due", false, 0},
          Case{"trying a refused node again", true, 1000000}}) {
        SCOPED_TRACE(c.name);
        if (c.retryCount && !refusing) continue; // permission bits do not bind this process
        log_.clear();
        DiscoveryTiming timing = watcherOnly();
        timing.watch = c.watch;
        timing.retryCount = c.retryCount;
        startLoop(timing);
        ASSERT_TRUE(loop().running());
        // stop() from another thread, so that a stop that hangs fails the test instead of
        // holding it.
        auto stopped = std::async(std::launch::async, [&] { loop().stop(); });
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_FALSE(loop().running());
        loop_.reset(); // a second stop (in the destructor) is harmless
    }
}

// The owner may stop the loop from its callback (say, while handling the first pass): the
// thread ends without waiting for itself.
TEST_F(DiscoveryLoopTest, StopFromTheCallbackEndsTheLoop) {
    ASSERT_GE(host().addDevice(Model::Keyboard), 0);
    std::atomic<int> notices{0};
    std::atomic<DiscoveryLoop*> self{nullptr};
    loop_ = std::make_unique<DiscoveryLoop>(
        [&](const DiscoveryNotice&) {
            ++notices;
            self.load()->stop();
        },
        watcherOnly());
    self = loop_.get();
    ASSERT_TRUE(loop_->start());
    ASSERT_TRUE(waitUntil([&] { return !loop_->running(); }));
    auto stopped = std::async(std::launch::async, [&] { loop_.reset(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The pass under way ends (both interfaces told), and nothing after it.
    EXPECT_EQ(notices.load(), 3);
}

} // namespace
} // namespace quasar::testing
