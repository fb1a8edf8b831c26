// The session after it was stopped and continued (Control-Z, then fg): the prompt and the
// line under edit come back without a key press.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "process.hpp"
#include "pty.hpp"
#include "support/temp_workdir.hpp"

namespace {

constexpr const char* CONTROL_Z = "\x1a";

// A shell with job control runs the session, as at a user's terminal: Control-Z really stops
// it, and the script's next fg continues it. (A session that leads its own terminal is an
// orphaned process group, where the kernel discards the stop; a SIGCONT sent from outside
// could then come before the stop signal and be discarded by it.)
TEST(ResumeAfterStop, DrawsThePromptAndTheTypedLineAgain) {
  TempWorkdir dir({{"todo.md", "x"}});
  ASSERT_EQ(runZorbel({"init"}, {dir.path(), "", {}}).exitCode, 0);
  PtySession pty;
  pty.spawn("/bin/bash", {"-c", "set -m; \"$0\"; fg; fg", ZORBEL_BINARY}, dir.path());
  ASSERT_TRUE(pty.expectPrompt());
  for (const char* typed : {"stats", "open to"}) {
    SCOPED_TRACE(typed);
    pty.send(typed);
    ASSERT_TRUE(pty.expect(typed));
    pty.send(CONTROL_Z);
    ASSERT_TRUE(pty.expect("Stopped"));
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
