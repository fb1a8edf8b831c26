// The interactive session end to end: start-up, the loop, the line editor's keys, completion
// and history, through a pseudo-terminal and through piped input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/zorbel.hpp"
#include "initialised_workdir.hpp"
#include "process.hpp"
#include "pty.hpp"
#include "support/temp_workdir.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* CONTROL_C = "\x03";
constexpr const char* CONTROL_D = "\x04";
constexpr const char* CONTROL_G = "\x07";
constexpr const char* CONTROL_S = "\x13";
constexpr const char* META_J = "\x1bj";
constexpr const char* META_K = "\x1bk";
constexpr const char* PAGE_UP = "\x1b[5~";
constexpr const char* PAGE_DOWN = "\x1b[6~";
constexpr const char* UP = "\x1b[A";
constexpr const char* QUIT_QUESTION = "Save changes before quitting? [y]/n: ";
constexpr const char* MISSING_QUESTION =
    "How do you want to handle missing files? Does nothing by default. [1]/2/3 ";
constexpr const char* MERGE_QUESTION =
    "You are about to merge all jotlets in the selection. Continue? y/n: ";
const std::string HISTORY = ".zorbel/history.txt";

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

/// An initialised working directory with a few files.
class InitialisedDir : public InitialisedWorkdir {
 protected:
  InitialisedDir()
      : InitialisedWorkdir(
            {{"notes/a.md", "text"}, {"notes/my-file.v2.txt", "x"}, {"README.md", "r"}}) {}

  /// Runs the session with piped input.
  ProcessResult pipe(const std::string& input) { return run(input); }
};

/// The same directory with the session under a pseudo-terminal.
class SessionTest : public InitialisedDir {
 protected:
  /// Starts the session and waits for its first prompt.
  ::testing::AssertionResult start(int rows = 30, int cols = 100) {
    pty.spawn(ZORBEL_BINARY, {}, dir.path(), {}, rows, cols);
    return pty.expectPrompt();
  }

  /// Runs a line and waits for the prompt after it.
  ::testing::AssertionResult line(const std::string& text) {
    pty.sendLine(text);
    return pty.expectPrompt();
  }

  /// The screen row that begins with the text, or "" when none does.
  std::string rowStartingWith(const std::string& text) const {
    const auto& screen = pty.screen();
    for (int r = 0; r < 30; ++r) {
      std::string row = screen.row(r);
      if (row.rfind(text, 0) == 0) return row;
    }
    return "";
  }

  /// Empties the line under edit: to its end, then kill back to its start.
  void clearLine() { pty.send("\x05\x15"); }

  /// Ends the session without saving.
  void quitWithoutSaving() {
    pty.sendLine("q");
    ASSERT_TRUE(pty.expect(QUIT_QUESTION));
    pty.sendLine("n");
    EXPECT_TRUE(pty.expectExit(0));
  }

  PtySession pty;
};

TEST(SessionStartUp, UninitialisedDirectoryIsRefusedWithItsQuotedPath) {
  TempWorkdir dir({{"we\"ird\\dir/", ""}});
  auto result = runZorbel({}, {dir / "we\"ird\\dir", "q\n", {}});
  EXPECT_EQ(result.out,
            "Zorbel is not initialized in: \n\"" + dir.path().string() + "/we\\\"ird\\\\dir\"\n");
  EXPECT_EQ(result.exitCode, Zorbel::REFUSED);
  EXPECT_FALSE(fs::exists(dir / "we\"ird\\dir" / ".zorbel"));
}

