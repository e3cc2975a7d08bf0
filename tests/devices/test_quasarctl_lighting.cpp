// quasarctl lighting keyboard: the profile's lighting values, set, and the per-key colours of
// effect 20, run as a separate process against the virtual keyboard, by cable and through the
// receiver.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <json/reader.h>

#include "devices/keyboard_fixture.h"
#include "profiles/jsonfileio.h"
#include "support/child_process.h"

namespace quasar::testing {
namespace {

// Runs quasarctl with the arguments split at whitespace, the same way as in the keyboard tests.
RunResult quasarctl(const std::string& args) {
    std::vector<std::string> argv{QUASARCTL_PATH};
    std::istringstream words(args);
    for (std::string word; words >> word;)
        argv.push_back(word);
    return runProgram(argv);
}

class QuasarctlLighting : public KeyboardTest {
protected:
    Json::Value profileSection() {
        ProfileLibrary library("keyboard");
        library.loadProfileList();
        return JsonFileIo().readJsonFile(library.selectedProfilePath())["Device"][0];
    }
    // The LED the keyboard gives key (from its own key table and LED map).
    int ledOfKey(int key) {
        // The cable row is used whenever a cable is plugged (cableId_ >= 0), and the receiver row
        // otherwise. The device config must be read before keyLed can answer.
        auto kb = makeKeyboard(cableId_ >= 0 ? kCableRow : kReceiverRow);
        EXPECT_EQ(kb->readDeviceConfig(), kStatusOk);
        return kb->keyLed(key);
    }
    // The colour memory holds three bytes per LED, in red, green, blue order.
    Rgb keyboardColour(int led) {
        const auto m = host().memory(cableId_ >= 0 ? cableId_ : receiverId_);
        return {m.colors[3 * led], m.colors[3 * led + 1], m.colors[3 * led + 2]};
    }
};

// With nothing plugged in, the JSON output must equal the profile's LightInfo object exactly. The
// plain output shows the effect on a padded "effect" line.
TEST_F(QuasarctlLighting, ShowsTheProfilesLightingValues) {
    plugKeyboard(false, false);
    RunResult run = quasarctl("lighting keyboard --json");
    ASSERT_EQ(run.status, 0) << run.err;
    Json::Value info;
    std::istringstream in(run.out);
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &info, &errors)) << errors;
    // Every listed field must be an integer.
    for (const char* name : {"SelectItem", "Light", "Speed", "Fx", "MultiColor", "Red", "Green",
                             "Blue", "CustomGroup"})
        EXPECT_TRUE(info[name].isInt()) << name;
    EXPECT_EQ(info, profileSection()["LightInfo"]);

    run = quasarctl("lighting keyboard");
    ASSERT_EQ(run.status, 0) << run.err;
    const int effect = profileSection()["LightInfo"]["SelectItem"].asInt();
    EXPECT_NE(run.out.find("effect       " + std::to_string(effect) + "\n"), std::string::npos)
        << run.out;
}

// Speed is stored on the keyboard as 3 minus speed: 1 becomes 2 and 3 becomes 0. The colour 102030
// is split into bytes 0x10, 0x20 and 0x30 at settings 6 to 8.
TEST_F(QuasarctlLighting, SetStoresAndSendsTheSettingsRecordByCableAndThroughTheReceiver) {
    for (const bool cable : {true, false}) {
        SCOPED_TRACE(cable ? "cable" : "receiver");
        plugKeyboard(cable, !cable);
        const int id = cable ? cableId_ : receiverId_;
        RunResult run = quasarctl("lighting keyboard set --effect 5 --brightness 3 --speed 1 "
                                  "--direction 0 --colour 102030 --multicolour 0");
        ASSERT_EQ(run.status, 0) << run.err;
        const auto m = host().memory(id);
        EXPECT_EQ(m.settings[2], 3);     // brightness
        EXPECT_EQ(m.settings[3], 3 - 1); // 3 - speed
        EXPECT_EQ(m.settings[4], 0);     // direction
        EXPECT_EQ(m.settings[5], 0);     // multicolour
        EXPECT_EQ(m.settings[6], 0x10);
        EXPECT_EQ(m.settings[7], 0x20);
        EXPECT_EQ(m.settings[8], 0x30);
        const Json::Value info = profileSection()["LightInfo"];
        EXPECT_EQ(info["SelectItem"].asInt(), 5);
        EXPECT_EQ(info["Light"].asInt(), 3);
        EXPECT_EQ(info["Blue"].asInt(), 0x30);
        // Only the values given change.
        run = quasarctl("lighting keyboard set --speed 3");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(host().memory(id).settings[3], 0);
        EXPECT_EQ(host().memory(id).settings[6], 0x10);
        EXPECT_EQ(profileSection()["LightInfo"]["SelectItem"].asInt(), 5);
        // A colour alone ends multicolour, as on the lighting page; given both, both count.
        struct Case {
            const char* args;
            int multicolour;
        };
        // The cases run in order, and each one starts from the state the previous case left.
        for (const Case& c : {Case{"--multicolour 1", 1}, Case{"--colour 405060", 0},
                              Case{"--colour 708090 --multicolour 1", 1}}) {
            SCOPED_TRACE(c.args);
            run = quasarctl(std::string("lighting keyboard set ") + c.args);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(host().memory(id).settings[5], c.multicolour);
            EXPECT_EQ(profileSection()["LightInfo"]["MultiColor"].asInt(), c.multicolour);
        }
    }
}

