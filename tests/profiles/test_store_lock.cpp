// Processes that change one store at the same moment (the program and quasarctl) must not lose
// each other's changes; the store lock orders them.

#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "profile_test_util.h"
#include "profiles/profile_library.h"
#include "profiles/side_stores.h"
#include "profiles/store_lock.h"

using namespace quasar;
using namespace quasar::testing;

namespace {

// Starts `count` child processes that all wait on one pipe, then run `work` at the same moment.
// Returns the children's exit codes.
template <typename Work> std::vector<int> runTogether(int count, Work work) {
    // The gate pipe holds every child in its read until the parent closes both ends; the read ends
    // only once no process keeps a write end open, so each child must close its inherited write
    // end first.
    int gate[2];
    EXPECT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        // Each child runs work and leaves with _exit, so the forked copy never returns into the
        // test framework; the parent only records pids here.
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            (void)!::read(gate[0], &c, 1); // returns at EOF, when the parent opens the gate
            ::_exit(work(i));
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::vector<int> codes;
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal reports 128 plus the signal number, so a crash never passes
        // as exit code 0; SIGKILL (9) gives 137.
        codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    return codes;
}

// Another process's non-blocking attempt at the folder's lock: 0 when it got it, 1 when it was
// held.
int otherProcessTries(const std::string& folder) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // The child opens the lock file itself, so its flock is a separate open file description
        // and meets the parent's lock as another process would; exit code 2 means the open failed.
        int fd = ::open((folder + "/" + StoreLock::kFileName).c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0) ::_exit(2);
        ::_exit(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 marks a probe that died by a signal, apart from the 0, 1 and 2 it can return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Three writers adding twelve entries each give 36 additions that overlap in time.
constexpr int kWriters = 3;
constexpr int kEach = 12;

} // namespace

TEST(StoreLock, ProfilesCopiedByProcessesAtOnceAreAllKept) {
    TempDir dir;
    std::string folder = dir.path() + "/user/";
    std::filesystem::create_directories(folder);
    std::string factory = dir.file("factory.Json");
    writeText(factory, R"({"Device":[{"LightInfo":{"SelectItem":1}}]})");
    {
        // Loads the store once before the race, so every writer starts from the same list; the
        // expected count below includes the one entry this first load leaves.
        ProfileLibrary first;
        first.setFolders(folder, factory);
        first.loadProfileList();
    }
    std::vector<int> codes = runTogether(kWriters, [&](int) {
        ProfileLibrary lib;
        lib.setFolders(folder, factory);
        lib.loadProfileList();
        for (int n = 0; n < kEach; ++n)
            if (!lib.copyProfile()) return 1;
        return 0;
    });
    EXPECT_EQ(codes, std::vector<int>(kWriters, 0));

    Json::Value list = readJson(folder + "ProfileList.ini");
    // With 3 writers and 12 copies each, the list must hold 1 + 36 = 37 entries.
    ASSERT_EQ(list["profilelist"].size(), 1u + kWriters * kEach) << "no copy may be lost";
    std::set<std::string> names, uuids;
    for (const Json::Value& e : list["profilelist"]) {
        names.insert(e["profilename"].asString());
        uuids.insert(e["profileUUID"].asString());
        // Each listed entry must also have its profile file, named by its UUID.
        EXPECT_TRUE(exists(folder + e["profileUUID"].asString() + ".Json"));
    }
    EXPECT_EQ(names.size(), list["profilelist"].size()) << "names never clash";
    EXPECT_EQ(uuids.size(), list["profilelist"].size());
}

TEST(StoreLock, MacrosAddedByProcessesAtOnceAreAllKept) {
    TempDir dir;
    std::string folder = dir.path() + "/";
    // The folder starts empty, so exactly 3 × 12 = 36 macros are expected.
    std::vector<int> codes = runTogether(kWriters, [&](int) {
        MacroStore store(folder);
        store.load();
        for (int n = 0; n < kEach; ++n)
            if (store.newMacro() < 0) return 1;
        return 0;
    });
    EXPECT_EQ(codes, std::vector<int>(kWriters, 0));
    MacroStore store(folder);
    store.load();
    ASSERT_EQ(store.macros().size(), std::size_t(kWriters * kEach));
    std::vector<std::string> all = store.names();
    std::set<std::string> names(all.begin(), all.end());
    EXPECT_EQ(names.size(), store.macros().size());
}

TEST(StoreLock, HeldAcrossProcessesReentrantWithinAThread) {
    TempDir dir;
    std::string folder = dir.path();
    // Each probe runs in its own child, so the lock is tested from outside the holding process.
    EXPECT_EQ(otherProcessTries(folder), 0) << "free before anyone takes it";
    {
        StoreLock outer(folder + "/");
        // While outer holds the lock, a non-blocking try from another process must fail with code
        // 1.
        ASSERT_TRUE(outer.held());
        EXPECT_EQ(otherProcessTries(folder), 1);
        {
            StoreLock inner(folder); // the same folder, spelled without the slash
            EXPECT_TRUE(inner.held()) << "a nested operation must not wait for itself";
        }
        EXPECT_EQ(otherProcessTries(folder), 1) << "the inner release keeps the outer hold";
    }
    EXPECT_EQ(otherProcessTries(folder), 0) << "released with the last holder";

    StoreLock none(dir.path() + "/missing/folder");
    EXPECT_FALSE(none.held()) << "no folder, no lock file: the operation runs unlocked";
}
