#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <tuple>
#include <utility>

#include "core/anchoring.hpp"
#include "core/refresh.hpp"
#include "core/session_load.hpp"
#include "support/file_times.hpp"
#include "support/graph.hpp"
#include "support/temp_workdir.hpp"
#include "support/unprivileged.hpp"

using namespace Zorbel;

namespace {

// Records the order of the calls and lets a test act in handleMissing.
class RecordingRefresher : public Refresher {
 public:
  std::vector<std::string> calls;
  std::function<void()> onMissing;

  void handleMissing() override {
    calls.push_back("handleMissing");
    if (onMissing) onMissing();
  }
  void reportModified() override { calls.push_back("reportModified"); }
  void reportUpdatedPaths() override { calls.push_back("reportUpdatedPaths"); }
  void reportUntracked() override { calls.push_back("reportUntracked"); }
};

const std::vector<std::string> ALL_CALLS{"handleMissing", "reportModified", "reportUpdatedPaths",
                                         "reportUntracked"};

template <typename Map>
std::set<std::string> keysOf(const Map& map) {
  std::set<std::string> keys;
  for (const auto& [key, _] : map) keys.insert(key);
  return keys;
}

template <typename Names>
std::set<std::string> sorted(const Names& names) {
  return {names.begin(), names.end()};
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// How often an untracked name was given, and the path of its first.
std::pair<std::size_t, fs::path> untrackedAs(const Refresher& reporter, const std::string& name) {
  std::pair<std::size_t, fs::path> found{0, {}};
  for (const auto& [untracked, path] : reporter.untracked) {
    if (untracked != name) continue;
    if (found.first++ == 0) found.second = path;
  }
  return found;
}

constexpr FsTime SECOND = 1'000'000'000;
// A time long past, set on the entries explicitly, so that no test waits for the clock.
constexpr FsTime EARLIER = 1'600'000'000 * SECOND;

FsTime modifiedOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return static_cast<FsTime>(status.st_mtim.tv_sec) * SECOND + status.st_mtim.tv_nsec;
}

// An initialised working directory with tracked files a.md and notes/b.md.
struct RefreshFixture : testing::Test {
  TempWorkdir dir{{".zorbel/node-cache", "0.0,"},
                  {".zorbel/connectome/", ""},
                  {"a.md", "alpha"},
                  {"notes/b.md", "beta"}};
  Mpg connectome;
  NodeCache cache;
  RecordingRefresher reporter;
  Report report;
  FsTime stamp = 0;

  void SetUp() override {
    for (const auto& name : {ORIGIN, BASE, META}) ensureJotlet(cache, name);
    cache.at(BASE).isLayer = true;
    cache.at(META).isLayer = true;
    cache["a.md"] = fileRecord("a.md");
    cache["b.md"] = fileRecord("notes/b.md");
  }
  ResultCode refresh() {
    return refreshWorkspace(connectome, cache, dir.path(), stamp, stamp, reporter, &report);
  }
  // Gives every entry of the working tree the same modification time.
  void setAllModified(FsTime time) {
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      setModified(entry.path(), time);
    }
  }
};

}  // namespace

using RefreshWorkspace = RefreshFixture;

TEST_F(RefreshWorkspace, TrackedFilesChangedAtTheirPathsAreModifiedAndTheReporterIsCalledInOrder) {
  // Every file was written after the stamp of 1970.
  EXPECT_EQ(refresh(), SUCCESS);
  EXPECT_EQ(reporter.calls, ALL_CALLS);
  EXPECT_EQ(sorted(reporter.modified), (std::set<std::string>{"a.md", "b.md"}));
  EXPECT_TRUE(reporter.moved.empty());
  EXPECT_TRUE(reporter.clashing.empty());
  EXPECT_TRUE(reporter.missing.empty());
  EXPECT_TRUE(reporter.untrackable.empty());
  // The folder is new: one untracked record, not abstract, folder flag left to the loader.
  EXPECT_EQ(keysOf(reporter.untracked), (std::set<std::string>{"notes"}));
  const JotletEntry& notes = cache.at("notes");
  EXPECT_FALSE(notes.abstract);
  EXPECT_FALSE(notes.isLayer);
  EXPECT_FALSE(notes.isDirectory);
  EXPECT_EQ(notes.path, fs::path("notes"));
  EXPECT_EQ(connectome.neighbours("b.md", BASE), (NameSet{"notes"}));
}

