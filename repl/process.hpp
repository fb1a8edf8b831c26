// How the process treats its memory: the heap reserved in one piece before anything is
// allocated, and the session's state dropped with the process at the end.
#pragma once

#include <cstdint>
#include <memory>

/// Keeps an object alive until the process ends, so that ending it need not free the object.
void keepUntilExit(std::shared_ptr<void> object);
/// Flushes the standard streams and ends the process with the code at once: what is kept
/// (the stores above all) is dropped with the process instead of being freed piece by piece.
[[noreturn]] void exitWithoutFreeing(int code);

/// Reserves the heap in one piece and asks the kernel for huge pages for it, before anything
/// is allocated; nothing changes where the kernel or the allocator does not take part, or
/// where the address space is limited.
void prepareHeap();
/// The process's address space or data segment is limited (ulimit -v, -d).
bool addressSpaceLimited();

/// Faults in the reserved heap a little ahead of where the allocator hands out memory, on a
/// thread of its own, until the prefault is stopped; nothing where no heap was reserved or no
/// thread can be made. Meant for the start-up, which allocates most of a session's memory.
void startHeapPrefault() noexcept;
/// Tells the prefault to stop, without waiting for its thread; nothing when it is not running.
void stopHeapPrefault() noexcept;

/// The size of a huge page, the unit in which the heap is faulted in ahead.
inline constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
/// Whole huge pages, [from, to).
struct PageRange {
  std::uintptr_t from = 0;
  std::uintptr_t to = 0;
};
/// The huge pages to fault in next, for a heap whose free top begins at top and whose
/// reservation ends at end: the whole pages after top's own and after those done already, up
/// to ahead bytes beyond top; an empty range when there are none.
PageRange pagesAhead(std::uintptr_t top, std::uintptr_t done, std::uintptr_t end,
                     std::uintptr_t ahead);

/// Runs the heap's prefault while it lives.
class HeapPrefault {
 public:
  HeapPrefault() noexcept { startHeapPrefault(); }
  ~HeapPrefault() { stopHeapPrefault(); }
  HeapPrefault(const HeapPrefault&) = delete;
  HeapPrefault& operator=(const HeapPrefault&) = delete;
};
