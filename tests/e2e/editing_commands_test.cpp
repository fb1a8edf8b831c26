// The editing commands end to end, through piped input: what the session prints, what it
// does to the working directory, and what "save" then writes to the stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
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

const std::string INVALID_NAME_REASON =
    ": a name cannot be empty, \".\", \"..\" or \".zorbel\", be longer than 255 bytes, "
    "or hold a comma, a slash or a line break.\n";

/// The working directory is a folder of `dir`, so that escapes from it can be seen.
class EditingCommandsEndToEnd : public InitialisedWorkdir {
 protected:
  EditingCommandsEndToEnd()
      : InitialisedWorkdir(
            {{"work/notes/a.md", "alpha"}, {"work/notes/b.txt", "beta"}, {"work/src/", ""}},
            "work") {}

  /// Runs a session on the lines (each ended by a newline); the lines should end it.
  ProcessResult session(const std::string& lines) {
    auto result = runExpectingSuccess(lines);
    result.out = withoutColours(result.out);
    return result;
  }

  /// The stored node cache: each recorded path with its flags.
  std::map<std::string, int> storedRecords() const {
    std::map<std::string, int> records;
    // The header is "0.0", a comma, 16 raw bytes of the stamp and a line end.
    std::stringstream lines(dir.read("work/.zorbel/node-cache").substr(21));
    for (std::string line; std::getline(lines, line);) {
      auto comma = line.rfind(',');
      records[line.substr(0, comma)] = std::stoi(line.substr(comma + 1));
    }
    return records;
  }

  /// A stored layer: each member with the names on its line.
  StoredLayer storedLayer(const std::string& layer) const {
    return readStoredLayer(dir / "work", layer);
  }
};

TEST_F(EditingCommandsEndToEnd, NewAndLinkReachTheStoresAfterSave) {
  auto result = session("new idea\nlink idea a.md\nsave\nq\nn\n");
  EXPECT_THAT(result.out, HasSubstr("Zorbel Saved"));
  EXPECT_EQ(storedRecords().at(".zorbel/idea"), 1);
  auto base = storedLayer("base");
  EXPECT_EQ(base["idea"], (std::set<std::string>{"origin", "a.md"}));
  EXPECT_TRUE(base["a.md"].count("idea"));
}

TEST_F(EditingCommandsEndToEnd, RenameMovesTheFileAndTheStoreFollows) {
  auto result = session("rename a.md first.md\nsave\nq\nn\n");
  EXPECT_THAT(result.out, Not(HasSubstr("rename:")));
  EXPECT_FALSE(dir.exists("work/notes/a.md"));
  EXPECT_EQ(dir.read("work/notes/first.md"), "alpha");
  auto records = storedRecords();
  EXPECT_TRUE(records.count("notes/first.md"));
  EXPECT_FALSE(records.count("notes/a.md"));
}

TEST_F(EditingCommandsEndToEnd, DeleteRemovesTheFileAndAFullFolderSaysWhy) {
  auto result = session("delete b.txt\ndelete notes\nsave\nq\nn\n");
  EXPECT_FALSE(dir.exists("work/notes/b.txt"));
  EXPECT_THAT(result.out, HasSubstr("delete: \"notes\": Directory not empty\n"
                                    "delete: Failed with error 9\nUnknown error.\n"));
  EXPECT_EQ(dir.read("work/notes/a.md"), "alpha");
  auto records = storedRecords();
  EXPECT_FALSE(records.count("notes/b.txt"));
  EXPECT_TRUE(records.count("notes"));
}

TEST_F(EditingCommandsEndToEnd, NamesWithSlashesOrDotsAreRefusedAndNothingEscapes) {
  const std::vector<std::string> lines = {
      "new ../outside",
      "new a/b",
      "new ..",
      "rename a.md ../outside",
      "rename a.md sub/x.md",
      "rename src ..",
      "merge ../outside a.md",
      "new .zorbel",
      "rename a.md .zorbel",
      "layer " + std::string(256, 'n'),
  };
  std::string input;
  for (const auto& line : lines) input += line + "\n";
  auto result = session(input + "save\nq\nn\n");
  for (const std::string& name : std::vector<std::string>{"../outside", "a/b", "..", "sub/x.md",
                                                          ".zorbel", std::string(256, 'n')}) {
    EXPECT_THAT(result.out, HasSubstr("Invalid name \"" + name + "\"" + INVALID_NAME_REASON));
  }
  // No refused name ever became a layer, so the save could write every layer.
  EXPECT_THAT(result.out, HasSubstr("Zorbel Saved"));
  EXPECT_TRUE(dir.exists("work/.zorbel/connectome/base"));
  EXPECT_FALSE(dir.exists("outside"));
  EXPECT_FALSE(dir.exists("work/sub"));
  EXPECT_EQ(dir.read("work/notes/a.md"), "alpha");
  EXPECT_TRUE(dir.exists("work/src"));
  auto records = storedRecords();
  EXPECT_TRUE(records.count("notes/a.md"));
  for (const auto& [path, flags] : records) {
    EXPECT_THAT(path, Not(HasSubstr(".."))) << path;
  }
}

