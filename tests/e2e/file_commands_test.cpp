// The file commands end to end, through piped input: open and text with recording stand-ins
// for the opener and the editor first on PATH, rebase and clean with the stores they leave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "initialised_workdir.hpp"
#include "process.hpp"
#include "support/temp_workdir.hpp"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Calls = std::vector<std::vector<std::string>>;

// The working directory's own name is one a shell would split and run if it were ever
// spliced into a command line.
const std::string WORK = "x;touch PWNED";

class FileCommandsEndToEnd : public InitialisedWorkdir {
 protected:
  FileCommandsEndToEnd()
      : InitialisedWorkdir({{WORK + "/n.md", "n"},
                            {WORK + "/x;touch\tPWNED.md", "tab"},
                            {WORK + "/notes/a.md", "alpha"},
                            {WORK + "/notes/deep/d.md", "delta"},
                            {WORK + "/other/out.md", "o"},
                            {"stubs/", ""}},
                           WORK) {
    for (const auto* program : {"xdg-open", "stub-editor"}) {
      fs::path script = dir / "stubs" / program;
      std::ofstream(script) << "#!/bin/sh\n"
                               "log=\"$0.log\"\n"
                               "echo \"$#\" >> \"$log\"\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n";
      fs::permissions(script, fs::perms::owner_all);
    }
  }

  /// Runs a session on the lines with the stand-ins first on PATH; the lines should end it.
  ProcessResult session(const std::string& lines, Environment env = {}) {
    const char* path = ::getenv("PATH");
    env.try_emplace("PATH", (dir / "stubs").string() + ":" + (path ? path : "/usr/bin:/bin"));
    auto result = runExpectingSuccess(lines, DEFAULT_TIMEOUT_SECONDS, std::move(env));
    result.out = withoutColours(result.out);
    return result;
  }

  /// Every recorded call of a stand-in, each a list of its arguments.
  Calls calls(const std::string& program) const {
    Calls calls;
    const std::string log = "stubs/" + program + ".log";
    if (!dir.exists(log)) return calls;
    auto lines = dir.lines(log);
    for (std::size_t i = 0; i < lines.size();) {
      std::size_t count = std::stoul(lines[i++]);
      calls.emplace_back(lines.begin() + i, lines.begin() + i + count);
      i += count;
    }
    return calls;
  }

  /// The recorded paths of the stored node cache.
  std::set<std::string> storedPaths() const {
    std::set<std::string> paths;
    // The header is "0.0", a comma, 16 raw bytes of the stamp and a line end.
    std::stringstream lines(dir.read(WORK + "/.zorbel/node-cache").substr(21));
    for (std::string line; std::getline(lines, line);)
      paths.insert(line.substr(0, line.rfind(',')));
    return paths;
  }

  void writeLayer(const std::string& layer, const std::string& lines) const {
    std::ofstream(work / ".zorbel/connectome" / layer) << lines;
  }

  /// True when no file named PWNED appeared anywhere a stray command could have made one.
  bool nothingRan() const {
    return !dir.exists("PWNED") && !dir.exists(WORK + "/PWNED") && !dir.exists("stubs/PWNED");
  }
};

TEST_F(FileCommandsEndToEnd, OpenAndTextHandOddPathsOverAsOneUnchangedArgument) {
  const std::string newName = "$(touch${IFS}PWNED)";
  auto result =
      session("open n.md\nopen x;touch\tPWNED.md\ntext n.md\ntext " + newName + "\nq\nn\n",
              {{"EDITOR", "stub-editor --wait"}});
  EXPECT_EQ(calls("xdg-open"),
            (Calls{{(work / "n.md").string()}, {(work / "x;touch\tPWNED.md").string()}}));
  EXPECT_EQ(calls("stub-editor"),
            (Calls{{"--wait", (work / "n.md").string()}, {"--wait", (work / newName).string()}}));
  EXPECT_THAT(result.out, HasSubstr("editing n.md\n"));
  EXPECT_THAT(result.out, HasSubstr(newName + " created\n"));
  EXPECT_TRUE(dir.exists(WORK + "/" + newName));
  EXPECT_TRUE(nothingRan());
}