// Effect 20 uses per-key colours. A fill is scaled by 255/256 and truncated: 0x20 gives 31.875, so
// 0x1F; 0x40 gives 0x3F; 0x60 gives 0x5F.
TEST_F(QuasarctlLighting, PerKeyColoursReachTheKeyboardByCable) {
    plugKeyboard(true, false);
    ASSERT_EQ(quasarctl("lighting keyboard set --effect 20").status, 0);
    const int led12 = ledOfKey(12), led40 = ledOfKey(40);
    // The LED of key 12 must be below 170 for the colour checks that follow.
    ASSERT_LT(led12, 170);
    RunResult run = quasarctl("lighting keyboard fill 204060");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(keyboardColour(led40), (Rgb{0x1F, 0x3F, 0x5F})); // scaled by 255 / 256
    run = quasarctl("lighting keyboard key 12 FF8000");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(keyboardColour(led12), (Rgb{0xFF, 0x80, 0x00})); // one key: unscaled
    EXPECT_EQ(profileSection()["CustomLightMode"]["LightColorInfo"][0][12]["Red"].asInt(), 255);

    // Another group shows its own colours; the first keeps them.
    run = quasarctl("lighting keyboard group 3");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(keyboardColour(led12), (Rgb{0, 0, 0})); // group 3 has none stored
    EXPECT_EQ(profileSection()["LightInfo"]["CustomGroup"].asInt(), 3);
    ASSERT_EQ(quasarctl("lighting keyboard fill off").status, 0);
    ASSERT_EQ(quasarctl("lighting keyboard group 0").status, 0);
    EXPECT_EQ(keyboardColour(led12), (Rgb{0xFE, 0x7F, 0x00})); // re-sent scaled
}

// Through the receiver, per-key colours and the group choice are saved in the profile but never
// sent. Each command says they go by cable only.
TEST_F(QuasarctlLighting, ThroughTheReceiverColoursAreStoredNotSent) {
    plugKeyboard(false, true);
    ASSERT_EQ(quasarctl("lighting keyboard set --effect 20").status, 0);
    clearReceived();
    for (const char* args : {"lighting keyboard key 12 FF8000", "lighting keyboard fill 204060",
                             "lighting keyboard group 1"}) {
        RunResult run = quasarctl(args);
        ASSERT_EQ(run.status, 0) << args << run.err;
        EXPECT_NE(run.out.find("sent by cable only"), std::string::npos) << args << run.out;
    }
    EXPECT_TRUE(commandsOf(vdev::CmdWriteKeyColors).empty());
    const Json::Value groups = profileSection()["CustomLightMode"]["LightColorInfo"];
    // The key set FF8000 (green 0x80), and then the fill set 0x40, so the later command wins.
    EXPECT_EQ(groups[0][12]["Green"].asInt(), 0x40); // the fill came after the key
    EXPECT_EQ(profileSection()["LightInfo"]["CustomGroup"].asInt(), 1);
}

