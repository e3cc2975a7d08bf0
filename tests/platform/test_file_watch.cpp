// The file watch on real files in a temporary folder: each way a file changes is heard once per
// change, other files in the same folder are not, and stop ends the thread. The kernel reports a
// folder's changes in order, so a change to a watched file after a change to another one proves
// that the other one was passed over.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_watch.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace quasar {
namespace {

using testing::TempDir;
using testing::waitUntil;

class Heard {
public:
    FileWatch::Callback callback() {
        return [this](const std::string& path) {
            std::lock_guard lock(mutex_);
            paths_.push_back(path);
        };
    }
    std::vector<std::string> paths() {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    std::size_t count() { return paths().size(); }

private:
    std::mutex mutex_;
    std::vector<std::string> paths_;
};

void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

TEST(FileWatch, HearsEachWayAWatchedFileChangesAndNothingElse) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("a"));
    std::filesystem::create_directories(dir.file("b"));
    const std::string list = dir.file("a/list.ini");
    const std::string other = dir.file("b/list.ini");
    write(list, "0");
    Heard heard;
    FileWatch watch(heard.callback());
    EXPECT_FALSE(watch.running()); // nothing watched yet: no thread
    ASSERT_TRUE(watch.add(list));
    ASSERT_TRUE(watch.add(other)); // need not exist yet
    EXPECT_TRUE(watch.running());

    struct Case {
        const char* name;
        std::function<void()> change;
        std::string path;
    };
    const Case cases[] = {
        {"written in place", [&] { write(list, "1"); }, list},
        {"replaced by a rename",
         [&] {
             write(dir.file("a/list.ini.tmp"), "2");
             std::filesystem::rename(dir.file("a/list.ini.tmp"), list);
         },
         list},
        {"removed", [&] { std::filesystem::remove(list); }, list},
        {"made in another folder", [&] { write(other, "3"); }, other},
        {"another file beside it first",
         [&] {
             write(dir.file("a/other.Json"), "{}");
             write(list, "4");
         },
         list},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = heard.count();
        c.change();
        ASSERT_TRUE(waitUntil([&] { return heard.count() > before; }));
        EXPECT_EQ(heard.paths().back(), c.path);
        EXPECT_EQ(heard.count(), before + 1) << "one change, one call";
    }

    watch.stop();
    EXPECT_FALSE(watch.running());
    watch.stop(); // stopping again does nothing
}

TEST(FileWatch, AFolderThatCannotBeWatchedIsRefused) {
    TempDir dir;
    Heard heard;
    FileWatch watch(heard.callback());
    EXPECT_FALSE(watch.add(dir.file("missing/list.ini")));
    EXPECT_FALSE(watch.add(dir.path() + "/"));
    EXPECT_FALSE(watch.running());
}

} // namespace
} // namespace quasar