TEST_F(InitialisedDir, NodeCacheOfAnotherVersionEndsTheSessionRefused) {
  std::ofstream(dir / ".zorbel/node-cache", std::ios::binary)
      << "0.1," << std::string(16, 'x') << "\n.zorbel/origin,1\n";
  auto result = pipe("q\nn\n");
  EXPECT_EQ(
      result.err,
      "Error: Unable to load node cache.: \".zorbel/node-cache\": format version \"0.1\", not "
      "\"0.0\"\n");
  EXPECT_THAT(result.out, Not(HasSubstr("Loading connectome...")));
  EXPECT_THAT(result.out, Not(HasSubstr(QUIT_QUESTION)));
  EXPECT_EQ(result.exitCode, Zorbel::REFUSED);
}

TEST_F(SessionTest, FirstFrameIsDrawnOnACleanScreenAboveThePrompt) {
  ASSERT_TRUE(start());
  EXPECT_THAT(pty.raw(), HasSubstr("\x1b[H\x1b[2J"));
  EXPECT_EQ(pty.screen().row(0), dir.path().string());
  EXPECT_EQ(pty.screen().row(1), " ● [origin]");
  EXPECT_THAT(pty.screen().row(2), ::testing::StartsWith("layermask: >>[base]<<"));
  EXPECT_EQ(pty.screen().row(3), "<zorbel>");
  EXPECT_EQ(pty.screen().cursorRow(), 3);
  EXPECT_EQ(pty.screen().cursorColumn(), 9);
  quitWithoutSaving();
}

TEST_F(SessionTest, EmptyLineDrawsNoFrame) {
  ASSERT_TRUE(start());
  auto from = pty.position();
  ASSERT_TRUE(line(""));
  EXPECT_THAT(pty.consumedSince(from), Not(HasSubstr("layermask: ")));
  quitWithoutSaving();
}

TEST_F(SessionTest, EndOfInputEndsTheSessionAndKeepsTheHistory) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(line("stats"));
  pty.send(CONTROL_D);
  EXPECT_TRUE(pty.expectExit(0));
  EXPECT_EQ(dir.lines(HISTORY), std::vector<std::string>{"stats"});
}

TEST_F(SessionTest, ControlDOnAHalfTypedLineDoesNotEndInput) {
  ASSERT_TRUE(start());
  pty.send("stats");
  pty.send("\x01");  // to the start, so that Control-D deletes a character
  pty.send(CONTROL_D);
  ASSERT_TRUE(pty.expectScreen("<zorbel> tats"));
  clearLine();
  quitWithoutSaving();
}

TEST_F(SessionTest, ControlCDiscardsTheLineUnderEdit) {
  ASSERT_TRUE(start());
  pty.send("quit");
  pty.send(CONTROL_C);
  ASSERT_TRUE(pty.expect("^C"));
  ASSERT_TRUE(pty.expectPrompt());
  // Neither run (no question) nor remembered (Up finds nothing).
  pty.send(UP);
  pty.send("stats\r");
  ASSERT_TRUE(pty.expect("Node Cache"));
  ASSERT_TRUE(pty.expectPrompt());
  EXPECT_THAT(pty.plain(), Not(HasSubstr(QUIT_QUESTION)));
  pty.send(CONTROL_D);
  EXPECT_TRUE(pty.expectExit(0));
  EXPECT_EQ(dir.lines(HISTORY), std::vector<std::string>{"stats"});
}

TEST_F(SessionTest, ControlCAtAQuestionKeepsTheSessionAndTheQuestion) {
  ASSERT_TRUE(start());
  pty.sendLine("q");
  ASSERT_TRUE(pty.expect(QUIT_QUESTION));
  pty.send(CONTROL_C);
  pty.sendLine("n");
  EXPECT_TRUE(pty.expectExit(0));
  // The answer was read: nothing was saved.
  EXPECT_FALSE(contains(dir.lines(".zorbel/node-cache"), "notes/a.md,0"));
}

TEST_F(SessionTest, EndOfInputAtTheQuitQuestionTakesItsDefault) {
  ASSERT_TRUE(start());
  pty.sendLine("q");
  ASSERT_TRUE(pty.expect(QUIT_QUESTION));
  pty.send(CONTROL_D);
  EXPECT_TRUE(pty.expectExit(0));
  EXPECT_TRUE(contains(dir.lines(".zorbel/node-cache"), "notes/a.md,0"));
}

