#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "support/threads.h"
#include "support/wait.h"

namespace quasar {
namespace {

// A thread that waits for a list of events and keeps what the wait returned. waiting() is true
// once the thread is inside the wait (it announced it and sleeps in the kernel), so a test sets
// an event while the wait is under way, not before it.
class Waiter {
public:
    Waiter(std::initializer_list<Event*> events, std::uint32_t timeoutMs)
        : events_(events), thread_([this, timeoutMs] {
              tid_ = testing::currentThreadId();
              started_ = true;
              result_ = waitForAnyOf(timeoutMs);
              done_ = true;
          }) {}
    ~Waiter() {
        if (thread_.joinable()) thread_.join();
    }
    bool waiting() const { return started_ && !done_ && testing::threadIsSleeping(tid_); }
    bool done() const { return done_; }
    int result() {
        thread_.join();
        return result_;
    }

private:
    int waitForAnyOf(std::uint32_t timeoutMs) {
        switch (events_.size()) {
        case 1:
            return waitForAny({events_[0]}, timeoutMs);
        case 2:
            return waitForAny({events_[0], events_[1]}, timeoutMs);
        default:
            return -2;
        }
    }

    std::vector<Event*> events_;
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> started_{false}, done_{false};
    int result_ = -2;
    std::thread thread_;
};

bool allWaiting(const std::vector<std::unique_ptr<Waiter>>& waiters) {
    for (const auto& w : waiters)
        if (!w->waiting()) return false;
    return true;
}

bool pollReadable(const Event& e) {
    pollfd p{e.pollFd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(Event, ManualAndAutoResetSemantics) {
    Event manual(true), automatic(false);
    EXPECT_FALSE(manual.wait(0));
    EXPECT_FALSE(automatic.wait(0));

    manual.set();
    automatic.set();
    // A manual event stays signalled through any number of waits; an auto event releases one.
    EXPECT_TRUE(manual.wait(0));
    EXPECT_TRUE(manual.wait(0));
    EXPECT_TRUE(manual.isSet());
    EXPECT_TRUE(automatic.wait(0));
    EXPECT_FALSE(automatic.wait(0));
    EXPECT_FALSE(automatic.isSet());

    // Setting twice is still one signal; reset clears it; the poll descriptor follows the state.
    automatic.set();
    automatic.set();
    EXPECT_TRUE(pollReadable(automatic));
    EXPECT_TRUE(automatic.tryConsume());
    EXPECT_FALSE(automatic.tryConsume());
    EXPECT_FALSE(pollReadable(automatic));
    manual.reset();
    EXPECT_FALSE(manual.isSet());
    EXPECT_FALSE(pollReadable(manual));

    Event initially(false, true);
    EXPECT_TRUE(initially.isSet());
    EXPECT_TRUE(initially.wait(0));
}

TEST(Event, WaitTimesOutAndIsWokenFromAnotherThread) {
    Event e(false);
    const std::uint64_t start = tickCount();
    EXPECT_FALSE(e.wait(60));
    EXPECT_GE(tickCount() - start, 60u); // it did wait, it did not return early

    Waiter waiter({&e}, kInfinite);
    ASSERT_TRUE(testing::waitUntil([&] { return waiter.waiting(); }, 10000));
    e.set();
    EXPECT_EQ(waiter.result(), 0);
    EXPECT_FALSE(e.isSet()); // the wait took the auto-reset signal
}

TEST(Event, AutoResetSignalReleasesExactlyOneOfManyWaiters) {
    // Four threads wait on the event (and on a stop event that ends the others' waits).
    Event e(false), stop(true);
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.push_back(
            std::make_unique<Waiter>(std::initializer_list<Event*>{&e, &stop}, kInfinite));
    ASSERT_TRUE(testing::waitUntil([&] { return allWaiting(waiters); }, 10000));
    e.set();
    auto released = [&] {
        int n = 0;
        for (const auto& w : waiters)
            n += w->done();
        return n;
    };
    ASSERT_TRUE(testing::waitUntil([&] { return released() >= 1; }, 10000));
    stop.set();
    int woken = 0, stopped = 0;
    for (auto& w : waiters) {
        const int r = w->result();
        woken += r == 0;
        stopped += r == 1;
    }
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(stopped, 3);
    EXPECT_FALSE(e.isSet());
}

TEST(WaitForAny, ReturnsFirstSignalledInListOrderAndConsumesOnlyIt) {
    Event a(false), b(false), c(true);
    EXPECT_EQ(waitForAny({&a, &b, &c}, 0), -1);

    b.set();
    c.set();
    EXPECT_EQ(waitForAny({&a, &b, &c}, 0), 1);
    EXPECT_FALSE(b.isSet()); // auto-reset: consumed
    EXPECT_TRUE(c.isSet());  // not reached, untouched
    EXPECT_EQ(waitForAny({&a, &b, &c}, 0), 2);
    EXPECT_TRUE(c.isSet()); // manual-reset: stays signalled

    Waiter waiter({&a, &b}, kInfinite);
    ASSERT_TRUE(testing::waitUntil([&] { return waiter.waiting(); }, 10000));
    a.set();
    EXPECT_EQ(waiter.result(), 0);

    const std::uint64_t start = tickCount();
    EXPECT_EQ(waitForAny({&a, &b}, 50), -1);
    EXPECT_GE(tickCount() - start, 50u);
}

TEST(Event, WorksWithoutADescriptorWhenTheProcessHasNoneLeft) {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::dup(0)) >= 0;)
        filler.push_back(fd);
    auto starved = std::make_unique<Event>(false);
    for (int fd : filler)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(starved->pollFd(), -1);

    Event normal(false);
    EXPECT_FALSE(starved->wait(20));
    // Without a descriptor the wait looks every few milliseconds; it sleeps in between.
    Waiter waiter({&normal, starved.get()}, kInfinite);
    ASSERT_TRUE(testing::waitUntil([&] { return waiter.waiting(); }, 10000));
    starved->set();
    EXPECT_EQ(waiter.result(), 1);
    EXPECT_FALSE(starved->isSet());
}

TEST(TickCount, IsMonotonicMilliseconds) {
    std::uint64_t first = tickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::uint64_t second = tickCount();
    EXPECT_GE(second - first, 20u);
    EXPECT_LT(second - first, 10000u); // milliseconds, not micro- or nanoseconds
}

} // namespace
} // namespace quasar
