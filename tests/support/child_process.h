#pragma once
// Runs a program of ours as a child process for a test: argv and environment changes, stdout and
// stderr captured through pipes (read while it runs, so a chatty child never blocks), an
// optional stdin pipe, waits with a deadline, signals. A child still running when the object
// goes is killed and reaped, so a failed assertion never leaves a process behind.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

extern char** environ;

namespace quasar::testing {

struct ChildOptions {
    // Applied to a copy of this process's environment, in order: "NAME=VALUE" sets, "NAME"
    // alone removes.
    std::vector<std::string> env;
    // Gives the child a pipe on stdin (write() and closeInput()); otherwise it reads /dev/null.
    bool pipeStdin = false;
    // Stderr goes into the stdout pipe, in the order the child wrote them.
    bool stderrToStdout = false;
};

// The words of a command line the way a shell splits a simple one: spaces separate words, single
// quotes keep a word together ('' is an empty word). No other shell syntax.
inline std::vector<std::string> commandWords(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : line) {
        if (c == '\'') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

class ChildProcess {
public:
    // argv[0] is the program's path.
    explicit ChildProcess(std::vector<std::string> argv, ChildOptions options = {}) {
        start(std::move(argv), options);
    }
    ~ChildProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int raw = 0;
            while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
            }
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // errno of a start that failed (ENOENT: no such program), 0 otherwise.
    int startError() const { return startError_; }
    pid_t pid() const { return pid_; }

    // Stdin (with pipeStdin). A child that has ended makes the write fail (EPIPE) instead of
    // ending the test with SIGPIPE.
    bool write(std::string_view text) {
        sigset_t pipeSignal, old;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
        bool ok = true;
        while (ok && !text.empty()) {
            const ssize_t n = ::write(in_.get(), text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                if (errno == EPIPE) {
                    const timespec now{};
                    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
                    }
                }
                break;
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return ok;
    }
    void closeInput() { in_.reset(); }

    // What the child wrote so far (reads what the pipes hold without waiting).
    const std::string& out() {
        pump(0);
        return out_;
    }
    const std::string& err() {
        pump(0);
        return err_;
    }

    // Waits up to timeoutMs for the next line on stdout and takes it from the captured text
    // (without its line end); nullopt when none came or stdout ended.
    std::optional<std::string> readLine(int timeoutMs = 5000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto nl = out_.find('\n', lineStart_);
            if (nl != std::string::npos) {
                std::string line = out_.substr(lineStart_, nl - lineStart_);
                lineStart_ = nl + 1;
                return line;
            }
            if (!outFd_) return std::nullopt;
            const int left = remaining(deadline);
            if (left == 0) return std::nullopt;
            pump(left, PumpUntil::Stdout);
        }
    }

    // Waits up to timeoutMs until what the child wrote satisfies the condition (given stdout and
    // stderr so far); false on the deadline or when the child ended without it.
    bool
    waitForOutput(const std::function<bool(const std::string& out, const std::string& err)>& done,
                  int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            pump(0);
            if (done(out_, err_)) return true;
            if (!outFd_ && !errFd_) return false;
            const int left = remaining(deadline);
            if (left == 0) return false;
            pump(left, PumpUntil::Any);
        }
    }
    bool waitForStderr(std::string_view needle, int timeoutMs) {
        return waitForOutput(
            [&](const std::string&, const std::string& e) {
                return e.find(needle) != std::string::npos;
            },
            timeoutMs);
    }

    // The exit status (the exit code, or 128 + the signal that ended it); nullopt when the child
    // still runs after timeoutMs. Output keeps being captured while waiting.
    std::optional<int> wait(int timeoutMs) {
        if (pid_ <= 0) return std::nullopt;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (reap()) {
                pump(0); // what it wrote before it ended
                return status_;
            }
            const int left = remaining(deadline);
            if (left == 0) return std::nullopt;
            pump(left, PumpUntil::Exit);
        }
    }
    bool running() { return pid_ > 0 && !reap(); }
    void signal(int sig) {
        if (pid_ > 0 && !status_) ::kill(pid_, sig);
    }
    // What the ended child used (peak resident size in ru_maxrss, times); zero until reaped.
    const rusage& resourceUsage() const { return usage_; }
    // SIGKILL and reap; the status afterwards.
    std::optional<int> kill() {
        signal(SIGKILL);
        return wait(60000);
    }

