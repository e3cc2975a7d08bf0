// The device folder watcher on a plain temporary folder: what it reports for nodes that appear,
// vanish and change permissions, that it ignores other names, and how it waits.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/hid/node_watcher.h"
#include "support/temp_dir.h"

namespace quasar::testing {
namespace {

namespace fs = std::filesystem;
using hid::NodeChange;
using hid::NodeWatcher;

void touch(const std::string& path) {
    std::ofstream(path) << "";
}

// Collects changes until the wait times out (everything already queued arrives at once).
std::vector<NodeChange> changesOf(NodeWatcher& watcher) {
    std::vector<NodeChange> changes;
    Event none(true);
    while (watcher.wait({&none}, 0, changes) == NodeWatcher::kChanged) {
    }
    return changes;
}

TEST(NodeWatcher, ReportsHidrawNodesAppearingVanishingAndChangingAccess) {
    TempDir temp;
    NodeWatcher watcher(temp.path());
    ASSERT_TRUE(watcher.valid());

    touch(temp.file("hidraw3"));
    touch(temp.file("tty0")); // not a hidraw node: ignored
    ASSERT_EQ(::chmod(temp.file("hidraw3").c_str(), 0600), 0);
    fs::rename(temp.file("hidraw3"), temp.file("hidraw7"));
    fs::remove(temp.file("hidraw7"));
    touch(temp.file(".hidraw9"));
    fs::rename(temp.file(".hidraw9"), temp.file("hidraw9")); // how a node appears whole

    struct Seen {
        NodeChange::Kind kind;
        std::string name;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const auto& c : changesOf(watcher))
        seen.push_back({c.kind, c.name});
    const std::vector<Seen> expected = {
        {NodeChange::Appeared, "hidraw3"},   {NodeChange::Attributes, "hidraw3"},
        {NodeChange::Attributes, "hidraw3"}, {NodeChange::Vanished, "hidraw3"},
        {NodeChange::Appeared, "hidraw7"},   {NodeChange::Vanished, "hidraw7"},
        {NodeChange::Appeared, "hidraw9"},
    };
    // Closing the file written also changes its attributes on some kernels: compare without
    // the repeated attribute changes.
    auto squeeze = [](std::vector<Seen> v) {
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    };
    EXPECT_EQ(squeeze(seen), squeeze(expected));
}

TEST(NodeWatcher, EventsEndTheWaitAndTakePrecedence) {
    TempDir temp;
    NodeWatcher watcher(temp.path());
    ASSERT_TRUE(watcher.valid());
    Event stop(true), wake(false);
    std::vector<NodeChange> changes;

    EXPECT_EQ(watcher.wait({&stop, &wake}, 0, changes), NodeWatcher::kTimedOut);
    wake.set();
    touch(temp.file("hidraw0"));
    EXPECT_EQ(watcher.wait({&stop, &wake}, kInfinite, changes), 1);
    EXPECT_FALSE(wake.isSet()); // an auto-reset event is consumed by the wait it ends
    EXPECT_EQ(watcher.wait({&stop, &wake}, kInfinite, changes), NodeWatcher::kChanged);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.front().name, "hidraw0");
    stop.set();
    EXPECT_EQ(watcher.wait({&stop, &wake}, kInfinite, changes), 0);
    EXPECT_TRUE(stop.isSet()); // a manual-reset one stays set
}

TEST(NodeWatcher, AFolderThatGoesOrNeverWasLeavesTheWatcherInvalid) {
    TempDir temp;
    EXPECT_FALSE(NodeWatcher(temp.file("missing")).valid());

    fs::create_directory(temp.file("dev"));
    NodeWatcher watcher(temp.file("dev"));
    ASSERT_TRUE(watcher.valid());
    fs::remove(temp.file("dev"));
    const auto changes = changesOf(watcher);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().kind, NodeChange::Overflow); // look at everything
    EXPECT_FALSE(watcher.valid());
    // An invalid watcher still waits for its events.
    Event stop(true, true);
    std::vector<NodeChange> none;
    EXPECT_EQ(watcher.wait({&stop}, kInfinite, none), 0);
}

} // namespace
} // namespace quasar::testing
