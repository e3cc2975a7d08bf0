/*
 * Keeps one running copy per user through a lock file and a wake socket in the user's runtime
 * folder. acquire takes a non-blocking exclusive flock and keeps the descriptor for the object's
 * life. A later copy that gets Second calls wakeFirst, which connects and sends one fixed line.
 * The lock holder calls listen, whose thread polls the socket beside an eventfd and calls onWake
 * for each exact wake line. stopListening signals that eventfd, joins the thread and removes the
 * socket file.
 */
#include "shell/single_instance.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/trace.h"

namespace quasar {

namespace {

// Sent and checked without its terminating zero, so the message is 5 bytes.
constexpr char kWakeText[] = "wake\n";

// Fails when the path plus its terminating zero does not fit in sun_path; with Linux's 108-byte
// field a path may have at most 107 characters.
bool fillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Accepts a folder only if it exists, the current user owns it, and this process may create and
// search entries in it.
bool usableFolder(const std::string& dir) {
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           ::access(dir.c_str(), W_OK | X_OK) == 0;
}

} // namespace

std::string SingleInstance::runtimeFolder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg == '/' && usableFolder(xdg)) {
        std::string d = xdg;
        // Adds the trailing separator only when it is missing, so callers can append file names
        // directly.
        return d.back() == '/' ? d : d + "/";
    }
    std::string dir = "/tmp/quasar-" + std::to_string(::getuid());
    // An existing folder (EEXIST) passes here and is checked below; any other mkdir failure means
    // no folder.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // Someone else's folder of that name (or a symbolic link) must not receive our socket.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    ::chmod(dir.c_str(), 0700);
    return dir + "/";
}

bool SingleInstance::isHeld(const std::string& name) {
    const std::string folder = runtimeFolder();
    if (folder.empty()) return false;
    struct stat st {};
    // Without the lock file there is nothing to be locked.
    if (::stat((folder + name + ".lock").c_str(), &st) != 0) return false;
    // The kernel's list of file locks: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF", the
    // file as major:minor (hexadecimal) and inode; "->" lines are waiters, not holders.
    char file[64];
    // Example: a lock file on device 8:1 with inode 5678 gives 08:01:5678, which must appear as a
    // whole word on a FLOCK line.
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos || line.find("FLOCK") == std::string::npos)
            continue;
        std::istringstream words(line);
        std::string word;
        while (words >> word)
            if (word == file) return true;
    }
    return false;
}

SingleInstance::SingleInstance(std::string name)
    : name_(std::move(name)), folder_(runtimeFolder()) {}

// The socket file goes while the lock is still held, so a new first copy cannot bind its own
// socket and then see it unlinked by this one.
SingleInstance::~SingleInstance() {
    stopListening();
    lockFd_.reset(); // releases the lock last, after the socket is gone
}

SingleInstance::Role SingleInstance::acquire() {
    // Calling again after success keeps the lock already held.
    if (lockFd_) return Role::First;
    if (folder_.empty()) return Role::Failed;
    // O_NOFOLLOW refuses a symbolic link at the lock path; a missing file is created with mode
    // 0600.
    UniqueFd fd(::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return Role::Failed;
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, meaning another copy holds it; any
    // other error gives Failed.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Role::Second : Role::Failed;
    lockFd_ = std::move(fd);
    return Role::First;
}

bool SingleInstance::wakeFirst(int timeoutMs) {
    sockaddr_un addr;
    if (folder_.empty() || !fillAddress(socketPath(), addr)) return false;
    // The deadline bounds only the retries: one connect is tried even with timeoutMs 0, and 2000
    // ms allows roughly a hundred attempts 20 ms apart.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return false;
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            // MSG_NOSIGNAL keeps a peer that closed early from raising SIGPIPE; a short send
            // counts as failure.
            ssize_t n = ::send(fd.get(), kWakeText, sizeof kWakeText - 1, MSG_NOSIGNAL);
            return n == static_cast<ssize_t>(sizeof kWakeText - 1);
        }
        fd.reset();
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::usleep(20 * 1000);
    }
}

bool SingleInstance::listen(std::function<void()> onWake) {
    // Only the lock holder may listen, and only once until stopListening.
    if (!lockFd_ || listenFd_) return false;
    sockaddr_un addr;
    if (!fillAddress(socketPath(), addr)) return false;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    ::unlink(socketPath().c_str()); // left by a copy that ended without cleaning up
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), 8) != 0)
        return false;
    // Without this eventfd the thread could not be woken from its unbounded poll, so the socket
    // just bound is removed again.
    stopFd_.reset(::eventfd(0, EFD_CLOEXEC));
    if (!stopFd_) {
        ::unlink(socketPath().c_str());
        return false;
    }
    listenFd_ = std::move(fd);
    onWake_ = std::move(onWake);
    // Started last, because acceptLoop reads listenFd_, stopFd_ and onWake_ from its own thread.
    thread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void SingleInstance::stopListening() {
    if (!listenFd_) return;
    std::uint64_t one = 1;
    if (::write(stopFd_.get(), &one, sizeof one) < 0)
        trace::line("single instance: stop signal failed");
    // Joined before the descriptors close, so the thread never polls or accepts on a closed
    // descriptor.
    if (thread_.joinable()) thread_.join();
    listenFd_.reset();
    stopFd_.reset();
    ::unlink(socketPath().c_str());
}

void SingleInstance::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_.get(), POLLIN, 0}, {stopFd_.get(), POLLIN, 0}};
        // No timeout: only a connection or the stop signal wakes it, and an error other than EINTR
        // ends the loop for good.
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop signal wins over a pending connection.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        UniqueFd c(::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c) continue;
        // A well-behaved second copy sends its line at once; a peer that sends nothing within
        // 500 ms (or something else) is dropped without waking the window.
        char buf[16] = {};
        pollfd in{c.get(), POLLIN, 0};
        ssize_t n = 0;
        // Reads at most 15 bytes; a longer message, or one split across reads, fails the check
        // below.
        if (::poll(&in, 1, 500) == 1) n = ::recv(c.get(), buf, sizeof buf - 1, 0);
        c.reset();
        if (n == static_cast<ssize_t>(sizeof kWakeText - 1) &&
            std::memcmp(buf, kWakeText, sizeof kWakeText - 1) == 0) {
            trace::line("single instance: woken by a second copy");
            // Runs on the accept thread, not the caller's.
            if (onWake_) onWake_();
        }
    }
}

} // namespace quasar
