// The file commands: open and text with recording stand-ins for the external programs,
// rebase, clean, and the two words that are not implemented in the session.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands_fixture.hpp"
#include "support/env_override.hpp"
#include "support/graph.hpp"
#include "support/stored_layer_cases.hpp"

using Zorbel::BASE;
using Zorbel::ORIGIN;

namespace {

// Tests the file commands (open, text, rebase, clean, import and export) by running command lines
// through the shared command fixture and checking return codes, printed text, the session's
// records and links, and the files on disk. The FileCommands fixture puts a folder of recording
// shell scripts first on PATH, so "xdg-open" and an EDITOR of "stub-editor" resolve to scripts
// that log their arguments instead of launching anything. Tests then read those logs back through
// StubPrograms::calls to see exactly which arguments each external program got, or that it was
// never run. RebaseCommand builds on the same fixture, turning the "notes" folder into a layer
// whose members lie partly inside and partly outside it. This flag is set only by noteInterrupt,
// the SIGINT handler one test installs to find out whether the signal reached the session.
volatile sig_atomic_t interrupted = 0;
// Does nothing but set the flag, which keeps it async-signal-safe; volatile sig_atomic_t lets the
// test read the write made in signal context.
void noteInterrupt(int) { interrupted = 1; }

// Trailing line that follows a framework failure line when the command gives no specific message,
// as in the open and rebase error cases.
const std::string UNKNOWN = "Unknown error.\n";
const std::string NOT_FOUND = "Jotlet not found.\n";

// Builds the expected two-line parse failure; for example word "open" with code 7 gives "open:
// Argument parsing error 7\nTry 'help'.\n".
std::string parseFailure(const std::string& word, int code) {
  return word + ": Argument parsing error " + std::to_string(code) + "\nTry 'help'.\n";
}

// Single-line failure printed when a parsed command fails while running, e.g. "text: Failed with
// error 7\n" for word "text" and code 7.
std::string executeFailure(const std::string& word, int code) {
  return word + ": Failed with error " + std::to_string(code) + "\n";
}

/// A folder of stand-in programs that record each call's arguments into "<program>.log":
/// a line with the argument count, then one line per argument.
class StubPrograms {
 public:
  // Each script appends to "$0.log", and $0 is the script's own path, so the log of xdg-open lands
  // beside it as xdg-open.log. printf '%s\n' writes each argument verbatim, where echo could take
  // an argument such as "-n" as its own option. An argument holding a newline would split into two
  // logged lines.
  StubPrograms() {
    for (const auto* program : {"xdg-open", "stub-editor"}) {
      fs::path script = dir_ / program;
      std::ofstream out(script);
      out << "#!/bin/sh\n"
             "log=\"$0.log\"\n"
             "echo \"$#\" >> \"$log\"\n"
             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n";
      out.close();
      // Replaces the mode with owner read, write and execute; without the execute bit the session
      // could not run the script.
      fs::permissions(script, fs::perms::owner_all);
    }
  }

  /// The stand-ins' folder, to put first on PATH.
  std::string path() const { return dir_.path().string(); }

  /// Every recorded call of the program, each a list of its arguments.
  std::vector<std::vector<std::string>> calls(const std::string& program) const {
    // A missing log means the program was never called, so the result is empty rather than an
    // error.
    std::vector<std::vector<std::string>> calls;
    if (!dir_.exists(program + ".log")) return calls;
    auto lines = dir_.lines(program + ".log");
    for (size_t i = 0; i < lines.size();) {
      // Each record begins with the argument count. For the lines "3", "--wait", "-n",
      // "/w/notes/a.md" this reads 3, takes the next three lines as one call and moves i past
      // them; the count is parsed with stoul, which throws on a non-numeric line.
      size_t count = std::stoul(lines[i++]);
      calls.emplace_back(lines.begin() + i, lines.begin() + i + count);
      i += count;
    }
    return calls;
  }

 private:
  // Temporary folder holding both the scripts and their logs; calls reads the logs back through
  // its exists and lines helpers.
  TempWorkdir dir_;
};

}  // namespace

