// Working directories with planted links, a FIFO and records that point through a link or into
// hidden folders, driven through the real binary: every command that would reach another file
// refuses with the path and a reason, and nothing outside the working directory changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>

#include "initialised_workdir.hpp"
#include "process.hpp"
#include "support/temp_workdir.hpp"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

/// The working directory is a folder of `dir`, so that escapes from it can be seen.
class PlantedFilesEndToEnd : public InitialisedWorkdir {
 protected:
  PlantedFilesEndToEnd()
      : InitialisedWorkdir(
            {{"victim/secret.txt", "secret"}, {"work/a.md", "alpha"}, {"stubs/", ""}}, "work") {
    fs::path editor = dir / "stubs" / "stub-editor";
    std::ofstream(editor) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.log\"; "
                             "done\n";
    fs::permissions(editor, fs::perms::owner_all);
  }

  /// Adds records to the stored node cache, as a planted store would hold them.
  void plantRecords(const std::string& lines) {
    std::ofstream(work / ".zorbel/node-cache", std::ios::app | std::ios::binary) << lines;
  }

  /// Runs a session on the lines with the stand-in editor; the lines should end it.
  ProcessResult session(const std::string& lines) {
    const char* path = ::getenv("PATH");
    Environment env = {{"PATH", (dir / "stubs").string() + ":" + (path ? path : "/usr/bin:/bin")},
                       {"EDITOR", "stub-editor"}};
    auto result = runExpectingSuccess(lines, 20, std::move(env));
    result.out = withoutColours(result.out);
    return result;
  }

  void expectOutsideUntouched() const {
    EXPECT_EQ(dir.read("victim/secret.txt"), "secret");
    EXPECT_FALSE(dir.exists("victim/new.md"));
    EXPECT_FALSE(dir.exists("victim/s.txt"));
    EXPECT_FALSE(dir.exists("stubs/stub-editor.log"));
  }
};

struct PlantedCase {
  const char* what;
  std::function<void(const fs::path& work)> plant;
  std::string records;  ///< stored records added before the session
  std::string lines;
  std::string refusal;  ///< the failure line
};

void plantLink(const char* to, const fs::path& at) { fs::create_symlink(to, at); }

const PlantedCase CASES[] = {
    {"merge into a link to its own source", [](auto& w) { plantLink("a.md", w / "t.md"); }, "",
     "merge t.md a.md\n", "merge: \"t.md\": is a symbolic link\n"},
    {"merge into a dangling link", [](auto& w) { plantLink("../victim/new.md", w / "dl.md"); }, "",
     "merge dl.md a.md\n", "merge: \"dl.md\": is a symbolic link\n"},
    {"merge from a link to an outside file",
     [](auto& w) { plantLink("../victim/secret.txt", w / "note.md"); }, "note.md,0\n",
     "merge joined.md note.md\n", "merge: \"note.md\": is a symbolic link\n"},
    {"merge from a FIFO", [](auto& w) { ::mkfifo((w / "pipe.md").c_str(), 0644); }, "",
     "merge joined.md pipe.md\n", "merge: \"pipe.md\": not a regular file\n"},
    {"merge into a FIFO", [](auto& w) { ::mkfifo((w / "pipe.md").c_str(), 0644); }, "",
     "merge pipe.md a.md\n", "merge: \"pipe.md\": not a regular file\n"},
    {"delete below a folder link", [](auto& w) { plantLink("../victim", w / "out"); },
     "out/secret.txt,0\n", "delete secret.txt\n",
     "delete: \"out/secret.txt\": passes through a symbolic link\n"},
    {"rename below a folder link", [](auto& w) { plantLink("../victim", w / "out"); },
     "out/secret.txt,0\n", "rename secret.txt s.txt\n",
     "rename: \"out/secret.txt\": passes through a symbolic link\n"},
    {"text below a folder link", [](auto& w) { plantLink("../victim", w / "out"); },
     "out/secret.txt,0\n", "text secret.txt\n",
     "text: \"out/secret.txt\": passes through a symbolic link\n"},
    {"merge into a record below a folder link", [](auto& w) { plantLink("../victim", w / "out"); },
     "out/secret.txt,0\n", "merge secret.txt a.md\n",
     "merge: \"out/secret.txt\": passes through a symbolic link\n"},
    // A record of a file inside ".zorbel" itself is not even loaded (see the stores' tests).
    {"delete of a record in a hidden folder",
     [](auto& w) {
       fs::create_directory(w / ".git");
       std::ofstream(w / ".git/config") << "x";
     },
     ".git/config,0\n", "delete config\n", "delete: \".git/config\": lies in a hidden folder\n"},
    {"rename of a record in a hidden folder",
     [](auto& w) {
       fs::create_directory(w / ".git");
       std::ofstream(w / ".git/config") << "x";
     },
     ".git/config,0\n", "rename config stolen\n",
     "rename: \".git/config\": lies in a hidden folder\n"},
    {"text of a hidden folder", [](auto& w) { fs::create_directory(w / ".git"); }, "",
     "text .git\n", "text: \".git\": is hidden\n"},
    {"text of a new hidden jotlet", [](auto& w) { fs::create_directory(w / ".git"); }, "",
     "new .git\ntext .git\n", "text: \".git\": is hidden\n"},
    {"rename onto a hidden name", [](auto& w) { fs::create_directory(w / ".git"); }, "",
     "rename a.md .git\n", "rename: \".git\": is hidden\n"},
};

TEST_F(PlantedFilesEndToEnd, EveryCommandRefusesWhatWouldReachAnotherFile) {
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.what);
    // A fresh working directory for each case.
    fs::remove_all(work);
    dir.add({"work/a.md", "alpha"});
    ASSERT_EQ(runZorbel({"init"}, {work, "", {}}).exitCode, 0);
    c.plant(work);
    plantRecords(c.records);
    const std::string storeBefore = dir.read("work/.zorbel/node-cache");

    auto result = session(c.lines + "q\nn\n");
    EXPECT_THAT(result.out, HasSubstr(c.refusal));
    EXPECT_THAT(result.out, HasSubstr("Failed with error 9\n"));
    EXPECT_EQ(dir.read("work/a.md"), "alpha");
    EXPECT_TRUE(dir.exists("work/.zorbel/node-cache"));
    EXPECT_FALSE(dir.exists("work/joined.md"));
    EXPECT_FALSE(dir.exists("work/stolen"));
    expectOutsideUntouched();
  }
}

TEST_F(PlantedFilesEndToEnd, TextOpensAJotletOfALayerAfterTheCurrentLayerWasCleanedAway) {
  // "L" is current but holds nothing, so clean removes it; a.md still belongs to "base".
  auto result = session("layer L\nclean\ntext a.md\nq\nn\n");
  EXPECT_THAT(result.out, HasSubstr("editing a.md\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("text: Failed with error")));
  EXPECT_EQ(dir.read("stubs/stub-editor.log"), (work / "a.md").string() + "\n");
}

}  // namespace
