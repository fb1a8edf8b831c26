// Save, quit, refresh, information, layer and toggle commands end to end, over piped input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "core/store.hpp"
#include "initialised_workdir.hpp"
#include "process.hpp"
#include "support/file_times.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_workdir.hpp"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Every session's input ends with "q\nn\n": quit asks this, and "n" ends it unsaved; the tests
// also use where this question appears as the end of what a command printed.
constexpr const char* QUIT_QUESTION = "Save changes before quitting? [y]/n: ";
// Asked at start-up when tracked jotlets have lost their files, so an answer to it must come first
// in the piped input.
constexpr const char* MISSING_QUESTION =
    "How do you want to handle missing files? Does nothing by default. [1]/2/3 ";

/// An initialised working directory with two notes and a folder.
class SessionCommands : public InitialisedWorkdir {
 protected:
  SessionCommands()
      : InitialisedWorkdir({{"notes/a.md", "a"}, {"notes/b.md", "b"}, {"src/", ""}}) {}

  /// Runs one session with piped input; it must end with 0.
  ProcessResult session(const std::string& input) { return runExpectingSuccess(input); }

  /// A folder with content where a save puts its commit marker makes every save fail before
  /// either store is replaced, whoever runs the tests.
  void blockNodeCacheWrites() { dir.add({Zorbel::SAVE_MARKER_PATH.string() + "/keep", "x"}); }
};

// A fresh save records folders with flag 0 ("notes,0"); a second session, which loads that node
// cache again, records them as "notes,4".
TEST_F(SessionCommands, SaveStoresTheRefreshedNodeCacheAndTheConnectome) {
  auto result = session("save\nq\nn\n");
  // The carriage returns and blanks overwrite the "Saving Zorbel..." status in place before
  // "Zorbel Saved" is printed.
  EXPECT_THAT(result.out, HasSubstr("\rSaving Zorbel...  \r\r                \rZorbel Saved\n"));
  auto lines = nodeCacheRecords();
  EXPECT_TRUE(lines.count("notes/a.md,0"));
  EXPECT_TRUE(lines.count("notes/b.md,0"));
  // A new folder is recorded without its folder flag until the node cache is loaded again.
  EXPECT_TRUE(lines.count("notes,0"));
  EXPECT_TRUE(lines.count("src,0"));
  EXPECT_TRUE(dir.exists(".zorbel/connectome/base"));
  EXPECT_EQ(dir.read(".zorbel/node-cache").substr(0, 4), "0.0,");
  // "sv" is the second word for save here; the reload in this second session is what sets the
  // folder flag.
  session("sv\nq\nn\n");
  lines = nodeCacheRecords();
  EXPECT_TRUE(lines.count("notes,4"));
  EXPECT_TRUE(lines.count("src,4"));
}

// Input traced: "q" asks the quit question, the empty line takes the default y, the save fails
// with error 9, and the session then still answers "stats" before the final q and n.
TEST_F(SessionCommands, AQuitWhoseSaveFailsKeepsTheSessionGoing) {
  const std::string before = dir.read(".zorbel/node-cache");
  blockNodeCacheWrites();
  auto result = session("q\n\nstats\nq\nn\n");
  EXPECT_THAT(result.out, HasSubstr("Save failed: \""));
  EXPECT_THAT(result.out, HasSubstr("quit: Failed with error 9\n"));
  const auto failure = result.out.find("quit: Failed with error 9\n");
  // Searching only after the failure proves that stats ran once quit had failed.
  EXPECT_NE(result.out.find("Jotlet Count: ", failure), std::string::npos);
  EXPECT_EQ(result.out.find("Zorbel Saved"), std::string::npos);
  EXPECT_EQ(dir.read(".zorbel/node-cache"), before);
}

// Both save and write are typed; the check needs a failure reported under the name save and no
// success message anywhere.
TEST_F(SessionCommands, SaveWordsAnswerRefusedWhenTheStoreCannotBeWritten) {
  blockNodeCacheWrites();
  auto result = session("save\nwrite\nq\nn\n");
  EXPECT_THAT(result.out, HasSubstr("save: Failed with error 9\n"));
  EXPECT_EQ(result.out.find("Zorbel Saved"), std::string::npos);
}

// The first session saves; the file added afterwards is found by the next session's start-up
// refresh and again by its typed refresh, because the first was never saved.
TEST_F(SessionCommands, RefreshAtThePromptReportsWhatItFindsWithoutRedrawing) {
  session("save\nq\nn\n");
  dir.add({"notes/new.md", "n"});
  auto result = session("refresh\nq\nn\n");
  // The start-up refresh and the typed one both find the new file (the first was not saved).
  const std::string untracked =
      "\nThe following files were added as untracked jotlets:\nnew.md @ \"notes/new.md\"\n";
  const auto first = result.out.find(untracked);
  ASSERT_NE(first, std::string::npos) << result.out;
  EXPECT_THAT(result.out, HasSubstr("\nThe following jotlets have been modified:\n"));
  EXPECT_THAT(result.out, HasSubstr("Refreshing...         \r"));
  EXPECT_THAT(result.out, HasSubstr("Refresh Complete        \r"));
  // After the typed refresh, the next thing on screen is the prompt, not a new frame.
  const auto typed = result.out.rfind("Refreshing...         \r");
  const auto complete = result.out.find("Refresh Complete        \r", typed);
  const auto question = result.out.find(QUIT_QUESTION, complete);
  ASSERT_NE(question, std::string::npos);
  // "layermask" stands for a redrawn frame, so its absence before the quit question shows that no
  // frame was drawn.
  EXPECT_EQ(result.out.substr(complete, question - complete).find("layermask"), std::string::npos);
}

