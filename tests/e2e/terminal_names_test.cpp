// Names of the working directory that hold terminal control sequences, end to end through a
// pseudo-terminal: whatever the session prints, the raw sequences never reach the terminal,
// and completion still names such a jotlet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/zorbel.hpp"
#include "initialised_workdir.hpp"
#include "process.hpp"
#include "pty.hpp"
#include "support/temp_workdir.hpp"
#include "support/terminal_bytes.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

/// A file name chosen to drive the terminal, and how the session shows it.
struct HostileName {
  std::string name;
  std::string shown;
};

// Each starts with its own letter, so that letter completes it alone.
const std::vector<HostileName> HOSTILE = {
    {"C\x1b]52;c;SGVsbG8=\a", "C\\033]52;c;SGVsbG8=\\007"},  // sets the clipboard
    {"E\x1b[2J", "E\\033[2J"},                               // clears the screen
    {"R\x1b[6n", "R\\033[6n"},                   // asks the terminal to type its cursor position
    {"T\x1b]0;owned\a", "T\\033]0;owned\\007"},  // sets the window title
    {"S\xc2\x9b?1049h", "S\\302\\233?1049h"},    // the alternate screen, by C1 CSI
};

// The working directory's own name sets the window title too.
const HostileName WORK = {"W\x1b]2;work\a", "W\\033]2;work\\007"};

/// What of the raw output would act on a terminal: a raw hostile name or one of the sequences
/// that the session itself never sends.
std::string actingBytes(const std::string& raw) {
  std::string found;
  for (const auto& hostile : HOSTILE) {
    if (raw.find(hostile.name) != std::string::npos) found += " " + hostile.shown;
  }
  if (raw.find(WORK.name) != std::string::npos) found += " " + WORK.shown;
  for (const std::string sequence : {"\x1b]", "\x1b[6n", "\x1b[?1049h", "\xc2\x9b"}) {
    if (raw.find(sequence) != std::string::npos) found += " " + Zorbel::displayText(sequence);
  }
  return found;
}

class TerminalNames : public InitialisedWorkdir {
 protected:
  TerminalNames() : InitialisedWorkdir({{WORK.name + "/sub/", ""}}, WORK.name) {
    for (const auto& hostile : HOSTILE) dir.add({WORK.name + "/" + hostile.name, "x"});
  }

  ::testing::AssertionResult start() {
    pty.spawn(ZORBEL_BINARY, {}, work, {}, 40, 160);
    return pty.expectPrompt();
  }
  ::testing::AssertionResult line(const std::string& text) {
    pty.sendLine(text);
    return pty.expectPrompt();
  }
  void quitWithoutSaving() {
    pty.sendLine("q");
    ASSERT_TRUE(pty.expect("Save changes before quitting? [y]/n: "));
    pty.sendLine("n");
    EXPECT_TRUE(pty.expectExit(0));
  }

  PtySession pty;
};

TEST_F(TerminalNames, EveryReportShowsTheNamesEscaped) {
  ASSERT_TRUE(start());
  // The start-up refresh adds every file as an untracked jotlet; the header shows the
  // working directory.
  for (const auto& hostile : HOSTILE) {
    EXPECT_THAT(pty.plain(), HasSubstr(hostile.shown + " @ \"" + hostile.shown + "\"\n"));
  }
  EXPECT_THAT(pty.plain(), HasSubstr(WORK.shown + "\n"));

  // The frame with every name in it.
  ASSERT_TRUE(line("in base"));
  for (const auto& hostile : HOSTILE) {
    EXPECT_THAT(pty.plain(), HasSubstr("● " + hostile.shown + "\n"));
  }

  // One file changed, one moved, one gone, one new: all four reports of a refresh.
  std::ofstream(work / HOSTILE[0].name, std::ios::app) << "more";
  fs::rename(work / HOSTILE[1].name, work / "sub" / HOSTILE[1].name);
  fs::remove(work / HOSTILE[2].name);
  const HostileName added = {"N\x1b]52;c;YWRkZWQ=\a", "N\\033]52;c;YWRkZWQ=\\007"};
  dir.add({WORK.name + "/" + added.name, "new"});
  auto from = pty.position();
  pty.sendLine("refresh");
  ASSERT_TRUE(pty.expect("[1]/2/3 "));
  ASSERT_TRUE(line(""));
  const std::string refresh = pty.consumedSince(from);
  EXPECT_THAT(refresh, HasSubstr("missing files:\n" + HOSTILE[2].shown + " \n"));
  EXPECT_THAT(refresh, HasSubstr("modified:\n"));
  EXPECT_THAT(refresh, HasSubstr(HOSTILE[0].shown + " "));
  EXPECT_THAT(refresh, HasSubstr("updated paths:\n" + HOSTILE[1].shown + " -> \"sub/" +
                                 HOSTILE[1].shown + "\"\n"));
  EXPECT_THAT(refresh, HasSubstr(added.shown + " @ \"" + added.shown + "\"\n"));

  // The path in the statistics.
  from = pty.position();
  ASSERT_TRUE(line("stats"));
  EXPECT_THAT(pty.consumedSince(from),
              HasSubstr("Path: \"" + work.parent_path().string() + "/" + WORK.shown + "\""));

  // An error line that names a jotlet, which completion typed.
  from = pty.position();
  pty.send("rebase T\t");
  ASSERT_TRUE(line(""));
  EXPECT_THAT(pty.consumedSince(from),
              HasSubstr(HOSTILE[3].shown + " is not a layer and will not be rebased."));

  quitWithoutSaving();
  EXPECT_EQ(actingBytes(pty.raw()), "") << escapeBytes(pty.raw());
}

