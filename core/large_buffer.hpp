// Buffers that a worker thread fills and another thread frees soon after.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <string>
#include <vector>

namespace Zorbel {

/// Maps blocks of at least LARGE bytes straight from the kernel and unmaps them when they are
/// freed; takes smaller ones from the heap. Each thread allocates from a heap arena of its own,
/// where memory it frees stays for that thread alone: a large buffer that a worker fills and the
/// session frees would otherwise stay in the worker's arena, resident and of no use to the rest.
template <typename T>
struct LargeAllocator {
  using value_type = T;
  static constexpr std::size_t LARGE = std::size_t{256} << 10;

  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = count * sizeof(T);
    if (bytes < LARGE) return static_cast<T*>(::operator new(bytes));
    void* block =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t count) noexcept {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < LARGE) {
      ::operator delete(block);
    } else {
      ::munmap(block, bytes);
    }
  }
  friend bool operator==(const LargeAllocator&, const LargeAllocator&) noexcept { return true; }
};

/// Text in such a buffer.
using LargeText = std::basic_string<char, std::char_traits<char>, LargeAllocator<char>>;
/// A vector in such a buffer.
template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace Zorbel
