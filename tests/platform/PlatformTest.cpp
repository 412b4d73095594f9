// The platform layer's contract, as the link and burner threads rely on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Platform.h"
#include "platform/ThreadEnd.h"

using platform::AutoResetEvent;

// A successful wait uses up the signal, and signals are not counted: two calls of Set release one
// wait. Reset drops a signal nobody has waited for.
TEST(AutoResetEventTest, OneSetReleasesExactlyOneWait) {
    AutoResetEvent e;
    EXPECT_FALSE(e.Wait(0));  // created unsignalled
    e.Set();
    e.Set();  // stays one signal
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    e.Reset();
    EXPECT_FALSE(e.Wait(10));
}

TEST(AutoResetEventTest, WaitEndsWhenAnotherThreadSets) {
    AutoResetEvent e;
    std::thread setter([&e] {
        platform::SleepMs(20);
        e.Set();
    });
    // An EXPECT rather than an ASSERT, because returning early would destroy a joinable thread and
    // end the whole program.
    EXPECT_TRUE(e.Wait(5000));
    setter.join();
}

// c is set before b, yet index 1 comes back first: the position in the array decides, not the
// order of setting. The second call still finds c signalled.
TEST(WaitAnyTest, ReturnsTheLowestSignalledAndConsumesOnlyIt) {
    AutoResetEvent a, b, c;
    AutoResetEvent* events[] = {&a, &b, &c};
    EXPECT_EQ(platform::WaitAny(events, 3, 0), platform::kWaitTimeout);
    c.Set();
    b.Set();
    EXPECT_EQ(platform::WaitAny(events, 3, 0), 1);
    EXPECT_EQ(platform::WaitAny(events, 3, 0), 2);
    EXPECT_EQ(platform::WaitAny(events, 3, 10), platform::kWaitTimeout);
}

TEST(WaitAnyTest, RejectsBadArguments) {
    AutoResetEvent a;
    AutoResetEvent* events[] = {&a, nullptr};
    EXPECT_EQ(platform::WaitAny(events, 2, 0), platform::kWaitFailed);
    EXPECT_EQ(platform::WaitAny(events, 0, 0), platform::kWaitFailed);
    EXPECT_EQ(platform::WaitAny(nullptr, 1, 0), platform::kWaitFailed);
}

TEST(TickTest, CountsMillisecondsAndComparesAcrossTheWrap) {
    const uint32_t start = platform::TickCount();
    platform::SleepMs(100);
    const uint32_t elapsed = platform::TickCount() - start;
    EXPECT_GE(elapsed, 80u);  // less one coarse system tick (about 16 ms on Windows)
    EXPECT_LT(elapsed, 5000u);
    // The first argument is the present tick, the second the deadline. 5 - 0xFFFFFFF0 wraps to 21,
    // so the deadline passed 21 ticks ago; swapped, it lies 21 ticks ahead. An equal tick counts
    // as passed.
    EXPECT_TRUE(platform::TickPassed(5, 0xFFFFFFF0u));   // wrapped past
    EXPECT_FALSE(platform::TickPassed(0xFFFFFFF0u, 5));  // not yet
    EXPECT_TRUE(platform::TickPassed(7, 7));
}

TEST(ThreadEndTest, RunsAfterTheThreadFunctionReturned) {
    std::atomic<int> order{0};
    std::atomic<int> doneAt{-1};
    std::thread t([&] {
        platform::CallWhenThreadEnds([&] { doneAt = order.fetch_add(1); });
        platform::CallWhenThreadEnds([&] { doneAt = 100 + order.fetch_add(1); });  // replaces
        order.fetch_add(1);  // the thread function's last step
    });
    t.join();
    // The thread's last step takes 0 from order, so the callback gets 1 and stores 101. Running
    // too early would give 100, and the replaced callback would store a value below 100.
    EXPECT_EQ(doneAt.load(), 101);
}
