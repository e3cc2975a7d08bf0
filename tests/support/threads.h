#pragma once
// Knowing where another thread is: a test that must act while a thread is blocked (in a wait, a
// poll, a read) asks the kernel for that thread's state instead of sleeping and hoping.

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace quasar::testing {

inline pid_t currentThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// True while the thread of this process sleeps in the kernel (state S: poll, futex, a read that
// waits). A thread that announced it is about to wait, and is then found sleeping, waits.
inline bool threadIsSleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

} // namespace quasar::testing