// Base fixture for the file tests: a working directory holding a notes folder with a.md and
// deep/d.md, plus out.md, each registered with addFile.
class FileCommands : public CommandFixture {
 protected:
  FileCommands()
      : CommandFixture(
            {{"notes/a.md", "alpha"}, {"notes/deep/d.md", "delta"}, {"out.md", "o"}, {"src/", ""}}),
        path_("PATH", stubs.path() + ":" + std::string(::getenv("PATH") ? ::getenv("PATH") : "")) {
    addFile("notes", true);
    addFile("notes/a.md");
    addFile("notes/deep/d.md");
    addFile("out.md");
    // Every test starts in BASE, so a new jotlet made by text links into BASE unless a test
    // changes the current layer.
    session->currentLayer = BASE;
    // Cleared so each test can tell whether the command itself asked for a redraw.
    display->redrawRequested = false;
  }

  // Declared before path_ so it is built first: path_'s initializer reads stubs.path(), and
  // members are constructed in declaration order.
  StubPrograms stubs;

 private:
  EnvOverride path_;
};

// open

TEST_F(FileCommands, OpenArgumentErrors) {
  // Each row gives a command line, the expected return code and the full expected output.
  struct Case {
    std::string line;
    int code;
    std::string out;
  };
  // "o" is accepted as the open word, and the failure still names "open". With the doubled space
  // in "open  a.md", the line fails as an unknown jotlet instead of opening a.md.
  const std::vector<Case> cases = {
      {"open", Zorbel::REFUSED, parseFailure("open", Zorbel::REFUSED) + UNKNOWN},
      {"o nobody", Zorbel::UNKNOWN_JOTLET,
       parseFailure("open", Zorbel::UNKNOWN_JOTLET) + NOT_FOUND},
      {"open  a.md", Zorbel::UNKNOWN_JOTLET,
       parseFailure("open", Zorbel::UNKNOWN_JOTLET) + NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string out;
    EXPECT_EQ(runCode(c.line, &out), c.code);
    EXPECT_EQ(out, c.out);
  }
  // A line that fails to parse must never reach the opener.
  EXPECT_TRUE(stubs.calls("xdg-open").empty());
}

TEST_F(FileCommands, OpenRunsTheOpenerOnceOnTheFullPathAndRedraws) {
  // The user types the name a.md, but the opener gets the record's path notes/a.md joined to the
  // working directory, as its one argument.
  EXPECT_EQ(run("open a.md").out, "");
  EXPECT_EQ(stubs.calls("xdg-open"),
            (std::vector<std::vector<std::string>>{{(dir / "notes/a.md").string()}}));
  EXPECT_TRUE(display->redrawRequested);
}

TEST_F(FileCommands, OpenSucceedsWhateverTheOpenerAnswers) {
  // Rewrites the script in place so it exits with status 3 and no longer logs. The command must
  // still report success, so the opener's exit status is not checked.
  std::ofstream(fs::path(stubs.path()) / "xdg-open") << "#!/bin/sh\nexit 3\n";
  EXPECT_EQ(runCode("o a.md"), Zorbel::SUCCESS);
}

TEST_F(FileCommands, ControlCReachesOnlyTheProgramAndTheSessionsHandlerComesBack) {
  // The stand-in reports whether it ignores SIGINT, then interrupts the session.
  const fs::path opener = fs::path(stubs.path()) / "xdg-open";
  const fs::path report = fs::path(stubs.path()) / "sigint";
  // The script saves its own SigIgn line from /proc into report, then sends SIGINT to this test
  // process, which is also the session, while the session is still waiting for it.
  std::ofstream(opener) << "#!/bin/sh\n"
                           "grep SigIgn /proc/$$/status > \""
                        << report.string()
                        << "\"\n"
                           "kill -INT "
                        << ::getpid() << "\n";
  // No SA_RESTART or other flags: the handler only records that it ran.
  struct sigaction handler = {};
  struct sigaction previous = {};
  handler.sa_handler = noteInterrupt;
  sigemptyset(&handler.sa_mask);
  ::sigaction(SIGINT, &handler, &previous);
  // Reset just before the run so that a leftover signal cannot count.
  interrupted = 0;
  const int code = runCode("open a.md");
  // This call both restores the previous handler and captures the one in effect after the command,
  // which must be noteInterrupt again.
  struct sigaction after = {};
  ::sigaction(SIGINT, &previous, &after);

  EXPECT_EQ(code, Zorbel::SUCCESS);
  // The handler must not have run, so the session kept the SIGINT sent during the program's run
  // from reaching it.
  EXPECT_EQ(interrupted, 0);
  EXPECT_EQ(after.sa_handler, &noteInterrupt);
  std::ifstream in(report);
  std::string field, mask;
  // The /proc status line reads "SigIgn:" followed by a hex mask, so the first word is the field
  // name and the second the mask.
  ASSERT_TRUE(in >> field >> mask);
  // Bit 1 of the mask is SIGINT (signal 2).
  EXPECT_EQ(std::stoull(mask, nullptr, 16) & (1ull << (SIGINT - 1)), 0u) << mask;
}

TEST_F(FileCommands, OpenOfAnAbstractJotletIsRefusedSinceItsPathLiesInTheDataDirectory) {
  // An abstract record keeps its path in the data directory, which is why open is refused before
  // any program runs.
  session->nodeCache["idea"] = abstractEntry("idea");
  std::string out;
  EXPECT_EQ(runCode("open idea", &out), Zorbel::REFUSED);
  // rfind(prefix, 0) == 0 checks that the output starts with the message; more text may follow it.
  EXPECT_EQ(out.rfind("open: \".zorbel/idea\": lies in a hidden folder\n", 0), 0u) << out;
  EXPECT_TRUE(stubs.calls("xdg-open").empty());
}

TEST_F(FileCommands, NamesThatMeanSomethingToTheShellReachTheOpenerUnchanged) {
  // Each name holds a shell metacharacter, a quote, a backslash, a variable reference or a leading
  // dash. Tabs and ${IFS} are used where a plain space would go.
  const std::vector<std::string> names = {
      "x;touch\tPWNED",
      "$(touch\tPWNED)",
      "`touch${IFS}PWNED`",
      "q\"uote",
      "it's",
      "back\\slash",
      "$HOME",
      "-n",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // Creates the file on disk and registers it, so open can resolve it by name.
    dir.add({"odd/" + name, "x"});
    addFile("odd/" + name);
    // ASSERT ends the loop at the first failure, so the back() check below always refers to this
    // name's call.
    ASSERT_EQ(runCode("open " + name), Zorbel::SUCCESS);
    ASSERT_FALSE(stubs.calls("xdg-open").empty());
    EXPECT_EQ(stubs.calls("xdg-open").back(),
              std::vector<std::string>{(dir / "odd" / name).string()});
  }
  // Exactly one opener call per name, so no name produced an extra run.
  EXPECT_EQ(stubs.calls("xdg-open").size(), names.size());
  EXPECT_FALSE(dir.exists("PWNED"));
  // Checked both in the working directory and in the process's current directory.
  EXPECT_FALSE(fs::exists("PWNED"));
}

// text

TEST_F(FileCommands, TextArgumentErrorsWriteOnlyTheFrameworksLines) {
  // The first, valid run proves the editor is reachable, so the refusals that follow come from
  // parsing alone.
  EnvOverride editor("EDITOR", "stub-editor");
  ASSERT_EQ(runCode("text a.md"), Zorbel::SUCCESS);
  // "t" and "edit" are other words for text, and all are reported as "text"; a missing name and a
  // trailing space are both refused.
  const std::vector<std::string> lines = {"text", "t", "edit  a.md", "text "};
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    std::string out;
    EXPECT_EQ(runCode(line, &out), Zorbel::REFUSED);
    EXPECT_EQ(out, parseFailure("text", Zorbel::REFUSED));
  }
  // Only the valid first run reached the editor.
  EXPECT_EQ(stubs.calls("stub-editor").size(), 1u);
}