// Each question that the input ends at, and how the session comes to ask it.
struct EndedQuestion {
  std::string label;
  bool missingAtStart;  ///< a stored file is gone before the session starts
  std::string line;     ///< the line that asks, typed at the first prompt ("" for start-up)
  std::string question;

  friend void PrintTo(const EndedQuestion& c, std::ostream* out) { *out << c.label; }
};

const EndedQuestion ENDED_QUESTIONS[] = {
    {"MissingFilesAtStartUp", true, "", MISSING_QUESTION},
    {"MissingFilesAfterRefresh", false, "refresh", MISSING_QUESTION},
    {"Merge", false, "merge t", MERGE_QUESTION},
};

class QuestionAtTheEndOfInput : public SessionTest,
                                public ::testing::WithParamInterface<EndedQuestion> {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // Stores that record notes/a.md, so that removing it makes a missing file.
    ASSERT_EQ(pipe("save\nq\nn\n").exitCode, 0);
    stored = dir.read(".zorbel/node-cache");
  }

  std::string stored;
};

// Control-D answers the question by default once; the prompt and the quit question after it
// read the terminal again, so "n" is seen and nothing is saved.
TEST_P(QuestionAtTheEndOfInput, CountsAsTheEmptyAnswerOnceAtATerminal) {
  const EndedQuestion& c = GetParam();
  if (c.missingAtStart) fs::remove(dir / "notes/a.md");
  pty.spawn(ZORBEL_BINARY, {}, dir.path(), {}, 30, 100);
  if (!c.missingAtStart) {
    ASSERT_TRUE(pty.expectPrompt());
    fs::remove(dir / "notes/a.md");
    pty.sendLine(c.line);
  }
  ASSERT_TRUE(pty.expect(c.question));
  pty.send(CONTROL_D);
  ASSERT_TRUE(pty.expectPrompt());
  pty.sendLine("q");
  ASSERT_TRUE(pty.expect(QUIT_QUESTION));
  pty.sendLine("n");
  EXPECT_TRUE(pty.expectExit(0));
  EXPECT_EQ(dir.read(".zorbel/node-cache"), stored);
}

// Piped input that ends at the question: the empty answer, then the end of the session,
// which saves nothing.
TEST_P(QuestionAtTheEndOfInput, CountsAsTheEmptyAnswerAtTheEndOfPipedInput) {
  const EndedQuestion& c = GetParam();
  fs::remove(dir / "notes/a.md");
  // The start-up question comes first and takes an empty line, then the line that asks.
  auto result = pipe(c.missingAtStart ? "" : "\n" + c.line + "\n");
  EXPECT_EQ(result.exitCode, 0);
  std::size_t asked = 0;
  for (auto at = result.out.find(c.question); at != std::string::npos;
       at = result.out.find(c.question, at + 1)) {
    ++asked;
  }
  EXPECT_EQ(asked, c.line == "refresh" ? 2u : 1u);
  EXPECT_THAT(result.out, Not(HasSubstr(QUIT_QUESTION)));
  EXPECT_EQ(dir.read(".zorbel/node-cache"), stored);
}

INSTANTIATE_TEST_SUITE_P(Session, QuestionAtTheEndOfInput, ::testing::ValuesIn(ENDED_QUESTIONS),
                         [](const auto& info) { return info.param.label; });

// What stands on the screen after a line whose output began with a progress line.
struct ProgressCase {
  std::string label;
  std::vector<std::string> before;  ///< lines run first
  std::string line;
  std::vector<std::string> rows;  ///< the rows right above the prompt, exactly

  friend void PrintTo(const ProgressCase& c, std::ostream* out) { *out << c.label; }
};