// Nanoseconds per second; 1'600'000'000 * NANOS is 1.6e18, which still fits in a long long (max
// about 9.22e18).
constexpr long long NANOS = 1'000'000'000;

TEST_F(SessionCommands, ModifiedNamesOnlyWhatChangedSinceTheLastRefreshTheStoresKnow) {
  const std::string heading = "\nThe following jotlets have been modified:\n";
  // The first start after init tracks every entry and calls none modified.
  EXPECT_THAT(session("save\nq\nn\n").out, Not(HasSubstr(heading)));
  // Times set explicitly, long before that start-up refresh; nothing is modified since.
  for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::end(it); ++it) {
    // The data directory is skipped so that its stores keep their own times;
    // disable_recursion_pending stops the iterator from entering it.
    if (it->path().filename() == Zorbel::DATA_DIR) {
      it.disable_recursion_pending();
      continue;
    }
    Zorbel::setModified(it->path(), 1'600'000'000 * NANOS);
  }
  EXPECT_THAT(session("q\nn\n").out, Not(HasSubstr(heading)));
  // One file touched a nanosecond after the stamp of the saved refresh, and so before the
  // stores were saved.
  Zorbel::setModified(dir / "notes/a.md", Zorbel::stampOf(dir.read(Zorbel::NODE_CACHE_PATH)) + 1);
  const std::string out = session("refresh\nsave\nq\nn\n").out;
  // The heading and the entry are matched together, so a.md must be listed first under it.
  const auto reported = out.find(heading + "a.md \n");
  EXPECT_NE(reported, std::string::npos) << out;
  // Only the start-up refresh reports it, and after the save nothing is modified any more.
  EXPECT_EQ(out.find(heading, reported + 1), std::string::npos) << out;
  EXPECT_THAT(session("q\nn\n").out, Not(HasSubstr(heading)));
}

// A comma in the name cannot be held by a store record, so the file is listed with that reason and
// gets no record.
TEST_F(SessionCommands, RefreshListsTheEntriesTheStoresCannotHold) {
  dir.add({"odd,name.md", "x"});
  auto result = session("save\nq\nn\n");
  EXPECT_THAT(result.out, HasSubstr("\nThe following files cannot be tracked:\n\"odd,name.md\" "
                                    "(a comma or a line break in its name)\n"));
  for (const auto& line : nodeCacheRecords()) EXPECT_THAT(line, Not(HasSubstr("odd")));
}

// One answer to the missing-files question and the a.md record that must remain after it.
struct MissingAnswer {
  std::string answer;
  std::string recordAfter;  ///< the a.md record stored afterwards; "" when it is gone
};

class MissingFiles : public SessionCommands, public ::testing::WithParamInterface<MissingAnswer> {};

TEST_P(MissingFiles, TheStartUpQuestionTreatsMissingJotletsByTheAnswer) {
  session("save\nq\nn\n");
  ASSERT_TRUE(nodeCacheRecords().count("notes/a.md,0"));
  std::filesystem::remove(dir / "notes/a.md");
  // The answer is sent first because the question comes before the first prompt.
  auto result = session(GetParam().answer + "save\nq\nn\n");
  EXPECT_THAT(result.out, HasSubstr("\rThe following jotlets have missing files:\na.md \n"));
  EXPECT_THAT(result.out, HasSubstr(MISSING_QUESTION));
  std::set<std::string> records;
  for (const auto& line : nodeCacheRecords()) {
    // Any record that contains "a.md," is kept, so a record moved into the data directory
    // (".zorbel/a.md,1") is caught as well as the original.
    if (line.find("a.md,") != std::string::npos) records.insert(line);
  }
  const std::string& expected = GetParam().recordAfter;
  EXPECT_EQ(records, expected.empty() ? std::set<std::string>{} : std::set<std::string>{expected});
  auto lines = nodeCacheRecords();
  EXPECT_TRUE(lines.count("notes/b.md,0"));
}

// The empty answer and "1" keep the record; "2 " with a trailing blank keeps it as well; a bare
// "2" moves it to ".zorbel/a.md,1"; "3" removes it.
INSTANTIATE_TEST_SUITE_P(Answers, MissingFiles,
                         ::testing::Values(MissingAnswer{"\n", "notes/a.md,0"},
                                           MissingAnswer{"1\n", "notes/a.md,0"},
                                           MissingAnswer{"2 \n", "notes/a.md,0"},
                                           MissingAnswer{"2\n", ".zorbel/a.md,1"},
                                           MissingAnswer{"3\n", ""}));

