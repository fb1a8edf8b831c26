// How the process treats its memory: the heap reserved in one piece at the start, and the
// session's state dropped with the process at the end instead of being freed piece by piece.
#include "repl/process.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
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
  // piece. Large texts and the reading threads allocate from it too.
  constexpr int RESERVED = 1 << 30;
  constexpr int DEFAULT_TOP_PAD = 128 << 10;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_ARENA_MAX, 1);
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
  constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
  const std::uintptr_t start = (before + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}
