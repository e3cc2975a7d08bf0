// quasarctl devices run as a separate process against the virtual device, with no program
// running: one discovery pass, one entry per device, the selected profile of each class.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include <json/reader.h>
#include <json/value.h>

#include "devicelink/discovery.h"
#include "devicelink/vdev_fixture.h"
#include "support/child_process.h"

namespace quasar::testing {
namespace {

class QuasarctlDevices : public VdevTest {
protected:
    void SetUp() override { ASSERT_EQ(::mkdir(temp_.file("data").c_str(), 0777), 0); }

    // Runs quasarctl (after the words of runAs, a program that runs it as another user) with its
    // profiles in the test's own data folder.
    RunResult quasarctl(const std::string& args, const std::string& runAs = "") {
        std::vector<std::string> argv;
        std::istringstream words(runAs + " " + QUASARCTL_PATH + " " + args);
        for (std::string word; words >> word;)
            argv.push_back(word);
        return runProgram(argv, {.env = {"XDG_DATA_HOME=" + temp_.file("data")}});
    }

    static Json::Value parseJson(const std::string& text) {
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(text);
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << text;
        return value;
    }

    // The selected profile's name of a class, as quasarctl profiles tells it.
    std::string selectedProfile(const std::string& className) {
        RunResult run = quasarctl("profiles " + className + " list --json");
        EXPECT_EQ(run.status, 0) << run.err;
        for (const auto& entry : parseJson(run.out))
            if (entry["selected"].asBool()) return entry["name"].asString();
        return {};
    }
};

TEST_F(QuasarctlDevices, OneEntryPerDeviceWithItsConnectionAndProfile) {
    // A keyboard on its cable and through its receiver at once is one device, on the cable.
    plug({Model::Keyboard, Model::MouseReceiver, Model::Mousepad, Model::Headset});
    ASSERT_GE(host().addDevice(Model::KeyboardReceiver, id(Model::Keyboard)), 0);
    ASSERT_EQ(quasarctl("profiles keyboard rename Tournament").status, 0);

    RunResult run = quasarctl("devices --json");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    const Json::Value rows = parseJson(run.out);
    ASSERT_TRUE(rows.isArray());
    struct Expected {
        const char* className;
        int kind;
        const char* connection;
    };
    const Expected expected[] = {
        {"keyboard", 1, "cable"},
        {"mouse", 6, "receiver"},
        {"MousePad", 3, "cable"},
        {"HD", 7, "cable"},
    };
    ASSERT_EQ(rows.size(), std::size(expected)) << run.out;
    for (Json::ArrayIndex i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].className);
        EXPECT_EQ(rows[i]["class"].asString(), expected[i].className);
        EXPECT_EQ(rows[i]["kind"].asInt(), expected[i].kind);
        EXPECT_EQ(rows[i]["connection"].asString(), expected[i].connection);
        EXPECT_TRUE(rows[i]["online"].isBool());
        EXPECT_TRUE(rows[i]["online"].asBool());
        ASSERT_TRUE(rows[i]["profile"].isString());
        EXPECT_EQ(rows[i]["profile"].asString(), selectedProfile(expected[i].className));
    }
    EXPECT_EQ(rows[0]["profile"].asString(), "Tournament");
    EXPECT_EQ(nodeOfInterfacePath(rows[0]["path"].asString()),
              host().nodePath(id(Model::Keyboard)));

    // The cable gone, the keyboard is listed on its receiver.
    ASSERT_TRUE(host().unplug(id(Model::Keyboard)));
    run = quasarctl("devices --json");
    ASSERT_EQ(run.status, 0) << run.err;
    const Json::Value after = parseJson(run.out);
    ASSERT_EQ(after.size(), 4u) << run.out;
    EXPECT_EQ(after[0]["class"].asString(), "keyboard");
    EXPECT_EQ(after[0]["kind"].asInt(), 9);
    EXPECT_EQ(after[0]["connection"].asString(), "receiver");
    EXPECT_EQ(after[0]["profile"].asString(), "Tournament");

    // The text form: one line per device.
    RunResult text = quasarctl("devices");
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 4) << text.out;
    EXPECT_NE(text.out.find("\"Tournament\""), std::string::npos) << text.out;
}

TEST_F(QuasarctlDevices, NothingConnectedIsAnEmptyListNotAFailure) {
    plug({});
    ASSERT_GE(host().addForeignDevice(0x046D, 0xC52B), 0);
    RunResult run = quasarctl("devices --json");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(parseJson(run.out), Json::Value(Json::arrayValue));
    RunResult text = quasarctl("devices");
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "no supported device connected\n");
    EXPECT_EQ(quasarctl("devices --bogus").status, 2);
}

TEST_F(QuasarctlDevices, ARefusedNodeIsNamedWithTheFix) {
    plug({Model::Keyboard, Model::Mouse});
    // As root the refusal needs another user (root passes every permission check).
    std::string runAs;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is needed as root";
        runAs = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
        ASSERT_EQ(::chmod(temp_.path().c_str(), 0755), 0);
    }
    ASSERT_TRUE(host().setNodeMode(id(Model::Keyboard), 0));
    ASSERT_TRUE(host().setNodeMode(id(Model::Mouse), 0666));

    RunResult run = quasarctl("devices --json", runAs);
    EXPECT_EQ(run.status, 0) << run.err;
    const Json::Value rows = parseJson(run.out);
    ASSERT_EQ(rows.size(), 1u) << run.out;
    EXPECT_EQ(rows[0]["class"].asString(), "mouse");
    EXPECT_EQ(run.err, "quasarctl: warning: permission denied on " +
                           host().nodePath(id(Model::Keyboard)) +
                           "; install the udev rule: " + kPermissionFixCommand + "\n");

    // Nothing else: the command fails, naming the fix.
    ASSERT_TRUE(host().setNodeMode(id(Model::Mouse), 0));
    run = quasarctl("devices --json", runAs);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find(kPermissionFixCommand), std::string::npos) << run.err;
}

} // namespace
} // namespace quasar::testing