TEST_F(FileCommands, TextOfAFileJotletEditsItAndRequestsNoRedraw) {
  // EDITOR is split into the program and its options; the file's full path comes last, after
  // "--wait" and "-n".
  EnvOverride editor("EDITOR", "stub-editor --wait -n");
  EXPECT_EQ(run("text a.md").out, "editing a.md\n");
  EXPECT_EQ(
      stubs.calls("stub-editor"),
      (std::vector<std::vector<std::string>>{{"--wait", "-n", (dir / "notes/a.md").string()}}));
  // Unlike open, text does not ask for a redraw.
  EXPECT_FALSE(display->redrawRequested);
}

TEST_F(FileCommands, TextOfALinkedAbstractJotletGivesItAFileAtTheTop) {
  EnvOverride editor("EDITOR", "stub-editor");
  addLinked(ORIGIN, "idea");
  // The abstract jotlet gets a file at the top of the working directory, named after it, and its
  // record stops being abstract.
  EXPECT_EQ(run("edit idea").out, "creating file idea\n");
  const auto& entry = session->nodeCache.at("idea");
  EXPECT_FALSE(entry.abstract);
  EXPECT_EQ(entry.path, fs::path("idea"));
  EXPECT_EQ(stubs.calls("stub-editor"),
            (std::vector<std::vector<std::string>>{{(dir / "idea").string()}}));
}

