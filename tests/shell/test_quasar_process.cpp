// The program as a real process: started twice for one user, screenshots, a broken skin.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "profiles/jsonfileio.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

using quasar::testing::ChildProcess;
using quasar::testing::TempDir;

namespace {

// Starts the program with the current environment (isolate() sets it up).
std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUASAR_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv);
}

// The exit status, or -1 when the program still runs after `seconds`.
int waitFor(ChildProcess& child, int seconds) {
    return child.wait(seconds * 1000).value_or(-1);
}

std::string text(const std::string& path) {
    return quasar::JsonFileIo().readFileText(path);
}

// Width and height from a PNG header; 0, 0 when the file is no PNG.
std::pair<unsigned, unsigned> pngSize(const std::string& path) {
    std::string b = text(path);
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    auto be32 = [&](size_t o) {
        return (unsigned char)b[o] << 24 | (unsigned char)b[o + 1] << 16 |
               (unsigned char)b[o + 2] << 8 | (unsigned char)b[o + 3];
    };
    return {be32(16), be32(20)};
}

void isolate(const TempDir& dir) {
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("QUASAR_DATA_DIR");
}

} // namespace

TEST(SingleInstanceProcess, SecondCopyWakesTheFirstAndEndsWithoutAWindow) {
    TempDir dir;
    isolate(dir);
    setenv("QUASAR_TRACE", "1", 1);

    auto first = start({});
    ASSERT_TRUE(first->started());
    const std::string socket = dir.file("Brimlet Quasar+ 88-Key RGB Keyboard.sock");
    // The first copy is up once its window has been brought to the front after start-up.
    ASSERT_TRUE(first->waitForStderr("main window: to the front", 30000)) << first->err();
    ASSERT_TRUE(std::filesystem::exists(socket));

    auto second = start({});
    ASSERT_TRUE(second->started());
    EXPECT_EQ(waitFor(*second, 30), 0) << second->err();
    // It never built a window.
    EXPECT_EQ(second->err().find("InitWindow"), std::string::npos);

    // The first copy was woken and came to the front a second time.
    const bool raisedAgain = first->waitForOutput(
        [](const std::string&, const std::string& e) {
            const size_t woke = e.find("single instance: woken by a second copy");
            return woke != std::string::npos &&
                   e.find("main window: to the front", woke) != std::string::npos;
        },
        30000);
    EXPECT_TRUE(raisedAgain) << first->err();
    EXPECT_TRUE(first->running());

    // SIGTERM ends it the way "exit" does: status 0 and its socket removed.
    first->signal(SIGTERM);
    EXPECT_EQ(waitFor(*first, 30), 0);
    EXPECT_FALSE(std::filesystem::exists(socket));
    // With the first copy gone the next start is a first copy again (the lock went with it).
    auto third = start({});
    bool thirdUp = third->waitForStderr("main window: to the front", 30000);
    third->signal(SIGTERM);
    EXPECT_EQ(waitFor(*third, 30), 0);
    EXPECT_TRUE(thirdUp) << third->err();
}

TEST(QuasarProcess, ScreenshotsOfTheMainWindowAndTheKeyboardPage) {
    TempDir dir;
    isolate(dir);
    unsetenv("QUASAR_TRACE");
    struct Case {
        std::vector<std::string> args;
        const char* file;
    } cases[] = {{{"--screenshot", dir.file("main.png")}, "main.png"},
                 {{"--screenshot", dir.file("kb.png"), "--page", "keyboard"}, "kb.png"}};
    for (const Case& c : cases) {
        auto p = start(c.args);
        ASSERT_TRUE(p->started());
        EXPECT_EQ(waitFor(*p, 60), 0) << p->err();
        EXPECT_EQ(pngSize(dir.file(c.file)), (std::pair<unsigned, unsigned>(1000, 640))) << c.file;
    }
    // A page nobody knows is a usage error, not a screenshot of something else.
    auto p = start({"--screenshot", dir.file("x.png"), "--page", "toaster"});
    EXPECT_EQ(waitFor(*p, 60), 2);
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.png")));
}

TEST(QuasarProcess, MissingOrDamagedMainLayoutIsNamedAndFails) {
    TempDir dir;
    isolate(dir);
    unsetenv("QUASAR_TRACE");
    // A program folder whose skin has an index but a broken main layout.
    std::filesystem::create_directories(dir.file("prog/skin/XML"));
    std::filesystem::create_directories(dir.file("prog/DefaultData"));
    {
        std::ofstream(dir.file("prog/skin/res.xml"))
            << "<Res><File name=\"XML_MAIN\" path=\"XML/main.xml\"/></Res>";
    }
    setenv("QUASAR_DATA_DIR", dir.file("prog").c_str(), 1);
    for (const char* content :
         {static_cast<const char*>(nullptr), "<ui version=\"4.0\"><widget cl"}) {
        if (content) std::ofstream(dir.file("prog/skin/XML/main.xml")) << content;
        auto p = start({"--screenshot", dir.file("shot.png")});
        EXPECT_EQ(waitFor(*p, 60), 1) << (content ? "damaged" : "missing");
        EXPECT_NE(p->err().find("XML/main.xml"), std::string::npos) << p->err();
        EXPECT_FALSE(std::filesystem::exists(dir.file("shot.png")));
    }
    unsetenv("QUASAR_DATA_DIR");
}
