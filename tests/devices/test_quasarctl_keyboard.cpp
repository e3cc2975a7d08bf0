// quasarctl keys, settings, apply, read and watch for the keyboard, run as a separate process
// against the virtual keyboard, by cable and through the receiver.

#include <gtest/gtest.h>

#include <sstream>

#include <json/reader.h>

#include "devices/keyboard_fixture.h"
#include "profiles/jsonfileio.h"
#include "support/child_process.h"
#include "support/wait.h"

namespace quasar::testing {
namespace {

// Splits the argument string at whitespace, so no single argument can hold a space. It puts
// QUASARCTL_PATH first and runs the program as a separate process. For example, "keys keyboard set
// 5 Ctrl+A" becomes the path followed by five arguments.
RunResult quasarctl(const std::string& args) {
    std::vector<std::string> argv{QUASARCTL_PATH};
    std::istringstream words(args);
    for (std::string word; words >> word;)
        argv.push_back(word);
    return runProgram(argv);
}

// A parse failure is reported as a non-fatal expectation that shows the parser's errors and the
// raw text. The test then goes on with the value as the parser left it, so later checks on that
// value fail instead of stopping the run.
Json::Value parseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << text;
    return value;
}

// One line on stderr, starting "quasarctl: ".
void expectOneErrorLine(const RunResult& run, const std::string& what) {
    // rfind with position 0 only looks for the prefix at the very start, so it returns 0 only when
    // stderr begins with "quasarctl: ".
    EXPECT_EQ(run.err.rfind("quasarctl: ", 0), 0u) << what << ": " << run.err;
    // This takes the text up to the first newline. When there is no newline, find gives npos and
    // substr keeps the whole string.
    const std::string first = run.err.substr(0, run.err.find('\n'));
    EXPECT_FALSE(first.empty()) << what;
}

// Builds on KeyboardTest, which provides the virtual host, the plug and unplug helpers, and the
// cable and receiver ids that these tests use.
class QuasarctlKeyboard : public KeyboardTest {
protected:
    // Reads the selected profile's file from disk again on each call, so it shows what the last
    // quasarctl run saved. It returns the first entry of "Device".
    Json::Value profileSection() {
        ProfileLibrary library("keyboard");
        library.loadProfileList();
        return JsonFileIo().readJsonFile(library.selectedProfilePath())["Device"][0];
    }
    // The key table holds three bytes per factory position. The key number is first turned into
    // its position k, and bytes 3k to 3k+2 are returned.
    std::array<std::uint8_t, 3> userAction(int id, int key) {
        const vdev::DeviceMemory m = host().memory(id);
        const int k = vdev::factoryPositionOfKey(Model::Keyboard, key);
        return {m.keyTable[3 * k], m.keyTable[3 * k + 1], m.keyTable[3 * k + 2]};
    }
};

// With nothing plugged in, the list comes from the profile alone: 126 keys, numbered from 0. Each
// action is shown as three dotted hex bytes, next to its default and its label.
TEST_F(QuasarctlKeyboard, KeysListShowsTheSelectedProfile) {
    plugKeyboard(false, false);
    RunResult run = quasarctl("keys keyboard list --json");
    ASSERT_EQ(run.status, 0) << run.err;
    const Json::Value keys = parseJson(run.out);
    ASSERT_EQ(keys.size(), 126u);
    EXPECT_EQ(keys[0]["key"].asInt(), 0);
    EXPECT_EQ(keys[0]["action"].asString(), "20.00.29");
    EXPECT_EQ(keys[0]["default"].asString(), "20.00.29");
    EXPECT_EQ(keys[0]["label"].asString(), "Esc");
    EXPECT_EQ(keys[120]["action"].asString(), "D0.A2.01");
}

TEST_F(QuasarctlKeyboard, KeysSetReachesTheKeyboardByCableAndThroughTheReceiver) {
    struct Mode {
        bool cable;
        const char* name;
    };
    // Each mode plugs in only one link, so the set has to reach the keyboard over that link.
    for (const Mode mode : {Mode{true, "cable"}, Mode{false, "receiver"}}) {
        plugKeyboard(mode.cable, !mode.cable);
        const int id = mode.cable ? cableId_ : receiverId_;
        RunResult run = quasarctl("keys keyboard set 5 Ctrl+A");
        ASSERT_EQ(run.status, 0) << mode.name << run.err;
        EXPECT_EQ(userAction(id, 5), (std::array<std::uint8_t, 3>{0x20, 0x01, 0x04})) << mode.name;
        // The profile packs the three bytes with the first one highest. Ctrl+A is 20.01.04, and
        // 0x20 << 16 | 0x01 << 8 | 0x04 gives 0x200104.
        EXPECT_EQ(profileSection()["KeyList"][5]["Assignment"].asInt(), 0x200104);

        // A raw action in lowercase hex is accepted and stored byte for byte: 20.00.2c arrives as
        // 0x20, 0x00, 0x2C.
        run = quasarctl("keys keyboard set 5 20.00.2c");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(userAction(id, 5), (std::array<std::uint8_t, 3>{0x20, 0x00, 0x2C})) << mode.name;
        // "default" writes the key's factory action from KeyPositionTable back to the keyboard.
        run = quasarctl("keys keyboard set 5 default");
        ASSERT_EQ(run.status, 0) << run.err;
        const FactoryAction f = KeyPositionTable[5];
        EXPECT_EQ(userAction(id, 5), (std::array<std::uint8_t, 3>{f.kind, f.p1, f.p2}))
            << mode.name;
    }
}

// Status 2 marks a line that cannot be parsed or is out of range; key 126 is one past the last
// key. Status 1 marks a well-formed value that cannot be used, such as a macro that does not
// exist.
TEST_F(QuasarctlKeyboard, BadInputIsAOneLineErrorAndSendsNothing) {
    plugKeyboard();
    struct Case {
        const char* args;
        int status;
    };
    const std::vector<Case> cases{
        {"keys keyboard set 126 20.00.04", 2},
        {"keys keyboard set -1 20.00.04", 2},
        {"keys keyboard set 5 20.00", 2},
        {"keys keyboard set 5 Ctrl+Shift+A", 2},
        {"keys keyboard set 5 Ctrl+", 2},
        {"keys keyboard set 5 70.05.00", 1}, // no macro 5
        {"keys keyboard set 5", 2},
        {"keys mouse list", 2},
        {"keys keyboard", 2},
        {"settings keyboard --polling 4", 2},
        {"settings keyboard --winlock", 2},
        {"settings keyboard --repeat-rate 32", 2},
        {"apply keyboard --profile 9", 2},
        {"read keyboard now", 2},
    };
    for (const Case& c : cases) {
        // Clearing first means that allCodes afterwards holds only what this one run sent.
        clearReceived();
        RunResult run = quasarctl(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.err;
        expectOneErrorLine(run, c.args);
        EXPECT_TRUE(allCodes().empty()) << c.args;
    }
}

// Polling and six-key mode are sent to the keyboard, landing at settings[22] and settings[20]. The
// repeat values are only stored in the profile.
TEST_F(QuasarctlKeyboard, SettingsSendTheRecordForTheFirstFourOnly) {
    plugKeyboard();
    RunResult run = quasarctl("settings keyboard --polling 2 --six-key 1 --json");
    ASSERT_EQ(run.status, 0) << run.err;
    const Json::Value shown = parseJson(run.out);
    EXPECT_EQ(shown["polling"].asInt(), 2);
    EXPECT_EQ(shown["sixKey"].asInt(), 1);
    const vdev::DeviceMemory m = host().memory(cableId_);
    EXPECT_EQ(m.settings[22], 2);
    EXPECT_EQ(m.settings[20], 1);

    clearReceived();
    run = quasarctl("settings keyboard --repeat-rate 20 --repeat-delay 3");
    ASSERT_EQ(run.status, 0) << run.err;
    // Nothing is sent for repeat rate and delay. PollingRate 2 from the first run is still in the
    // profile.
    EXPECT_TRUE(allCodes().empty());
    EXPECT_EQ(profileSection()["SystemStages"]["Repeat"].asInt(), 20);
    EXPECT_EQ(profileSection()["SystemStages"]["RepeatDelay"].asInt(), 3);
    EXPECT_EQ(profileSection()["SystemStages"]["PollingRate"].asInt(), 2);

    // A keyboard that refuses: non-zero exit naming the step; the profile keeps the change.
    host().setFault(cableId_, {vdev::Fault::RefuseFF, -1});
    // When the keyboard refuses, the run exits with 1 and stderr names the ConfigBegin step. The
    // WFlag change is still written to the profile.
    run = quasarctl("settings keyboard --wflag 1");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ConfigBegin"), std::string::npos) << run.err;
    EXPECT_EQ(profileSection()["SystemStages"]["WFlag"].asInt(), 1);
}

// With the keyboard on both links, apply lists a single row and writes its key table.
TEST_F(QuasarctlKeyboard, ApplyWritesEveryKeyboardAndSaysWhatWasRefused) {
    plugKeyboard();
    RunResult run = quasarctl("apply keyboard --json");
    ASSERT_EQ(run.status, 0) << run.err;
    const Json::Value rows = parseJson(run.out);
    ASSERT_EQ(rows.size(), 1u); // on its cable and through its receiver: one keyboard
    EXPECT_TRUE(rows[0]["ok"].asBool());
    EXPECT_EQ(commandsOf(vdev::CmdWriteKeyTable).empty(), false);

    // Macros beyond the keyboard's memory: the message, exit 1, no key table.
    makeMacros({10, 20});
    // This lowers a value in the keyboard's info block so that only the first macro fits. The
    // per-byte comments on the next two lines give the sizes.
    host().updateMemory(cableId_, [](vdev::DeviceMemory& m) { m.info[6] = 1; });
    ASSERT_EQ(quasarctl("keys keyboard set 1 70.00.00").status, 0); // 62 bytes fit
    run = quasarctl("keys keyboard set 2 70.01.00");                // 148 do not
    EXPECT_EQ(run.status, 1);
    // The failed set is still kept in the profile. That leaves the profile holding a macro that
    // cannot fit, which the following apply must refuse.
    EXPECT_EQ(profileSection()["KeyList"][2]["Assignment"].asInt(), 0x700100);
    clearReceived();
    // Apply checks the macro size before writing anything. It exits with 1, reports how far over
    // it is and the message text, and sends neither the key table nor any macro data.
    run = quasarctl("apply keyboard");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("(6 over)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("message_text_16"), std::string::npos) << run.err;
    EXPECT_TRUE(commandsOf(vdev::CmdWriteKeyTable).empty());
    EXPECT_TRUE(commandsOf(vdev::CmdWriteMacroData).empty());
}

// When the same keyboard is on its cable and its receiver at once, every listing command reports
// it once, as the cable row. Nothing is sent through the receiver.
TEST_F(QuasarctlKeyboard, AKeyboardOnItsCableAndThroughItsReceiverAtOnceIsOneKeyboard) {
    plugKeyboard();
    struct Case {
        const char* args;
        const char* rowField; // the field naming the row or connection of each entry
        const char* cable;    // its value for the cable
    };
    const Case cases[] = {
        {"devices --json", "connection", "cable"},
        {"info --json", "mode", "cable"},
        {"read keyboard --json", "row", "0"},
        {"apply keyboard --json", "row", "0"},
    };
    for (const Case& c : cases) {
        // Labels each failure with the command that produced it.
        SCOPED_TRACE(c.args);
        clearReceived();
        RunResult run = quasarctl(c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Json::Value rows = parseJson(run.out);
        ASSERT_EQ(rows.size(), 1u) << run.out;
        EXPECT_EQ(rows[0][c.rowField].asString(), c.cable) << run.out;
        // The program keeps such a keyboard on its cable; so does quasarctl.
        EXPECT_TRUE(host().receivedReports(receiverId_).empty());
    }
    clearReceived();
    RunResult keys = quasarctl("keys keyboard set 5 Ctrl+A --json");
    ASSERT_EQ(keys.status, 0) << keys.err;
    // The JSON result counts one keyboard written, not one per link.
    EXPECT_EQ(parseJson(keys.out)["keyboards"].asInt(), 1) << keys.out;
    EXPECT_EQ(userAction(cableId_, 5), (std::array<std::uint8_t, 3>{0x20, 0x01, 0x04}));
    EXPECT_TRUE(host().receivedReports(receiverId_).empty());

    // The cable gone, the keyboard goes on through its receiver.
    ASSERT_TRUE(host().unplug(cableId_));
    RunResult read = quasarctl("read keyboard --json");
    ASSERT_EQ(read.status, 0) << read.err;
    const Json::Value rows = parseJson(read.out);
    ASSERT_EQ(rows.size(), 1u) << read.out;
    EXPECT_EQ(rows[0]["row"].asInt(), 2);
}

// Profile 1 gets key 7 set to Alt+Tab (20.04.2B) while profile 0 keeps the factory action.
// Applying with --profile 1 first selects that profile and then writes its keys, so the selection
// is still 1 afterwards.
TEST_F(QuasarctlKeyboard, ApplyWithAProfileNumberSelectsItFirst) {
    plugKeyboard(true, false);
    ASSERT_EQ(quasarctl("profiles keyboard add").status, 0);       // selects profile 1
    ASSERT_EQ(quasarctl("keys keyboard set 7 Alt+Tab").status, 0); // profile 1's key
    ASSERT_EQ(quasarctl("profiles keyboard select 0").status, 0);
    ASSERT_EQ(quasarctl("apply keyboard").status, 0);
    const FactoryAction f = KeyPositionTable[7];
    EXPECT_EQ(userAction(cableId_, 7), (std::array<std::uint8_t, 3>{f.kind, f.p1, f.p2}));
    RunResult run = quasarctl("apply keyboard --profile 1");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(userAction(cableId_, 7), (std::array<std::uint8_t, 3>{0x20, 0x04, 0x2B}));
    ProfileLibrary library("keyboard");
    library.loadProfileList();
    EXPECT_EQ(library.selectedIndex(), 1);
}

TEST_F(QuasarctlKeyboard, ReadShowsWhatTheKeyboardHoldsAndKeepsItInTheProfile) {
    // Everything here goes through the receiver only. settings[0] sets the active profile, and the
    // profile-1 block at offset 25 has the Windows-key lock at byte 21.
    plugKeyboard(false, true); // through the receiver
    host().updateMemory(receiverId_, [](vdev::DeviceMemory& m) {
        m.settings[0] = 1;
        m.settings[25 + 21] = 1; // Windows-key lock on in profile 1
    });
    RunResult run = quasarctl("read keyboard --json");
    ASSERT_EQ(run.status, 0) << run.err;
    const Json::Value rows = parseJson(run.out);
    ASSERT_EQ(rows.size(), 1u);
    const Json::Value& row = rows[0];
    // The keyboard reports 128 key table entries, but the key list shows only the 126 keys.
    EXPECT_EQ(row["keyTableEntries"].asInt(), 128);
    EXPECT_EQ(row["activeProfile"].asInt(), 1);
    EXPECT_EQ(row["winLock"].asInt(), 1);
    for (const char* field : {"effect", "brightness", "speed", "direction", "multicolour", "red",
                              "green", "blue", "sixKey", "wFlag"})
        EXPECT_TRUE(row[field].isInt()) << field;
    ASSERT_EQ(row["keys"].size(), 126u);
    // These keys check the first, a middle and the last key. Each one's position and LED must
    // match the device's own map.
    for (int key : {0, 42, 125}) {
        const int position = vdev::factoryPositionOfKey(Model::Keyboard, key);
        EXPECT_EQ(row["keys"][key]["position"].asInt(), position);
        EXPECT_EQ(row["keys"][key]["led"].asInt(), host().memory(receiverId_).keyLedMap[position]);
    }
    // Reading also copies the keyboard's Windows-key lock into the profile as WinFlag.
    EXPECT_EQ(profileSection()["SystemStages"]["WinFlag"].asInt(), 1);
}

TEST_F(QuasarctlKeyboard, WatchPrintsTheEventsEachListenerActsOn) {
    struct Mode {
        bool cable;
        const char* name;
    };
    for (const Mode mode : {Mode{true, "cable"}, Mode{false, "receiver"}}) {
        plugKeyboard(mode.cable, !mode.cable);
        const int id = mode.cable ? cableId_ : receiverId_;
        // With --count 3, watch exits after printing three JSON lines. The test reads its whole
        // output once the process has ended.
        ChildProcess watch({QUASARCTL_PATH, "watch", "keyboard", "--json", "--count", "3"});
        ASSERT_TRUE(watch.started());
        // The command channel and the listener are connected: events reach it from now on.
        ASSERT_TRUE(waitUntil([&] { return host().clientCount(id) == 2; }, 10000)) << mode.name;
        const int position = vdev::factoryPositionOfKey(Model::Keyboard, 5);
        // Profile 2 (the one switched to below) has the Windows-key lock on.
        host().updateMemory(id, [](vdev::DeviceMemory& m) { m.settings[2 * 25 + 21] = 1; });
        ASSERT_TRUE(host().sendKey(id, position, true));
        // Switches to profile 2 with a second value of 5, which the profile event shows as
        // "second".
        ASSERT_TRUE(host().switchProfile(id, 2, 5));
        ASSERT_TRUE(host().sendEvent(id, vdev::kEventSync));
        ASSERT_TRUE(host().sendEvent(id, vdev::kEventReload));
        ASSERT_EQ(watch.wait(20000), 0) << mode.name << watch.err();
        std::vector<Json::Value> lines;
        std::istringstream out(watch.out());
        for (std::string line; std::getline(out, line);)
            lines.push_back(parseJson(line));
        ASSERT_EQ(lines.size(), 3u) << watch.out();
        std::size_t i = 0;
        // By cable the three lines are key, profile and sync, so the reload never gets printed.
        // Through the receiver there is no key line, and reload is the third.
        if (mode.cable) { // key events come by cable only
            EXPECT_EQ(lines[i]["kind"].asString(), "key");
            EXPECT_EQ(lines[i]["position"].asInt(), position);
            EXPECT_EQ(lines[i]["state"].asInt(), 1);
            ++i;
        }
        EXPECT_EQ(lines[i]["kind"].asString(), "profile");
        EXPECT_EQ(lines[i]["profile"].asInt(), 2);
        EXPECT_EQ(lines[i]["second"].asInt(), 5);
        EXPECT_EQ(lines[i]["code"].asInt(), 0x1152);
        EXPECT_EQ(lines[i + 1]["kind"].asString(), "sync");
        if (!mode.cable) {
            EXPECT_EQ(lines[i + 2]["kind"].asString(), "reload");
        }
        // The sync re-read the active settings into the profile.
        EXPECT_EQ(profileSection()["SystemStages"]["WinFlag"].asInt(), 1) << mode.name;
    }
}

// When the keyboard goes away, watch ends with exit 1 and exactly one stderr line. That line names
// row 0 (cable) or row 2 (receiver).
TEST_F(QuasarctlKeyboard, WatchEndsWhenTheKeyboardIsUnplugged) {
    struct Mode {
        bool cable;
        const char* err;
    };
    for (const Mode mode :
         {Mode{true, "quasarctl: row 0 (cable): the keyboard is no longer connected\n"},
          Mode{false, "quasarctl: row 2 (receiver): the keyboard is no longer connected\n"}}) {
        SCOPED_TRACE(mode.err);
        plugKeyboard(mode.cable, !mode.cable);
        const int id = mode.cable ? cableId_ : receiverId_;
        ChildProcess watch({QUASARCTL_PATH, "watch", "keyboard"});
        ASSERT_TRUE(waitUntil([&] { return host().clientCount(id) == 2; }, 10000));
        ASSERT_TRUE(host().unplug(id));
        // The result is compared as an optional, so a watch that never ends also fails this check.
        EXPECT_EQ(watch.wait(20000), std::optional<int>(1));
        EXPECT_EQ(watch.err(), mode.err);
    }
}

// With no keyboard present, a key change is still saved: Shift+F5 is stored as 0x20023E. Apply,
// read and watch need a device, so each one exits with 1 and a single error line.
TEST_F(QuasarctlKeyboard, WithoutAKeyboardChangesAreSavedAndDeviceCommandsFail) {
    plugKeyboard(false, false);
    RunResult run = quasarctl("keys keyboard set 9 Shift+F5");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(profileSection()["KeyList"][9]["Assignment"].asInt(), 0x20023E);
    for (const char* args : {"apply keyboard", "read keyboard", "watch keyboard --count 1"}) {
        run = quasarctl(args);
        EXPECT_EQ(run.status, 1) << args;
        expectOneErrorLine(run, args);
    }
}

} // namespace
} // namespace quasar::testing
