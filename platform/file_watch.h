#pragma once
// Tells when named files are written, replaced or removed, by any process (this one included),
// from a thread of its own that sleeps until the kernel reports a change (inotify on the files'
// folders). Nothing is read or compared: the owner looks at the file itself.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sync.h"
#include "platform/unique_fd.h"

namespace quasar {

class FileWatch {
public:
    // Called on the watch thread with the path as it was given to add(); it must not block
    // on a thread that may be waiting in stop() (post the news instead).
    using Callback = std::function<void(const std::string& path)>;

    explicit FileWatch(Callback callback);
    ~FileWatch(); // stop()
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Watches path (a file that need not exist yet, in a folder that must). The thread starts
    // with the first watch. False when the folder cannot be watched. Thread-safe.
    bool add(const std::string& path);
    // Ends and joins the thread. Idempotent.
    void stop();
    bool running() const { return thread_.joinable(); }

private:
    void run();
    void drain();

    Callback callback_;
    UniqueFd fd_;
    Event stop_{true};
    std::thread thread_;
    std::mutex mutex_;
    // Per watched folder (inotify watch descriptor): the names in it and the paths they came as.
    std::map<int, std::map<std::string, std::string>> watched_;
};

} // namespace quasar