TEST_F(FileCommands, TextOfANewNameLinksItToOriginAndCreatesAnEmptyFile) {
  EnvOverride editor("EDITOR", "stub-editor");
  // Makes "plan" a layer so that it can be the current layer the new jotlet links into.
  addLinked("p", "q", "plan");
  session->currentLayer = "plan";
  EXPECT_EQ(run("text fresh.md").out, "fresh.md created\n");
  ASSERT_TRUE(session->nodeCache.count("fresh.md"));
  const auto& entry = session->nodeCache.at("fresh.md");
  EXPECT_FALSE(entry.abstract);
  EXPECT_FALSE(entry.isLayer);
  EXPECT_EQ(entry.path, fs::path("fresh.md"));
  EXPECT_EQ(entry.name, "fresh.md");
  // The new jotlet is linked to ORIGIN in the current layer "plan", not in BASE.
  EXPECT_TRUE(session->connectome.neighbours("fresh.md", "plan").count(ORIGIN));
  EXPECT_TRUE(dir.exists("fresh.md"));
  EXPECT_EQ(dir.read("fresh.md"), "");
  EXPECT_EQ(stubs.calls("stub-editor"),
            (std::vector<std::vector<std::string>>{{(dir / "fresh.md").string()}}));
}

// A file already on disk with no record is adopted as it is: it gets a record but is not
// truncated.
TEST_F(FileCommands, TextOfANewNameKeepsTheContentOfAnUntrackedFile) {
  EnvOverride editor("EDITOR", "stub-editor");
  dir.add({"loose.txt", "kept"});
  EXPECT_EQ(run("text loose.txt").out, "loose.txt created\n");
  EXPECT_EQ(dir.read("loose.txt"), "kept");
}

TEST_F(FileCommands, TextOfAnAbstractRecordInNoLayerEditsTheFileItCreated) {
  EnvOverride editor("EDITOR", "stub-editor");
  session->nodeCache["stray"] = abstractEntry("stray");
  // The record is in no layer, so the file is made at the top of the working directory, not under
  // .zorbel, and then edited.
  EXPECT_EQ(run("text stray").out, "stray created\n");
  EXPECT_FALSE(session->nodeCache.at("stray").abstract);
  EXPECT_EQ(stubs.calls("stub-editor"),
            (std::vector<std::vector<std::string>>{{(dir / "stray").string()}}));
  EXPECT_TRUE(dir.exists("stray"));
  EXPECT_FALSE(dir.exists(".zorbel/stray"));
}

TEST_F(FileCommands, TextWithoutAnEditorAsksForOneAndKeepsItsChanges) {
  // Unset, empty and blank EDITOR values all count as no editor.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>{}, std::optional<std::string>{""},
        std::optional<std::string>{"  "}}) {
    SCOPED_TRACE(value.value_or("(unset)"));
    EnvOverride editor("EDITOR", value);
    // Gives a fresh name per case, so each run creates a new jotlet: unset gives draft9, "" gives
    // draft0 and two spaces give draft2.
    const std::string name = "draft" + std::to_string(value ? value->size() : 9);
    std::string out;
    EXPECT_EQ(runCode("text " + name, &out), Zorbel::REFUSED);
    EXPECT_EQ(out, name + " created\n" +
                       "Set your $EDITOR environment variable to use this command.\n" +
                       executeFailure("text", Zorbel::REFUSED));
    // The failure comes after the record and the file were made, and both are kept.
    EXPECT_TRUE(session->nodeCache.count(name));
    EXPECT_TRUE(dir.exists(name));
  }
  EXPECT_TRUE(stubs.calls("stub-editor").empty());
}

