#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "core/large_buffer.hpp"

namespace {

using Zorbel::LargeAllocator;
using Zorbel::LargeText;
using Zorbel::LargeVector;

/// The bounds of the mapping of this process that holds the address; {0, 0} when none does.
std::pair<std::uintptr_t, std::uintptr_t> mappingOf(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
    char dash = 0;
    fields >> std::hex >> from >> dash >> to;
    if (from <= at && at < to) return {from, to};
  }
  return {0, 0};
}

TEST(LargeAllocator, ALargeBlockIsUnmappedWhenFreed) {
  constexpr std::size_t COUNT = LargeAllocator<std::uint64_t>::LARGE / sizeof(std::uint64_t) * 4;
  const void* data = nullptr;
  {
    LargeVector<std::uint64_t> block(COUNT, 7);
    data = block.data();
    ASSERT_NE(mappingOf(data).first, 0u);
    EXPECT_EQ(block[COUNT - 1], 7u);
  }
  // Given back to the kernel, not kept in a heap, where the address would stay mapped.
  EXPECT_EQ(mappingOf(data).first, 0u);
}

TEST(LargeAllocator, ABlockFilledOnAWorkerIsGivenBackWhenTheSessionFreesIt) {
  LargeText text;
  std::thread worker([&] {
    // Grown the way a walk's recording grows: each step frees the block before it.
    for (int i = 0; i < 100000; ++i) text += "d4/d4-8/d4-8-6/note-48642.md";
  });
  worker.join();
  const void* data = text.data();
  ASSERT_NE(mappingOf(data).first, 0u);
  EXPECT_EQ(text.substr(28, 28), "d4/d4-8/d4-8-6/note-48642.md");
  LargeText().swap(text);
  EXPECT_EQ(mappingOf(data).first, 0u);
}

TEST(LargeAllocator, SmallBlocksComeFromTheHeapAndKeepTheirContent) {
  LargeVector<int> small{1, 2, 3};
  small.push_back(4);
  EXPECT_EQ(small, (LargeVector<int>{1, 2, 3, 4}));
  LargeText shortText = "short";
  shortText += " and somewhat longer than a small string holds";
  EXPECT_EQ(shortText, "short and somewhat longer than a small string holds");
}

}  // namespace
