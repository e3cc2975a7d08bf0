// quasarctl lighting keyboard preview: the effect runs headless from the selected profile.

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

using quasar::testing::TempDir;

namespace {

// The exit status, which starts at -1, and the program's standard output and error.
struct Result {
    int status = -1;
    std::string out, err;
};

// Splits args into words, puts the quasarctl path first and runs it with XDG_DATA_HOME set to
// home, so each test's data stay in its own temporary folder.
Result ctl(const std::string& home, const std::string& args) {
    std::vector<std::string> argv = quasar::testing::commandWords(args);
    argv.insert(argv.begin(), QUASARCTL_PATH);
    const quasar::testing::RunResult run =
        quasar::testing::runProgram(argv, {.env = {"XDG_DATA_HOME=" + home}});
    return {run.status, run.out, run.err};
}

// Parses the output as JSON and expects 170 lights of four integers from 0 to 255; the checks are
// EXPECTs, so the array is returned and used even when they fail.
Json::Value lightsOf(const Result& r) {
    Json::Value root;
    std::istringstream in(r.out);
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) << errors;
    EXPECT_EQ(root["lights"].size(), 170u);
    for (const auto& e : root["lights"]) {
        EXPECT_EQ(e.size(), 4u);
        for (const auto& v : e)
            EXPECT_TRUE(v.isInt() && v.asInt() >= 0 && v.asInt() <= 255);
    }
    return root["lights"];
}

} // namespace

TEST(QuasarctlLighting, PreviewShowsARippleWhereAKeyWasPressed) {
    TempDir dir;
    // Effect 8 is run for two steps with no key pressed.
    const Result still = ctl(dir.path(), "lighting keyboard preview --effect 8 --steps 2 --json");
    ASSERT_EQ(still.status, 0) << still.err;
    // Value 3 of each light is its brightness.
    for (const auto& e : lightsOf(still))
        ASSERT_EQ(e[3].asInt(), 0); // nothing pressed: dark

    const Result pressed =
        ctl(dir.path(), "lighting keyboard preview --effect 8 --steps 2 --press 52 --json");
    ASSERT_EQ(pressed.status, 0) << pressed.err;
    const Json::Value lights = lightsOf(pressed);
    EXPECT_GT(lights[52][3].asInt(), 0);
    EXPECT_GT(lights[51][3].asInt(), 0); // neighbours on its row
    EXPECT_GT(lights[53][3].asInt(), 0);
    EXPECT_EQ(lights[0][3].asInt(), 0); // Esc, far away
}

TEST(QuasarctlLighting, TextOutputAndUsageErrors) {
    TempDir dir;
    const Result text = ctl(dir.path(), "lighting keyboard preview --effect 4");
    ASSERT_EQ(text.status, 0) << text.err;
    // The text output puts one line per light, so 170 newlines.
    int lines = 0;
    for (char c : text.out)
        lines += c == '\n';
    EXPECT_EQ(lines, 170);

    const char* wrong[] = {"lighting keyboard preview",
                           "lighting keyboard preview --effect 31",
                           "lighting keyboard preview --effect 1 --press 126",
                           "lighting keyboard preview --effect 1 --steps x",
                           "lighting mouse preview --effect 1",
                           "lighting keyboard frobnicate"};
    for (const char* args : wrong) {
        const Result r = ctl(dir.path(), args);
        EXPECT_EQ(r.status, 2) << args;
        // rfind from position 0 can only match at the start, so this is a prefix test.
        EXPECT_EQ(r.err.rfind("quasarctl: ", 0), 0u) << args << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << args;
    }
}

// The effects are numbered as the lighting page lists them: the 31 built-in effects, then the
// user's light effects, so effect 31 + j plays the user's light file j.
TEST(QuasarctlLighting, UserLightEffectsAreNumberedAsTheLightingPageListsThem) {
    TempDir dir;
    // std::ofstream does not create folders, so the keyboard folder under the data home must
    // already exist when the files below are written; this run comes first.
    ASSERT_EQ(ctl(dir.path(), "lighting keyboard preview --effect 0").status, 0); // first use
    const std::string folder = dir.path() + "/Brimlet Quasar+ 88-Key RGB Keyboard/keyboard/";
    {
        // The braces close each stream, flushing its file before quasarctl reads it.
        std::ofstream(folder + "norvo_light.config") << R"({"LightInfo":[[
            {"LightName":"Mine","Guid":"g1"},{"LightName":"Yours","Guid":"g2"}]]})";
        std::ofstream(folder + "g1.light") << R"({"LEDEffectList":[{"LEDREGMode":1,
            "LEDBrightness":2,"red":9,"green":8,"blue":7,"Time":500}]})";
        std::ofstream(folder + "g2.light") << R"({"LEDEffectList":[{"LEDREGMode":1,
            "LEDBrightness":4,"red":1,"green":2,"blue":3,"Time":500}]})";
    }
    struct Case {
        int effect;
        std::array<int, 4> light; // every light: red, green, blue, brightness
    };
    // Effect 31 plays g1 and 32 plays g2 on every light; LEDBrightness 2 comes out as 170 and 4 as
    // 255.
    for (const Case& c : {Case{31, {9, 8, 7, 170}}, Case{32, {1, 2, 3, 255}}}) {
        SCOPED_TRACE(c.effect);
        const Result r = ctl(dir.path(), "lighting keyboard preview --effect " +
                                             std::to_string(c.effect) + " --steps 2 --json");
        ASSERT_EQ(r.status, 0) << r.err;
        const Json::Value lights = lightsOf(r);
        for (Json::ArrayIndex i = 0; i < lights.size(); ++i)
            for (Json::ArrayIndex v = 0; v < 4; ++v)
                ASSERT_EQ(lights[i][v].asInt(), c.light[v]) << "light " << i;
    }
    // The built-in effects without a routine (0 off, 19) play no user file.
    for (int builtIn : {0, 19}) {
        SCOPED_TRACE(builtIn);
        const Result r = ctl(dir.path(), "lighting keyboard preview --effect " +
                                             std::to_string(builtIn) + " --steps 2 --json");
        ASSERT_EQ(r.status, 0) << r.err;
        // g1's colour 9, 8, 7 must appear on no light.
        for (const auto& e : lightsOf(r))
            ASSERT_FALSE(e[0].asInt() == 9 && e[1].asInt() == 8 && e[2].asInt() == 7);
    }
    // Past the user's effects there is none.
    const Result past = ctl(dir.path(), "lighting keyboard preview --effect 33");
    EXPECT_EQ(past.status, 2);
    EXPECT_EQ(past.err.rfind("quasarctl: ", 0), 0u) << past.err;
    // With two user effects the highest number is 31 + 1 = 32, which the error gives as the top of
    // the range.
    EXPECT_NE(past.err.find("0 to 32"), std::string::npos) << past.err;
}