// A symbolic link to a file that does not exist is tracked as "dl,0" and then reported as missing;
// answer 3 must drop both its record and its base entry.
TEST_F(SessionCommands, ADanglingLinkDeletedAtTheMissingFilesQuestionLeavesBase) {
  std::filesystem::create_symlink("gone.md", dir / "dl");
  session("save\nq\nn\n");
  ASSERT_TRUE(nodeCacheRecords().count("dl,0"));
  ASSERT_TRUE(readStoredLayer(dir.path(), Zorbel::BASE).count("dl"));
  auto result = session("3\nsave\nq\nn\n");
  EXPECT_THAT(result.out, HasSubstr("missing files:\ndl \n"));
  EXPECT_FALSE(nodeCacheRecords().count("dl,0"));
  auto base = readStoredLayer(dir.path(), Zorbel::BASE);
  EXPECT_FALSE(base.count("dl"));
  // Origin loses its link to dl but keeps its link to notes, so only the deleted entry is removed
  // from base.
  EXPECT_FALSE(base[Zorbel::ORIGIN].count("dl"));
  EXPECT_TRUE(base[Zorbel::ORIGIN].count("notes"));
}

TEST_F(SessionCommands, StatsShowsTheCountsAndTheQuotedWorkingDirectory) {
  auto result = session("stats\nq\nn\n");
  // The size shows as "-" and the version as 0.0, which matches the "0.0," prefix of the node
  // cache.
  EXPECT_THAT(result.out, HasSubstr("Node Cache\n----------\n    Size (kB): -    Version: 0.0"));
  EXPECT_THAT(result.out,
              HasSubstr("    Path: \"" + dir.path().string() + "\"    Subdirectories: -\n"));
}

// The about text must stay on screen: no frame is redrawn between its last line and the quit
// question.
TEST_F(SessionCommands, AboutStaysOnScreenUntilTheNextPrompt) {
  auto result = session("?\nq\nn\n");
  EXPECT_THAT(result.out, HasSubstr("                Zorbel\n"));
  EXPECT_THAT(result.out, HasSubstr("   Version 2025.alpha.5\n"));
  const auto end = result.out.find("🏅 Support Zorbel: ");
  ASSERT_NE(end, std::string::npos);
  const auto question = result.out.find(QUIT_QUESTION, end);
  ASSERT_NE(question, std::string::npos);
  EXPECT_EQ(result.out.substr(end, question - end).find("layermask"), std::string::npos);
}

// "bb" is reported under the name bubble, and only bubble adds "Not implemented."; folder with no
// argument fails with parsing error 8.
TEST_F(SessionCommands, TheStubsReportThatTheyAreNotImplemented) {
  auto result = session("folder\nbb x\nq\nn\n");
  EXPECT_THAT(result.out, HasSubstr("folder: Argument parsing error 8\nTry 'help'.\n"));
  EXPECT_THAT(result.out,
              HasSubstr("bubble: Argument parsing error 8\nTry 'help'.\nNot implemented.\n"));
}

// The new layer gets its own file under the connectome and a node-cache record with flag 3; its
// name appears before "Zorbel Saved".
TEST_F(SessionCommands, LayerMakesAStoredLayerThatTheFooterShows) {
  auto result = session("layer topic\nsave\nq\nn\n");
  EXPECT_TRUE(dir.exists(".zorbel/connectome/topic"));
  EXPECT_TRUE(nodeCacheRecords().count(".zorbel/topic,3"));
  const auto command = result.out.find("Zorbel Saved");
  ASSERT_NE(command, std::string::npos);
  EXPECT_NE(result.out.rfind("topic", command), std::string::npos);
}

// The comma is refused before anything is written, so no layer file named "a,b" is created.
TEST_F(SessionCommands, LayerRefusesANameTheStoresCannotHold) {
  auto result = session("layer a,b\nsave\nq\nn\n");
  EXPECT_THAT(result.out, HasSubstr("Invalid name \"a,b\": "));
  EXPECT_THAT(result.out, HasSubstr("layer: Failed with error 9\n"));
  EXPECT_FALSE(dir.exists(".zorbel/connectome/a,b"));
}

// Of the three lines, the one without an argument gives parsing error 5; find equalling rfind
// means "Failed with error 9" is printed exactly once, so only one of the two spellings is
// refused.
TEST_F(SessionCommands, ToggleFlipsKnownOptionsAndRefusesOthers) {
  auto result = session("toggle color\ntoggle Color\ntoggle\nq\nn\n");
  EXPECT_THAT(result.out, HasSubstr("toggle: Failed with error 9\nUnknown error.\n"));
  EXPECT_THAT(result.out,
              HasSubstr("toggle: Argument parsing error 5\nTry 'help'.\nUnknown error.\n"));
  EXPECT_EQ(result.out.find("toggle: Failed with error 9"),
            result.out.rfind("toggle: Failed with error 9"));
}

}  // namespace
