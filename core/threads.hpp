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

/// The threads worth running such work on at once: the hardware threads, at most 8.
inline std::size_t fewThreads() {
  return std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
}

/// Calls run() on `threads` threads at once, the calling one among them, and waits for all.
/// The first exception thrown is passed on once every thread has stopped.
template <typename Run>
void onThreads(std::size_t threads, Run run) {
  std::exception_ptr thrown;
  std::mutex thrownMutex;
  auto guarded = [&] {
    try {
      run();
    } catch (...) {
      const std::lock_guard<std::mutex> hold(thrownMutex);
      if (!thrown) thrown = std::current_exception();
    }
  };
  std::vector<std::thread> started;
  try {
    for (std::size_t t = 1; t < threads; ++t) started.emplace_back(guarded);
  } catch (...) {
    // No thread to spare: the work is done by those that started.
  }
  guarded();
  for (auto& thread : started) thread.join();
  if (thrown) std::rethrow_exception(thrown);
}

/// Calls work(i) for every i below count, on a few threads at once when count is large enough
/// to pay for them (at least 16 items a thread); meant for independent pieces of work, such as
/// file operations that mostly wait on the kernel, or one part each of a large table. The
/// first exception thrown is passed on once every thread has stopped.
template <typename Work>
void onFewThreads(std::size_t count, Work work) {
  std::atomic<std::size_t> next{0};
  constexpr std::size_t ITEMS_PER_THREAD = 16;
  onThreads(std::min(fewThreads(), count / ITEMS_PER_THREAD), [&] {
    try {
      for (std::size_t i = next++; i < count; i = next++) work(i);
    } catch (...) {
      next = count;  // the others stop at their next item
      throw;
    }
  });
}

}  // namespace Zorbel
