/*
 * Runs the quasarctl binary against a simulated HID device tree and checks its hid listing and hid
 * read commands. HidTree plugs nodes that are built from interface descriptors. The server that
 * plug returns sends input reports to every client that has the node open. Exit statuses follow
 * one scheme: 0 for success, 1 for a failure at run time and 2 for a bad command line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "hid_tree.h"
#include "support/child_process.h"

namespace quasar {
namespace {

using testing::HidTree;
using testing::NodeSpec;
using testing::RunResult;

// Runs quasarctl with the words of args; whileRunning acts on the devices meanwhile.
RunResult quasarctl(const std::string& args, const std::function<void()>& whileRunning = {}) {
    std::vector<std::string> argv = testing::commandWords(args);
    argv.insert(argv.begin(), QUASARCTL_PATH);
    testing::ChildProcess child(argv);
    // whileRunning runs after the child has started and before the wait, so the devices can act
    // while quasarctl is reading.
    if (whileRunning) whileRunning();
    RunResult r;
    // If the child is still running after 60 s, r.status keeps RunResult's default.
    if (auto status = child.wait(60000)) r.status = *status;
    r.out = child.out();
    r.err = child.err();
    return r;
}

TEST(QuasarctlHid, ListsEveryInterfaceWithWhatTheDescriptorSays) {
    HidTree tree;
    NodeSpec keyboard;
    keyboard.number = 3;
    keyboard.descriptor = testing::keyboardInterfaceDescriptor();
    tree.plug(keyboard);
    NodeSpec broken = keyboard; // unreadable descriptor: not listed
    broken.number = 4;
    broken.descriptor = {0xA1, 0x01};
    tree.plug(broken);

    RunResult r = quasarctl("hid --json");
    ASSERT_EQ(r.status, 0) << r.out;
    Json::Value list;
    ASSERT_TRUE(Json::Reader().parse(r.out, list)) << r.out;
    // All four entries are collections of node 3, and the node with the unreadable descriptor adds
    // none.
    ASSERT_EQ(list.size(), 4u);
    const Json::Value& vendor = list[3];
    EXPECT_EQ(vendor["path"].asString(), tree.nodePath(3) + "#vid_320f&pid_5064&mi_01&col04");
    EXPECT_TRUE(vendor["opens"].asBool());
    EXPECT_EQ(vendor["usagePage"].asString(), "ff1c");
    EXPECT_EQ(vendor["usage"].asString(), "0092");
    EXPECT_EQ(vendor["version"].asString(), "0102");
    EXPECT_EQ(vendor["inputLength"].asInt(), 64);
    EXPECT_EQ(vendor["reportIds"][0].asInt(), 4);
    // The inputLength of 3 for col03 matches the three-byte reports that the read test sends to
    // that collection.
    EXPECT_EQ(list[2]["inputLength"].asInt(), 3);

    EXPECT_EQ(quasarctl("hid --bogus").status, 2);
}

TEST(QuasarctlHid, ReadPrintsReportsWithTheirFirstUsage) {
    HidTree tree;
    NodeSpec keyboard;
    keyboard.number = 3;
    keyboard.descriptor = testing::keyboardInterfaceDescriptor();
    auto* server = tree.plug(keyboard);
    const std::string path = tree.nodePath(3) + "#vid_320f&pid_5064&mi_01&col03";

    // The 2 is the number of reports to print, so the read ends after the second report of this
    // collection.
    RunResult r = quasarctl("hid read '" + path + "' 2 --timeout 5000", [&] {
        // Waits until quasarctl has opened the node, because a report broadcast before that has no
        // listener.
        ASSERT_TRUE(server->waitClients(1, 5000));
        server->broadcast({0x04, 0x00}); // another collection's report: not shown
        server->broadcast({0x03, 0x01, 0x04});
        server->broadcast({0x03, 0x05, 0x05});
    });
    EXPECT_EQ(r.status, 0);
    // Each line gives the report bytes in hex, then a usage built from the two bytes after the
    // report ID with the later byte first: 01 04 gives 0401.
    EXPECT_EQ(r.out, "03 01 04  usage 0401\n03 05 05  usage 0505\n");

    // No report arrives within 100 ms, which makes it a run-time failure (1) rather than a usage
    // error.
    EXPECT_EQ(quasarctl("hid read '" + path + "' --timeout 100").status, 1);

    // A device unplugged while it is read ends the read at once, saying so.
    testing::ChildProcess reading(
        {QUASARCTL_PATH, "hid", "read", path, "1000", "--timeout", "60000"});
    bool printed = false; // the first report shows the read is under way
    // Keeps broadcasting, up to 100 tries of 200 ms each, because reports sent before quasarctl
    // opens the node are never seen.
    for (int i = 0; i < 100 && !printed && reading.running(); ++i) {
        server->broadcast({0x03, 0x01, 0x04});
        printed = reading.waitForOutput(
            [](const std::string& out, const std::string&) { return !out.empty(); }, 200);
    }
    ASSERT_TRUE(printed) << reading.err();
    tree.unplug(3);
    EXPECT_EQ(reading.wait(20000), std::optional<int>(1));
    EXPECT_EQ(reading.err(), "quasarctl: " + path + ": the device went away\n");
    // Node 9 was never plugged, so opening its path fails at run time.
    EXPECT_EQ(quasarctl("hid read '" + tree.nodePath(9) + "'").status, 1);
    // A read without a path is a usage error.
    EXPECT_EQ(quasarctl("hid read").status, 2);
}

} // namespace
} // namespace quasar