TEST_F(FileCommands, TextIntoAVanishedCurrentLayerRefusesOnlyWhatWouldLinkIntoIt) {
  EnvOverride editor("EDITOR", "stub-editor");
  // The current layer names a layer that does not exist.
  session->currentLayer = "gone";
  std::string out;
  // A new name would have to link into the missing layer, so nothing is created and the editor is
  // not run.
  EXPECT_EQ(runCode("text fresh.md", &out), Zorbel::MISSING_LAYER);
  EXPECT_EQ(out, executeFailure("text", Zorbel::MISSING_LAYER));
  EXPECT_FALSE(session->nodeCache.count("fresh.md"));
  EXPECT_FALSE(dir.exists("fresh.md"));
  EXPECT_TRUE(stubs.calls("stub-editor").empty());
  // A jotlet already in a layer needs no link: its file opens as usual.
  EXPECT_EQ(runCode("text a.md", &out), Zorbel::SUCCESS);
  EXPECT_EQ(out, "editing a.md\n");
  EXPECT_EQ(stubs.calls("stub-editor"),
            (std::vector<std::vector<std::string>>{{(dir / "notes/a.md").string()}}));
}

TEST_F(FileCommands, TextOfAMemberWithoutARecordIsJotletNotFound) {
  EnvOverride editor("EDITOR", "stub-editor");
  // The name is linked in BASE but has no record in nodeCache, so no file may be created for it.
  session->connectome.link(ORIGIN, "ghost", BASE);
  std::string out;
  EXPECT_EQ(runCode("text ghost", &out), Zorbel::UNKNOWN_JOTLET);
  EXPECT_EQ(out, executeFailure("text", Zorbel::UNKNOWN_JOTLET));
  EXPECT_FALSE(dir.exists("ghost"));
}

TEST_F(FileCommands, TextRefusesNamesThatWouldLeaveTheWorkingDirectory) {
  EnvOverride editor("EDITOR", "stub-editor");
  // Covers a parent step, the parent itself, a slash, an absolute path and a comma; each is
  // refused before any file is made.
  for (const std::string name : {"../outside", "..", "a/b", "/tmp/x", "x,y"}) {
    SCOPED_TRACE(name);
    std::string out;
    EXPECT_EQ(runCode("text " + name, &out), Zorbel::REFUSED);
    EXPECT_EQ(out.rfind("Invalid name " + Zorbel::quotedText(name), 0), 0u) << out;
  }
  // Checks the parent of the working directory, where "../outside" would have landed.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "outside"));
  EXPECT_FALSE(dir.exists("a"));
  EXPECT_TRUE(stubs.calls("stub-editor").empty());
}

TEST_F(FileCommands, TextWhoseFileCannotBeCreatedSaysWhyAndChangesNothing) {
  EnvOverride editor("EDITOR", "stub-editor");
  // A file-backed record in no layer keeps its path, here below a folder that has gone.
  session->nodeCache["lost.md"] = fileEntry("gone/lost.md");
  std::string out;
  EXPECT_EQ(runCode("text lost.md", &out), Zorbel::REFUSED);
  EXPECT_EQ(out, "text: \"gone/lost.md\": No such file or directory\n" +
                     executeFailure("text", Zorbel::REFUSED));
  // The failed creation must not leave a link to lost.md behind.
  EXPECT_FALSE(session->connectome.hasJotlet("lost.md"));
  EXPECT_FALSE(dir.exists("lost.md"));
  EXPECT_TRUE(stubs.calls("stub-editor").empty());
}

