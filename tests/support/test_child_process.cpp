// The child-process helper every program-level test starts its programs with, run on /bin/sh.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quasar::testing {
namespace {

std::vector<std::string> sh(const std::string& script) {
    return {"/bin/sh", "-c", script};
}

TEST(ChildProcess, CapturesBothStreamsExitStatusAndEnvironmentChanges) {
    ScopedEnv kept("QUASAR_TEST_KEPT", "kept");
    ScopedEnv removed("QUASAR_TEST_REMOVED", "present");
    struct Case {
        const char* script;
        std::vector<std::string> env;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {"echo out; echo err >&2; exit 3", {}, 3, "out\n", "err\n"},
        {"echo \"$QUASAR_TEST_KEPT/$QUASAR_TEST_SET/${QUASAR_TEST_REMOVED-unset}\"",
         {"QUASAR_TEST_SET=a=b", "QUASAR_TEST_REMOVED"},
         0,
         "kept/a=b/unset\n",
         ""},
        {"kill -TERM $$", {}, 128 + SIGTERM, "", ""},
        // More than a pipe holds on both streams: read while it runs, nothing blocks.
        {"i=0; while [ $i -lt 3000 ]; do echo 0123456789abcdefghijklmnopqrstuvwxyz; "
         "echo 0123456789abcdefghijklmnopqrstuvwxyz >&2; i=$((i+1)); done",
         {},
         0,
         nullptr,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        RunResult r = runProgram(sh(c.script), {.env = c.env}, 30000);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.out) {
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_EQ(r.out.size(), 3000u * 37u);
            EXPECT_EQ(r.err.size(), 3000u * 37u);
        }
    }
    // Folded streams keep their order.
    ChildOptions folded;
    folded.stderrToStdout = true;
    EXPECT_EQ(runProgram(sh("echo 1; echo 2 >&2; echo 3"), folded).out, "1\n2\n3\n");
    // A program that does not exist is no run, and says why.
    RunResult missing = runProgram({"/nonexistent/program"});
    EXPECT_EQ(missing.status, -1);
    EXPECT_EQ(missing.err, "cannot start the program: No such file or directory");
}

TEST(ChildProcess, StdinLinesDeadlinesSignalsAndCleanup) {
    ChildOptions options;
    options.pipeStdin = true;
    ChildProcess child(sh("while read line; do echo \"got $line\"; done; echo bye >&2; exit 5"),
                       options);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.write("one\ntwo\n"));
    EXPECT_EQ(child.readLine(), "got one");
    EXPECT_EQ(child.readLine(), "got two");
    EXPECT_FALSE(child.readLine(20)); // nothing more yet
    EXPECT_FALSE(child.wait(20));     // still running: the deadline passes
    EXPECT_TRUE(child.running());
    child.closeInput();
    EXPECT_EQ(child.wait(30000), 5);
    EXPECT_EQ(child.err(), "bye\n");
    EXPECT_FALSE(child.running());
    EXPECT_FALSE(child.readLine(0));     // the output has ended
    EXPECT_FALSE(child.write("late\n")); // no SIGPIPE: the write fails

    ChildProcess sleeper(sh("echo ready; exec sleep 600"));
    EXPECT_TRUE(sleeper.waitForOutput(
        [](const std::string& out, const std::string&) { return out == "ready\n"; }, 30000));
    sleeper.signal(SIGTERM);
    EXPECT_EQ(sleeper.wait(30000), 128 + SIGTERM);

    // A child still running when its owner goes is killed and reaped.
    pid_t left = -1;
    {
        ChildProcess forgotten(sh("exec sleep 600"));
        left = forgotten.pid();
        ASSERT_GT(left, 0);
    }
    EXPECT_NE(::kill(left, 0), 0);
    EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, CommandWordsSplitLikeAShellWithSingleQuotes) {
    EXPECT_EQ(commandWords("raw 0  04:01 "), (std::vector<std::string>{"raw", "0", "04:01"}));
    EXPECT_EQ(commandWords("hid read '/a b#vid_1' 2"),
              (std::vector<std::string>{"hid", "read", "/a b#vid_1", "2"}));
    EXPECT_EQ(commandWords("export ''"), (std::vector<std::string>{"export", ""}));
    EXPECT_TRUE(commandWords("").empty());
}

} // namespace
} // namespace quasar::testing
