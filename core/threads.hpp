// Running independent pieces of work on a few threads at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Zorbel {

/// Calls work(i) for every i below count, on a few threads at once when count is large enough
/// to pay for them (at least 16 items a thread); meant for independent pieces of work, such as
/// file operations that mostly wait on the kernel, or one part each of a large table. The
/// first exception thrown is passed on once every thread has stopped.
template <typename Work>
void onFewThreads(std::size_t count, Work work) {
  std::atomic<std::size_t> next{0};
  std::exception_ptr thrown;
  std::mutex thrownMutex;
  auto run = [&] {
    try {
      for (std::size_t i = next++; i < count; i = next++) work(i);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(thrownMutex);
      if (!thrown) thrown = std::current_exception();
      next = count;
    }
  };
  constexpr std::size_t ITEMS_PER_THREAD = 16;
  const std::size_t wanted = std::min<std::size_t>(
      {std::max(1u, std::thread::hardware_concurrency()), 8, count / ITEMS_PER_THREAD});
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < wanted; ++t) threads.emplace_back(run);
  run();
  for (auto& thread : threads) thread.join();
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace Zorbel
