/*
 * Tests the command base kinds through the fixture. Probe and the other small commands answer
 * chosen codes from parse and execute, runOn drives Command::run on an empty argument stream, and
 * Capture collects what the run wrote. The cases check the framework's own lines, the code handed
 * back, whether execute ran, and how only NormalCommand adds a message line and sets or clears the
 * display's redraw request. Further tests cover word matching, readJotletSet and
 * readJotletSetOrSelection over the fixture's node cache, runGuarded's handling of exceptions,
 * readAnswerLine and the shared message helpers.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "commands/info_commands.hpp"
#include "commands_fixture.hpp"

namespace {

using Zorbel::NameSet;
using Zorbel::ResultCode;

// A command of any kind whose parse and execute answer chosen codes.
template <typename Kind>
class Probe : public Kind {
 public:
  std::string name() const override { return "probe"; }
  ResultCode parse(std::istream&) override { return parseCode; }
  // Records that execute was reached, so a test can check that a failed parse skips it.
  ResultCode execute() override {
    executed = true;
    return executeCode;
  }

  // Both codes default to SUCCESS, so a probe left alone runs the whole way and writes nothing.
  ResultCode parseCode = Zorbel::SUCCESS;
  ResultCode executeCode = Zorbel::SUCCESS;
  bool executed = false;
};

// A display command whose parse answers a chosen code.
class DisplayProbe : public DisplayCommand {
 public:
  std::string name() const override { return "show"; }
  ResultCode parse(std::istream&) override { return parseCode; }
  // Prints a fixed line so a test can see that display ran; this kind is given no execute here.
  void display() override { std::cout << "shown\n"; }

  ResultCode parseCode = Zorbel::SUCCESS;
};

// A normal command that keeps every default but its name.
class BareNormal : public NormalCommand {
 public:
  // Leaves parse at its default, which answers NOT_IMPLEMENTED, so execute is never reached.
  std::string name() const override { return "bare"; }
  ResultCode execute() override {
    executed = true;
    return Zorbel::SUCCESS;
  }
  bool executed = false;
};

// One row: the codes the probe answers and the exact text the run must write.
struct OutcomeCase {
  ResultCode parseCode;
  ResultCode executeCode;
  std::string expected;
};

class Framework : public CommandFixture {
 protected:
  // Runs the command on an empty argument stream; returns what it wrote.
  std::string runOn(Command& command, ResultCode* code = nullptr) {
    // The capture is made before the run, so the returned text holds everything the run wrote.
    Capture capture;
    // An empty stream is enough, since the probes' parse ignores its argument.
    std::istringstream args;
    ResultCode answer = command.run(args);
    if (code) *code = answer;
    return capture.out();
  }

  // Every kind but NormalCommand writes only the framework's lines.
  template <typename Kind>
  void expectPlainLines() {
    // The error numbers in these texts go with the codes as the rows pair them: NOT_IMPLEMENTED 8,
    // MISSING_ARGUMENT 5, REFUSED 9, UNKNOWN_JOTLET 2.
    const OutcomeCase cases[] = {
        {Zorbel::NOT_IMPLEMENTED, Zorbel::SUCCESS,
         "probe: Argument parsing error 8\nTry 'help'.\n"},
        {Zorbel::MISSING_ARGUMENT, Zorbel::SUCCESS,
         "probe: Argument parsing error 5\nTry 'help'.\n"},
        {Zorbel::SUCCESS, Zorbel::REFUSED, "probe: Failed with error 9\n"},
        {Zorbel::SUCCESS, Zorbel::UNKNOWN_JOTLET, "probe: Failed with error 2\n"},
        {Zorbel::SUCCESS, Zorbel::SUCCESS, ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "parse " << c.parseCode << ", execute " << c.executeCode);
      Probe<Kind> probe;
      probe.parseCode = c.parseCode;
      probe.executeCode = c.executeCode;
      ResultCode code{};
      EXPECT_EQ(runOn(probe, &code), c.expected);
      // The returned code is the parse code when parsing failed, else the execute code; parse
      // MISSING_ARGUMENT with execute SUCCESS gives MISSING_ARGUMENT.
      EXPECT_EQ(code, c.parseCode != Zorbel::SUCCESS ? c.parseCode : c.executeCode);
      // execute runs only after a successful parse.
      EXPECT_EQ(probe.executed, c.parseCode == Zorbel::SUCCESS);
    }
  }
};

// Command itself is run through Probe too, so the same rows hold for the base and for the two
// kinds built on it.
TEST_F(Framework, UtilityReplAndDirectCommandsWriteOnlyTheFrameworkLines) {
  {
    SCOPED_TRACE("UtilityCommand");
    expectPlainLines<UtilityCommand>();
  }
  {
    SCOPED_TRACE("ReplCommand");
    expectPlainLines<ReplCommand>();
  }
  {
    SCOPED_TRACE("Command");
    expectPlainLines<Command>();
  }
}

TEST_F(Framework, PlainKindsLeaveTheRedrawRequestAlone) {
  // Both starting values are tried, so the flag must keep whichever value it had after a failing
  // and a succeeding run.
  for (bool before : {true, false}) {
    display->redrawRequested = before;
    Probe<UtilityCommand> failing;
    failing.executeCode = Zorbel::REFUSED;
    runOn(failing);
    Probe<UtilityCommand> succeeding;
    runOn(succeeding);
    EXPECT_EQ(display->redrawRequested, before);
  }
}

TEST_F(Framework, NormalCommandFailureAddsTheCodeMessageAndCancelsTheRedraw) {
  // A NormalCommand adds a third line naming the code; MISSING_ARGUMENT, REFUSED, NO_PATH,
  // MISSING_LAYER and VISIBLE_LAYER have no message of their own and get "Unknown error.". A parse
  // failure keeps the "Try 'help'." line before it.
  const OutcomeCase cases[] = {
      {Zorbel::NOT_IMPLEMENTED, Zorbel::SUCCESS,
       "probe: Argument parsing error 8\nTry 'help'.\nNot implemented.\n"},
      {Zorbel::MISSING_ARGUMENT, Zorbel::SUCCESS,
       "probe: Argument parsing error 5\nTry 'help'.\nUnknown error.\n"},
      {Zorbel::UNKNOWN_JOTLET, Zorbel::SUCCESS,
       "probe: Argument parsing error 2\nTry 'help'.\nJotlet not found.\n"},
      {Zorbel::SUCCESS, Zorbel::UNKNOWN_JOTLET, "probe: Failed with error 2\nJotlet not found.\n"},
      {Zorbel::SUCCESS, Zorbel::INCOMPATIBLE,
       "probe: Failed with error 6\nIncompatible parameters.\n"},
      {Zorbel::SUCCESS, Zorbel::NOT_IMPLEMENTED, "probe: Failed with error 8\nNot implemented.\n"},
      {Zorbel::SUCCESS, Zorbel::REFUSED, "probe: Failed with error 9\nUnknown error.\n"},
      {Zorbel::SUCCESS, Zorbel::NO_PATH, "probe: Failed with error 1\nUnknown error.\n"},
      {Zorbel::SUCCESS, Zorbel::MISSING_LAYER, "probe: Failed with error 3\nUnknown error.\n"},
      {Zorbel::SUCCESS, Zorbel::VISIBLE_LAYER, "probe: Failed with error 10\nUnknown error.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "parse " << c.parseCode << ", execute " << c.executeCode);
    // Set beforehand so the check below proves the failure cleared it.
    display->redrawRequested = true;
    Probe<NormalCommand> probe;
    probe.parseCode = c.parseCode;
    probe.executeCode = c.executeCode;
    ResultCode code{};
    EXPECT_EQ(runOn(probe, &code), c.expected);
    EXPECT_EQ(code, c.parseCode != Zorbel::SUCCESS ? c.parseCode : c.executeCode);
    EXPECT_FALSE(display->redrawRequested);
  }
}

TEST_F(Framework, NormalCommandSuccessWritesNothingAndRequestsARedraw) {
  display->redrawRequested = false;
  Probe<NormalCommand> probe;
  // Preset to a failing code so the check proves run wrote SUCCESS back.
  ResultCode code = Zorbel::REFUSED;
  EXPECT_EQ(runOn(probe, &code), "");
  EXPECT_EQ(code, Zorbel::SUCCESS);
  EXPECT_TRUE(display->redrawRequested);
}

TEST_F(Framework, DefaultParseAnswersNotImplementedAndExecuteNeverRuns) {
  display->redrawRequested = true;
  BareNormal bare;
  ResultCode code{};
  // The default parse fails, so the normal failure text appears with the command's own name and
  // the redraw is cancelled.
  EXPECT_EQ(runOn(bare, &code), "bare: Argument parsing error 8\nTry 'help'.\nNot implemented.\n");
  EXPECT_EQ(code, Zorbel::NOT_IMPLEMENTED);
  EXPECT_FALSE(bare.executed);
  EXPECT_FALSE(display->redrawRequested);
}

// On success only what display printed is written; a failing parse writes the two framework lines,
// no message line, and display does not run.
TEST_F(Framework, DisplayCommandSucceedsThroughDisplayAndFailsOnlyInParse) {
  DisplayProbe probe;
  ResultCode code{};
  EXPECT_EQ(runOn(probe, &code), "shown\n");
  EXPECT_EQ(code, Zorbel::SUCCESS);
  probe.parseCode = Zorbel::MISSING_ARGUMENT;
  EXPECT_EQ(runOn(probe, &code), "show: Argument parsing error 5\nTry 'help'.\n");
  EXPECT_EQ(code, Zorbel::MISSING_ARGUMENT);
}

TEST_F(Framework, RegistrationSharesOneSessionAndOneDisplayAmongTheKinds) {
  // registerCommands in the fixture set these shared members; the line editor stays null because
  // the fixture passes nullptr for it.
  EXPECT_EQ(NormalCommand::session, session);
  EXPECT_EQ(UtilityCommand::session, session);
  EXPECT_EQ(NormalCommand::displayController, display);
  EXPECT_EQ(ReplCommand::displayController, display);
  EXPECT_EQ(DisplayCommand::displayController, display);
  EXPECT_EQ(ReplCommand::lineEditor, nullptr);
}

TEST(CommandMatches, ComparesWholeWordsCaseSensitively) {
  // help matches its name, "--help" and the two capitalised forms, but no mixed case, prefix,
  // extra character or empty word.
  Help help;
  for (const char* word : {"help", "--help", "Help", "HELP"}) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(commandMatches(help, word));
  }
  for (const char* word : {"hELP", "HeLp", "hel", "h", "", "-help", "help ", "helps"}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(commandMatches(help, word));
  }
}

class ReadJotletSet : public CommandFixture {
 protected:
  ReadJotletSet() {
    // A name holding a tab is cached so the cases can show that a tab stays inside a word.
    for (const char* name : {"a", "b", "tab\there"}) session->nodeCache[name] = abstractEntry(name);
  }
};

struct ReadCase {
  std::string text;
  ResultCode code;
  NameSet added;
};

TEST_F(ReadJotletSet, TakesWordsInOrderAndStopsAtTheFirstUnknownOrMissingWord) {
  // Words are split on single spaces only: a doubled space gives an empty, unknown word; a leading
  // space gives an empty first word; a trailing space gives a missing last word; a tab is part of
  // the word. Names read before the failure stay in the set.
  const ReadCase cases[] = {
      {"a b", Zorbel::SUCCESS, {"a", "b"}},     {"a", Zorbel::SUCCESS, {"a"}},
      {"", Zorbel::MISSING_ARGUMENT, {}},       {"a ", Zorbel::MISSING_ARGUMENT, {"a"}},
      {"a  b", Zorbel::UNKNOWN_JOTLET, {"a"}},  {"x a", Zorbel::UNKNOWN_JOTLET, {}},
      {"a x b", Zorbel::UNKNOWN_JOTLET, {"a"}}, {" a", Zorbel::UNKNOWN_JOTLET, {}},
      {"A", Zorbel::UNKNOWN_JOTLET, {}},        {"tab\there", Zorbel::SUCCESS, {"tab\there"}},
      {"a\tb", Zorbel::UNKNOWN_JOTLET, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    std::istringstream args(c.text);
    // The set starts non-empty; readJotletSet only adds to it, so "before" must survive every
    // case.
    NameSet out{"before"};
    EXPECT_EQ(readJotletSet(args, out), c.code);
    NameSet expected = c.added;
    expected.insert("before");
    EXPECT_EQ(out, expected);
  }
}

TEST_F(ReadJotletSet, AStreamExhaustedByTheCommandWordIsAMissingArgument) {
  std::istringstream args("link");
  std::string word;
  // readWord consumes the only word, so the set reader finds no word at all.
  ASSERT_TRUE(readWord(args, word));
  NameSet out;
  EXPECT_EQ(readJotletSet(args, out), Zorbel::MISSING_ARGUMENT);
  EXPECT_TRUE(out.empty());
}

TEST_F(ReadJotletSet, AnEmptyWordNeverNamesAJotletEvenIfTheCacheHoldsOne) {
  // Even with an entry cached under the empty name, the empty word between the two spaces is
  // rejected.
  session->nodeCache[""] = abstractEntry("");
  std::istringstream args("a  b");
  NameSet out;
  EXPECT_EQ(readJotletSet(args, out), Zorbel::UNKNOWN_JOTLET);
  EXPECT_EQ(out, NameSet{"a"});
}

class ReadJotletSetOrSelection : public CommandFixture {
 protected:
  ReadJotletSetOrSelection() {
    for (const char* name : {"a", "s"}) session->nodeCache[name] = abstractEntry(name);
    // Cleared so each test decides what is shown.
    display->view.clear();
  }

  ResultCode read(const std::string& text, NameSet& out) {
    // readJotletSetOrSelection takes no stream; it reads session->argumentStream, so the text is
    // placed there.
    session->argumentStream = std::stringstream(text);
    return readJotletSetOrSelection(out);
  }
};

// Unlike readJotletSet, an unknown word is skipped rather than failing, and the stale content of
// out is replaced, not added to.
TEST_F(ReadJotletSetOrSelection, KnownWordsComeFirstAndUnknownOnesAreSkipped) {
  session->selection = {"s"};
  NameSet out{"stale"};
  EXPECT_EQ(read("a x", out), Zorbel::SUCCESS);
  EXPECT_EQ(out, NameSet{"a"});
}

// With no known word the selection wins over the shown jotlets; "a" is shown but not taken.
TEST_F(ReadJotletSetOrSelection, NoKnownWordFallsBackToTheSelection) {
  session->selection = {"s"};
  display->view.add("a");
  NameSet out{"stale"};
  EXPECT_EQ(read("x y", out), Zorbel::SUCCESS);
  EXPECT_EQ(out, NameSet{"s"});
}

TEST_F(ReadJotletSetOrSelection, AnEmptySelectionFallsBackToTheShownJotlets) {
  display->view.add(Zorbel::ORIGIN);
  NameSet out;
  EXPECT_EQ(read("", out), Zorbel::SUCCESS);
  EXPECT_EQ(out, NameSet{Zorbel::ORIGIN});
}

// No known word, no selection and an empty view give UNKNOWN_JOTLET and leave out empty.
TEST_F(ReadJotletSetOrSelection, NothingShownEitherIsJotletNotFound) {
  NameSet out{"stale"};
  EXPECT_EQ(read("x", out), Zorbel::UNKNOWN_JOTLET);
  EXPECT_TRUE(out.empty());
}

// A command whose execute raises, as a broken lookup guarantee would.
class Thrower : public NormalCommand {
 public:
  std::string name() const override { return "thrower"; }
  ResultCode parse(std::istream&) override { return Zorbel::SUCCESS; }
  // Throws after a successful parse, so runGuarded sees the exception mid-run.
  ResultCode execute() override { throw std::out_of_range("no such layer"); }
};

class OddThrower : public UtilityCommand {
 public:
  std::string name() const override { return "odd"; }
  // Throws an int, which has no message, so runGuarded must catch exceptions of any type.
  ResultCode parse(std::istream&) override { throw 42; }
};

// runGuarded turns the exception into REFUSED, prints the command's name with the exception's text
// and a line saying nothing was changed, and cancels the redraw.
TEST_F(Framework, AnEscapingExceptionIsReportedAsInternalErrorAndCancelsTheRedraw) {
  display->redrawRequested = true;
  Thrower thrower;
  Capture capture;
  std::istringstream args;
  EXPECT_EQ(runGuarded(thrower, args), Zorbel::REFUSED);
  EXPECT_EQ(capture.out(), "thrower: internal error: no such layer\nNothing was changed.\n");
  EXPECT_FALSE(display->redrawRequested);
}

TEST_F(Framework, AnExceptionOfNoStandardTypeIsCaughtToo) {
  OddThrower odd;
  Capture capture;
  std::istringstream args;
  EXPECT_EQ(runGuarded(odd, args), Zorbel::REFUSED);
  EXPECT_EQ(capture.out(), "odd: internal error: unknown exception\nNothing was changed.\n");
}

// Without an exception, runGuarded hands back run's code and lets its output through as it is.
TEST_F(Framework, RunGuardedPassesTheCodeOfANormalRunThrough) {
  Probe<UtilityCommand> probe;
  probe.executeCode = Zorbel::MISSING_LAYER;
  Capture capture;
  std::istringstream args;
  EXPECT_EQ(runGuarded(probe, args), Zorbel::MISSING_LAYER);
  EXPECT_EQ(capture.out(), "probe: Failed with error 3\n");
}

TEST(ReadAnswerLine, ReadsWholeLinesAndAnswersEmptyAtTheEndOfInput) {
  // Each call returns one line without its newline; past the last line it returns an empty string
  // and cin stays good, so further calls keep answering empty.
  Capture capture("y es\n\nlast");
  EXPECT_EQ(readAnswerLine(), "y es");
  EXPECT_EQ(readAnswerLine(), "");
  EXPECT_EQ(readAnswerLine(), "last");
  EXPECT_EQ(readAnswerLine(), "");
  EXPECT_TRUE(std::cin.good());
  EXPECT_EQ(readAnswerLine(), "");
}

TEST(SharedMessages, UnstorableNamesAreRefusedWithTheReasonLine) {
  // Refused: empty, the two dot names, ".zorbel", any comma, slash, newline or carriage return,
  // and 256 bytes. Below, 255 bytes and a name only starting with ".zorbel" pass without a word.
  const std::string refused[] = {
      "", ".", "..", "a,b", "a/b", "a\nb", "a\rb", ".zorbel", std::string(256, 'n')};
  for (const auto& name : refused) {
    SCOPED_TRACE(name);
    Capture capture;
    EXPECT_TRUE(refuseUnstorableName(name));
    EXPECT_EQ(
        capture.out(),
        "Invalid name " + Zorbel::quotedText(name) +
            ": a name cannot be empty, \".\", \"..\" or \".zorbel\", be longer than 255 bytes, "
            "or hold a comma, a slash or a line break.\n");
  }
  Capture capture;
  EXPECT_FALSE(refuseUnstorableName("fine name.md"));
  EXPECT_FALSE(refuseUnstorableName(std::string(255, 'n')));
  EXPECT_FALSE(refuseUnstorableName(".zorbel.md"));
  EXPECT_EQ(capture.out(), "");
}

TEST(SharedMessages, FileFailuresNameTheQuotedPathAndTheReason) {
  // An empty report prints nothing; a failed one prints the label, the path quoted with its inner
  // quotes escaped, and the reason.
  Zorbel::Report report;
  {
    Capture capture;
    printFileFailure("Save failed", report);
    EXPECT_EQ(capture.out(), "");
  }
  report.fail("dir/a \"b\".md", "Permission denied");
  Capture capture;
  printFileFailure("Save failed", report);
  EXPECT_EQ(capture.out(), "Save failed: \"dir/a \\\"b\\\".md\": Permission denied\n");
}

TEST(SharedMessages, DiagnosticsGoToStandardErrorOneLineEach) {
  // Each note becomes one line on standard error; standard output stays empty.
  Zorbel::Report report;
  report.note("skipped 2 malformed lines");
  report.note("left out a record");
  Capture capture;
  printDiagnostics(report);
  EXPECT_EQ(capture.out(), "");
  EXPECT_EQ(capture.err(), "skipped 2 malformed lines\nleft out a record\n");
}

}  // namespace