TEST_F(EditingCommandsEndToEnd, DissolvingTheLayerOfOriginKeepsTheAnchorAndRefusesTheRebuiltOnes) {
  auto result = session(
      "layer origin\nlink a.md b.txt\ndissolve origin\ndissolve base\ndissolve meta\nsave\nq\nn\n");
  // "base" and "meta" are refused; "origin" is not.
  const std::string refusal = "dissolve: Failed with error 9\nUnknown error.\n";
  std::size_t refusals = 0;
  for (auto at = result.out.find(refusal); at != std::string::npos;
       at = result.out.find(refusal, at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 2u) << result.out;
  EXPECT_THAT(result.out, HasSubstr("Zorbel Saved"));
  EXPECT_FALSE(dir.exists("work/.zorbel/connectome/origin"));
  EXPECT_EQ(storedRecords().at(".zorbel/origin"), 1);  // abstract, no longer a layer
  EXPECT_FALSE(storedLayer("base")["origin"].empty());
  EXPECT_TRUE(dir.exists("work/.zorbel/connectome/meta"));
}

TEST_F(EditingCommandsEndToEnd, MergeOfNamedFilesAppendsTheirTextAndRemovesThem) {
  session("merge joined.md a.md b.txt\nsave\nq\nn\n");
  const std::string joined = dir.read("work/joined.md");
  EXPECT_TRUE(joined == "\n\nalpha\n\nbeta\n\n" || joined == "\n\nbeta\n\nalpha\n\n") << joined;
  EXPECT_FALSE(dir.exists("work/notes/a.md"));
  EXPECT_FALSE(dir.exists("work/notes/b.txt"));
  auto records = storedRecords();
  EXPECT_FALSE(records.count("notes/a.md"));
  EXPECT_TRUE(records.count(".zorbel/joined.md"));
}

TEST_F(EditingCommandsEndToEnd, MergeQuestionReadsOneWordAndDropsTheRestOfItsLine) {
  // The blank line does not answer; "y" does, and "q" after it still reaches the loop.
  auto result = session("select a.md\nmerge hub\n\ny and the rest\nsave\nq\nn\n");
  EXPECT_THAT(result.out,
              HasSubstr("You are about to merge all jotlets in the selection. Continue? y/n: "));
  EXPECT_FALSE(dir.exists("work/notes/a.md"));
  EXPECT_EQ(dir.read("work/hub"), "\n\nalpha\n\n");
  EXPECT_THAT(result.out, Not(HasSubstr("Argument parsing error")));
  EXPECT_THAT(result.out, HasSubstr("Zorbel Saved"));
}

TEST_F(EditingCommandsEndToEnd, MergeQuestionDeclinedMergesNothing) {
  auto result = session("select a.md\nmerge hub\nn\nq\nn\n");
  EXPECT_THAT(result.out, HasSubstr("Continue? y/n: merge: Argument parsing error 9\n"
                                    "Try 'help'.\nUnknown error.\n"));
  EXPECT_EQ(dir.read("work/notes/a.md"), "alpha");
  EXPECT_FALSE(dir.exists("work/hub"));
}

TEST_F(EditingCommandsEndToEnd, UnimplementedWordsAnswerNotImplemented) {
  auto result = session("swapfile a.md b.txt\ntransfer\nq\nn\n");
  EXPECT_THAT(result.out, HasSubstr("swap-file: Argument parsing error 8\nTry 'help'.\n"
                                    "Not implemented.\n"));
  EXPECT_THAT(result.out, HasSubstr("transfer: Argument parsing error 8\nTry 'help'.\n"
                                    "Not implemented.\n"));
  EXPECT_EQ(dir.read("work/notes/a.md"), "alpha");
}

}  // namespace