TEST_F(RefreshWorkspace, StampIsSetAndBaseRebuiltEvenWhenNothingChanged) {
  EXPECT_EQ(refresh(), SUCCESS);
  connectome.link("a.md", "b.md", BASE);
  const FsTime first = stamp;
  RecordingRefresher second;
  stamp = 42;
  EXPECT_EQ(refreshWorkspace(connectome, cache, dir.path(), first, stamp, second), SUCCESS);
  EXPECT_TRUE(stamp >= first);
  EXPECT_TRUE(stamp < fsNow());
  EXPECT_EQ(second.calls, ALL_CALLS);
  EXPECT_TRUE(second.untracked.empty());
  EXPECT_EQ(connectome.neighbours("a.md", BASE), (NameSet{ORIGIN}));
}

TEST_F(RefreshWorkspace, OnlyEntriesChangedAfterThePreviousStampAreModifiedOnEitherWalk) {
  cache["notes"] = fileRecord("notes");
  // A dangling link stands for itself, with its own time.
  fs::create_symlink("nowhere.md", dir / "dl");
  cache["dl"] = fileRecord("dl");
  struct Case {
    std::string touched;
    FsTime after;  ///< its time less the previous stamp
    std::set<std::string> modified;
  };
  const Case cases[] = {
      {"a.md", -1, {}},        {"a.md", 0, {}},  // at the stamp is not after it
      {"a.md", 1, {"a.md"}},   {"notes/b.md", SECOND, {"b.md"}},
      {"notes", 1, {"notes"}},  // a folder counts by its own time
      {"dl", 1, {"dl"}},
  };
  // Walked by the refresh, recorded ahead, scanned ahead, and scanned ahead from another stamp
  // than the refresh is given, which leaves the scan to the refresh.
  enum Ahead { WALKED, RECORDED, SCANNED, SCANNED_FROM_ANOTHER_STAMP };
  for (const Ahead ahead : {WALKED, RECORDED, SCANNED, SCANNED_FROM_ANOTHER_STAMP}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << c.touched << " " << static_cast<long long>(c.after) << " ahead: " << ahead);
      setAllModified(EARLIER);
      setModified(dir / c.touched, EARLIER + c.after);
      reporter = RecordingRefresher();
      FirstRefresh first;
      first.walk = std::make_unique<RecordedWalk>();
      if (ahead != WALKED) recordWorkingTree(dir.path(), *first.walk);
      const LayersRead layers = [this]() -> const Mpg* { return &connectome; };
      if (ahead == SCANNED) scanAhead(first, cache, dir.path(), EARLIER, layers);
      if (ahead == SCANNED_FROM_ANOTHER_STAMP) {
        scanAhead(first, cache, dir.path(), EARLIER - 2, layers);
      }
      ASSERT_EQ(refreshWorkspace(connectome, cache, dir.path(), EARLIER, stamp, reporter, &report,
                                 ahead == WALKED ? nullptr : &first),
                SUCCESS);
      EXPECT_EQ(sorted(reporter.modified), c.modified);
    }
  }
}

TEST_F(RefreshWorkspace, AFileChangedDuringARefreshIsModifiedAtTheNext) {
  setAllModified(EARLIER);
  stamp = EARLIER;
  EXPECT_EQ(refresh(), SUCCESS);
  // The start-up refresh's walk, recorded ahead; the file changes after it, before the
  // refresh is done.
  FirstRefresh first;
  first.walk = std::make_unique<RecordedWalk>();
  recordWorkingTree(dir.path(), *first.walk);
  const FsTime walkedAt = first.walk->stamp;
  std::ofstream(dir / "a.md", std::ios::app) << " changed";
  reporter = RecordingRefresher();
  ASSERT_EQ(
      refreshWorkspace(connectome, cache, dir.path(), stamp, stamp, reporter, &report, &first),
      SUCCESS);
  EXPECT_TRUE(reporter.modified.empty());
  EXPECT_TRUE(stamp == walkedAt);
  // Written right after the stamp was read, within the same tick of the file clock or not.
  EXPECT_TRUE(modifiedOf(dir / "a.md") > stamp);
  reporter = RecordingRefresher();
  ASSERT_EQ(refresh(), SUCCESS);
  EXPECT_EQ(reporter.modified, std::vector<std::string>{"a.md"});
}

