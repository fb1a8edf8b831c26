// The all-or-nothing save of both stores and the recovery of one cut short.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/refresh.hpp"
#include "core/store.hpp"
#include "core/zorbel.hpp"
#include "support/capture.hpp"
#include "support/file_faults.hpp"
#include "support/file_size_limit.hpp"
#include "support/graph.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_workdir.hpp"
#include "support/unprivileged.hpp"

using namespace Zorbel;

TEST_F(StoreTest, SaveLeavesExactlyOneFilePerLayer) {
  dir.add({(CONNECTOME_DIR / "removed").string(), "x,y\ny,x\n"});
  Mpg graph;
  graph.addLayer("kept");
  graph.addLayer("base");
  ASSERT_EQ(saveConnectome(graph, dir.path()), SUCCESS);
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir / CONNECTOME_DIR)) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"kept", "base"}));
}

TEST_F(StoreTest, SaveClearsLeftoversOfAnInterruptedSave) {
  dir.add({(CONNECTOME_TEMP_DIR / "half").string(), "a,b\n"});
  dir.add({(CONNECTOME_NEW_DIR / "stale").string(), "a,b\n"});
  dir.add({(CONNECTOME_OLD_DIR / "older").string(), "a,b\n"});
  dir.add({LAYER_TEMP_PATH.string(), "a,b\n"});
  Mpg graph;
  graph.addLayer("L");
  ASSERT_EQ(saveConnectome(graph, dir.path()), SUCCESS);
  EXPECT_FALSE(dir.exists(CONNECTOME_TEMP_DIR));
  EXPECT_FALSE(dir.exists(CONNECTOME_NEW_DIR));
  EXPECT_FALSE(dir.exists(CONNECTOME_OLD_DIR));
  EXPECT_FALSE(dir.exists(LAYER_TEMP_PATH));
  EXPECT_EQ(loadGraph().layerNames(), (NameSet{"L"}));
}

TEST_F(StoreTest, SaveCreatesAMissingConnectomeDirectory) {
  fs::remove(dir / CONNECTOME_DIR);
  Mpg graph;
  graph.addLayer("L");
  graph.link("a", "b", "L");
  ASSERT_EQ(saveConnectome(graph, dir.path()), SUCCESS);
  EXPECT_EQ(loadGraph().neighbours("a", "L"), (NameSet{"b"}));
}

TEST_F(StoreTest, FailedConnectomeSaveKeepsThePreviousLayersAndAnswersRefused) {
  dir.add({(CONNECTOME_DIR / "L").string(), "a,b\nb,a\n"});
  Mpg graph;
  graph.addLayer("L");
  graph.addLayer("M");
  // A data directory its user may not write to: nothing of the new connectome can be made.
  openToEveryone(dir.path());
  fs::permissions(dir / DATA_DIR, fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_EQ(runUnprivileged([&] {
              Report report;
              EXPECT_EQ(saveConnectome(graph, dir.path(), &report), REFUSED);
              EXPECT_TRUE(report.failed());
              EXPECT_FALSE(report.failure.empty());
            }),
            0);
  fs::permissions(dir / DATA_DIR, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(lineSet(dir.lines(CONNECTOME_DIR / "L")), (Lines{"a,b", "b,a"}));
  EXPECT_FALSE(dir.exists(CONNECTOME_DIR / "M"));
  EXPECT_FALSE(dir.exists(CONNECTOME_TEMP_DIR));
  EXPECT_FALSE(dir.exists(CONNECTOME_NEW_DIR));
}

TEST(SaveConnectome, MissingDataDirectoryIsAFailure) {
  TempWorkdir dir;
  Mpg graph;
  graph.addLayer("L");
  Report report;
  EXPECT_EQ(saveConnectome(graph, dir.path(), &report), REFUSED);
  EXPECT_TRUE(report.failed());
}

TEST_F(StoreTest, SaveLeavesOnlyTheStoresAndRemovesLinksItMeetsNeverTheirTargets) {
  TempWorkdir outside({{"victim", "precious"}, {"folder/inside", "kept"}});
  for (const char* name : {"node-cache.tmp", "connectome.tmp", "connectome.old", "commit.tmp"}) {
    fs::create_symlink(outside / "folder", dir / DATA_DIR / name);
  }
  fs::create_symlink(outside / "victim", dir / NODE_CACHE_PATH);
  NodeCache cache;
  cache["origin"] = record(".zorbel/origin", true);
  Mpg graph;
  graph.addLayer("L");
  graph.link("a", "b", "L");
  ASSERT_EQ(saveStores(cache, graph, dir.path(), 0), SUCCESS);
  EXPECT_EQ(outside.read("victim"), "precious");
  EXPECT_EQ(outside.read("folder/inside"), "kept");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / NODE_CACHE_PATH)));
  // Links of someone else's making are left where they are, but never written through.
  EXPECT_EQ(dataDirEntries(dir),
            (std::set<std::string>{"connectome", "geometer", "node-cache", "node-cache.tmp",
                                   "connectome.tmp", "connectome.old", "commit.tmp"}));
  EXPECT_EQ(load().size(), 1u);
  EXPECT_EQ(loadGraph().jotletsOf("L"), (NameSet{"a", "b"}));
}