TEST_F(FileCommandsEndToEnd, AMissingOpenerOnlyPrintsTheShellsLine) {
  auto result = session("open n.md\nq\nn\n", {{"PATH", (dir / "stubs/none").string()}});
  EXPECT_THAT(result.err, HasSubstr("xdg-open"));
  EXPECT_THAT(result.out, Not(HasSubstr("open:")));
  EXPECT_EQ(dir.read(WORK + "/n.md"), "n");
}

TEST_F(FileCommandsEndToEnd, TextWithoutAnEditorAsksForOneAndStillCreatesTheFile) {
  auto result = session("text fresh.md\nsave\nq\nn\n");
  EXPECT_THAT(result.out, HasSubstr("fresh.md created\n"
                                    "Set your $EDITOR environment variable to use this command.\n"
                                    "text: Failed with error 9\n"));
  EXPECT_TRUE(dir.exists(WORK + "/fresh.md"));
  EXPECT_TRUE(storedPaths().count("fresh.md"));
}

TEST_F(FileCommandsEndToEnd, TextRefusesNamesThatWouldLeaveTheWorkingDirectory) {
  auto result =
      session("text ../escape.md\ntext notes/b.md\ntext ..\nq\nn\n", {{"EDITOR", "stub-editor"}});
  for (const std::string name : {"../escape.md", "notes/b.md", ".."}) {
    EXPECT_THAT(result.out, HasSubstr("Invalid name \"" + name + "\": a name cannot be empty"));
  }
  EXPECT_FALSE(dir.exists("escape.md"));
  EXPECT_FALSE(dir.exists(WORK + "/notes/b.md"));
  EXPECT_TRUE(calls("stub-editor").empty());
}

TEST_F(FileCommandsEndToEnd, RebaseGathersAFolderLayersMembersAndRefreshFindsThem) {
  // A first session records the folders; loading the records again marks them as folders.
  session("save\nq\n");
  writeLayer("notes", "a.md,out.md,d.md\nout.md,a.md\nd.md,a.md\n");
  auto result = session("rebase notes\nrefresh\nsave\nq\n");
  EXPECT_THAT(result.out, HasSubstr("Rebase success. Recommend refresh and save.\n"));
  EXPECT_THAT(result.out, HasSubstr("out.md -> \"notes/out.md\""));
  EXPECT_FALSE(dir.exists(WORK + "/other/out.md"));
  EXPECT_EQ(dir.read(WORK + "/notes/out.md"), "o");
  EXPECT_EQ(dir.read(WORK + "/notes/deep/d.md"), "delta");
  auto paths = storedPaths();
  EXPECT_TRUE(paths.count("notes/out.md"));
  EXPECT_FALSE(paths.count("other/out.md"));
}

TEST_F(FileCommandsEndToEnd, RebaseOfAJotletWithoutALayerIsRefusedOnStandardError) {
  auto result = session("rebase n.md\nq\nn\n");
  EXPECT_THAT(result.err, HasSubstr("n.md is not a layer and will not be rebased.\n"));
  EXPECT_THAT(result.out, HasSubstr("rebase: Argument parsing error 4\nTry 'help'.\n"
                                    "Unknown error.\n"));
}

TEST_F(FileCommandsEndToEnd, CleanDropsMembersTheNodeCacheDoesNotHold) {
  session("save\nq\n");
  writeLayer("haunt", "ghost,a.md\na.md,ghost\n");
  auto result = session("clean\nsave\nq\n");
  EXPECT_THAT(result.out, Not(HasSubstr("clean:")));
  EXPECT_FALSE(dir.exists(WORK + "/.zorbel/connectome/haunt"));
  EXPECT_TRUE(dir.exists(WORK + "/.zorbel/connectome/base"));
}

TEST_F(FileCommandsEndToEnd, ImportAndExportAreNotImplementedInTheSession) {
  auto result = session("import\nexport x\nq\nn\n");
  EXPECT_THAT(result.out, HasSubstr("import: Argument parsing error 8\nTry 'help'.\n"));
  EXPECT_THAT(result.out, HasSubstr("export: Argument parsing error 8\nTry 'help'.\n"));
}

}  // namespace
