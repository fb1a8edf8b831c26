// The interactive session end to end: start-up, the loop, the line editor's keys, completion
// and history, through a pseudo-terminal and through piped input.
#include <gtest/gtest.h>

#include <string>

#include "process.hpp"
#include "pty.hpp"
#include "support/temp_workdir.hpp"

namespace {

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() : dir({{"notes/a.md", "text"}}) {}

  void SetUp() override {
    auto init = runZorbel({"init"}, {dir.path(), "", {}});
    ASSERT_EQ(init.exitCode, 0) << init.out << init.err;
  }

  /// Starts the session in the working directory and waits for its first prompt.
  ::testing::AssertionResult start(int rows = 24, int cols = 100) {
    pty.spawn(ZORBEL_BINARY, {}, dir.path(), {}, rows, cols);
    return pty.expectPrompt();
  }

  TempWorkdir dir;
  PtySession pty;
};

TEST_F(SessionTest, QuitWithoutSavingEndsWithZero) {
  ASSERT_TRUE(start());
  pty.sendLine("q");
  ASSERT_TRUE(pty.expect("Save changes before quitting? [y]/n: "));
  pty.sendLine("n");
  EXPECT_TRUE(pty.expectExit(0));
}

}  // namespace
