// The program's command line: each first word, its output, standard error and exit code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/zorbel.hpp"
#include "process.hpp"
#include "support/temp_workdir.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The exit status of a refusal: -1 as the process's 8-bit status.
constexpr int REFUSED_EXIT = 255;
// Exit statuses are taken from Zorbel's own constants, so the rows follow them if they change.
// Each row whose arguments parse ends with one of these two.
constexpr int NOT_IMPLEMENTED_EXIT = Zorbel::NOT_IMPLEMENTED;
constexpr int NOT_APPLICABLE_EXIT = Zorbel::NOT_APPLICABLE;

// These refusal lines are expected on standard output. The row test also requires standard error
// to stay empty.
const std::string INVALID_ARGUMENTS = "Invalid zorbel arguments.\n";
const std::string INVALID_IMPORT = "Invalid import arguments.\n";

// One row of the table holds the arguments to run, whether "init" runs first, and the exact
// standard output and exit status expected.
struct CliCase {
  std::string label;
  std::vector<std::string> args;
  // When true, "init" runs in the fresh directory before the row's own arguments, so import rows
  // are checked in an initialised directory.
  bool initialised;
  std::string out;  ///< the whole of standard output
  int exitCode;

  // Failure messages then name the row by its label rather than printing the struct's bytes.
  friend void PrintTo(const CliCase& c, std::ostream* out) { *out << c.label; }
};

class CommandLine : public ::testing::TestWithParam<CliCase> {};

// Each row gets a new directory holding src/map.txt. So "--from src" and "--from src/map.txt" name
// paths that exist, while "--from missing" does not.
TEST_P(CommandLine, WritesItsLineAndExitsWithItsCode) {
  const CliCase& c = GetParam();
  TempWorkdir dir({{"src/map.txt", "x"}});
  if (c.initialised) {
    // ASSERT ends the row if init fails, since the later checks would then test an uninitialised
    // directory.
    ASSERT_EQ(runZorbel({"init"}, {dir.path(), "", {}}).exitCode, 0);
  }
  auto result = runZorbel(c.args, {dir.path(), "", {}});
  EXPECT_EQ(result.out, c.out);
  // Every row, refusals included, must leave standard error empty.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, c.exitCode);
}

// First come words that differ from known ones only by case or hyphens, which are refused. Then
// import rows cover repeated options, missing values, stray words and types that do not parse,
// followed by rows that parse. In "ImportFirstFailureEndsParsing" the stray word yields
// INVALID_IMPORT, and the repeated "--type" after it never produces "Import type already set.", so
// parsing stops at the first failure.
const CliCase CASES[] = {
    {"CapitalHelp", {"Help"}, false, INVALID_ARGUMENTS, REFUSED_EXIT},
    {"UpperCaseHelp", {"HELP"}, false, INVALID_ARGUMENTS, REFUSED_EXIT},
    {"VersionWithoutHyphens", {"version"}, false, INVALID_ARGUMENTS, REFUSED_EXIT},
    {"Monochrome", {"--monochrome"}, false, INVALID_ARGUMENTS, REFUSED_EXIT},
    {"EmptyWord", {""}, false, INVALID_ARGUMENTS, REFUSED_EXIT},
    {"UnknownWord", {"frobnicate", "init"}, false, INVALID_ARGUMENTS, REFUSED_EXIT},
    {"ImportAlone", {"import"}, true, INVALID_IMPORT, REFUSED_EXIT},
    {"ImportSecondType",
     {"import", "--type", "0", "--type", "1"},
     true,
     "Import type already set.\n",
     REFUSED_EXIT},
    {"ImportSecondName",
     {"import", "--name", "a", "--name", "b"},
     true,
     "Import name already set.\n",
     REFUSED_EXIT},
    {"ImportSecondSource",
     {"import", "--from", "src", "--from", "src"},
     true,
     "Import source already set.\n",
     REFUSED_EXIT},
    {"ImportSourceWithoutValue", {"import", "--from"}, true, INVALID_IMPORT, REFUSED_EXIT},
    {"ImportTypeWithoutValue",
     {"import", "--layers", "a", "--type"},
     true,
     INVALID_IMPORT,
     REFUSED_EXIT},
    {"ImportStrayWord", {"import", "stray", "--type", "0"}, true, INVALID_IMPORT, REFUSED_EXIT},
    {"ImportFirstFailureEndsParsing",
     {"import", "stray", "--type", "0", "--type", "1"},
     true,
     INVALID_IMPORT,
     REFUSED_EXIT},
    {"ImportTypeNotANumber",
     {"import", "--type", "1x", "--layers", "a", "--from", "src"},
     true,
     INVALID_IMPORT,
     REFUSED_EXIT},
    {"ImportTypeOutOfRange",
     {"import", "--type", "99999999999", "--layers", "a", "--from", "src"},
     true,
     INVALID_IMPORT,
     REFUSED_EXIT},
    {"ImportTypeBareSign",
     {"import", "--type", "+", "--layers", "a", "--from", "src"},
     true,
     INVALID_IMPORT,
     REFUSED_EXIT},
    {"ImportWithoutType",
     {"import", "--layers", "a", "--from", "src"},
     true,
     INVALID_IMPORT,
     REFUSED_EXIT},
    {"ImportWithoutLayers",
     {"import", "--type", "0", "--from", "src"},
     true,
     INVALID_IMPORT,
     REFUSED_EXIT},
    {"ImportMissingSource",
     {"import", "--type", "0", "--layers", "a", "--from", "missing"},
     true,
     INVALID_IMPORT,
     REFUSED_EXIT},
    {"ImportKnownTypeIsNotImplemented",
     {"import", "--type", "0", "--layers", "a", "--from", "src"},
     true,
     "",
     NOT_IMPLEMENTED_EXIT},
    {"ImportSignedType",
     {"import", "--type", "+2", "--layers", "a", "--from", "src/map.txt"},
     true,
     "",
     NOT_IMPLEMENTED_EXIT},
    {"ImportUnknownTypeDoesNotApply",
     {"import", "--type", "-7", "--layers", "a", "--from", "src"},
     true,
     "",
     NOT_APPLICABLE_EXIT},
    {"ImportEmptyNameThenName",
     {"import", "--name", "", "--name", "x", "--type", "1", "--layers", "a", "--from", "src"},
     true,
     "",
     NOT_IMPLEMENTED_EXIT},
    {"ImportLayersAroundSource",
     {"import", "--layers", "a", "--from", "src", "b", "--type", "2"},
     true,
     "",
     NOT_IMPLEMENTED_EXIT},
    {"ImportInUninitialisedDirectory",
     {"import", "--type", "1", "--layers", "a", "--from", "src"},
     false,
     "",
     NOT_IMPLEMENTED_EXIT},
    {"Export", {"export"}, true, "", NOT_APPLICABLE_EXIT},
    {"ExportIgnoresFurtherWords",
     {"export", "--type", "0", "target"},
     false,
     "",
     NOT_APPLICABLE_EXIT},
};

