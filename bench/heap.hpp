// What the allocator holds, for the benchmarks that measure memory.
#pragma once

#include <malloc.h>

#include <cstddef>

namespace Bench {

/// Heap bytes in use, small blocks and mapped ones together.
inline std::size_t heapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace Bench