const ProgressCase PROGRESS_CASES[] = {
    {"RefreshComplete", {}, "refresh", {}},
    {"Saving", {}, "save", {"Zorbel Saved"}},
    // The layer L is current and empty, so no path exists in it.
    {"PathFailed",
     {"layer L"},
     "path a.md README.md",
     {"path: Failed with error 1", "Unknown error."}},
};

class ProgressLines : public SessionTest, public ::testing::WithParamInterface<ProgressCase> {};

// No part of a progress line may stay beside the prompt or inside the message written over it.
TEST_P(ProgressLines, LeaveNothingBesideThePromptOrTheMessages) {
  const ProgressCase& c = GetParam();
  ASSERT_TRUE(start());
  for (const auto& line : c.before) ASSERT_TRUE(this->line(line));
  ASSERT_TRUE(line(c.line));
  const TerminalScreen& screen = pty.screen();
  const int prompt = screen.cursorRow();
  EXPECT_EQ(screen.row(prompt), "<zorbel>") << screen.text();
  ASSERT_GE(prompt, static_cast<int>(c.rows.size()));
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    EXPECT_EQ(screen.row(prompt - static_cast<int>(c.rows.size() - i)), c.rows[i]) << screen.text();
  }
  // What is typed next stands alone on the prompt's row.
  pty.send("ab");
  ASSERT_TRUE(pty.expectScreen("<zorbel> ab"));
  EXPECT_EQ(screen.row(screen.cursorRow()), "<zorbel> ab") << screen.text();
  clearLine();
  quitWithoutSaving();
}

INSTANTIATE_TEST_SUITE_P(Session, ProgressLines, ::testing::ValuesIn(PROGRESS_CASES),
                         [](const auto& info) { return info.param.label; });

// Start-ups that end at a loading line: the error is written on a line of its own.
TEST_F(SessionTest, ALoadingFailureLeavesNoLoadingLineOnTheScreen) {
  std::ofstream(dir / ".zorbel/node-cache", std::ios::binary)
      << "0.1," << std::string(16, 'x') << "\n.zorbel/origin,1\n";
  pty.spawn(ZORBEL_BINARY, {}, dir.path(), {}, 30, 100);
  EXPECT_TRUE(pty.expectExit(Zorbel::REFUSED));
  const std::string screen = pty.screen().text();
  EXPECT_THAT(pty.screen().row(0), ::testing::StartsWith("Error: Unable to load node cache.: "))
      << screen;
  EXPECT_THAT(screen, Not(HasSubstr("Loading"))) << screen;
}

TEST_F(SessionTest, HistoryOfOneSessionIsRecalledInTheNext) {
  auto first = pipe("stats\nq\nn\n");
  ASSERT_EQ(first.exitCode, 0);
  ASSERT_TRUE(start());
  pty.send(UP);
  ASSERT_TRUE(pty.expectScreen("<zorbel> q"));
  pty.send(UP);
  ASSERT_TRUE(pty.expectScreen("<zorbel> stats"));
  pty.send("\r");
  ASSERT_TRUE(pty.expect("Node Cache"));
  ASSERT_TRUE(pty.expectPrompt());
  quitWithoutSaving();
  EXPECT_EQ(dir.lines(HISTORY), (std::vector<std::string>{"stats", "q", "stats", "q"}));
}

TEST_F(InitialisedDir, HistoryFileKeepsTheNewest128Entries) {
  {
    std::ofstream history(dir / HISTORY);
    for (int i = 1; i <= 200; ++i) history << "old" << i << "\n";
  }
  auto result = pipe("stats\nq\nn\n");
  ASSERT_EQ(result.exitCode, 0);
  auto lines = dir.lines(HISTORY);
  ASSERT_EQ(lines.size(), 128u);
  EXPECT_EQ(lines.front(), "old75");
  EXPECT_EQ(lines[126], "stats");
  EXPECT_EQ(lines[127], "q");
}