TEST_F(FileCommands, TextAndOpenHandNoProgramALinkOrASpecialFile) {
  EnvOverride editor("EDITOR", "stub-editor");
  // A relative link target is resolved from the link's own folder, so t.md points at notes/a.md.
  fs::create_symlink("notes/a.md", dir / "t.md");
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0644), 0);
  addFile("t.md");
  addFile("pipe.md");
  addLinked(ORIGIN, "t.md");
  addLinked(ORIGIN, "pipe.md");
  struct Case {
    std::string line, failure;
  };
  // Links and named pipes are refused by both words, and text also refuses a folder.
  const Case cases[] = {
      {"text t.md", "text: \"t.md\": is a symbolic link\n"},
      {"text pipe.md", "text: \"pipe.md\": not a regular file\n"},
      {"text notes", "text: \"notes\": not a regular file\n"},
      {"open t.md", "open: \"t.md\": is a symbolic link\n"},
      {"open pipe.md", "open: \"pipe.md\": not a regular file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string out;
    EXPECT_EQ(runCode(c.line, &out), Zorbel::REFUSED);
    EXPECT_EQ(out.rfind(c.failure, 0), 0u) << out;
  }
  EXPECT_TRUE(stubs.calls("stub-editor").empty());
  EXPECT_TRUE(stubs.calls("xdg-open").empty());
  // A folder is the opener's to show.
  EXPECT_EQ(runCode("open notes"), Zorbel::SUCCESS);
  EXPECT_EQ(stubs.calls("xdg-open"),
            (std::vector<std::vector<std::string>>{{(dir / "notes").string()}}));
}

// rebase

class RebaseCommand : public FileCommands {
 protected:
  // Makes notes a layer whose members are a.md and d.md, already inside the notes folder, and
  // out.md, which lies outside it.
  RebaseCommand() {
    session->nodeCache.at("notes").isLayer = true;
    addLinked("a.md", "out.md", "notes");
    addLinked("a.md", "d.md", "notes");
    session->layermask = {BASE, "notes"};
  }
};