TEST_F(StoreTest, AMarkerThatDoesNotDescribeACompleteSaveIsIgnored) {
  writeNodeCacheText("kept,0\n");
  dir.add({(CONNECTOME_DIR / "L").string(), "a,b\n"});
  const std::string texts[] = {
      "garbage\n",
      "zorbel-save\nN node-cache.tmp-0123456789abcdef 1 10\n",
      "zorbel-save\nN ../../victim 1 10\n",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    dir.add({SAVE_MARKER_PATH.string(), text});
    Report report;
    NodeCache cache = load(&report);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.count("kept"));
    EXPECT_FALSE(dir.exists(SAVE_MARKER_PATH));
    EXPECT_EQ(report.diagnostics.size(), 1u);
    EXPECT_EQ(loadGraph().jotletsOf("L"), (NameSet{"a", "b"}));
  }
}

// A save cut short once its marker was written: the temporaries and the marker are made here,
// and the live stores put into each state a kill can leave them in.
TEST(RecoverStores, ASaveCutShortAfterItsMarkerIsCompletedAtTheNextLoad) {
  enum Step { NOTHING_RENAMED, NODE_CACHE_RENAMED, CONNECTOME_ASIDE, BOTH_RENAMED };
  const std::string header = "0.0," + stampBytes(0) + "\n";
  const std::string nodeTemp = "node-cache.tmp-0000000000000001";
  const std::string connectomeTemp = "connectome.tmp-0000000000000002";
  const std::string aside = "connectome.old-0000000000000003";
  for (Step step : {NOTHING_RENAMED, NODE_CACHE_RENAMED, CONNECTOME_ASIDE, BOTH_RENAMED}) {
    SCOPED_TRACE(step);
    TempWorkdir dir({{".zorbel/geometer/", ""},
                     {NODE_CACHE_PATH.string(), header + "old,0\n"},
                     {".zorbel/connectome/L", "old,x\nx,old\n"},
                     {".zorbel/" + nodeTemp, header + "new,0\n"},
                     {".zorbel/" + connectomeTemp + "/L", "new,y\ny,new\n"}});
    const fs::path data = dir / DATA_DIR;
    struct stat node, connectome;
    ASSERT_EQ(::stat((data / nodeTemp).c_str(), &node), 0);
    ASSERT_EQ(::stat((data / connectomeTemp).c_str(), &connectome), 0);
    dir.add({SAVE_MARKER_PATH.string(),
             "zorbel-save\nN " + nodeTemp + " " + std::to_string(node.st_ino) + " " +
                 std::to_string(node.st_size) + "\nC " + connectomeTemp + " " +
                 std::to_string(connectome.st_ino) + " " + aside + "\n"});
    if (step != NOTHING_RENAMED) fs::rename(data / nodeTemp, dir / NODE_CACHE_PATH);
    if (step == CONNECTOME_ASIDE || step == BOTH_RENAMED) {
      fs::rename(dir / CONNECTOME_DIR, data / aside);
    }
    if (step == BOTH_RENAMED) fs::rename(data / connectomeTemp, dir / CONNECTOME_DIR);

    NodeCache cache;
    FsTime lastRefresh = 0;
    std::string version;
    Report report;
    ASSERT_EQ(loadNodeCache(cache, dir.path(), lastRefresh, version, &report), SUCCESS);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.count("new"));
    Mpg graph;
    ASSERT_EQ(loadConnectome(graph, dir.path(), &report), SUCCESS);
    EXPECT_EQ(graph.jotletsOf("L"), (NameSet{"new", "y"}));
    EXPECT_EQ(report.diagnostics,
              std::vector<std::string>{"completed an interrupted save of the stores"});
    EXPECT_EQ(dataDirEntries(dir), (std::set<std::string>{"connectome", "geometer", "node-cache"}));
  }
}

