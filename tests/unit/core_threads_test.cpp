/*
 * Tests the two thread helpers: onThreads runs one task on a requested number of threads, counting
 * the caller, and onFewThreads calls a function once for each index below a count. Both are
 * expected to pass an exception thrown by the work back to the caller.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/threads.hpp"

using namespace Zorbel;

TEST(OnThreads, RunsOnceOnEachThreadAndPassesOnAThrownExceptionAfterAllStopped) {
  for (const std::size_t threads : {std::size_t{0}, std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(threads);
    std::mutex mutex;
    std::set<std::thread::id> ran;
    // The mutex guards the set, since the runs may happen at the same time.
    onThreads(threads, [&] {
      const std::lock_guard<std::mutex> hold(mutex);
      ran.insert(std::this_thread::get_id());
    });
    // The calling thread always runs, so no work is lost when no thread is asked for.
    EXPECT_EQ(ran.size(), std::max<std::size_t>(threads, 1));
    EXPECT_TRUE(ran.count(std::this_thread::get_id()));

    std::atomic<std::size_t> finished{0};
    std::atomic<bool> thrown{false};
    EXPECT_THROW(onThreads(threads,
                           [&] {
                             // exchange lets only the first run to get here throw. Every other run
                             // counts itself as finished.
                             if (!thrown.exchange(true)) throw std::runtime_error("one thread");
                             ++finished;
                           }),
                 std::runtime_error);
    // All the runs but the thrower finish, so onThreads must have waited for every thread before
    // rethrowing.
    EXPECT_EQ(finished, std::max<std::size_t>(threads, 1) - 1);
  }
}

TEST(OnFewThreads, DoesEveryItemOnceAndPassesOnAThrownException) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{5}, std::size_t{1000}}) {
    SCOPED_TRACE(count);
    // Atomic counters, because items may run on several threads at once. Each index must be
    // visited exactly once, including the empty case of count 0.
    std::vector<std::atomic<int>> done(count);
    onFewThreads(count, [&](std::size_t i) { ++done[i]; });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(done[i], 1) << i;
  }
  EXPECT_THROW(onFewThreads(1000,
                            [](std::size_t i) {
                              if (i == 500) throw std::runtime_error("item");
                            }),
               std::runtime_error);
}
