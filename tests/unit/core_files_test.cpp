// The file helpers of the stores: text written piece by piece, and a folder swapped in whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/refresh.hpp"
#include "core/store.hpp"
#include "core/zorbel.hpp"
#include "support/capture.hpp"
#include "support/file_faults.hpp"
#include "support/file_size_limit.hpp"
#include "support/graph.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_workdir.hpp"
#include "support/unprivileged.hpp"

using namespace Zorbel;

// ---- files written piece by piece ----

TEST(TextOut, PassesEveryPieceOnInOrderWhateverItsSize) {
  TempWorkdir dir;
  const std::size_t capacity = TextOut::CAPACITY;
  std::string expected;
  const fs::path file = dir / "text";
  ASSERT_FALSE(writeFreshFileFrom(
      file,
      [&](TextOut& out) {
        auto put = [&](const std::string& piece) {
          out += piece;
          expected += piece;
        };
        // Short pieces across several fills of the buffer, one character at a time across a
        // boundary, a piece of exactly the buffer's size, and longer ones into a part-filled
        // buffer and into an empty one.
        for (int i = 0; expected.size() < 2 * capacity + 77; ++i)
          put("line " + std::to_string(i) + "\n");
        for (char c : std::string(capacity / 2, 'c')) {
          out += c;
          expected += c;
        }
        put(std::string(capacity, 'x'));
        put("between");
        put(std::string(capacity * 5 / 2, 'y'));
        out += "";
        put(std::string(capacity - 1, 'z'));
      },
      false));
  EXPECT_EQ(dir.read("text"), expected);
}

TEST(TextOut, AWriteFailingPartWayLeavesNoFile) {
  TempWorkdir dir;
  int code = runWithFileSizeLimit(TextOut::CAPACITY + 1000, [&] {
    fs::path made;
    bool filledOnce = false;
    std::error_code ec = writeTempFileFrom(
        dir / "text",
        [&](TextOut& out) {
          filledOnce = !filledOnce;
          for (int i = 0; i < 100000; ++i) out += "a line of text\n";
        },
        made);
    return ec == std::errc::file_too_large && filledOnce && !fs::exists(made) ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SwapIn, PutsTheFreshCopyInPlaceAndKeepsThePreviousOneWithOrWithoutExchange) {
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange);
    TempWorkdir dir({{"fresh/new", "n"}, {"live/old", "o"}});
    FileCallFaults faults(exchange ? FileCallHook() : noExchange);
    Swap swap;
    EXPECT_FALSE(swapIn(dir / "fresh", dir / "live", dir / "aside", swap));
    EXPECT_EQ(swap.how, exchange ? Swap::EXCHANGED : Swap::MOVED_ASIDE);
    EXPECT_EQ(dir.read("live/new"), "n");
    EXPECT_FALSE(dir.exists("live/old"));
    // The previous copy is the caller's to remove: after an exchange under the fresh name,
    // otherwise under the name set aside for it.
    EXPECT_EQ(dir.read(exchange ? "fresh/old" : "aside/old"), "o");
    // Taken back, each copy is under its own name again.
    EXPECT_FALSE(undoSwap(swap));
    EXPECT_EQ(dir.read("live/old"), "o");
    EXPECT_EQ(dir.read("fresh/new"), "n");
    EXPECT_FALSE(dir.exists("aside"));
  }
}

TEST(SwapIn, MissingLiveEntryIsSimplyRenamedAndTakenBackSo) {
  TempWorkdir dir({{"fresh", "n"}});
  Swap swap;
  EXPECT_FALSE(swapIn(dir / "fresh", dir / "live", dir / "aside", swap));
  EXPECT_EQ(swap.how, Swap::PUT_IN_PLACE);
  EXPECT_EQ(dir.read("live"), "n");
  EXPECT_FALSE(dir.exists("fresh"));
  EXPECT_FALSE(undoSwap(swap));
  EXPECT_FALSE(dir.exists("live"));
  EXPECT_EQ(dir.read("fresh"), "n");
}

TEST(SwapIn, MissingFreshCopyIsAnErrorAndKeepsTheLiveOne) {
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange);
    TempWorkdir dir({{"live/old", "o"}});
    FileCallFaults faults(exchange ? FileCallHook() : noExchange);
    Swap swap;
    EXPECT_TRUE(swapIn(dir / "fresh", dir / "live", dir / "aside", swap));
    EXPECT_EQ(swap.how, Swap::NONE);
    EXPECT_EQ(dir.read("live/old"), "o");
  }
}

// Without an exchange the live copy is moved aside first; when the fresh one then cannot take
// its name and the live one cannot go back, the swap says where the live one is.
TEST(SwapIn, ALiveCopyThatCannotGoBackIsReportedAsideAndTakenBackLater) {
  TempWorkdir dir({{"fresh/new", "n"}, {"live/old", "o"}});
  int renames = 0;
  Swap swap;
  {
    FileCallFaults faults([&](FileCall call, std::string_view, std::string_view) {
      if (call == FileCall::EXCHANGE) return EINVAL;
      // The first rename (live to aside) runs; the next two fail.
      return call == FileCall::RENAME && ++renames > 1 ? EIO : 0;
    });
    EXPECT_TRUE(swapIn(dir / "fresh", dir / "live", dir / "aside", swap));
  }
  EXPECT_EQ(swap.how, Swap::LIVE_ASIDE);
  EXPECT_FALSE(dir.exists("live"));
  EXPECT_FALSE(undoSwap(swap));
  EXPECT_EQ(dir.read("live/old"), "o");
  EXPECT_EQ(dir.read("fresh/new"), "n");
}
