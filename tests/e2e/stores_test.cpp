// The data directory's own files under attack, end to end: links and pipes planted at the
// stores, the history and the temporaries, a data directory that is not the user's, a second
// session, a save that fails half way, and hand-edited files with Windows line ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/store.hpp"
#include "initialised_workdir.hpp"
#include "process.hpp"
#include "pty.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_workdir.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* VICTIM_TEXT = "precious\n";
constexpr int NO_HANG_SECONDS = 10;

/// An initialised working directory beside a folder the program must never touch.
class PlantedFiles : public InitialisedWorkdir {
 protected:
  PlantedFiles()
      : InitialisedWorkdir({{"notes/a.md", "text"}}), outside({{"victim", VICTIM_TEXT}}) {}

  /// Runs one session with piped input; a session that hangs is cut short.
  ProcessResult session(const std::string& input) { return run(input, NO_HANG_SECONDS); }

  /// Plants a symbolic link at the path inside the working directory.
  void plantLink(const std::string& at, const fs::path& target) {
    fs::remove_all(dir / at);
    fs::create_symlink(target, dir / at);
  }

  fs::path victim() const { return outside / "victim"; }
  fs::path dangling() const { return outside / "made-through-a-link"; }

  /// The victim is as it was and nothing was created through the dangling link.
  void expectOutsideUntouched() {
    EXPECT_EQ(outside.read("victim"), VICTIM_TEXT);
    EXPECT_FALSE(fs::exists(dangling()));
  }

  TempWorkdir outside;
};

// A link at a name that a save writes to, or clears as a leftover, is never followed: the save
// replaces it with a regular file (or removes the link itself) and the victim stays untouched.
TEST_F(PlantedFiles, LinksAtTheNamesASaveWritesNeverReachTheirTargets) {
  const std::vector<std::string> names = {
      ".zorbel/node-cache.tmp",  ".zorbel/connectome.tmp", ".zorbel/connectome.new",
      ".zorbel/connectome.old",  ".zorbel/layer.tmp",      ".zorbel/commit.tmp",
      ".zorbel/history.txt.tmp", ".zorbel/history.txt",    ".zorbel/commit",
  };
  for (const auto& name : names) {
    for (bool toVictim : {true, false}) {
      SCOPED_TRACE(name + (toVictim ? " -> victim" : " -> dangling"));
      plantLink(name, toVictim ? victim() : dangling());
      auto result = session("new fresh\nsave\nq\nn\n");
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_THAT(result.out, HasSubstr("Zorbel Saved\n"));
      expectOutsideUntouched();
      EXPECT_TRUE(nodeCacheRecords().count(".zorbel/fresh,1"));
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / Zorbel::NODE_CACHE_PATH)));
      // The history is written back as a regular file in place of a link there.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / ".zorbel/history.txt")));
      fs::remove(dir / name);
    }
  }
}

TEST_F(PlantedFiles, AHistoryLinkIsNotReadAndSaysWhy) {
  std::ofstream(victim()) << "secret command\n";
  plantLink(".zorbel/history.txt", victim());
  auto result = session("q\nn\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.err, HasSubstr(".zorbel/history.txt\": is a symbolic link\n"));
  EXPECT_EQ(outside.read("victim"), "secret command\n");
  EXPECT_EQ(dir.lines(".zorbel/history.txt"), std::vector<std::string>{"q"});
}

TEST_F(PlantedFiles, AHistoryThatIsAPipeNeitherHangsNorStays) {
  ASSERT_EQ(::mkfifo((dir / ".zorbel/history.txt").c_str(), 0600), 0);
  auto result = session("q\nn\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.err, HasSubstr(".zorbel/history.txt\": not a regular file\n"));
  EXPECT_EQ(dir.lines(".zorbel/history.txt"), std::vector<std::string>{"q"});
}

