// The process's memory policy: which pages of the reserved heap are faulted in ahead.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>

#include "repl/process.hpp"
#include "support/file_size_limit.hpp"

namespace {

constexpr std::uintptr_t MIB = std::uintptr_t{1} << 20;

struct AheadCase {
  const char* what;
  std::uintptr_t top, done, end, ahead;
  std::uintptr_t from, to;
};

TEST(HeapPrefault, FaultsInWholeHugePagesAheadOfTheTopAndNeverTwice) {
  const AheadCase cases[] = {
      {"from the page after the top's own, up to ahead beyond it", 2 * MIB + 100, 0, 1024 * MIB,
       8 * MIB, 4 * MIB, 10 * MIB},
      {"not again what was done", 2 * MIB + 100, 8 * MIB, 1024 * MIB, 8 * MIB, 8 * MIB, 10 * MIB},
      {"nothing while the top is still within what was done", 2 * MIB + 100, 12 * MIB, 1024 * MIB,
       8 * MIB, 12 * MIB, 12 * MIB},
      {"never past the reservation's end", 2 * MIB + 100, 0, 7 * MIB + 5, 8 * MIB, 4 * MIB,
       6 * MIB},
      {"nothing when no whole page is left", 4 * MIB + 100, 0, 7 * MIB, 8 * MIB, 6 * MIB, 6 * MIB},
      {"a top on a page boundary starts there", 4 * MIB, 0, 1024 * MIB, 4 * MIB, 4 * MIB, 8 * MIB},
  };
  for (const AheadCase& c : cases) {
    const PageRange range = pagesAhead(c.top, c.done, c.end, c.ahead);
    EXPECT_EQ(range.from, c.from) << c.what;
    EXPECT_EQ(range.to, c.to) << c.what;
    EXPECT_EQ(range.from % HUGE_PAGE, 0u) << c.what;
    EXPECT_EQ(range.to % HUGE_PAGE, 0u) << c.what;
  }
}

TEST(AddressSpace, AFiniteLimitOnTheAddressSpaceOrTheDataSegmentCountsAsLimited) {
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    SCOPED_TRACE(resource);
    // In a child, so that the limit never reaches this process; far above anything it maps,
    // the sanitizers' shadow included, so that only its being finite matters.
    const int code = runWithFileSizeLimit(RLIM_INFINITY, [resource] {
      struct rlimit limit {};
      if (::getrlimit(resource, &limit) != 0) return 2;
      limit.rlim_cur = std::min(rlim_t{1} << 60, limit.rlim_max);
      if (::setrlimit(resource, &limit) != 0) return 3;
      return addressSpaceLimited() ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
  }
}

}  // namespace
