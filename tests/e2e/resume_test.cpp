// The session after it was stopped and continued (Control-Z, then fg): the prompt and the
// line under edit come back without a key press.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "process.hpp"
#include "pty.hpp"
#include "support/temp_workdir.hpp"

namespace {

constexpr const char* CONTROL_Z = "\x1a";

// The pseudo-terminal's session is an orphaned process group, where the kernel discards the
// stop itself; readline still handles Control-Z as on a shell's terminal, and the test plays
// the shell's fg by sending SIGCONT.
TEST(ResumeAfterStop, DrawsThePromptAndTheTypedLineAgain) {
  TempWorkdir dir({{"todo.md", "x"}});
  ASSERT_EQ(runZorbel({"init"}, {dir.path(), "", {}}).exitCode, 0);
  PtySession pty;
  pty.spawn(ZORBEL_BINARY, {}, dir.path());
  ASSERT_TRUE(pty.expectPrompt());
  for (const char* typed : {"stats", "open to"}) {
    SCOPED_TRACE(typed);
    pty.send(typed);
    ASSERT_TRUE(pty.expect(typed));
    pty.send(CONTROL_Z);
    ASSERT_TRUE(pty.expect("^Z"));
    ASSERT_EQ(::kill(pty.pid(), SIGCONT), 0);
    ASSERT_TRUE(pty.expect(std::string(PtySession::PROMPT) + typed));
    EXPECT_TRUE(pty.expectScreen(std::string(PtySession::PROMPT) + typed));
    pty.send("\x05\x15");  // the line under edit is emptied for the next round
  }
  // The line editor still edits and runs lines.
  pty.sendLine("stats");
  EXPECT_TRUE(pty.expect("Node Cache"));
  ASSERT_TRUE(pty.expectPrompt());
  pty.send("\x04");
  EXPECT_TRUE(pty.expectExit(0));
}

}  // namespace