// A store that is a link, a pipe or missing refuses the start with one line that names the
// path and the reason, at once: nothing hangs, nothing outside is read or written.
TEST_F(PlantedFiles, StoresThatAreNotRegularFilesRefuseTheStartInOneLine) {
  struct Case {
    std::string name;
    std::string store;
    enum Kind { LINK, FIFO, MISSING } kind;
    std::string line;
  };
  const std::string nodeCache = "Error: Unable to load node cache.: \".zorbel/node-cache\": ";
  const Case cases[] = {
      {"node cache as link", ".zorbel/node-cache", Case::LINK, nodeCache + "is a symbolic link"},
      {"node cache as pipe", ".zorbel/node-cache", Case::FIFO, nodeCache + "not a regular file"},
      {"node cache missing", ".zorbel/node-cache", Case::MISSING,
       nodeCache + std::strerror(ENOENT)},
      {"connectome as link", ".zorbel/connectome", Case::LINK,
       "Error: Unable to load connectome.: \".zorbel/connectome\": is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kept = dir.read(Zorbel::NODE_CACHE_PATH);
    fs::path saved = outside / "saved-store";
    fs::rename(dir / c.store, saved);
    if (c.kind == Case::LINK) {
      fs::create_symlink(saved, dir / c.store);
    } else if (c.kind == Case::FIFO) {
      ASSERT_EQ(::mkfifo((dir / c.store).c_str(), 0600), 0);
    }
    auto result = session("q\n\n");
    EXPECT_EQ(result.exitCode, Zorbel::REFUSED) << result.err;
    EXPECT_EQ(result.err, c.line + "\n");
    EXPECT_THAT(result.out, Not(HasSubstr("Save changes")));
    fs::remove(dir / c.store);
    fs::rename(saved, dir / c.store);
    EXPECT_EQ(dir.read(Zorbel::NODE_CACHE_PATH), kept);
  }
}

// A layer file that is a link or a pipe is skipped with a diagnostic; the save then writes a
// regular connectome without it and the link's target is untouched.
TEST_F(PlantedFiles, LayerFilesThatAreNotRegularFilesAreSkipped) {
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "link");
    const fs::path layer = dir / ".zorbel/connectome/L";
    if (pipe) {
      ASSERT_EQ(::mkfifo(layer.c_str(), 0600), 0);
    } else {
      std::ofstream(victim()) << "x,y\ny,x\n";
      fs::create_symlink(victim(), layer);
    }
    auto result = session("save\nq\nn\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(result.err, HasSubstr("skipped 1 entry of \".zorbel/connectome\""));
    EXPECT_THAT(result.out, HasSubstr("Zorbel Saved\n"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(layer)));
    if (!pipe) {
      EXPECT_EQ(outside.read("victim"), "x,y\ny,x\n");
    }
  }
}

TEST_F(PlantedFiles, ADataDirectoryThatIsALinkOrAFileRefusesTheStart) {
  struct Case {
    std::string name;
    bool link;
    std::string reason;
  };
  const Case cases[] = {{"link", true, "it is a symbolic link"},
                        {"plain file", false, "it is not a folder"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::rename(dir / ".zorbel", outside / "data");
    if (c.link) {
      fs::create_symlink(outside / "data", dir / ".zorbel");
    } else {
      std::ofstream(dir / ".zorbel") << "x";
    }
    auto result = session("new x\nsave\nq\n\n");
    EXPECT_EQ(result.exitCode, Zorbel::REFUSED);
    EXPECT_THAT(result.err,
                HasSubstr("Refusing to use the data directory \".zorbel\": " + c.reason + ".\n"));
    fs::remove(dir / ".zorbel");
    fs::rename(outside / "data", dir / ".zorbel");
  }
}

TEST_F(PlantedFiles, ADataDirectoryOwnedBySomeoneElseRefusesTheStartAndTheImport) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the folder to another user";
  const std::string kept = dir.read(Zorbel::NODE_CACHE_PATH);
  ASSERT_EQ(::chown((dir / ".zorbel").c_str(), 65534, 65534), 0);
  const std::string line =
      "Refusing to use the data directory \".zorbel\": it is owned by another user (uid 65534).\n";
  auto result = session("new x\nsave\nq\n\n");
  EXPECT_EQ(result.exitCode, Zorbel::REFUSED);
  EXPECT_THAT(result.err, HasSubstr(line));
  auto import =
      runZorbel({"import", "--type", "0", "--from", ".", "--layers", "L"}, {dir.path(), "", {}});
  EXPECT_EQ(import.exitCode, Zorbel::REFUSED);
  EXPECT_THAT(import.err, HasSubstr(line));
  EXPECT_EQ(dir.read(Zorbel::NODE_CACHE_PATH), kept);
}

TEST_F(PlantedFiles, ASecondSessionIsRefusedWhileTheFirstRuns) {
  PtySession first;
  first.spawn(ZORBEL_BINARY, {}, dir.path());
  ASSERT_TRUE(first.expectPrompt());
  const std::string kept = dir.read(Zorbel::NODE_CACHE_PATH);
  const std::string holder = dir.lines(".zorbel/lock").at(0);
  auto second = session("new x\nsave\nq\n\n");
  EXPECT_EQ(second.exitCode, Zorbel::REFUSED);
  EXPECT_EQ(second.err,
            "Another session is using this working directory (process " + holder + ").\n");
  EXPECT_THAT(second.out, Not(HasSubstr("Loading")));
  EXPECT_EQ(dir.read(Zorbel::NODE_CACHE_PATH), kept);
  // The import waits for nothing either: it is refused the same way.
  auto import =
      runZorbel({"import", "--type", "0", "--from", ".", "--layers", "L"}, {dir.path(), "", {}});
  EXPECT_EQ(import.exitCode, Zorbel::REFUSED);
  first.sendLine("q");
  ASSERT_TRUE(first.expect("Save changes before quitting? [y]/n: "));
  first.sendLine("n");
  ASSERT_TRUE(first.expectExit(0));
  // The kernel released the lock with the process.
  auto third = session("q\nn\n");
  EXPECT_EQ(third.exitCode, 0) << third.err;
}