TEST_F(RefreshWorkspace, MovedFileIsAppliedAndNotMissing) {
  fs::create_directory(dir / "archive");
  fs::rename(dir / "a.md", dir / "archive/a.md");
  EXPECT_EQ(refresh(), SUCCESS);
  ASSERT_EQ(keysOf(reporter.moved), (std::set<std::string>{"a.md"}));
  EXPECT_EQ(reporter.moved.at("a.md"), fs::path("archive/a.md"));
  EXPECT_EQ(cache.at("a.md").path, fs::path("archive/a.md"));
  EXPECT_FALSE(reporter.missing.count("a.md"));
  EXPECT_EQ(connectome.neighbours("a.md", BASE), (NameSet{"archive"}));
}

TEST_F(RefreshWorkspace, CopyBesideTheRecordedFileIsClashingAndChangesNothing) {
  dir.add({"other/a.md", "copy"});
  EXPECT_EQ(refresh(), SUCCESS);
  EXPECT_TRUE(contains(reporter.modified, "a.md"));
  ASSERT_EQ(keysOf(reporter.clashing), (std::set<std::string>{"a.md"}));
  EXPECT_EQ(reporter.clashing.at("a.md"), fs::path("other/a.md"));
  EXPECT_EQ(cache.at("a.md").path, fs::path("a.md"));
}

TEST_F(RefreshWorkspace, RenamedOnDiskIsMissingPlusUntracked) {
  fs::rename(dir / "a.md", dir / "z.md");
  EXPECT_EQ(refresh(), SUCCESS);
  EXPECT_EQ(sorted(reporter.missing), (std::set<std::string>{"a.md"}));
  EXPECT_EQ(untrackedAs(reporter, "z.md"), std::make_pair(std::size_t{1}, fs::path("z.md")));
  EXPECT_FALSE(cache.at("z.md").abstract);
  EXPECT_EQ(cache.at("z.md").path, fs::path("z.md"));
  // The core leaves the missing record to the reporter.
  EXPECT_EQ(cache.at("a.md").path, fs::path("a.md"));
  EXPECT_FALSE(cache.at("a.md").abstract);
}

TEST_F(RefreshWorkspace, NewFileNamedLikeAnAbstractJotletMakesItFileBacked) {
  ensureJotlet(cache, "idea.md");
  dir.add({"notes/idea.md", "now real"});
  EXPECT_EQ(refresh(), SUCCESS);
  EXPECT_EQ(reporter.moved.at("idea.md"), fs::path("notes/idea.md"));
  EXPECT_FALSE(cache.at("idea.md").abstract);
  EXPECT_EQ(cache.at("idea.md").path, fs::path("notes/idea.md"));
}

TEST_F(RefreshWorkspace, TwoNewSameNamedFilesMakeOneRecordWithTheFirstPath) {
  dir.add({"p/todo.md", "1"});
  dir.add({"q/todo.md", "2"});
  EXPECT_EQ(refresh(), SUCCESS);
  const auto [times, first] = untrackedAs(reporter, "todo.md");
  EXPECT_EQ(times, 1u);
  EXPECT_TRUE(first == fs::path("p/todo.md") || first == fs::path("q/todo.md"));
  EXPECT_EQ(cache.at("todo.md").path, first);
  EXPECT_FALSE(reporter.clashing.count("todo.md"));
  EXPECT_FALSE(reporter.moved.count("todo.md"));
}

// What a refresh left in the node cache, by name.
std::set<std::tuple<std::string, std::string, bool, bool>> recordsOf(const NodeCache& cache) {
  std::set<std::tuple<std::string, std::string, bool, bool>> records;
  for (const auto& [name, entry] : cache) {
    records.emplace(name, entry.path.native(), entry.abstract, entry.isDirectory);
  }
  return records;
}

