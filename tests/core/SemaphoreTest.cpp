// The semaphore the analysis thread sleeps on: posts are counted whoever comes first, a timed
// wait gives up without losing a later post, and under a race of posts and timed waits every
// post is taken exactly once.
#include "Semaphore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

using namespace velmora;

namespace
{

using Clock = std::chrono::steady_clock;

TEST(Semaphore, PostsMadeBeforeTheWaitsAreEachTakenOnce)
{
    Semaphore s;
    EXPECT_FALSE(s.tryWait());
    s.post();
    s.post();
    s.post();
    EXPECT_TRUE(s.tryWait());
    s.wait();
    EXPECT_TRUE(s.waitFor(0));
    EXPECT_FALSE(s.tryWait());
    EXPECT_FALSE(s.waitFor(0));
}

// A timed wait that gives up must leave the count as it found it: the post that comes later is
// for the next wait, once, and not twice or never.
TEST(Semaphore, TimedWaitGivesUpThenTheNextPostIsTakenOnce)
{
    Semaphore s;
    const auto start = Clock::now();
    EXPECT_FALSE(s.waitFor(20));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
    s.post();
    EXPECT_TRUE(s.tryWait());
    EXPECT_FALSE(s.tryWait());
}

TEST(Semaphore, PostFromAnotherThreadWakesASleeper)
{
    Semaphore s;
    std::atomic<bool> woken{false};
    std::thread sleeper(
        [&]
        {
            s.wait();
            woken.store(true);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woken.load());
    s.post();
    sleeper.join();
    EXPECT_TRUE(woken.load());

    // The same for a timed wait, well before its time is up.
    std::thread timed([&] { EXPECT_TRUE(s.waitFor(60000)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.post();
    timed.join();
    EXPECT_FALSE(s.tryWait());
}

// Posts landing in every instant of a waiter's timed waits that give up at once, including the
// one between a wait giving up and withdrawing itself: each post is taken once, never twice
// (the count would run ahead of the posts) and never lost (the waiter would miss it).
TEST(Semaphore, RacingPostsAndTimedWaitsBalance)
{
    constexpr int kPosts = 20000;
    Semaphore s;
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    std::thread waiter(
        [&]
        {
            while (!done.load())
                if (s.waitFor(0))
                    taken.fetch_add(1);
        });
    int aheadOfPosts = 0;
    uint32_t spin = 1;
    for (int i = 0; i < kPosts; ++i)
    {
        // A varying delay, so that the post lands in a different instant of the waiter's loop.
        spin = spin * 1103515245u + 12345u;
        for (volatile uint32_t n = (spin >> 16) % 512; n > 0; n = n - 1)
        {
        }
        s.post();
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (taken.load() < i + 1 && Clock::now() < deadline)
        {
        }
        aheadOfPosts += taken.load() > i + 1;
    }
    done.store(true);
    waiter.join();
    EXPECT_EQ(aheadOfPosts, 0);
    EXPECT_EQ(taken.load(), kPosts);
    EXPECT_FALSE(s.tryWait());
}

} // namespace