TEST_F(RebaseCommand, AMemberReachedThroughALinkStaysAndTheOthersStillMove) {
  // The folder reached through the link lies outside the working directory and must stay
  // unchanged.
  TempWorkdir outside({{"x.md", "outside"}});
  fs::create_symlink(outside.path(), dir / "linked");
  addFile("linked/x.md");
  addLinked("a.md", "x.md", "notes");
  std::string out;
  // One member that cannot move makes the command fail, yet out.md is still moved.
  EXPECT_EQ(runCode("rebase notes", &out), Zorbel::REFUSED);
  EXPECT_NE(out.find("Not moved: \"linked/x.md\": passes through a symbolic link\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(outside.read("x.md"), "outside");
  EXPECT_FALSE(dir.exists("notes/x.md"));
  EXPECT_EQ(dir.read("notes/out.md"), "o");
}

TEST_F(RebaseCommand, ALayerFolderThatIsALinkReceivesNothing) {
  TempWorkdir outside;
  // The layer's folder lk is a link to an empty outside folder, which must stay empty.
  fs::create_symlink(outside.path(), dir / "lk");
  addFile("lk", true);
  session->nodeCache.at("lk").isLayer = true;
  addLinked("out.md", "a.md", "lk");
  session->layermask.insert("lk");
  std::string out;
  EXPECT_EQ(runCode("rebase lk", &out), Zorbel::REFUSED);
  EXPECT_EQ(out.rfind("rebase: \"lk\": is a symbolic link\n", 0), 0u) << out;
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(dir.read("out.md"), "o");
}

TEST_F(RebaseCommand, ArgumentErrors) {
  struct Case {
    std::string line;
    int code;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"rebase", Zorbel::REFUSED, parseFailure("rebase", Zorbel::REFUSED) + UNKNOWN, ""},
      {"rebase nobody", Zorbel::UNKNOWN_JOTLET,
       parseFailure("rebase", Zorbel::UNKNOWN_JOTLET) + NOT_FOUND, ""},
      {"rebase a.md", Zorbel::ALREADY_EXISTS,
       parseFailure("rebase", Zorbel::ALREADY_EXISTS) + UNKNOWN,
       "a.md is not a layer and will not be rebased.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto output = run(c.line);
    EXPECT_EQ(output.out, c.out);
    EXPECT_EQ(output.err, c.err);
  }
  // None of the failed lines moved anything.
  EXPECT_TRUE(dir.exists("out.md"));
}

TEST_F(RebaseCommand, MovesMembersOutsideTheFolderIntoItAndLeavesTheOthers) {
  // Set beforehand so the test can see that rebase clears it.
  display->redrawRequested = true;
  auto output = run("rebase notes");
  EXPECT_EQ(output.out, "Rebase success. Recommend refresh and save.\n");
  EXPECT_FALSE(display->redrawRequested);
  EXPECT_FALSE(dir.exists("out.md"));
  EXPECT_EQ(dir.read("notes/out.md"), "o");
  EXPECT_EQ(dir.read("notes/a.md"), "alpha");
  EXPECT_EQ(dir.read("notes/deep/d.md"), "delta");
  // The records follow only at the next refresh.
  EXPECT_EQ(session->nodeCache.at("out.md").path, fs::path("out.md"));
}

TEST_F(RebaseCommand, CopiesTheLinksAmongMembersIntoBase) {
  ASSERT_EQ(runCode("rebase notes"), Zorbel::SUCCESS);
  // Both links from notes now also exist in BASE.
  EXPECT_TRUE(session->connectome.neighbours("a.md", BASE).count("out.md"));
  EXPECT_TRUE(session->connectome.neighbours("a.md", BASE).count("d.md"));
}

TEST_F(RebaseCommand, AMemberWhoseNameHoldsTwoDotsInsideTheFolderStaysPut) {
  // A member already inside the folder whose name merely contains ".." must not be taken for a
  // path that leaves it.
  dir.add({"notes/v1..2.md", "dots"});
  addFile("notes/v1..2.md");
  addLinked("a.md", "v1..2.md", "notes");
  EXPECT_EQ(run("rebase notes").out, "Rebase success. Recommend refresh and save.\n");
  EXPECT_EQ(dir.read("notes/v1..2.md"), "dots");
}

TEST_F(RebaseCommand, AnExistingDestinationIsNotReplacedAndTheOthersStillMove) {
  // Moving elsewhere/out2.md into notes would overwrite notes/out2.md.
  dir.add({"elsewhere/out2.md", "mine"});
  dir.add({"notes/out2.md", "theirs"});
  addFile("elsewhere/out2.md");
  addLinked("a.md", "out2.md", "notes");
  std::string out;
  EXPECT_EQ(runCode("rebase notes", &out), Zorbel::REFUSED);
  EXPECT_NE(out.find("Not moved: \"elsewhere/out2.md\": File exists\n"), std::string::npos) << out;
  EXPECT_NE(out.find(executeFailure("rebase", Zorbel::REFUSED) + UNKNOWN), std::string::npos);
  // With any member left unmoved, the success line is not printed.
  EXPECT_EQ(out.find("Rebase success"), std::string::npos);
  EXPECT_EQ(dir.read("notes/out2.md"), "theirs");
  EXPECT_EQ(dir.read("elsewhere/out2.md"), "mine");
  EXPECT_EQ(dir.read("notes/out.md"), "o");
}

TEST_F(RebaseCommand, ALayerOfAPlainFileIsNotImplemented) {
  // Makes out.md, a plain file, the name of a layer.
  addLinked("a.md", "d.md", "out.md");
  std::string out;
  EXPECT_EQ(runCode("rebase out.md", &out), Zorbel::NOT_IMPLEMENTED);
  EXPECT_EQ(out, executeFailure("rebase", Zorbel::NOT_IMPLEMENTED) + "Not implemented.\n");
  EXPECT_TRUE(dir.exists("notes/a.md"));
}

TEST_F(RebaseCommand, AnAbstractLayerHasNoFolderAndNothingMoves) {
  addLinked("out.md", "a.md", "plan");
  // The layer's record is abstract, so there is no folder to move members into, and no .zorbel
  // folder may be created for it.
  session->nodeCache["plan"] = abstractEntry("plan");
  session->nodeCache["plan"].isLayer = true;
  auto output = run("rebase plan");
  EXPECT_EQ(output.err, "plan has no folder to rebase into.\n");
  EXPECT_EQ(output.out, executeFailure("rebase", Zorbel::REFUSED) + UNKNOWN);
  EXPECT_TRUE(dir.exists("out.md"));
  EXPECT_FALSE(dir.exists(".zorbel"));
}

TEST_F(RebaseCommand, AMemberWithoutARecordIsJotletNotFound) {
  // A member of notes with no record in nodeCache makes the whole command fail.
  session->connectome.link("a.md", "ghost", "notes");
  std::string out;
  EXPECT_EQ(runCode("rebase notes", &out), Zorbel::UNKNOWN_JOTLET);
  EXPECT_NE(out.find(executeFailure("rebase", Zorbel::UNKNOWN_JOTLET) + NOT_FOUND),
            std::string::npos);
}

// clean

TEST_F(FileCommands, CleanDropsUnlinkedMembersEmptiedLayersAndUnknownJotlets) {
  // "lonely" is a layer whose only member, a.md, has no links, so after clean it has no members
  // and the layer itself is removed.
  session->connectome.addLayer("lonely");
  addMemberWithoutLinks(session->connectome, "lonely", "a.md");
  session->nodeCache["lonely"] = abstractEntry("lonely");
  session->nodeCache["lonely"].isLayer = true;
  addLinked("a.md", "d.md", "kept");
  session->connectome.link("a.md", "ghost", "kept");
  // ghost has no record; clean must remove it from every layer, including its link in "kept".
  session->connectome.link(ORIGIN, "ghost", BASE);
  session->layermask = {BASE, "lonely"};

  // clean prints nothing on success.
  auto output = run("clean");
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "");
  EXPECT_FALSE(session->connectome.hasLayer("lonely"));
  EXPECT_FALSE(session->nodeCache.at("lonely").isLayer);
  EXPECT_FALSE(session->connectome.hasJotlet("ghost"));
  EXPECT_TRUE(session->connectome.neighbours("a.md", "kept").count("d.md"));
  EXPECT_TRUE(session->connectome.hasLayer(BASE));
  // The layermask is left for the renderer to repair.
  EXPECT_EQ(session->layermask, (NameSet{BASE, "lonely"}));
}

TEST_F(FileCommands, CleanMarksRecordsThatHaveALayer) {
  // Creates a layer named a.md in the graph while the a.md record still says it is not a layer.
  addLinked("a.md", "d.md", "a.md");
  ASSERT_FALSE(session->nodeCache.at("a.md").isLayer);
  EXPECT_EQ(runCode("clean"), Zorbel::SUCCESS);
  EXPECT_TRUE(session->nodeCache.at("a.md").isLayer);
}

TEST_F(FileCommands, CleanLeavesALayerKeptAsItsBytesAsWithEveryLayerParsed) {
  // Each stored case is loaded twice, once with the layers kept as stored bytes and once parsed.
  // Running clean on each must leave the same layers and the same isLayer flags.
  for (const auto& c : Zorbel::storedLayerCases()) {
    SCOPED_TRACE(c.what);
    TempWorkdir stores;
    Zorbel::writeCaseStores(stores, c);
    // What is left: every layer, and which records are layers.
    std::map<bool, std::pair<Zorbel::LayerTable::Map, std::map<std::string, bool>>> cleaned;
    for (const bool parsed : {false, true}) {
      // The working directory, the graph and the records are reset before each load, so the second
      // pass starts from nothing the first one left.
      session->workingDir = stores.path();
      session->connectome = Zorbel::Mpg();
      session->nodeCache.clear();
      Zorbel::loadCaseStores(*session, parsed, &session->firstRefresh);
      ASSERT_EQ(runCode("clean"), Zorbel::SUCCESS);
      auto& [layers, isLayer] = cleaned[parsed];
      layers = session->connectome.layers;
      for (const auto& [name, entry] : session->nodeCache) isLayer[name] = entry.isLayer;
    }
    EXPECT_EQ(cleaned[false], cleaned[true]);
  }
}

// import, export

TEST_F(FileCommands, ImportAndExportWriteOnlyTheTwoFrameworkLines) {
  // "--import" is accepted as a word and is reported under the name "import".
  const std::vector<std::pair<std::string, std::string>> words = {
      {"import", "import"}, {"--import", "import"}, {"export", "export"}};
  for (const auto& [word, name] : words) {
    SCOPED_TRACE(word);
    std::string out;
    EXPECT_EQ(runCode(word + " x", &out), Zorbel::NOT_IMPLEMENTED);
    EXPECT_EQ(out, parseFailure(name, Zorbel::NOT_IMPLEMENTED));
  }
}