// ---- saves that meet a failing file call ----

namespace {

/// What a start loads: the names of the node cache and the links of each layer.
struct LoadedPair {
  std::set<std::string> names;
  std::map<std::string, Links> layers;
  bool operator==(const LoadedPair&) const = default;
};

LoadedPair pairOf(const NodeCache& cache, const Mpg& graph) {
  LoadedPair pair;
  for (const auto& [name, entry] : cache) pair.names.insert(name);
  for (const auto& layer : graph.layerNames()) pair.layers[layer] = linksOf(graph, layer);
  return pair;
}

/// Starts as a session does: recovers, then loads both stores. Refused when any step is.
bool startLoad(const fs::path& dir, LoadedPair& pair, Report* report = nullptr) {
  NodeCache cache;
  FsTime lastRefresh = 0;
  std::string version;
  Mpg graph;
  if (recoverStores(dir, report) != SUCCESS ||
      loadNodeCache(cache, dir, lastRefresh, version, report) != SUCCESS ||
      loadConnectome(graph, dir, report) != SUCCESS) {
    return false;
  }
  pair = pairOf(cache, graph);
  return true;
}

/// The stores before a save, written once and copied into each scene.
class StoresBefore {
 public:
  StoresBefore() : dir_({{".zorbel/connectome/", ""}, {".zorbel/geometer/", ""}}) {
    NodeCache cache;
    for (const char* name : {"origin", "old", "a", "b", "x"}) {
      cache[name] = record(std::string(".zorbel/") + name, true);
    }
    Mpg graph = graphOf({{"steady", "a", "b"}, {"L", "old", "x"}, {"gone", "a", "x"}});
    EXPECT_EQ(saveStores(cache, graph, dir_.path(), 0), SUCCESS);
    pair_ = pairOf(cache, graph);
  }
  /// Copies the stores into the working directory.
  void copyTo(const TempWorkdir& dir) const {
    fs::copy(dir_ / DATA_DIR, dir / DATA_DIR, fs::copy_options::recursive);
  }
  const LoadedPair& pair() const { return pair_; }

 private:
  TempWorkdir dir_;
  LoadedPair pair_;
};

/// A working directory whose stores hold the pair before a save, and the session's state
/// after its changes: a record gone and one new, a link moved, a layer gone and one new, and
/// a layer untouched since it was read.
struct SaveScene {
  explicit SaveScene(const StoresBefore& stores = StoresBefore()) : before(stores.pair()) {
    stores.copyTo(dir);
    FsTime lastRefresh = 0;
    std::string version;
    EXPECT_EQ(loadNodeCache(nodeCache, dir.path(), lastRefresh, version), SUCCESS);
    EXPECT_EQ(loadConnectome(connectome, dir.path()), SUCCESS);
    nodeCache.erase("old");
    nodeCache["new"] = record(".zorbel/new", true);
    connectome.unlink("old", "x", "L");
    connectome.link("new", "x", "L");
    connectome.removeLayer("gone");
    connectome.addLayer("added");
    connectome.link("a", "new", "added");
    after = pairOf(nodeCache, connectome);
  }

  TempWorkdir dir;
  NodeCache nodeCache;
  Mpg connectome;
  LoadedPair before, after;
};

const std::set<std::string> ONLY_THE_STORES = {"connectome", "geometer", "node-cache"};

}  // namespace