TEST_F(RefreshWorkspace, AWalkRecordedAheadFindsWhatTheRefreshesOwnWalkFinds) {
  dir.add({"p/todo.md", "1"});
  dir.add({"q/todo.md", "2"});
  dir.add({"other/b.md", "copy"});
  dir.add({"archive/c.md", "moved here"});
  fs::create_symlink(dir / "notes/b.md", dir / "shortcut.md");
  cache["c.md"] = fileRecord("c.md");
  cache["gone.md"] = fileRecord("gone.md");
  ensureJotlet(cache, "idea");
  const NodeCache before = cache;

  EXPECT_EQ(refresh(), SUCCESS);
  Mpg replayed;
  NodeCache replayedCache = before;
  RecordingRefresher replayReporter;
  FirstRefresh first;
  first.walk = std::make_unique<RecordedWalk>();
  recordWorkingTree(dir.path(), *first.walk);
  FsTime replayStamp = 0;
  EXPECT_EQ(refreshWorkspace(replayed, replayedCache, dir.path(), 0, replayStamp, replayReporter,
                             nullptr, &first),
            SUCCESS);

  EXPECT_EQ(replayReporter.modified, reporter.modified);
  EXPECT_EQ(replayReporter.untracked, reporter.untracked);
  EXPECT_EQ(replayReporter.moved, reporter.moved);
  EXPECT_EQ(replayReporter.clashing, reporter.clashing);
  EXPECT_EQ(replayReporter.missing, reporter.missing);
  EXPECT_EQ(recordsOf(replayedCache), recordsOf(cache));
  // The cases the fixture means to hold are there.
  EXPECT_EQ(untrackedAs(reporter, "todo.md").first, 1u);
  EXPECT_EQ(keysOf(reporter.moved), (std::set<std::string>{"c.md"}));
  EXPECT_EQ(keysOf(reporter.clashing), (std::set<std::string>{"b.md"}));
  EXPECT_EQ(sorted(reporter.missing), (std::set<std::string>{"gone.md"}));
  for (const auto& name : {"a.md", "b.md", "c.md", "todo.md", "idea", "notes", "archive"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(replayed.neighbours(name, BASE), connectome.neighbours(name, BASE));
  }
}

TEST_F(RefreshWorkspace, LinkToAFileIsClassifiedUnderItsTarget) {
  fs::create_symlink(dir / "notes/b.md", dir / "shortcut.md");
  EXPECT_EQ(refresh(), SUCCESS);
  EXPECT_EQ(untrackedAs(reporter, "shortcut.md").first, 0u);
  EXPECT_FALSE(cache.count("shortcut.md"));
  // Found both through the link and at its own place, and named once.
  EXPECT_EQ(std::count(reporter.modified.begin(), reporter.modified.end(), "b.md"), 1);
  EXPECT_FALSE(reporter.clashing.count("b.md"));
}

TEST_F(RefreshWorkspace, DeletedFileIsMissingAndItsRecordUntouched) {
  fs::remove(dir / "notes/b.md");
  EXPECT_EQ(refresh(), SUCCESS);
  EXPECT_EQ(sorted(reporter.missing), (std::set<std::string>{"b.md"}));
  EXPECT_EQ(cache.at("b.md").path, fs::path("notes/b.md"));
  EXPECT_FALSE(cache.at("b.md").abstract);
}

TEST_F(RefreshWorkspace, HiddenEntriesAreNeverRecordedMovedOrModified) {
  cache["x.md"] = fileRecord("x.md");           // gone from where it was
  cache["config"] = fileRecord(".git/config");  // recorded inside a hidden folder
  cache["gone"] = fileRecord(".git/gone");      // ditto, and absent
  dir.add({".git/x.md", "hidden copy"});
  dir.add({".git/config", "c"});
  dir.add({"notes/.drafts/new.md", "d"});
  EXPECT_EQ(refresh(), SUCCESS);
  EXPECT_TRUE(reporter.moved.empty());
  EXPECT_FALSE(contains(reporter.modified, "config"));
  EXPECT_EQ(sorted(reporter.missing), (std::set<std::string>{"x.md", "gone"}));
  EXPECT_EQ(keysOf(reporter.untracked), (std::set<std::string>{"notes"}));
  for (const auto& name : {".git", ".zorbel", ".drafts", "new.md", "node-cache"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(cache.count(name));
    EXPECT_FALSE(connectome.isInLayer(name, BASE));
  }
}

TEST_F(RefreshWorkspace, HandleMissingRunsBeforeTheRebuildWhichReflectsIt) {
  fs::remove(dir / "a.md");
  connectome.addLayer(BASE);
  connectome.link("marker", "origin", BASE);
  bool markerSeen = false;
  reporter.onMissing = [&] {
    markerSeen = connectome.isInLayer("marker", BASE);
    // What a reporter does when told to make the missing jotlets abstract.
    for (const auto& name : reporter.missing) cache.at(name).abstract = true;
  };
  EXPECT_EQ(refresh(), SUCCESS);
  EXPECT_TRUE(markerSeen);
  EXPECT_FALSE(connectome.isInLayer("marker", BASE));
  EXPECT_EQ(connectome.neighbours("a.md", BASE), (NameSet{ORIGIN}));
}

TEST_F(RefreshWorkspace, BaseHoldsNoEntryWhoseRecordTheReporterDeleted) {
  // A dangling link stands for itself: still listed, yet its file is missing.
  fs::create_symlink("nowhere.md", dir / "dl");
  cache["dl"] = fileRecord("dl");
  for (const bool deletes : {false, true}) {
    SCOPED_TRACE(deletes ? "deleted" : "kept");
    reporter = RecordingRefresher();
    reporter.onMissing = [&] {
      if (!deletes) return;
      // What a reporter does when told to delete the missing jotlets.
      for (const auto& name : reporter.missing) {
        connectome.eraseJotlet(name);
        cache.erase(name);
      }
    };
    ASSERT_EQ(refresh(), SUCCESS);
    ASSERT_TRUE(reporter.missing.count("dl"));
    EXPECT_EQ(connectome.isInLayer("dl", BASE), !deletes);
    for (const auto& member : connectome.jotletsOf(BASE)) {
      EXPECT_TRUE(cache.count(member)) << member << " is in base without a record";
    }
    EXPECT_EQ(connectome.neighbours("b.md", BASE), (NameSet{"notes"}));
  }
}

TEST_F(RefreshWorkspace, MetaIsRebuiltWhenATopLevelLayerExists) {
  connectome.addLayer("plans");
  connectome.link("p", "q", "plans");
  EXPECT_EQ(refresh(), SUCCESS);
  ASSERT_TRUE(connectome.hasLayer(META));
  EXPECT_EQ(connectome.neighbours("p", META), (NameSet{"q"}));
}

TEST_F(RefreshWorkspace, UntrackableEntriesAreListedWithTheirReasonAndLeftOut) {
  TempWorkdir outside{{"secret.txt", "s"}};
  dir.add({"a,b/inner.md", "x"});
  dir.add({"line\nbreak.md", "y"});
  fs::create_symlink(outside / "secret.txt", dir / "out.txt");
  fs::create_symlink(dir / ".zorbel/node-cache", dir / "store");
  EXPECT_EQ(refresh(), SUCCESS);
  std::set<std::pair<std::string, std::string>> listed;
  for (const auto& [path, reason] : reporter.untrackable) listed.emplace(path.string(), reason);
  EXPECT_EQ(listed,
            (std::set<std::pair<std::string, std::string>>{{"a,b", UNTRACKABLE_NAME},
                                                           {"line\nbreak.md", UNTRACKABLE_NAME},
                                                           {"out.txt", UNTRACKABLE_OUTSIDE},
                                                           {"store", UNTRACKABLE_HIDDEN}}));
  for (const auto& name :
       {"a,b", "inner.md", "line\nbreak.md", "out.txt", "secret.txt", "store", "node-cache"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(cache.count(name));
    EXPECT_FALSE(connectome.isInLayer(name, BASE));
  }
  EXPECT_EQ(keysOf(reporter.untracked), (std::set<std::string>{"notes"}));
}

TEST_F(RefreshWorkspace, DanglingLinkToOutsideIsLeftOut) {
  fs::create_symlink("../../nowhere/else", dir / "dangling");
  fs::create_symlink("not-yet.md", dir / "later");
  EXPECT_EQ(refresh(), SUCCESS);
  ASSERT_EQ(reporter.untrackable.size(), 1u);
  EXPECT_EQ(reporter.untrackable[0].first, fs::path("dangling"));
  EXPECT_EQ(reporter.untrackable[0].second, UNTRACKABLE_OUTSIDE);
  // A dangling link that names a place inside stands for itself.
  EXPECT_EQ(untrackedAs(reporter, "later"), std::make_pair(std::size_t{1}, fs::path("later")));
}

TEST_F(RefreshWorkspace, UnlistableWorkingDirectoryRefusesBeforeTheReporter) {
  const NodeCache before = cache;
  FsTime untouched = 42;
  EXPECT_EQ(refreshWorkspace(connectome, cache, dir / "gone", 0, untouched, reporter, &report),
            REFUSED);
  EXPECT_TRUE(reporter.calls.empty());
  EXPECT_TRUE(untouched == 42);
  EXPECT_TRUE(report.failed());
  EXPECT_EQ(cache.size(), before.size());
  EXPECT_TRUE(connectome.layers.empty());
}

TEST_F(RefreshWorkspace, UnreadableFolderIsSkippedAndWhatItHoldsIsNeitherMissingNorMoved) {
  dir.add({"locked/c.md", "inside"});
  dir.add({"elsewhere/c.md", "a same-named file"});
  cache["c.md"] = fileRecord("locked/c.md");
  cache["d.md"] = fileRecord("locked/d.md");
  openToEveryone(dir.path());
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
  // Root reads every folder, so the refresh runs as an ordinary user.
  EXPECT_EQ(runUnprivileged([&] {
              EXPECT_EQ(refresh(), SUCCESS);
              EXPECT_TRUE(reporter.missing.empty());
              EXPECT_TRUE(reporter.moved.empty());
              EXPECT_EQ(reporter.clashing.at("c.md"), fs::path("elsewhere/c.md"));
              EXPECT_EQ(cache.at("c.md").path, fs::path("locked/c.md"));
              ASSERT_EQ(report.diagnostics.size(), 1u);
              EXPECT_NE(report.diagnostics[0].find("\"locked\""), std::string::npos);
            }),
            0);
  ::chmod((dir / "locked").c_str(), 0755);
}

TEST(FindMissingFiles, RecordsBelowASkippedFolderAreNotMissing) {
  // Works as root too: the skipped folders are handed in rather than made unreadable.
  TempWorkdir dir{{"kept.md", "k"}};
  NodeCache cache;
  cache["kept.md"] = fileRecord("kept.md");
  cache["gone.md"] = fileRecord("gone.md");
  cache["hid.md"] = fileRecord("locked/hid.md");
  cache["moved.md"] = fileRecord("old/moved.md");
  ensureJotlet(cache, "idea");
  RecordingRefresher reporter;
  reporter.missing = {"stale"};
  reporter.moved["moved.md"] = "new/moved.md";
  findMissingFiles(reporter, cache, dir.path(), {"locked"});
  EXPECT_EQ(sorted(reporter.missing), (std::set<std::string>{"gone.md"}));
  findMissingFiles(reporter, cache, dir.path());
  EXPECT_EQ(sorted(reporter.missing), (std::set<std::string>{"gone.md", "hid.md"}));
}

TEST(ScanWorkingTree, FillsTheContainersWithoutChangingTheNodeCache) {
  TempWorkdir dir{{"a.md", "x"}, {"new.md", "y"}};
  NodeCache cache;
  cache["a.md"] = fileRecord("a.md");
  cache["b.md"] = fileRecord("b.md");
  RecordingRefresher reporter;
  EXPECT_EQ(scanWorkingTree(reporter, cache, dir.path(), 0), SUCCESS);
  EXPECT_EQ(sorted(reporter.modified), (std::set<std::string>{"a.md"}));
  EXPECT_EQ(keysOf(reporter.untracked), (std::set<std::string>{"new.md"}));
  EXPECT_EQ(sorted(reporter.missing), (std::set<std::string>{"b.md"}));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_TRUE(reporter.calls.empty());
}
