/*
 * Drives the save, quit and refresh commands through the command fixture against a real temporary
 * working directory. It checks their exact terminal text, result codes, the session's quit and
 * redraw flags, and the files left on disk. Save tests read the stored node cache and per-layer
 * connectome files back as unordered lines. They provoke failures by replacing the data directory
 * with a file, by removing write permission for an unprivileged run, or by injecting errors into
 * chosen file calls through FileCallFaults. Refresh tests seed records that disagree with the
 * files on disk, then check how each finding is reported and how the answer to the missing-files
 * question changes records and links. The CliRefresher tests call its report methods directly on
 * filled or empty containers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/session_commands.hpp"
#include "commands_fixture.hpp"
#include "core/store.hpp"
#include "support/file_faults.hpp"
#include "support/unprivileged.hpp"

namespace {

using Zorbel::NameSet;

// Expected output of a successful save. The carriage returns let later text overwrite the progress
// message on the same terminal line before the final line.
const std::string SAVED = "\rSaving Zorbel...  \r\r                \rZorbel Saved\n";
const std::string QUESTION = "Save changes before quitting? [y]/n: ";
// Refresh writes these two progress texts first and last, each ending in a carriage return instead
// of a newline.
const std::string REFRESHING = "Refreshing...         \r";
const std::string COMPLETE = "Refresh Complete        \r";
// The prompt ends without a newline, so the answer follows it on the same line.
const std::string MISSING_MENU =
    "\n1 Do nothing.\n2 Remove file references but keep the jotlets.\n3 Unlink and delete jotlets "
    "with missing files. (preserves layers)\nHow do you want to handle missing files? Does nothing "
    "by default. [1]/2/3 ";

std::string readFile(const Zorbel::fs::path& path) {
  // Binary mode keeps carriage returns and the raw stamp bytes exactly as stored.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of a stored file, as a set: their order is hash order. The node cache's header
// (version, comma, 16 stamp bytes, newline) is skipped by its length, since the stamp may
// hold a newline.
std::multiset<std::string> recordLines(const Zorbel::fs::path& path, size_t header = 0) {
  // substr throws std::out_of_range if the file is shorter than the header. A multiset keeps
  // duplicate lines, so a repeated record still shows.
  std::istringstream in(readFile(path).substr(header));
  std::string line;
  std::multiset<std::string> lines;
  while (std::getline(in, line)) lines.insert(line);
  return lines;
}

// An initialised working directory whose session holds origin - idea in "base".
class SaveCommand : public CommandFixture {
 protected:
  SaveCommand() {
    EXPECT_EQ(Zorbel::initDataDir(dir.path()), Zorbel::SUCCESS);
    addLinked(Zorbel::ORIGIN, "idea");
    session->lastRefresh = (static_cast<Zorbel::FsTime>(0x0a2c) << 64) | 0x0102030405060708;
  }

  std::multiset<std::string> storedNodeCache() {
    // 21 is the header length: "0.0," (4 bytes), the 16 stamp bytes and the newline.
    return recordLines(dir / Zorbel::NODE_CACHE_PATH, 21);
  }

  // Makes every later write into the data directory fail, whoever runs the tests.
  void breakDataDir() {
    Zorbel::fs::remove_all(dir / Zorbel::DATA_DIR);
    // A regular file now stands where the data directory was, so nothing beneath that path can be
    // created. The failed-save test checks that it still holds this text afterwards.
    dir.add({".zorbel", "not a folder"});
  }
};

TEST_F(SaveCommand, EverySaveWordWritesBothStoresAndReportsSuccess) {
  for (const char* word : {"save", "sv", "write ignored words"}) {
    SCOPED_TRACE(word);
    // Removing the node cache first means its contents below can only come from this run's save.
    Zorbel::fs::remove(dir / Zorbel::NODE_CACHE_PATH);
    display->redrawRequested = false;
    std::string out;
    EXPECT_EQ(runCode(word, &out), Zorbel::SUCCESS);
    EXPECT_EQ(out, SAVED);
    // Saving changes nothing on screen, so no redraw is requested.
    EXPECT_FALSE(display->redrawRequested);
    EXPECT_EQ(storedNodeCache(),
              (std::multiset<std::string>{".zorbel/origin,1", ".zorbel/idea,1"}));
    // Each link is stored once from each end, as one "name,name" line per direction.
    EXPECT_EQ(recordLines(dir / Zorbel::CONNECTOME_DIR / Zorbel::BASE),
              (std::multiset<std::string>{"origin,idea", "idea,origin"}));
  }
}

TEST_F(SaveCommand, TheHeaderStampIsTheLastRefreshTime) {
  ASSERT_EQ(runCode("save"), Zorbel::SUCCESS);
  const std::string text = readFile(dir / Zorbel::NODE_CACHE_PATH);
  ASSERT_GE(text.size(), 21u);
  // Bytes 0 to 3 hold the version and comma, bytes 4 to 19 hold the stamp, and byte 20 holds the
  // newline.
  EXPECT_EQ(text.substr(0, 4), "0.0,");
  const std::string expected("\x08\x07\x06\x05\x04\x03\x02\x01\x2c\x0a\0\0\0\0\0\0", 16);
  EXPECT_EQ(text.substr(4, 16), expected);
  EXPECT_EQ(text[20], '\n');
}

TEST_F(SaveCommand, EachLayerIsStoredInAFileOfItsNameWithLinksOnBothLines) {
  addLinked("idea", "detail", "idea");
  ASSERT_EQ(runCode("save"), Zorbel::SUCCESS);
  // The layer named idea gets its own file beside base, with its single link written in both
  // directions.
  EXPECT_EQ(recordLines(dir / Zorbel::CONNECTOME_DIR / "idea"),
            (std::multiset<std::string>{"detail,idea", "idea,detail"}));
}

TEST_F(SaveCommand, AFailedSaveNamesThePathAndAnswersRefused) {
  breakDataDir();
  std::string out;
  EXPECT_EQ(runCode("save", &out), Zorbel::REFUSED);
  const std::string start = "\rSaving Zorbel...  \r\r                \rSave failed: \"";
  EXPECT_EQ(out.substr(0, start.size()), start);
  // The path is shown as the user knows it, relative to the working directory.
  EXPECT_NE(out.find("Save failed: \"" + Zorbel::DATA_DIR.string()), std::string::npos);
  // The framework's failure line for REFUSED comes last, after the path and the reason.
  EXPECT_TRUE(out.ends_with("\nsave: Failed with error 9\n"));
  EXPECT_EQ(out.find("Zorbel Saved"), std::string::npos);
  EXPECT_EQ(readFile(dir / Zorbel::DATA_DIR), "not a folder");
}

TEST_F(SaveCommand, AStoreThatCannotBeWrittenFailsTheSaveAndKeepsTheOldConnectome) {
  // A first save gives a connectome file to compare against. The link to more then makes the next
  // save differ from it.
  ASSERT_EQ(runCode("save"), Zorbel::SUCCESS);
  const std::string before = readFile(dir / Zorbel::CONNECTOME_DIR / Zorbel::BASE);
  addLinked("idea", "more");
  // A data directory its user may not write to.
  openToEveryone(dir.path());
  Zorbel::fs::permissions(dir / Zorbel::DATA_DIR, Zorbel::fs::perms::owner_write,
                          Zorbel::fs::perm_options::remove);
  // The checks inside run in the unprivileged context, and runUnprivileged must return 0.
  EXPECT_EQ(runUnprivileged([&] {
              std::string out;
              EXPECT_EQ(runCode("save", &out), Zorbel::REFUSED);
              EXPECT_NE(out.find("Save failed: \""), std::string::npos);
              EXPECT_EQ(out.find("Zorbel Saved"), std::string::npos);
            }),
            0);
  // Write permission is given back before the old connectome is read for comparison.
  Zorbel::fs::permissions(dir / Zorbel::DATA_DIR, Zorbel::fs::perms::owner_write,
                          Zorbel::fs::perm_options::add);
  // The failed save left the base connectome byte for byte as the first save wrote it.
  EXPECT_EQ(readFile(dir / Zorbel::CONNECTOME_DIR / Zorbel::BASE), before);
}

TEST_F(SaveCommand, RecordsTheStoresCannotHoldAreReportedOnStandardError) {
  // A comma in the name cannot be held by the comma-separated records.
  session->nodeCache["a,b"] = abstractEntry("a,b");
  LineOutput output = run("save");
  // The save still succeeds for the other records. Standard output is unchanged, and the rejected
  // name appears, quoted, on exactly one line of standard error.
  EXPECT_EQ(output.out, SAVED);
  EXPECT_NE(output.err.find("\"a,b\""), std::string::npos);
  EXPECT_EQ(std::count(output.err.begin(), output.err.end(), '\n'), 1);
}

struct QuitCase {
  // Fed to standard input as the answers to the question.
  std::string input;
  // Whether the node cache file must exist afterwards.
  bool saves;
  int asked;  ///< how often the question is written
};

TEST_F(SaveCommand, QuitSavesOnYesOrTheDefaultAndAsksAgainOnAnythingElse) {
  // Answers are trimmed of blanks and tabs and compared without case. An empty line, end of input,
  // y or yes saves; n or no declines; anything else, including "y es", asks again.
  const QuitCase cases[] = {
      {"\n", true, 1},      {"y\n", true, 1},         {"Y\n", true, 1},
      {"", true, 1},        {"yes\n", true, 1},       {" y\n", true, 1},
      {"y \n", true, 1},    {"\tYeS\t\n", true, 1},   {"  \n", true, 1},
      {"n\n", false, 1},    {"N\n", false, 1},        {"no\n", false, 1},
      {" No \n", false, 1}, {"maybe\nn\n", false, 2}, {"y es\nnope\nyes\n", true, 3},
      {"ja\n", true, 2},  // the input ends at the repeated question: its empty answer saves
  };
  for (const char* word : {"quit", "q", "Quit", "Exit", "exit", "quit now"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << word << " answered \"" << c.input << "\"");
      Zorbel::fs::remove(dir / Zorbel::NODE_CACHE_PATH);
      // Set beforehand so every case shows that a finished quit clears the flag, whether or not it
      // saved.
      session->quitRefused = true;
      std::string out;
      EXPECT_EQ(runCode(word, &out, c.input), Zorbel::SUCCESS);
      std::string questions;
      for (int i = 0; i < c.asked; ++i) questions += QUESTION;
      // Each repeated question is written in full, and the save text follows only when the answer
      // saved.
      EXPECT_EQ(out, c.saves ? questions + SAVED : questions);
      EXPECT_EQ(Zorbel::fs::exists(dir / Zorbel::NODE_CACHE_PATH), c.saves);
      EXPECT_FALSE(session->quitRefused);
    }
  }
}

TEST_F(SaveCommand, AQuitWhoseSaveFailsKeepsTheSession) {
  breakDataDir();
  std::string out;
  // The empty answer takes the default and tries to save, which fails against the broken data
  // directory.
  EXPECT_EQ(runCode("q", &out, "\n"), Zorbel::REFUSED);
  EXPECT_EQ(out.substr(0, QUESTION.size()), QUESTION);
  EXPECT_NE(out.find("Save failed: \""), std::string::npos);
  EXPECT_TRUE(out.ends_with("quit: Failed with error 9\n"));
  // The failed save keeps the session by leaving quitRefused set.
  EXPECT_TRUE(session->quitRefused);
  // Declining the save lets the session end after all.
  EXPECT_EQ(runCode("q", nullptr, "n\n"), Zorbel::SUCCESS);
  EXPECT_FALSE(session->quitRefused);
}

// The save's last line says what the disk holds: saved, failed (the stores as they were), or
// complete beside the stores and finished at the next start. A quit keeps the session after a
// failed save and may end it after a complete one.
TEST_F(SaveCommand, TheMessageSaysWhatTheDiskHolds) {
  struct Case {
    const char* what;
    bool markerStays;
    std::string line;
    ResultCode code;
  };
  // The error text expected for an EPERM injected on the connectome directory.
  const std::string reason = "\".zorbel/connectome\": " + std::string(std::strerror(EPERM)) + "\n";
  const Case cases[] = {
      {"taken back", false, "Save failed: " + reason, Zorbel::REFUSED},
      {"left to the next start", true, "Save complete, to be finished at the next start: " + reason,
       Zorbel::SUCCESS},
  };
  for (const auto& c : cases) {
    for (const std::string word : {"save", "quit"}) {
      SCOPED_TRACE(testing::Message() << word << ", " << c.what);
      // Removes any commit marker an earlier case left, so each case starts without one.
      Zorbel::fs::remove(dir / Zorbel::SAVE_MARKER_PATH);
      // The plain save before the faults gives the node cache text that must survive the faulted
      // run.
      ASSERT_EQ(runCode("save"), Zorbel::SUCCESS);
      const std::string stored = readFile(dir / Zorbel::NODE_CACHE_PATH);
      addLinked("idea", "more");
      // The faults last for this iteration only. In both cases, renames and exchanges that
      // callNames matches against the connectome directory fail. Only the second case also fails
      // the removal of the commit marker.
      FileCallFaults faults([&](Zorbel::FileCall call, std::string_view path,
                                std::string_view other) {
        const bool rename = call == Zorbel::FileCall::RENAME || call == Zorbel::FileCall::EXCHANGE;
        if (rename && callNames(path, other, "/.zorbel/connectome")) return EPERM;
        const bool marker = call == Zorbel::FileCall::UNLINK && path.ends_with("/.zorbel/commit");
        return c.markerStays && marker ? EPERM : 0;
      });
      std::string out;
      // With the marker kept, the save counts as complete and answers SUCCESS. Otherwise it is
      // taken back and answers REFUSED.
      EXPECT_EQ(runCode(word, &out, "\n"), c.code);
      const std::string failure = c.code == Zorbel::SUCCESS ? "" : word + ": Failed with error 9\n";
      EXPECT_EQ(out, (word == "quit" ? QUESTION : "") +
                         "\rSaving Zorbel...  \r\r                \r" + c.line + failure);
      // In both cases the node cache on disk is still the one from the earlier save.
      EXPECT_EQ(readFile(dir / Zorbel::NODE_CACHE_PATH), stored);
      EXPECT_EQ(session->quitRefused, word == "quit" && c.code != Zorbel::SUCCESS);
      // Reset so the next case's quit starts from a session that has not refused.
      session->quitRefused = false;
    }
  }
}

// A save goes only into the data directory the session locked, and not at all where nothing
// can be written: the stores stay as they are and the session keeps its changes.
TEST_F(SaveCommand, ASaveIsRefusedWhereTheSessionsLockNoLongerHoldsOrNothingCanBeWritten) {
  struct Case {
    const char* what;
    bool readOnly;
    std::function<void()> change;
    std::string line;
  };
  const Case cases[] = {
      {"lock deleted", false, [&] { Zorbel::fs::remove(dir / Zorbel::LOCK_PATH); },
       "Save failed: \".zorbel/lock\": it is no longer the lock this session holds; another "
       "session may use the data directory\n"},
      {"data directory moved away", false,
       [&] { Zorbel::fs::rename(dir / Zorbel::DATA_DIR, dir / "away"); },
       "Save failed: \".zorbel\": it is no longer the data directory this session opened\n"},
      {"read-only file system", true, [] {},
       "Save failed: \".zorbel\": " + std::string(std::strerror(EROFS)) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the moved-directory case left and re-initialises the data directory if it was
    // moved away.
    Zorbel::fs::remove_all(dir / "away");
    if (!Zorbel::fs::exists(dir / Zorbel::DATA_DIR)) {
      ASSERT_EQ(Zorbel::initDataDir(dir.path()), Zorbel::SUCCESS);
    }
    long holder = 0;
    if (c.readOnly) Zorbel::fs::remove(dir / Zorbel::LOCK_PATH);
    {
      // Nothing can be made in the data directory, as on a read-only file system.
      FileCallFaults faults([&](Zorbel::FileCall call, std::string_view path, std::string_view) {
        return c.readOnly && call == Zorbel::FileCall::OPEN && !path.ends_with("/lock") ? EROFS : 0;
      });
      ASSERT_EQ(Zorbel::lockDataDir(dir.path(), session->dataDirLock, holder), Zorbel::SUCCESS);
    }
    const std::string stored = readFile(dir / Zorbel::NODE_CACHE_PATH);
    // Applied after locking. The read-only case changes nothing here.
    c.change();
    std::string out;
    EXPECT_EQ(runCode("save", &out), Zorbel::REFUSED);
    EXPECT_EQ(
        out, "\rSaving Zorbel...  \r\r                \r" + c.line + "save: Failed with error 9\n");
    // The node cache stays as it was, wherever the data directory now is.
    const bool moved = Zorbel::fs::exists(dir / "away");
    // Exactly one of the moved directory and the original node cache path exists.
    EXPECT_NE(moved, Zorbel::fs::exists(dir / Zorbel::NODE_CACHE_PATH));
    EXPECT_EQ(readFile(moved ? dir / "away/node-cache" : dir / Zorbel::NODE_CACHE_PATH), stored);
    EXPECT_TRUE(session->nodeCache.count("idea"));
    // A fresh lock object lets the next case lock the data directory again.
    session->dataDirLock = Zorbel::DataDirLock();
  }
}

// A working directory with a tracked file, a moved one, a missing one and a new one.
class RefreshCommand : public CommandFixture {
 protected:
  RefreshCommand()
      : CommandFixture({{"notes/kept.md", "k"}, {"moved/went.md", "w"}, {"fresh.md", "f"}}) {
    EXPECT_EQ(Zorbel::initDataDir(dir.path()), Zorbel::SUCCESS);
    session->nodeCache["kept.md"] = fileEntry("notes/kept.md");
    session->nodeCache["went.md"] = fileEntry("old/went.md");
    session->nodeCache["gone.md"] = fileEntry("gone.md");
    session->nodeCache["notes"] = fileEntry("notes", true);
    session->nodeCache["moved"] = fileEntry("moved", true);
    // gone.md is linked to kept.md in the layer topic, whose record is abstract.
    addLinked("gone.md", "kept.md", "topic");
    session->nodeCache["topic"] = abstractEntry("topic");
    session->nodeCache["topic"].isLayer = true;
  }

  LineOutput refresh(const std::string& answer) { return run("refresh", answer); }
};

TEST_F(RefreshCommand, ReportsEachFindingInOrderAndAsksAboutMissingFiles) {
  const Zorbel::FsTime before = session->lastRefresh;
  display->redrawRequested = false;
  // An empty answer keeps the default and does nothing about the missing file.
  LineOutput output = refresh("\n");
  const std::string& out = output.out;
  EXPECT_EQ(out.substr(0, REFRESHING.size()), REFRESHING);
  EXPECT_TRUE(out.ends_with(COMPLETE));
  // Missing files come first, with the question directly after the names. The other sections
  // follow in this order: modified, updated paths, untracked.
  const auto missing =
      out.find("\rThe following jotlets have missing files:\ngone.md " + MISSING_MENU);
  const auto modified = out.find("\nThe following jotlets have been modified:\n");
  const auto moved =
      out.find("\nThe following jotlets have updated paths:\nwent.md -> \"moved/went.md\"\n");
  const auto untracked =
      out.find("\nThe following files were added as untracked jotlets:\nfresh.md @ \"fresh.md\"\n");
  ASSERT_NE(missing, std::string::npos) << out;
  ASSERT_NE(modified, std::string::npos) << out;
  ASSERT_NE(moved, std::string::npos) << out;
  ASSERT_NE(untracked, std::string::npos) << out;
  EXPECT_LT(missing, modified);
  EXPECT_LT(modified, moved);
  EXPECT_LT(moved, untracked);
  // The refresh time moves forward, and the moved file's new path and the untracked record are
  // applied without a redraw request.
  EXPECT_GT(session->lastRefresh, before);
  EXPECT_FALSE(display->redrawRequested);
  EXPECT_EQ(session->nodeCache.at("went.md").path, "moved/went.md");
  EXPECT_TRUE(session->nodeCache.count("fresh.md"));
}

TEST_F(RefreshCommand, ModifiedNamesStandOnOneLineEachFollowedByABlank) {
  const std::string out = refresh("").out;
  const std::string heading = "\nThe following jotlets have been modified:\n";
  const auto start = out.find(heading);
  ASSERT_NE(start, std::string::npos);
  const auto end = out.find('\n', start + heading.size());
  // Takes the text between the heading and the next newline and splits it at blanks. getline
  // yields no empty name after the trailing blank.
  std::istringstream names(out.substr(start + heading.size(), end - start - heading.size()));
  std::multiset<std::string> found;
  std::string name;
  while (std::getline(names, name, ' ')) found.insert(name);
  EXPECT_EQ(found, (std::multiset<std::string>{"kept.md", "notes", "moved"}));
}

TEST_F(RefreshCommand, AnswersOtherThanTwoOrThreeLeaveTheMissingJotlet) {
  // Only an exact 2 or 3 changes anything. Surrounding blanks, a doubled digit, other text, 1 and
  // end of input all leave the jotlet alone.
  for (const char* answer : {"", "\n", "1\n", "2 \n", "33\n", "x\n", " 3\n"}) {
    SCOPED_TRACE(testing::Message() << "answer \"" << answer << "\"");
    refresh(answer);
    ASSERT_TRUE(session->nodeCache.count("gone.md"));
    // The jotlet keeps its file path and its place in the topic layer.
    EXPECT_FALSE(session->nodeCache.at("gone.md").abstract);
    EXPECT_EQ(session->nodeCache.at("gone.md").path, "gone.md");
    EXPECT_TRUE(session->connectome.isInLayer("gone.md", "topic"));
  }
}

TEST_F(RefreshCommand, AnswerTwoKeepsTheJotletsAsAbstractOnesWithTheirLinks) {
  refresh("2\n");
  ASSERT_TRUE(session->nodeCache.count("gone.md"));
  EXPECT_TRUE(session->nodeCache.at("gone.md").abstract);
  // The record becomes abstract with a path inside the data directory, and its link to kept.md in
  // topic survives.
  EXPECT_EQ(session->nodeCache.at("gone.md").path, ".zorbel/gone.md");
  EXPECT_EQ(session->connectome.neighbours("gone.md", "topic"), NameSet{"kept.md"});
  // Nothing is missing any more at the next refresh.
  EXPECT_EQ(refresh("").out.find("missing files"), std::string::npos);
}

TEST_F(RefreshCommand, AnswerThreeDeletesTheJotletsFromEveryLayer) {
  refresh("3\n");
  EXPECT_FALSE(session->nodeCache.count("gone.md"));
  // The jotlet goes from the records and from every layer, while its neighbour kept.md remains.
  EXPECT_FALSE(session->connectome.hasJotlet("gone.md"));
  EXPECT_TRUE(session->nodeCache.count("kept.md"));
}

TEST_F(RefreshCommand, AnswerThreeKeepsAMissingJotletWithALayerAndTheReservedNames) {
  // topic is now a file-backed record whose file is missing, and origin is given a missing file
  // too.
  session->nodeCache["topic"] = fileEntry("topic.md");
  session->nodeCache["topic"].name = "topic";
  session->nodeCache["topic"].isLayer = true;
  session->nodeCache[Zorbel::ORIGIN] = fileEntry("origin");
  const std::string out = refresh("3\n").out;
  // origin is listed among the missing files, yet it is kept.
  EXPECT_NE(out.find("origin "), std::string::npos);
  EXPECT_TRUE(session->nodeCache.count(Zorbel::ORIGIN));
  ASSERT_TRUE(session->nodeCache.count("topic"));
  // topic survives as an abstract record because it is a layer, and the layer itself stays.
  EXPECT_TRUE(session->nodeCache.at("topic").abstract);
  EXPECT_TRUE(session->connectome.hasLayer("topic"));
}

TEST_F(RefreshCommand, EndOfInputAtTheQuestionLeavesLaterQuestionsReadable) {
  // An empty standard input, so the question meets end of input at once.
  Capture capture("");
  session->argumentStream = std::stringstream("refresh");
  dispatchCommand(session->argumentStream);
  EXPECT_TRUE(session->nodeCache.count("gone.md"));
  // Reaching end of input must not leave std::cin failed for later questions.
  EXPECT_TRUE(std::cin.good());
}

TEST(CliRefresherReports, EmptyContainersWriteNothingAtAll) {
  auto session = std::make_shared<ReplSession>("/nowhere");
  CliRefresher reporter(session);
  Capture capture("2\n");
  // handleMissing with nothing missing must not read an answer, so the "2" is still waiting on
  // standard input.
  reporter.handleMissing();
  reporter.reportModified();
  reporter.reportUpdatedPaths();
  reporter.reportUntracked();
  reporter.reportUntrackable();
  EXPECT_EQ(capture.out(), "");
  std::string unread;
  std::getline(std::cin, unread);
  EXPECT_EQ(unread, "2");
}

TEST(CliRefresherReports, PathsAreQuotedWithBackslashesBeforeQuotesAndBackslashes) {
  auto session = std::make_shared<ReplSession>("/nowhere");
  CliRefresher reporter(session);
  reporter.moved["a.md"] = "we\"ird\\dir/a.md";
  reporter.untracked.emplace_back("b.md", "x\\y/b.md");
  reporter.untrackable.push_back({"odd,name.md", Zorbel::UNTRACKABLE_NAME});
  reporter.untrackable.push_back({"link", Zorbel::UNTRACKABLE_OUTSIDE});
  Capture capture;
  reporter.reportUpdatedPaths();
  reporter.reportUntracked();
  reporter.reportUntrackable();
  // Each path is wrapped in quotes, with a backslash before every quote and every backslash. Each
  // untrackable entry is followed by its reason.
  EXPECT_EQ(capture.out(),
            "\nThe following jotlets have updated paths:\na.md -> \"we\\\"ird\\\\dir/a.md\"\n"
            "\nThe following files were added as untracked jotlets:\nb.md @ \"x\\\\y/b.md\"\n"
            "\nThe following files cannot be tracked:\n"
            "\"odd,name.md\" (a comma or a line break in its name)\n"
            "\"link\" (it points outside the working directory)\n");
}

class QuietRefresh : public CommandFixture {
 protected:
  QuietRefresh() { EXPECT_EQ(Zorbel::initDataDir(dir.path()), Zorbel::SUCCESS); }
};

TEST_F(QuietRefresh, NothingFoundWritesOnlyTheTwoProgressLines) {
  // With nothing to report, no question is written, so the supplied answer has no effect.
  LineOutput output = run("refresh", "3\n");
  EXPECT_EQ(output.out, REFRESHING + COMPLETE);
  EXPECT_EQ(output.err, "");
}

TEST_F(QuietRefresh, EntriesTheStoresCannotHoldAreListedAfterTheReports) {
  // The comma makes this file untrackable. plain.md is the ordinary untracked file beside it.
  dir.add({"a,b.md", "x"});
  dir.add({"plain.md", "x"});
  const std::string out = run("refresh").out;
  const auto untracked = out.find("plain.md @ \"plain.md\"\n");
  const auto untrackable = out.find(
      "\nThe following files cannot be tracked:\n\"a,b.md\" (a comma or a line break in its "
      "name)\n");
  ASSERT_NE(untracked, std::string::npos) << out;
  ASSERT_NE(untrackable, std::string::npos) << out;
  EXPECT_LT(untracked, untrackable);
  EXPECT_TRUE(out.ends_with(COMPLETE));
  // The untrackable file gets no record.
  EXPECT_FALSE(session->nodeCache.count("a,b.md"));
}

TEST_F(QuietRefresh, AWorkingDirectoryThatCannotBeListedFailsTheRefresh) {
  // A working directory that does not exist cannot be listed.
  session->workingDir = dir / "gone";
  const auto records = session->nodeCache;
  std::string out;
  EXPECT_EQ(runCode("refresh", &out), Zorbel::REFUSED);
  // The failure names the path and the reason before the framework's line.
  EXPECT_EQ(out, REFRESHING +
                     "Refresh failed.       \nrefresh: \".\": No such file or directory\n"
                     "refresh: Failed with error 9\n");
  // The failed refresh leaves the number of records unchanged.
  EXPECT_EQ(session->nodeCache.size(), records.size());
}

}  // namespace