// Every file call of a save fails in turn, once or from then on, with and without the exchange
// of two names. Whatever fails, the outcome says what the disk holds: saved (the new pair),
// failed (the old pair, also at every later start) or to be finished at the next start (which
// then loads the new pair); a start never loads a mix, and it leaves only the stores behind.
TEST(SaveStores, AFailingFileCallAnywhereLeavesWhatTheOutcomeSays) {
  const StoresBefore stores;
  for (bool persistent : {false, true}) {
    for (bool exchange : {true, false}) {
      int failed = 0, pending = 0;
      for (long n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "call " << n << (persistent ? " on" : " once")
                                        << (exchange ? "" : ", no exchange"));
        SaveScene scene(stores);
        NthFileCall nth(n, persistent);
        Report report;
        SaveOutcome outcome = SaveOutcome::FAILED;
        ResultCode code;
        {
          FileCallFaults faults([&](FileCall call, std::string_view path, std::string_view other) {
            if (!exchange && noExchange(call, path, other)) return EINVAL;
            return nth(call, path, other);
          });
          code =
              saveStores(scene.nodeCache, scene.connectome, scene.dir.path(), 0, &report, &outcome);
        }
        EXPECT_EQ(code == SUCCESS, outcome == SaveOutcome::SAVED);
        const bool marker = scene.dir.exists(SAVE_MARKER_PATH);
        LoadedPair loaded;
        ASSERT_TRUE(startLoad(scene.dir.path(), loaded));
        switch (outcome) {
          case SaveOutcome::SAVED:
            EXPECT_EQ(loaded, scene.after);
            break;
          case SaveOutcome::FAILED:
            ++failed;
            EXPECT_TRUE(report.failed());
            EXPECT_FALSE(marker);
            EXPECT_EQ(loaded, scene.before);
            break;
          case SaveOutcome::PENDING:
            ++pending;
            EXPECT_TRUE(report.failed());
            EXPECT_TRUE(marker);
            EXPECT_EQ(loaded, scene.after);
            break;
        }
        EXPECT_EQ(dataDirEntries(scene.dir), ONLY_THE_STORES);
        // A second start loads the same again.
        LoadedPair again;
        ASSERT_TRUE(startLoad(scene.dir.path(), again));
        EXPECT_EQ(again, loaded);
        if (nth.calls() < n) {
          // The save made fewer calls: every one of them has failed once.
          EXPECT_EQ(outcome, SaveOutcome::SAVED);
          break;
        }
      }
      EXPECT_GT(failed, 10);
      if (persistent) {
        EXPECT_GT(pending, 0);
      }
    }
  }
}

// The connectome cannot be renamed (as under chattr +i): every save fails after the node cache
// was put in place, takes it back, and leaves nothing for a later start to carry out.
TEST(SaveStores, AConnectomeThatCannotBeRenamedFailsEverySaveAndChangesNeitherStore) {
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "no exchange");
    SaveScene scene;
    {
      FileCallFaults faults([&](FileCall call, std::string_view path, std::string_view other) {
        if (!exchange && noExchange(call, path, other)) return EINVAL;
        const bool rename = call == FileCall::RENAME || call == FileCall::EXCHANGE;
        return rename && callNames(path, other, "/.zorbel/connectome") ? EPERM : 0;
      });
      for (int attempt = 0; attempt < 2; ++attempt) {
        Report report;
        SaveOutcome outcome = SaveOutcome::SAVED;
        EXPECT_EQ(
            saveStores(scene.nodeCache, scene.connectome, scene.dir.path(), 0, &report, &outcome),
            REFUSED);
        EXPECT_EQ(outcome, SaveOutcome::FAILED);
        EXPECT_EQ(report.failedPath, scene.dir / CONNECTOME_DIR);
        EXPECT_EQ(report.failure, std::strerror(EPERM));
        EXPECT_EQ(dataDirEntries(scene.dir), ONLY_THE_STORES);
        LoadedPair loaded;
        ASSERT_TRUE(startLoad(scene.dir.path(), loaded));
        EXPECT_EQ(loaded, scene.before);
      }
    }
    EXPECT_EQ(saveStores(scene.nodeCache, scene.connectome, scene.dir.path(), 0), SUCCESS);
    LoadedPair loaded;
    ASSERT_TRUE(startLoad(scene.dir.path(), loaded));
    EXPECT_EQ(loaded, scene.after);
  }
}

