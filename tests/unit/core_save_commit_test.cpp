// The all-or-nothing save of both stores and the recovery of one cut short.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