TEST_F(TerminalNames, CompletionListsEscapedFormsAndStillNamesTheJotlet) {
  ASSERT_TRUE(start());
  const auto started = pty.raw().size();  // the start-up reports are another test's

  auto from = pty.position();
  pty.send("delete \t");
  // The listing's order is the hash order of the node cache.
  for (const auto& hostile : HOSTILE) ASSERT_TRUE(pty.expectScreen(hostile.shown));
  ASSERT_TRUE(pty.expectPrompt());  // the line drawn again below the listing
  // The columns are as wide as the widest escaped form and two blanks.
  std::size_t widest = 0;
  for (const auto& hostile : HOSTILE) widest = std::max(widest, hostile.shown.size());
  for (const auto& hostile : HOSTILE) {
    SCOPED_TRACE(hostile.shown);
    for (int r = 0; r < 40; ++r) {
      const auto column = pty.screen().row(r).find(hostile.shown);
      if (column != std::string::npos) {
        EXPECT_EQ(column % (widest + 2), 0u);
      }
    }
  }
  pty.send("\x05\x15");  // empty the line

  // Completing a single name inserts its raw bytes, so the command finds the jotlet; the
  // edited line shows ESC as readline does, and a C1 control escaped.
  const std::pair<HostileName, std::string> completed[] = {
      {HOSTILE[1], "<zorbel> delete E^[[2J"},
      {HOSTILE[4], "<zorbel> delete S\\302\\233?1049h"},
  };
  for (const auto& [hostile, edited] : completed) {
    SCOPED_TRACE(hostile.shown);
    pty.send("delete " + hostile.name.substr(0, 1) + "\t");
    ASSERT_TRUE(pty.expectScreen(edited));
    ASSERT_TRUE(line(""));
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / hostile.name)));
  }
  EXPECT_TRUE(fs::exists(work / HOSTILE[0].name));
  EXPECT_THAT(pty.consumedSince(from), Not(HasSubstr("Failed")));

  quitWithoutSaving();
  EXPECT_EQ(actingBytes(pty.raw().substr(started)), "") << escapeBytes(pty.raw());
}

TEST_F(TerminalNames, ALongListingIsOfferedBeforeItIsShown) {
  for (int i = 0; i < 130; ++i) {
    dir.add({WORK.name + "/many\x1b[" + std::to_string(i) + "m", ""});
  }
  ASSERT_TRUE(start());
  const auto started = pty.raw().size();

  pty.send("open many\t");
  ASSERT_TRUE(pty.expect("Display all 130 possibilities? (y or n)"));
  auto from = pty.position();
  pty.send("n");
  ASSERT_TRUE(pty.expectPrompt());
  EXPECT_THAT(pty.consumedSince(from), Not(HasSubstr("many\\033[")));

  pty.send("\t");
  ASSERT_TRUE(pty.expect("Display all 130 possibilities? (y or n)"));
  pty.send("y");
  for (const char* shown : {"many\\033[0m", "many\\033[129m"}) {
    EXPECT_TRUE(pty.expectScreen(shown));
  }
  ASSERT_TRUE(pty.expectPrompt());
  pty.send("\x05\x15");

  quitWithoutSaving();
  EXPECT_EQ(actingBytes(pty.raw().substr(started)), "");
  EXPECT_EQ(pty.raw().find("many\x1b[", started), std::string::npos);
}

// Through piped input every byte of both streams can be looked at: besides the session's own
// colour sequences and the line ends, no control byte reaches them, whatever the names hold.
TEST_F(TerminalNames, APipedSessionWritesNoControlByteOfAName) {
  const std::string abstract = "A\23331m";  // a lone CSI byte, octal 233
  const std::string layer = "L\x1b]2;layer\a";
  const std::string flattened = "P\x1b[2J";
  const std::string typed = "U\x1b[6n";
  const std::string& clear = HOSTILE[1].name;
  const std::string& title = HOSTILE[3].name;
  const std::string lines[] = {
      "new " + abstract,
      "link " + abstract + " " + clear,
      "select " + clear + " " + title,
      "project " + layer,
      "flatten " + flattened,
      "path " + clear + " " + abstract,
      "rebase " + title,
      "text " + typed,
      "rename " + typed + " V\x1b[3J",
      "delete W\x1b[5n",
      "in " + layer,
      "stats",
      "refresh",
      "save",
      "q",
      "n",
  };
  std::string input;
  for (const auto& line : lines) input += line + "\n";
  const ProcessResult result = runZorbel({}, {work, input, {{"EDITOR", "true"}}});
  EXPECT_EQ(result.exitCode, 0) << Zorbel::displayText(result.out + result.err);
  EXPECT_THAT(result.out, HasSubstr("L\\033]2;layer\\007 is now a layer\n"));
  EXPECT_THAT(result.out, HasSubstr("Created layer: P\\033[2J\n"));
  EXPECT_THAT(result.out, HasSubstr("U\\033[6n created\n"));
  EXPECT_EQ(actingControls(result.out + result.err), "")
      << Zorbel::displayText(result.out + result.err);
}

}  // namespace
