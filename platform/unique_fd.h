#pragma once
// Owns one file descriptor and closes it when it goes, so no error path can leak it or close it
// twice. Move-only; -1 means "none".

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace quasar {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives the descriptor up without closing it.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held (if any) and takes fd. errno survives, so a caller that failed
    // with a descriptor open still reports its own error.
    void reset(int fd = -1) noexcept {
        const int old = std::exchange(fd_, fd);
        if (old >= 0 && old != fd) {
            const int saved = errno;
            ::close(old);
            errno = saved;
        }
    }
    // Closes now and says whether the close succeeded: a writer must hear of a delayed write
    // error (NFS, full disk) that only close reports. Holds nothing afterwards either way.
    [[nodiscard]] bool close() noexcept {
        const int old = std::exchange(fd_, -1);
        return old < 0 || ::close(old) == 0;
    }

private:
    int fd_ = -1;
};

} // namespace quasar
