// quasarctl list, info and raw run as a separate process against the virtual device.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <json/reader.h>
#include <json/value.h>

#include "support/child_process.h"
#include "vdev_fixture.h"

namespace quasar::testing {
namespace {

// Runs quasarctl with the words of args (after those of runAs, a program that runs it as
// another user) and the environment changes given.
RunResult quasarctl(const std::string& args, const std::string& runAs = "",
                    std::vector<std::string> env = {}) {
    std::vector<std::string> argv;
    std::istringstream words(runAs + " " + QUASARCTL_PATH + " " + args);
    for (std::string word; words >> word;)
        argv.push_back(word);
    return runProgram(argv, {.env = std::move(env)});
}

Json::Value parseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << text;
    return value;
}

std::string hex(const std::uint8_t* bytes, std::size_t n) {
    std::string out;
    char b[3];
    for (std::size_t i = 0; i < n; ++i)
        std::snprintf(b, sizeof b, "%02x", bytes[i]), out += b;
    return out;
}

using Report = std::vector<std::uint8_t>;
using Quasarctl = VdevTest;

TEST_F(Quasarctl, ListShowsEveryRowOfAllSixDevices) {
    plug({Model::Keyboard, Model::KeyboardReceiver, Model::Mouse, Model::MouseReceiver,
          Model::Mousepad, Model::Headset});
    RunResult run = quasarctl("list --json");
    ASSERT_EQ(run.status, 0) << run.err;
    Json::Value rows = parseJson(run.out);
    ASSERT_TRUE(rows.isArray());
    ASSERT_EQ(rows.size(), 11u) << run.out;
    for (Json::ArrayIndex i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const auto& table = SupportedInterfaceTable[i];
        EXPECT_EQ(row["row"].asInt(), int(i));
        EXPECT_EQ(row["kind"].asInt(), table.kind) << i;
        EXPECT_EQ(row["role"].asInt(), table.role) << i;
        EXPECT_EQ(row["vendorId"].asInt(), table.vendorId) << i;
        EXPECT_EQ(row["productId"].asInt(), table.productId) << i;
        EXPECT_EQ(row["usagePage"].asInt(), table.usagePage) << i;
        EXPECT_EQ(row["usage"].asInt(), table.usage) << i;
        EXPECT_EQ(row["path"].asString().rfind(host().devRoot() + "/hidraw", 0), 0u) << i;
    }
    RunResult text = quasarctl("list");
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 11);
}

TEST_F(Quasarctl, InfoReadsEachCommandInterfaceInItsMode) {
    plug({Model::Keyboard, Model::MouseReceiver, Model::Headset});
    RunResult run = quasarctl("info --json");
    ASSERT_EQ(run.status, 0) << run.err;
    Json::Value rows = parseJson(run.out);
    ASSERT_EQ(rows.size(), 3u) << run.out;
    struct Expected {
        int row, kind;
        const char* mode;
        Model model;
    } expected[] = {{0, 1, "cable", Model::Keyboard},
                    {6, 6, "receiver", Model::MouseReceiver},
                    {10, 7, "cable", Model::Headset}};
    for (Json::ArrayIndex i = 0; i < 3; ++i) {
        const auto& e = expected[i];
        const auto info = host().memory(id(e.model)).info;
        EXPECT_EQ(rows[i]["row"].asInt(), e.row);
        EXPECT_EQ(rows[i]["kind"].asInt(), e.kind);
        EXPECT_EQ(rows[i]["mode"].asString(), e.mode);
        EXPECT_EQ(rows[i]["status"].asInt(), 1) << e.row;
        EXPECT_EQ(rows[i]["info"].asString(), hex(info.data(), info.size())) << e.row;
    }

    // A device that cannot be reached has no block: its status stands alone, the others are
    // still shown, and the run fails with a line naming the row.
    // The receiver is asked for its link until the asking times out: a short reply time-out
    // keeps that short (the others still answer well within it).
    host().setFault(id(Model::MouseReceiver), {vdev::Fault::Unreachable, -1});
    run = quasarctl("info --json", "", {"QUASAR_REPLY_TIMEOUT_MS=250"});
    EXPECT_EQ(run.status, 1);
    rows = parseJson(run.out);
    ASSERT_EQ(rows.size(), 3u) << run.out;
    EXPECT_EQ(rows[0]["status"].asInt(), 1);
    EXPECT_EQ(rows[1]["status"].asInt(), kStatusUnreachable);
    EXPECT_TRUE(rows[1]["info"].isNull());
    EXPECT_EQ(rows[2]["status"].asInt(), 1);
    EXPECT_NE(run.err.find("quasarctl: row 6: device behind the receiver not reachable"),
              std::string::npos)
        << run.err;
}