TEST_F(SessionTest, TabCompletesACommandWordWithNothingAppended) {
  ASSERT_TRUE(start());
  pty.send("li\t");
  pty.send("X");
  EXPECT_TRUE(pty.expectScreen("<zorbel> linkX"));
  clearLine();
  quitWithoutSaving();
}

TEST_F(SessionTest, TabCompletesAHyphenatedFileNameAsOneWord) {
  ASSERT_TRUE(start());
  pty.send("open my-f\t");
  EXPECT_TRUE(pty.expectScreen("<zorbel> open my-file.v2.txt"));
  clearLine();
  quitWithoutSaving();
}

TEST_F(SessionTest, CompletingNamesThatAreNotValidUtf8KeepsEveryTypedByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"5", "5\xb0\x43.txt"},   // a stray continuation byte
      {"x", "x\xe9t\xe9.txt"},  // lead bytes without their continuations
  };
  for (const auto& [typed, name] : cases) std::ofstream(dir / name) << "n";
  ASSERT_TRUE(start());
  std::vector<std::string> expected;
  for (const auto& [typed, name] : cases) {
    // The second Tab completes the completed word again, which must leave it as it is.
    pty.send("focus " + typed + "\t\t\r");
    ASSERT_TRUE(pty.expectPrompt());
    expected.push_back("focus " + name);
  }
  quitWithoutSaving();
  expected.push_back("q");
  // The history holds the lines exactly as they were entered.
  EXPECT_EQ(dir.lines(HISTORY), expected);
}

TEST_F(SessionTest, TabOnAnEmptyLineListsTheCommandsInTableOrder) {
  ASSERT_TRUE(start());
  pty.send("\t");
  // readline lists down the columns: the table's first three names head the first column.
  EXPECT_TRUE(pty.expect(std::regex("\nin [^\n]*\ncollapse [^\n]*\nexpand "),
                         "in, collapse and expand down the first column"));
  quitWithoutSaving();
}

TEST_F(SessionTest, ControlSTogglesTheCentreInTheSelectionDespiteTheUsersInputrc) {
  // A user binding of the same key must not take it.
  std::ofstream(pty.home() / ".inputrc") << "\"\\C-s\": \"macro\"\n";
  ASSERT_TRUE(start());
  pty.send("ab\x1b[D");  // the cursor between a and b
  pty.send(CONTROL_S);
  EXPECT_TRUE(pty.expectScreen(" ● [origin] *\nlayermask: >>[base]<<\n<zorbel> ab\n"));
  EXPECT_TRUE(pty.expectCursorColumn(10));
  pty.send(CONTROL_S);
  EXPECT_TRUE(pty.expectScreen(" ● [origin]\nlayermask: >>[base]<<\n<zorbel> ab\n"));
  EXPECT_TRUE(pty.expectCursorColumn(10));
  clearLine();
  quitWithoutSaving();
}

TEST_F(SessionTest, PageUpAndDownMoveTheCurrentLayerInTheFooter) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(line("in notes"));
  ASSERT_TRUE(line("expand base"));
  ASSERT_TRUE(pty.expectScreen(">>notes<<"));
  pty.send(PAGE_UP);
  ASSERT_TRUE(pty.expectScreen(">>[base]<<"));
  pty.send(PAGE_DOWN);
  EXPECT_TRUE(pty.expectScreen(">>notes<<"));
  quitWithoutSaving();
}

TEST_F(SessionTest, MetaJAndKMoveTheCentreThroughTheShownJotlets) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(line("grow origin"));
  ASSERT_EQ(rowStartingWith(" ● "), " ● [origin]");
  // After "origin" in name order comes the first name again.
  pty.send(META_J);
  ASSERT_TRUE(pty.expectScreen(" ● README.md"));
  pty.send(META_K);
  EXPECT_TRUE(pty.expectScreen(" ● [origin]"));
  quitWithoutSaving();
}

