// How the process treats its memory: the heap reserved in one piece at the start, and the
// session's state dropped with the process at the end instead of being freed piece by piece.
#include "repl/process.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

// Sanitizer builds check for leaks at exit, which the quick exit would skip.
#if defined(__SANITIZE_ADDRESS__)
#define ZORBEL_LEAK_CHECK
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORBEL_LEAK_CHECK
#endif
#endif
#ifdef ZORBEL_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

/// The reserved heap, as prepareHeap left it: its huge-page aligned start, its end (the break)
/// and the allocator's count of the bytes it took from the system then. Zero when none was
/// reserved.
struct ReservedHeap {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::size_t systemBytes = 0;
};
ReservedHeap reservedHeap;

/// The stop flag of the running prefault, shared with its thread; null when none runs. Each
/// prefault has a flag of its own, so that one started anew never keeps an old thread going.
std::shared_ptr<std::atomic<bool>> prefaultStop;

/// Keeps the pages from where the allocator's free top begins to AHEAD beyond it faulted in.
/// A page fault costs most where memory is backed lazily, and an allocation that takes fresh
/// memory from the top faults in its page while it holds the allocator's lock, so that every
/// thread that allocates waits for it. MADV_POPULATE_WRITE faults the pages in without writing
/// to them, so it may run beside the allocator: what the free top holds stays as it is.
void prefaultAhead(const std::shared_ptr<std::atomic<bool>>& stopped) noexcept {
  constexpr std::uintptr_t AHEAD = std::uintptr_t{8} << 20;
  std::uintptr_t done = reservedHeap.start;
  while (!stopped->load(std::memory_order_relaxed)) {
    const struct mallinfo2 info = ::mallinfo2();
    // While the heap has not grown past the reservation, its free top ends where it ends.
    if (info.arena != reservedHeap.systemBytes) return;
    const PageRange next =
        pagesAhead(reservedHeap.end - info.keepcost, done, reservedHeap.end, AHEAD);
    for (std::uintptr_t from = next.from; from < next.to; from += HUGE_PAGE) {
      if (stopped->load(std::memory_order_relaxed)) return;
      // An older kernel does not know the advice: the allocations then fault as before.
      if (::madvise(reinterpret_cast<void*>(from), HUGE_PAGE, MADV_POPULATE_WRITE) != 0) return;
      done = from + HUGE_PAGE;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

PageRange pagesAhead(std::uintptr_t top, std::uintptr_t done, std::uintptr_t end,
                     std::uintptr_t ahead) {
  // The page where the top begins is in use already: the allocator wrote the top's header.
  const std::uintptr_t from = std::max(done, (top + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
  const std::uintptr_t to = std::min(top + ahead, end) & ~(HUGE_PAGE - 1);
  return to > from ? PageRange{from, to} : PageRange{from, from};
}

void keepUntilExit(std::shared_ptr<void> object) {
  // Never freed: whatever it holds lives until the process ends.
  static auto* kept = new std::vector<std::shared_ptr<void>>();
  kept->push_back(std::move(object));
}

void exitWithoutFreeing(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
#ifdef ZORBEL_LEAK_CHECK
  // The exit skips the sanitizer's own check at exit; what is kept is reachable, not leaked.
  __lsan_do_leak_check();
#endif
  std::_Exit(code);
}

bool addressSpaceLimited() {
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
  }
  return false;
}

void prepareHeap() {
  // Under a limit on address space the reservation would count against it whole, touched or
  // not, and leave too little for what a start needs besides (thread stacks, large texts):
  // the heap is then left as the allocator makes it.
  if (addressSpaceLimited()) return;
  // Where memory is backed lazily, as on many virtual machines, the first touch of each small
  // page costs more than the work a start-up does with it: at the size of a real map, most of
  // a start-up. The heap is reserved as address space in one piece, which costs nothing until
  // touched, and asked for huge pages; it is never given back, so the reservation stays one
  // piece. Large texts allocate from it too. The start-up's reading threads keep arenas of
  // their own: sharing this one, each of their allocations waited on the lock that the session's
  // thread takes for every record it loads meanwhile, and that made the load about three times
  // as slow.
  constexpr int RESERVED = 1 << 30;
  constexpr int DEFAULT_TOP_PAD = 128 << 10;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, RESERVED + RESERVED / 2);
  mallopt(M_TOP_PAD, RESERVED);
  const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  // The heap grows at the first allocation that its free top cannot hold.
  std::array<void*, 8> probes{};
  for (auto& probe : probes) {
    probe = std::malloc(64 << 10);
    if (reinterpret_cast<std::uintptr_t>(::sbrk(0)) != before) break;
  }
  const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  for (void* probe : probes) std::free(probe);
  mallopt(M_TOP_PAD, DEFAULT_TOP_PAD);
  const std::uintptr_t start = (before + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  if (end <= start) return;
  ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  reservedHeap = {start, end, ::mallinfo2().arena};
}

void startHeapPrefault() noexcept {
  if (reservedHeap.end == 0 || prefaultStop) return;
  try {
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    std::thread(prefaultAhead, stopped).detach();
    prefaultStop = std::move(stopped);
  } catch (const std::exception&) {
    // Only a speed-up: without a thread (or the memory for one) the start goes on as before.
  }
}

void stopHeapPrefault() noexcept {
  if (!prefaultStop) return;
  // Not waited for: the thread may be in the middle of faulting in a whole huge page, which
  // takes milliseconds where memory is backed lazily, and the frame would wait for it. It stops
  // before its next page; what it touches is the heap's own, which lives as long as the process.
  prefaultStop->store(true, std::memory_order_relaxed);
  prefaultStop.reset();
}