TEST_F(PlantedFiles, NodeCachesOfAnotherVersionOrEmptyEndTheStartRefused) {
  const std::string cases[] = {"0.1," + std::string(16, 'x') + "\n.zorbel/origin,1\n", ""};
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    std::ofstream(dir / Zorbel::NODE_CACHE_PATH, std::ios::binary | std::ios::trunc) << text;
    auto result = session("q\n\n");
    EXPECT_EQ(result.exitCode, Zorbel::REFUSED);
    EXPECT_THAT(result.err, HasSubstr("Error: Unable to load node cache."));
    EXPECT_EQ(dir.read(Zorbel::NODE_CACHE_PATH), text);
  }
}

// A record naming one of the data directory's own files is not loaded, so no command can
// reach the stores through it.
TEST_F(PlantedFiles, ARecordOfTheDataDirectorysOwnFileIsSkippedAtLoad) {
  std::ofstream(dir / Zorbel::NODE_CACHE_PATH, std::ios::app | std::ios::binary)
      << ".zorbel/node-cache,0\n";
  const std::string lines[] = {"delete node-cache\n", "rename node-cache stolen\n"};
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    auto result = session(line + "q\nn\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(result.err, HasSubstr("skipped 1 record of files inside \".zorbel\" in "
                                      "\".zorbel/node-cache\""));
    EXPECT_THAT(result.out, HasSubstr("Failed with error"));
    EXPECT_TRUE(fs::is_regular_file(dir / Zorbel::NODE_CACHE_PATH));
    EXPECT_FALSE(dir.exists("stolen"));
  }
}

TEST_F(PlantedFiles, WindowsLineEndsReadAsPlainOnesInBothStores) {
  std::string header = dir.read(Zorbel::NODE_CACHE_PATH).substr(0, 20);
  std::ofstream(dir / Zorbel::NODE_CACHE_PATH, std::ios::binary | std::ios::trunc)
      << header << "\r\n.zorbel/origin,1\r\n.zorbel/base,3\r\n.zorbel/meta,3\r\nnotes/a.md,0\r\n"
      << ".zorbel/L,3\r\n";
  std::ofstream(dir / ".zorbel/connectome/L", std::ios::binary) << "a.md,origin\r\norigin,a.md\r\n";
  auto result = session("save\nq\nn\n");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.err, Not(HasSubstr("malformed")));
  EXPECT_THAT(result.err, Not(HasSubstr("left out")));
  EXPECT_EQ(readStoredLayer(dir.path(), "L"),
            (StoredLayer{{"a.md", {"origin"}}, {"origin", {"a.md"}}}));
  auto records = nodeCacheRecords();
  EXPECT_TRUE(records.count("notes/a.md,0"));
  EXPECT_TRUE(records.count(".zorbel/L,3"));
}

// A save that fails part way, as on a full disk or beyond the file-size limit, says why, leaves
// both stores exactly as they were and keeps the session.
TEST_F(PlantedFiles, ASaveThatFailsOnTheSecondStoreChangesNeither) {
  std::string big;
  for (int i = 0; i < 400; ++i) big += "hub,member" + std::to_string(i) + "\n";
  std::ofstream(dir / ".zorbel/connectome/L", std::ios::binary) << big;
  auto first = session("q\n\n");  // settles the stores after the start-up refresh
  ASSERT_EQ(first.exitCode, 0) << first.err;
  auto snapshot = [&] {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir / ".zorbel")) {
      const auto name = entry.path().filename();
      if (name == "history.txt" || name == "lock" || !entry.is_regular_file()) continue;
      files.push_back(entry.path().string() + "=" + dir.read(entry.path()));
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  const auto before = snapshot();
  ASSERT_GT(fs::file_size(dir / ".zorbel/connectome/L"), 4096u);
  ASSERT_LT(fs::file_size(dir / Zorbel::NODE_CACHE_PATH), 4096u);
  // The signal keeps its default, as a shell's ulimit -f leaves it: the program must catch it
  // to see the write fail, and then go on with its changes kept.
  int code = runWithFileSizeLimit(
      4096,
      [&] {
        auto result = session("new fresh\nsave\nq\ny\nq\nn\n");
        // One layer file or another passes the limit first.
        std::size_t failures = 0;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
          const auto at = line.find("Save failed: \".zorbel/connectome/");
          if (at != std::string::npos && line.ends_with("\": File too large")) ++failures;
        }
        const bool kept = result.exitCode == 0 && failures == 2 &&
                          result.out.find("Zorbel Saved") == std::string::npos;
        if (!kept) std::cerr << result.exitCode << "\n" << result.out << result.err;
        return kept ? 0 : 1;
      },
      FileSizeSignal::DEFAULT);
  EXPECT_EQ(code, 0);
  // Compared whole (the stores are large, so a failure shows no dump).
  EXPECT_TRUE(snapshot() == before);
}

}  // namespace
