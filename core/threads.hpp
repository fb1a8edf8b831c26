// Running independent pieces of work on a few threads at once.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace Zorbel {

/// The threads worth running such work on at once: the hardware threads, at most 8, and no
/// more than the open-file limit leaves room for. A thread of the start-up holds a few files
/// open at once (a walk keeps its folders open down to the one it lists), so a low limit runs
/// the work on fewer threads, down to the calling one alone, rather than failing it.
inline std::size_t fewThreads() {
  constexpr std::size_t MOST = 8;
  // Files the process keeps open besides the threads' own: the standard streams, the lock,
  // the stores being read, the history.
  constexpr rlim_t KEPT_OPEN = 24;
  constexpr rlim_t PER_THREAD = 8;
  std::size_t threads =
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), MOST);
  struct rlimit files {};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const rlim_t room = files.rlim_cur > KEPT_OPEN ? (files.rlim_cur - KEPT_OPEN) / PER_THREAD : 0;
    threads = std::min<std::size_t>(threads, std::max<rlim_t>(room, 1));
  }
  return threads;
}

/// Starts work on a thread of its own and answers its future; where no thread can be made
/// (a process limit, no address space left for a stack), the work runs on the caller's
/// thread when the future is waited for. Such work only speeds things up by running beside
/// the rest, so it must not depend on doing so.
template <typename Work>
std::future<std::invoke_result_t<Work>> startAside(Work work) {
  try {
    return std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(work));
  }
}

/// Waits for work that startAside began on a thread of its own; work it left to run on the
/// caller's thread is not run.
template <typename Future>
void waitIfStarted(Future& work) {
  if (work.valid() && work.wait_for(std::chrono::seconds(0)) != std::future_status::deferred) {
    work.wait();
  }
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

/// Calls work(i) for every i below count, on a few threads at once (at most `most`) when count
/// is large enough to pay for them (at least 16 items a thread); meant for independent pieces of
/// work, such as file operations that mostly wait on the kernel, or one part each of a large
/// table. The first exception thrown is passed on once every thread has stopped.
template <typename Work>
void onFewThreads(std::size_t count, Work work, std::size_t most = fewThreads()) {
  std::atomic<std::size_t> next{0};
  constexpr std::size_t ITEMS_PER_THREAD = 16;
  onThreads(std::min(most, count / ITEMS_PER_THREAD), [&] {
    try {
      for (std::size_t i = next++; i < count; i = next++) work(i);
    } catch (...) {
      next = count;  // the others stop at their next item
      throw;
    }
  });
}

}  // namespace Zorbel
