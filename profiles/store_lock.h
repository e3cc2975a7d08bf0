#pragma once
// Serialises the read-modify-write of a store's index files ("ProfileList.ini", "macro.config",
// the colour presets) between the processes that share them: the desktop program and quasarctl
// may add, delete or rename at the same moment, and each re-reads the index before it changes
// it, but without a lock both can read the same list and the second write drops the first's
// change.
//
// The lock is advisory (flock) on a small lock file in the store's folder, so it also orders
// threads of one process. It is re-entrant within a thread: an operation that calls another
// locked operation of the same folder holds the lock once.

#include <string>

namespace quasar {

class StoreLock {
public:
    // The lock file's name in a store folder.
    static constexpr const char* kFileName = ".quasar-store.lock";

    // Blocks until the folder's lock is held. A folder that is empty or where the lock file
    // cannot be made leaves the lock not held: the operation still runs, as it would on a
    // read-only or damaged data folder where nothing can be written anyway.
    explicit StoreLock(std::string folder);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    bool held() const { return held_; }

private:
    std::string folder_;
    int fd_ = -1;
    bool held_ = false;
};

} // namespace quasar
