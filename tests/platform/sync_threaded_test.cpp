/*
 * Drives the platform Event, CriticalSection and message window across real threads. An auto-reset
 * event releases one waiter per set, and a manual-reset event releases every waiter until reset.
 * Nested CsLock on one thread does not deadlock, yet the lock still excludes the other thread. A
 * post from another thread wakes a blocked get_message. The ordering rests on sleep_ms pauses that
 * give the threads time to reach their waits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "platform/Window.h"

namespace korvel::platform {
namespace {

TEST(EventThreaded, AutoResetReleasesOneWaiterPerSet) {
    // With false the event resets itself, so each set releases only one of the three blocked
    // waiters.
    Event e(false);
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (e.wait(2000))
                ++woke;
        });
    // Lets all three threads block in wait before the first set.
    sleep_ms(50);
    for (int expected = 1; expected <= 3; ++expected) {
        e.set();
        sleep_ms(100);
        EXPECT_EQ(woke.load(), expected);
        EXPECT_FALSE(e.is_set()); // the woken waiter took the signal with it
    }
    for (auto& t : waiters)
        t.join();
}

TEST(EventThreaded, ManualResetReleasesAllUntilReset) {
    // With true a set stays in force, so a waiter that only reaches wait after the set still
    // passes.
    Event e(true);
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (e.wait(2000))
                ++woke;
        });
    e.set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woke.load(), 4);
    EXPECT_TRUE(e.wait(0));
    e.reset();
    const uint32_t start = tick_ms();
    // After reset the wait must run its whole 50 ms and fail; the 45 ms bound allows for tick_ms
    // granularity.
    EXPECT_FALSE(e.wait(50));
    EXPECT_GE(tick_ms() - start, 45u);
}

TEST(CriticalSectionThreaded, IsRecursiveAndExcludesOthers) {
    CriticalSection cs;
    int counter = 0;
    // A non-recursive lock would deadlock on inner, and a lock that did not exclude the other
    // thread would lose increments and end below 20000.
    auto work = [&] {
        for (int i = 0; i < 10000; ++i) {
            CsLock outer(cs);
            CsLock inner(cs);
            ++counter;
        }
    };
    Thread a, b;
    ASSERT_TRUE(a.start(work));
    ASSERT_TRUE(b.start(work, ThreadPriority::TimeCritical));
    a.join();
    b.join();
    EXPECT_EQ(counter, 20000);
}

TEST(WindowThreaded, MessageFromAnotherThreadWakesAWaitingReader) {
    WindowHandle w = create_message_window();
    // Sleeping first means the reader is already blocked in get_message when the post lands.
    std::thread poster([w] {
        sleep_ms(20);
        post_message(w, 0x8003, 0, 42);
    });
    Message m;
    EXPECT_EQ(get_message(w, &m, 5000), 1);
    EXPECT_EQ(m.lparam, 42);
    poster.join();
    destroy_window(w);
}

} // namespace
} // namespace korvel::platform
