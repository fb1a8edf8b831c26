// The global allocator of the fault tests: every allocation is counted, and the one an armed
// fault names fails with std::bad_alloc. Blocks come from malloc, so that the address sanitizer
// still sees each of them.
#include <atomic>
#include <cstdlib>
#include <new>

#include "core/faults.hpp"
#include "support/allocations.hpp"

namespace {

std::atomic<std::size_t> made{0};

void* allocate(std::size_t size) {
  made.fetch_add(1, std::memory_order_relaxed);
#ifdef ZORBEL_FAULTS
  if (Zorbel::allocationFails()) throw std::bad_alloc();
#endif
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

std::size_t allocationsMade() { return made.load(); }

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