private:
    using Clock = std::chrono::steady_clock;
    enum class PumpUntil { Any, Stdout, Exit };

    static int remaining(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left <= 0 ? 0 : static_cast<int>(left);
    }

    void start(std::vector<std::string> argv, const ChildOptions& options) {
        if (argv.empty()) return;
        int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
        if (::pipe2(outPipe, O_CLOEXEC) != 0) return void(startError_ = errno);
        UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);
        if (::pipe2(errPipe, O_CLOEXEC) != 0) return void(startError_ = errno);
        UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);
        if (options.pipeStdin && ::pipe2(inPipe, O_CLOEXEC) != 0) return void(startError_ = errno);
        UniqueFd inRead(inPipe[0]), inWrite(inPipe[1]);

        std::vector<std::string> env;
        for (char** e = environ; e && *e; ++e)
            env.emplace_back(*e);
        for (const std::string& change : options.env) {
            const std::string name = change.substr(0, change.find('='));
            std::erase_if(env, [&](const std::string& v) {
                return v.compare(0, name.size() + 1, name + "=") == 0;
            });
            if (change.find('=') != std::string::npos) env.push_back(change);
        }
        std::vector<char*> argp, envp;
        for (auto& a : argv)
            argp.push_back(a.data());
        argp.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (inRead)
            posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
        posix_spawn_file_actions_adddup2(
            &actions, options.stderrToStdout ? outWrite.get() : errWrite.get(), 2);
        // A child of ours starts with the default signal handling and nothing blocked, whatever
        // the test runner set up.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            startError_ = rc;
            return;
        }
        pid_ = pid;
        // Readers must see the end of the pipes once the child (the only writer left) ends.
        outFd_ = std::move(outRead);
        errFd_ = std::move(errRead);
        in_ = std::move(inWrite);
        ::fcntl(outFd_.get(), F_SETFL, O_NONBLOCK);
        ::fcntl(errFd_.get(), F_SETFL, O_NONBLOCK);
        // The child's end of the pidfd: readable once it has ended (Linux 5.3); without it the
        // waits look every few milliseconds.
        pidFd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    }

    // Takes the exit status when the child has ended.
    bool reap() {
        if (status_) return true;
        if (pid_ <= 0) return false;
        int raw = 0;
        pid_t r;
        while ((r = ::wait4(pid_, &raw, WNOHANG, &usage_)) < 0 && errno == EINTR) {
        }
        if (r != pid_) return false;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        pidFd_.reset();
        return true;
    }

    // Reads whatever the pipes hold; with a time-out, waits up to it for the event `until` asks
    // for (some output, a new stdout line, the child's end). Stdout doubles as readLine's
    // buffer: lineStart_ marks what was taken.
    void pump(int timeoutMs, PumpUntil until = PumpUntil::Any) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        const std::size_t outBefore = out_.size();
        for (bool first = true;; first = false) {
            pollfd fds[3] = {{outFd_.get(), POLLIN, 0},
                             {errFd_.get(), POLLIN, 0},
                             // An ended child's pidfd stays readable: only a wait for the
                             // end may look at it.
                             {until == PumpUntil::Exit ? pidFd_.get() : -1, POLLIN, 0}};
            int wait = first ? 0 : remaining(deadline);
            if (until == PumpUntil::Exit && !pidFd_ && wait > 5) wait = 5;
            if (::poll(fds, 3, wait) < 0 && errno != EINTR) return;
            bool got = drain(outFd_, out_) | drain(errFd_, err_);
            switch (until) {
            case PumpUntil::Any:
                if (got || (!outFd_ && !errFd_)) return;
                break;
            case PumpUntil::Stdout:
                if (out_.find('\n', std::max(outBefore, lineStart_)) != std::string::npos ||
                    !outFd_)
                    return;
                break;
            case PumpUntil::Exit:
                if (reap()) return;
                break;
            }
            if (!first && remaining(deadline) == 0) return;
            if (first && timeoutMs == 0) return;
        }
    }

    // Appends what fd holds; closes it at its end. True when anything came.
    static bool drain(UniqueFd& fd, std::string& into) {
        bool got = false;
        char buf[65536];
        while (fd) {
            const ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n > 0) {
                into.append(buf, static_cast<std::size_t>(n));
                got = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            fd.reset(); // end of file or a broken pipe: the child closed its end
        }
        return got;
    }

    pid_t pid_ = -1;
    int startError_ = 0;
    std::optional<int> status_;
    rusage usage_{};
    UniqueFd in_, outFd_, errFd_, pidFd_;
    std::string out_, err_;
    std::size_t lineStart_ = 0;
};

// A finished run: exit status (-1 when it had to be killed at the deadline), stdout, stderr.
struct RunResult {
    int status = -1;
    std::string out, err;
};

// Starts the program, waits up to timeoutMs for it to end, and gives what it wrote. A program
// still running at the deadline is killed and reported with status -1.
inline RunResult runProgram(std::vector<std::string> argv, ChildOptions options = {},
                            int timeoutMs = 60000) {
    ChildProcess child(std::move(argv), std::move(options));
    RunResult result;
    if (!child.started()) {
        result.err = "cannot start the program: " + std::string(std::strerror(child.startError()));
        return result;
    }
    if (auto status = child.wait(timeoutMs)) {
        result.status = *status;
    } else {
        child.kill();
    }
    result.out = child.out();
    result.err = child.err();
    return result;
}

} // namespace quasar::testing
