#include "profiles/store_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace quasar {

namespace {
// Folders whose lock this thread holds, with how deeply. flock on a second descriptor of the
// same file would wait for this thread's own lock, so nested operations only count.
thread_local std::map<std::string, int> tHeld;

std::string normalised(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}
} // namespace

StoreLock::StoreLock(std::string folder) : folder_(normalised(std::move(folder))) {
    if (folder_.empty()) return;
    auto it = tHeld.find(folder_);
    if (it != tHeld.end()) {
        ++it->second;
        held_ = true;
        return;
    }
    std::string path = folder_ + "/" + kFileName;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    tHeld[folder_] = 1;
    held_ = true;
}

StoreLock::~StoreLock() {
    if (!held_) return;
    auto it = tHeld.find(folder_);
    if (it != tHeld.end() && --it->second > 0) return;
    if (it != tHeld.end()) tHeld.erase(it);
    if (fd_ >= 0) {
        // Closing the only descriptor releases the lock.
        ::close(fd_);
    }
}

} // namespace quasar