TEST_F(Quasarctl, RawAndItsErrors) {
    plug({Model::Keyboard, Model::MouseReceiver});
    RunResult run = quasarctl("raw 0 04010001");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("status 1 ", 0), 0u) << run.out;
    auto nl = run.out.find('\n');
    std::string answer = run.out.substr(nl + 1);
    EXPECT_EQ(answer.size(), 64u * 3u) << answer; // 64 bytes "xx", spaced, and a line end
    EXPECT_EQ(answer.substr(0, 3), "04 ");
    EXPECT_EQ(answer.substr(9, 3), "01 ");
    auto sent = commands(Model::Keyboard);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Report(sent[0].begin(), sent[0].begin() + 5), (Report{4, 1, 0, 1, 0}));

    host().setFault(id(Model::MouseReceiver), {vdev::Fault::Unreachable, -1});
    run = quasarctl("raw 6 04:01:00:01");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("status -101 ", 0), 0u) << run.out;
    EXPECT_NE(run.err.find("not reachable"), std::string::npos) << run.err;

    // A device that keeps silent: the one line says it timed out (after the reply time-out,
    // shortened for the test).
    host().setFault(id(Model::Keyboard), {vdev::Fault::Silent, 1});
    run = quasarctl("raw 0 04010001", "", {"QUASAR_REPLY_TIMEOUT_MS=20"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("status 0 ", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "quasarctl: row 0: time-out: the device did not answer\n");

    struct Case {
        const char* args;
        int status;
        const char* message;
    } cases[] = {
        {"raw 1 04010001", 1, "event interface"},
        {"raw 8 04010001", 1, "not present"},
        {"raw 11 04010001", 2, "ROW"},
        {"raw 0 0401zz", 2, "HEXBYTES"},
        {"raw 0 040", 2, "HEXBYTES"},
        {"raw 0", 2, "needed"},
    };
    for (const auto& c : cases) {
        RunResult bad = quasarctl(c.args);
        EXPECT_EQ(bad.status, c.status) << c.args;
        EXPECT_NE(bad.err.find(c.message), std::string::npos) << c.args << ": " << bad.err;
    }
    // A reply time-out that is no number of milliseconds is refused, not taken as a default.
    struct BadTimeout {
        const char* args;
        const char* value;
    } badTimeouts[] = {{"raw 0 04010001", "0"},
                       {"raw 0 04010001", "20ms"},
                       {"raw 0 04010001", "60001"},
                       {"info", "abc"},
                       {"info", ""},
                       {"read keyboard", "-5"}};
    for (const auto& c : badTimeouts) {
        RunResult bad = quasarctl(c.args, "", {std::string("QUASAR_REPLY_TIMEOUT_MS=") + c.value});
        EXPECT_EQ(bad.status, 1) << c.args << " " << c.value;
        EXPECT_EQ(bad.err, "quasarctl: QUASAR_REPLY_TIMEOUT_MS must be a number of milliseconds "
                           "from 1 to 60000\n")
            << c.args << " " << c.value;
    }
}

TEST_F(Quasarctl, NoSupportedDeviceIsAnError) {
    plug({});
    for (const char* args : {"list", "list --json", "info"}) {
        RunResult run = quasarctl(args);
        EXPECT_EQ(run.status, 1) << args;
        EXPECT_EQ(run.err, "quasarctl: no supported device found\n") << args;
        EXPECT_TRUE(run.out.empty()) << args;
    }
}

TEST_F(Quasarctl, PermissionDeniedPointsAtTheUdevRule) {
    plug({Model::Keyboard, Model::Mouse});
    // The keyboard's node may not be opened: as root that needs another user (root passes every
    // permission check), otherwise a node without permissions is enough.
    std::string runAs;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is needed as root";
        runAs = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
        ASSERT_EQ(::chmod(temp_.path().c_str(), 0755), 0);
    }
    const std::string keyboardNode = host().nodePath(id(Model::Keyboard));
    const std::string mouseNode = host().nodePath(id(Model::Mouse));
    ASSERT_EQ(::chmod(keyboardNode.c_str(), 0), 0);
    ASSERT_EQ(::chmod(mouseNode.c_str(), 0666), 0);

    // Another device is there: it is listed, the refused one is named in a warning.
    RunResult run = quasarctl("list --json", runAs);
    EXPECT_EQ(run.status, 0) << run.err;
    Json::Value rows = parseJson(run.out);
    ASSERT_EQ(rows.size(), 2u) << run.out;
    EXPECT_EQ(rows[0]["row"].asInt(), 4);
    EXPECT_EQ(run.err, "quasarctl: warning: permission denied on " + keyboardNode +
                           "; install the udev rule: " + kPermissionFixCommand + "\n");

    // Nothing else: the run fails with the hint.
    ASSERT_EQ(::chmod(mouseNode.c_str(), 0), 0);
    run = quasarctl("info", runAs);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.err.rfind("quasarctl: permission denied on " + host().devRoot() + "/hidraw", 0),
              0u)
        << run.err;
    EXPECT_NE(run.err.find("data/udev/70-quasar.rules"), std::string::npos);
}

} // namespace
} // namespace quasar::testing