// A save whose commit can be neither finished nor taken back is complete beside the stores; as
// long as its marker cannot be applied, no start loads either store and no later save replaces
// the marker; once it can, the start completes exactly that save.
TEST(SaveStores, ASaveThatCannotBeFinishedStopsEveryStartAndLaterSaveUntilItCanBe) {
  SaveScene scene;
  bool connectomeFixed = false;
  bool markerStays = true;
  FileCallFaults faults([&](FileCall call, std::string_view path, std::string_view other) {
    const bool rename = call == FileCall::RENAME || call == FileCall::EXCHANGE;
    if (!connectomeFixed && rename && callNames(path, other, "/.zorbel/connectome")) return EPERM;
    return markerStays && call == FileCall::UNLINK && path.ends_with("/.zorbel/commit") ? EPERM : 0;
  });
  Report report;
  SaveOutcome outcome = SaveOutcome::SAVED;
  saveStores(scene.nodeCache, scene.connectome, scene.dir.path(), 0, &report, &outcome);
  EXPECT_EQ(outcome, SaveOutcome::PENDING);
  EXPECT_EQ(report.failedPath, scene.dir / CONNECTOME_DIR);
  const std::string marker = scene.dir.read(SAVE_MARKER_PATH);
  markerStays = false;

  for (int attempt = 0; attempt < 2; ++attempt) {
    Report refused;
    LoadedPair loaded;
    EXPECT_FALSE(startLoad(scene.dir.path(), loaded, &refused));
    EXPECT_EQ(refused.failedPath, scene.dir / CONNECTOME_DIR);
    EXPECT_EQ(refused.failure, std::strerror(EPERM));
    NodeCache cache;
    FsTime lastRefresh = 0;
    std::string version;
    EXPECT_EQ(loadNodeCache(cache, scene.dir.path(), lastRefresh, version), REFUSED);
    Mpg graph;
    EXPECT_EQ(loadConnectome(graph, scene.dir.path()), REFUSED);
  }
  NodeCache later = scene.nodeCache;
  later["later"] = record(".zorbel/later", true);
  outcome = SaveOutcome::SAVED;
  EXPECT_EQ(saveStores(later, scene.connectome, scene.dir.path(), 0, nullptr, &outcome), REFUSED);
  EXPECT_EQ(outcome, SaveOutcome::FAILED);
  EXPECT_EQ(scene.dir.read(SAVE_MARKER_PATH), marker);

  connectomeFixed = true;
  LoadedPair loaded;
  Report completed;
  ASSERT_TRUE(startLoad(scene.dir.path(), loaded, &completed));
  EXPECT_EQ(loaded, scene.after);
  EXPECT_THAT(completed.diagnostics,
              testing::Contains("completed an interrupted save of the stores"));
  EXPECT_EQ(dataDirEntries(scene.dir), ONLY_THE_STORES);
}

TEST(SaveStores, AWriteBeyondTheFileSizeLimitFailsTheSaveAndChangesNeitherStore) {
  SaveScene scene;
  for (int i = 0; i < 2000; ++i) scene.connectome.link("hub", "m" + std::to_string(i), "L");
  LoadedPair wanted = scene.before;
  const int code = runWithFileSizeLimit(8192, [&] {
    Report report;
    SaveOutcome outcome = SaveOutcome::SAVED;
    saveStores(scene.nodeCache, scene.connectome, scene.dir.path(), 0, &report, &outcome);
    return outcome == SaveOutcome::FAILED && report.failure == std::strerror(EFBIG) ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  LoadedPair loaded;
  ASSERT_TRUE(startLoad(scene.dir.path(), loaded));
  EXPECT_EQ(loaded, wanted);
}

// What saves interrupted before their marker leave goes at the next start, not only at the
// next save; links planted at such names are left alone and never followed.
TEST(RecoverStores, AStartRemovesTheLeftoversOfSavesThatNeverReachedTheirMarker) {
  TempWorkdir outside({{"victim", "precious"}});
  TempWorkdir dir({{".zorbel/connectome/L", "a,b\nb,a\n"},
                   {".zorbel/geometer/", ""},
                   {".zorbel/node-cache", "0.0," + stampBytes(0) + "\n.zorbel/a,1\n"},
                   {".zorbel/node-cache.tmp-0123456789abcdef", "half"},
                   {".zorbel/node-cache.old-0123456789abcdef", "older"},
                   {".zorbel/connectome.tmp-0123456789abcdef/L", "half"},
                   {".zorbel/commit.tmp-0123456789abcdef", "half"},
                   {".zorbel/lock.tmp-0123456789abcdef", "1\n"}});
  fs::create_symlink(outside / "victim", dir / ".zorbel/connectome.tmp-fedcba9876543210");
  EXPECT_EQ(recoverStores(dir.path()), SUCCESS);
  EXPECT_EQ(dataDirEntries(dir),
            (std::set<std::string>{"connectome", "connectome.tmp-fedcba9876543210", "geometer",
                                   "node-cache"}));
  EXPECT_EQ(outside.read("victim"), "precious");
}