// When the keyboard refuses, each command exits with 1 and writes one line starting with the cable
// row. The profile still keeps speed 1 and the green fill, seen at key 5.
TEST_F(QuasarctlLighting, AKeyboardThatRefusesIsAFailureAndTheProfileIsKept) {
    plugKeyboard(true, false);
    ASSERT_EQ(quasarctl("lighting keyboard set --effect 20").status, 0);
    host().setFault(cableId_, {vdev::Fault::RefuseFF, -1});
    for (const char* args : {"lighting keyboard set --speed 1", "lighting keyboard fill 00FF00"}) {
        RunResult run = quasarctl(args);
        EXPECT_EQ(run.status, 1) << args;
        EXPECT_EQ(run.err.rfind("quasarctl: row 0 (cable): ", 0), 0u) << args << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_EQ(profileSection()["LightInfo"]["Speed"].asInt(), 1);
    EXPECT_EQ(profileSection()["CustomLightMode"]["LightColorInfo"][0][5]["Green"].asInt(), 255);
}

// With two user effects, --effect accepts 0 to 32. A rejected number exits with 2, sends nothing
// and leaves SelectItem at 31 from the case before.
TEST_F(QuasarctlLighting, SetChoosesTheUsersLightEffectsByTheNumbersTheLightingPageGivesThem) {
    plugKeyboard(true, false);
    makeUserLightEffects(2); // effects 31 and 32
    struct Case {
        int effect;
        int status;
        int stored; // SelectItem afterwards
    };
    for (const Case& c : {Case{32, 0, 32}, Case{31, 0, 31}, Case{33, 2, 31}, Case{255, 2, 31}}) {
        SCOPED_TRACE(c.effect);
        clearReceived();
        RunResult run = quasarctl("lighting keyboard set --effect " + std::to_string(c.effect));
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(profileSection()["LightInfo"]["SelectItem"].asInt(), c.stored);
        if (c.status == 0) {
            EXPECT_FALSE(commandsOf(vdev::CmdWriteSettings).empty());
        } else {
            EXPECT_EQ(run.err.rfind("quasarctl: --effect takes 0 to 32, not '" +
                                        std::to_string(c.effect) + "'\n",
                                    0),
                      0u)
                << run.err;
            EXPECT_TRUE(allCodes().empty());
        }
    }
}

// says defaults to "", and rfind("", 0) is always 0, so cases without text only check the common
// prefix. With no user effects, the effect limit is 30.
TEST_F(QuasarctlLighting, BadInputIsAOneLineErrorAndSendsNothing) {
    plugKeyboard();
    struct Case {
        const char* args;
        int status;
        const char* says = ""; // the start of the line, when it matters
    };
    const Case cases[] = {
        {"lighting keyboard set", 2},
        {"lighting keyboard set --effect 31", 2, "quasarctl: --effect takes 0 to 30, not '31'\n"},
        // Whatever is not an effect of the list is told the same way.
        {"lighting keyboard set --effect 300", 2, "quasarctl: --effect takes 0 to 30, not '300'\n"},
        {"lighting keyboard set --effect abc", 2, "quasarctl: --effect takes 0 to 30, not 'abc'\n"},
        {"lighting keyboard set --brightness 5", 2},
        {"lighting keyboard set --colour 12345G", 2},
        {"lighting keyboard set --colour", 2},
        {"lighting keyboard set --speed 1 extra", 2},
        {"lighting keyboard key 126 FF0000", 2},
        {"lighting keyboard key 12", 2},
        {"lighting keyboard key 12 FF00", 2},
        {"lighting keyboard group 5", 2},
        {"lighting keyboard fill", 2},
        {"lighting keyboard fill dark", 2},
        {"lighting keyboard key 12 FF0000", 1}, // the profile's effect is not 20
        {"lighting keyboard blink", 2},
        {"lighting mouse", 2},
        {"lighting keyboard --json extra", 2},
    };
    for (const Case& c : cases) {
        // Clearing before each run leaves allCodes holding only this run's commands. allCodes must
        // stay empty, even for the status-1 case.
        clearReceived();
        RunResult run = quasarctl(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.err;
        EXPECT_EQ(run.err.rfind("quasarctl: ", 0), 0u) << c.args << ": " << run.err;
        EXPECT_EQ(run.err.rfind(c.says, 0), 0u) << c.args << ": " << run.err;
        EXPECT_TRUE(allCodes().empty()) << c.args;
    }
}

} // namespace
} // namespace quasar::testing