TEST_F(SessionTest, ControlGGrowsTheSelection) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(line("grow origin"));
  pty.send(CONTROL_S);
  ASSERT_TRUE(pty.expectScreen("[origin] *"));
  pty.send(CONTROL_G);
  EXPECT_TRUE(pty.expectScreen("README.md *"));
  quitWithoutSaving();
}

TEST_F(SessionTest, OpenHandsTheFullPathToTheDesktopOpener) {
  auto log = pty.addStub("xdg-open");
  ASSERT_TRUE(start());
  ASSERT_TRUE(line("open README.md"));
  quitWithoutSaving();
  std::ifstream recorded(log);
  std::string argument;
  std::getline(recorded, argument);
  EXPECT_EQ(argument, (dir / "README.md").string());
}

struct QuitCase {
  std::string label;
  std::string line;
  std::string answer;
  bool saves;

  friend void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.label; }
};

class QuitWords : public InitialisedDir, public ::testing::WithParamInterface<QuitCase> {};

// The start-up refresh adds the files to the node cache in memory; only a save writes them.
TEST_P(QuitWords, AskAndSaveOnlyOnTheDefaultAnswer) {
  const QuitCase& c = GetParam();
  auto result = pipe(c.line + "\n" + c.answer + "\n");
  EXPECT_THAT(result.out, HasSubstr(QUIT_QUESTION));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(contains(dir.lines(".zorbel/node-cache"), "notes/a.md,0"), c.saves);
  EXPECT_EQ(dir.lines(HISTORY), std::vector<std::string>{c.line});
}

const QuitCase QUIT_CASES[] = {
    {"QEmptyAnswer", "q", "", true},          {"QuitY", "quit", "y", true},
    {"CapitalQuitUpperY", "Quit", "Y", true}, {"ExitN", "exit", "n", false},
    {"CapitalExitYes", "Exit", "yes", true},  {"QuitWithWordsBlankY", "quit now", " y", true},
    {"QNoWithBlanks", "q", " NO ", false},    {"QUnclearThenN", "q", "perhaps\nn", false},
};

INSTANTIATE_TEST_SUITE_P(Session, QuitWords, ::testing::ValuesIn(QUIT_CASES),
                         [](const auto& info) { return info.param.label; });

TEST_F(InitialisedDir, QuitAtTheEndOfInputSaves) {
  auto result = pipe("q\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(contains(dir.lines(".zorbel/node-cache"), "notes/a.md,0"));
}

TEST_F(InitialisedDir, BlankBeforeQuitRunsNothingAndTheSessionGoesOn) {
  auto result = pipe(" quit\nstats\n");
  EXPECT_THAT(result.out, Not(HasSubstr(QUIT_QUESTION)));
  EXPECT_THAT(result.out, HasSubstr("Node Cache"));
  EXPECT_EQ(result.exitCode, 0);
}

TEST_F(InitialisedDir, EndOfPipedInputEndsWithZeroWithoutSaving) {
  auto result = pipe("stats\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(contains(dir.lines(".zorbel/node-cache"), "notes/a.md,0"));
  EXPECT_EQ(dir.lines(HISTORY), std::vector<std::string>{"stats"});
}

TEST_F(InitialisedDir, PipedScriptCreatesLinksAndSaves) {
  auto result = pipe("new a\nlink a origin\nsave\nq\nn\n");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("Zorbel Saved"));
  EXPECT_THAT(result.out, Not(HasSubstr("\x1b[H\x1b[2J")));  // no clearing into a pipe
  EXPECT_TRUE(contains(dir.lines(".zorbel/node-cache"), ".zorbel/a,1"));
  bool linked = false;
  for (const auto& row : dir.lines(".zorbel/connectome/base")) {
    if (row.rfind("a,", 0) == 0 && row.find("origin") != std::string::npos) linked = true;
  }
  EXPECT_TRUE(linked);
}

}  // namespace