// Each instance is named after its label, so labels must be unique and usable as test names.
INSTANTIATE_TEST_SUITE_P(Rows, CommandLine, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return info.param.label; });

// One uninitialised directory serves all three argument lists, since help must succeed without
// init.
TEST(CommandLineHelp, HelpWordsWriteTheHelpLineAndExitWithZero) {
  TempWorkdir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"help"}, {"--help"}, {"help", "further", "words"}}) {
    // The last word differs across the three lists, so it tells them apart in a failure.
    SCOPED_TRACE(args.back());
    auto result = runZorbel(args, {dir.path(), "", {}});
    EXPECT_THAT(result.out, StartsWith("The help command is under construction. Visit "));
    EXPECT_EQ(result.exitCode, 0);
  }
}

TEST(CommandLineVersion, VersionWritesFourLinesAndExitsWithZero) {
  TempWorkdir dir;
  auto result = runZorbel({"--version"}, {dir.path(), "", {}});
  EXPECT_THAT(result.out,
              StartsWith("zorbel cli 2025.alpha.5\nzorbelcore 2025.alpha.5\nnode cache 0.0\n"));
  // Exactly four line ends are expected: the three lines matched above plus one more whose text is
  // not pinned here.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 4);
  EXPECT_EQ(result.exitCode, 0);
}

TEST(CommandLineInit, InitCreatesTheDataDirectoryOnce) {
  TempWorkdir dir;
  auto first = runZorbel({"init"}, {dir.path(), "", {}});
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.out, "");
  EXPECT_TRUE(dir.exists(".zorbel/node-cache"));
  EXPECT_TRUE(dir.exists(".zorbel/connectome"));

  // The extra word shows that init does not refuse it as an argument. It still reports the
  // existing directory with ALREADY_EXISTS on standard error.
  auto second = runZorbel({"init", "ignored"}, {dir.path(), "", {}});
  EXPECT_EQ(second.exitCode, Zorbel::ALREADY_EXISTS);
  EXPECT_THAT(second.err, StartsWith("Directory is already initialized.: "));
}

TEST(CommandLineExport, ExportWritesNothingInTheDirectory) {
  TempWorkdir dir({{"notes/a.md", "x"}});
  auto result = runZorbel({"export"}, {dir.path(), "", {}});
  EXPECT_EQ(result.exitCode, NOT_APPLICABLE_EXIT);
  // Export ends with NOT_APPLICABLE without creating the data directory as a side effect.
  EXPECT_FALSE(dir.exists(".zorbel"));
}

TEST(CommandLineSession, NoArgumentAndReplBothRefuseAnUninitialisedDirectory) {
  TempWorkdir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--repl"}}) {
    SCOPED_TRACE(args.empty() ? "no argument" : args[0]);
    auto result = runZorbel(args, {dir.path(), "", {}});
    // The refusal goes to standard output, with the directory path quoted on a line of its own
    // after the message.
    EXPECT_EQ(result.out, "Zorbel is not initialized in: \n\"" + dir.path().string() + "\"\n");
    EXPECT_EQ(result.exitCode, Zorbel::REFUSED);
  }
}

TEST(CommandLineSession, NoArgumentAndReplBothRunTheSession) {
  TempWorkdir dir;
  ASSERT_EQ(runZorbel({"init"}, {dir.path(), "", {}}).exitCode, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--repl"}}) {
    SCOPED_TRACE(args.empty() ? "no argument" : args[0]);
    // The piped "q" quits the session and "n" declines the save question, so the process ends with
    // status 0.
    auto result = runZorbel(args, {dir.path(), "q\nn\n", {}});
    EXPECT_THAT(result.out, HasSubstr("Save changes before quitting? [y]/n: "));
    EXPECT_EQ(result.exitCode, 0);
  }
}

}  // namespace
