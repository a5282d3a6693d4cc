/*
 * Tests ParallelFor. It calls a body with each item index and a flag that is true on the calling
 * thread. The tests check that every index runs once, that at most max(1, threads) threads take
 * part, that the flag is right, and that a stop flag or a thrown exception ends the loop. The
 * exception reaches the caller.
 */
#include "ParallelFor.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(ParallelForTest, EveryItemOnceWhateverTheThreads)
{
    struct TCase {
        size_t Count;
        int32_t Threads;
    };
    for (const TCase c : {TCase{0, 4}, TCase{1, 4}, TCase{3, 8}, TCase{100, 0}, TCase{100, 1}, TCase{100, 3}}) {
        // Atomic counters, because workers bump different items at once; an item run twice would
        // show 2.
        std::vector<std::atomic<int>> calls(c.Count);
        std::mutex lock;
        std::set<std::thread::id> callers;
        ParallelFor(c.Count, c.Threads, [&](size_t i, bool onCaller) {
            ++calls[i];
            (void)onCaller;
            const std::lock_guard<std::mutex> l(lock);
            callers.insert(std::this_thread::get_id());
        });
        for (size_t i = 0; i < c.Count; ++i)
            EXPECT_EQ(calls[i], 1) << "item " << i << " of " << c.Count << " on " << c.Threads;
        // A thread count of 0 still runs on one thread, hence the bound of max(1, Threads).
        EXPECT_LE(callers.size(), size_t(std::max(1, c.Threads))) << c.Count << " on " << c.Threads;
    }
}

TEST(ParallelForTest, OnlyTheCallingThreadIsTheCaller)
{
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> wrong{0};
    ParallelFor(200, 4, [&](size_t, bool isCaller) { wrong += isCaller != (std::this_thread::get_id() == caller); });
    EXPECT_EQ(wrong, 0);
}

TEST(ParallelForTest, StopAndAThrownErrorEndTheLoop)
{
    // On one thread the cut is exact; on several, items already taken may still run.
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    ParallelFor(1000, 1, [&](size_t i, bool) {
        ++calls;
        if (i == 10)
            stop = true;
    }, &stop);
    // On one thread items run in order and stop is checked before each, so items 0 to 10 run: 11
    // calls.
    EXPECT_EQ(calls, 11);
    calls = 0;
    // The flag is still set from the loop above.
    ParallelFor(1000, 4, [&](size_t, bool) { ++calls; }, &stop);
    EXPECT_EQ(calls, 0) << "set before the start: nothing runs";

    for (const int32_t threads : {1, 3}) {
        calls = 0;
        try {
            // With 3 threads the exception comes from a worker and must still reach this catch.
            ParallelFor(1000, threads, [&](size_t i, bool) {
                ++calls;
                if (i == 5)
                    throw std::runtime_error("item 5");
            });
            ADD_FAILURE() << "no exception on " << threads;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 5");
        }
        // Only on one thread is the count exact: items 0 to 5 run, 6 calls.
        if (threads == 1)
            EXPECT_EQ(calls, 6);
    }
}
