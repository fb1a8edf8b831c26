// Opening the stores for a session: what the load leaves to the first refresh, and how that
// refresh ends as a complete load would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/edits.hpp"
#include "core/files.hpp"
#include "core/refresh.hpp"
#include "core/session_load.hpp"
#include "core/store.hpp"
#include "core/transaction.hpp"
#include "core/zorbel.hpp"
#include "support/capture.hpp"
#include "support/file_size_limit.hpp"
#include "support/graph.hpp"
#include "support/silent_refresher.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_workdir.hpp"
#include "support/unprivileged.hpp"

using namespace Zorbel;

// ---- loading for the start-up refresh ----

namespace {

// Every kind of record whose folder flag a load computes: at its path (file, folder, a folder
// reached through a link), inside a hidden folder the walk never lists, below a linked folder
// the walk does not descend into, moved away, missing, and abstract.
class LoadForRefresh : public StoreTest {
 protected:
  void SetUp() override {
    dir.add({"folder/", ""});
    dir.add({"file.md", "f"});
    dir.add({"deep/shared/", ""});
    fs::create_directory_symlink("deep/shared", dir / "top");
    dir.add({".hidden/kept/", ""});
    dir.add({"real/inner/", ""});
    fs::create_directory_symlink("real", dir / "linked");
    dir.add({"new/wandered/", ""});
    writeNodeCacheText(
        "folder,0\nfile.md,4\ndeep/shared,0\n.hidden/kept,0\nlinked/inner,0\nreal,0\n"
        "old/wandered,4\ngone.md,4\n.zorbel/idea,5\n.zorbel/origin,1\n.zorbel/base,3\n");
  }

  /// The stores as a complete load reads them.
  NodeCache loadComplete(Mpg& graph) {
    NodeCache cache;
    FsTime lastRefresh = 0;
    std::string version;
    EXPECT_EQ(loadNodeCache(cache, dir.path(), lastRefresh, version), SUCCESS);
    EXPECT_EQ(loadConnectome(graph, dir.path()), SUCCESS);
    return cache;
  }

  /// The stores as a session's start-up opens them; first receives what that leaves to the
  /// first refresh.
  /// The previous refresh's stamp, as loadForSession read it: the first refresh's, for which
  /// the tree was scanned ahead.
  FsTime loadedStamp = 0;
  NodeCache loadForSession(Mpg& graph, std::unique_ptr<FirstRefresh>& first) {
    Workspace opened(dir.path());
    OpenedStores stores = openStoresForSession(opened, [](const Report&) {});
    EXPECT_EQ(stores.failed, OpenedStores::Failed::NOTHING);
    first = std::move(stores.firstRefresh);
    loadedStamp = opened.lastRefresh;
    // The walk was scanned already, while the connectome was read.
    EXPECT_TRUE(first && first->scanned && !first->walk);
    graph = std::move(opened.connectome);
    return std::move(opened.nodeCache);
  }
};

std::map<std::string, bool> folderFlags(const NodeCache& cache) {
  std::map<std::string, bool> flags;
  for (const auto& [name, entry] : cache) flags[name] = entry.isDirectory;
  return flags;
}

}  // namespace

TEST_F(LoadForRefresh, FolderFlagsLeftToTheRefreshEndAsACompleteLoadComputesThem) {
  Mpg completeGraph;
  const NodeCache complete = loadComplete(completeGraph);
  Mpg graph;
  std::unique_ptr<FirstRefresh> first;
  NodeCache cache = loadForSession(graph, first);
  for (const auto& [name, entry] : cache) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(entry.isDirectory);
  }
  const std::map<std::string, bool> expected{
      {"folder", true}, {"file.md", false}, {"shared", true},    {"kept", true},
      {"inner", true},  {"real", true},     {"wandered", false}, {"gone.md", false},
      {"idea", false},  {"origin", false},  {"base", false}};
  EXPECT_EQ(folderFlags(complete), expected);

  SilentRefresher reporter;
  FsTime stamp = 0;
  ASSERT_EQ(
      refreshWorkspace(graph, cache, dir.path(), loadedStamp, stamp, reporter, {}, first.get()),
      SUCCESS);
  for (const auto& [name, isDirectory] : expected) {
    EXPECT_EQ(cache.at(name).isDirectory, isDirectory) << name;
  }
  // The moved record took its new path; its flag is the one of its old, vanished path.
  EXPECT_EQ(cache.at("wandered").path, fs::path("new/wandered"));
}

TEST_F(LoadForRefresh, LaterRefreshesLeaveTheFolderFlagsAlone) {
  Mpg graph;
  std::unique_ptr<FirstRefresh> left;
  NodeCache cache = loadForSession(graph, left);
  SilentRefresher first;
  FsTime stamp = 0;
  ASSERT_EQ(refreshWorkspace(graph, cache, dir.path(), loadedStamp, stamp, first, {}, left.get()),
            SUCCESS);
  // A new folder keeps the false flag of an untracked record until the next load, and a
  // tracked folder keeps its flag, however often the session refreshes.
  dir.add({"later/", ""});
  SilentRefresher second;
  ASSERT_EQ(refreshWorkspace(graph, cache, dir.path(), 0, stamp, second), SUCCESS);
  SilentRefresher third;
  ASSERT_EQ(refreshWorkspace(graph, cache, dir.path(), 0, stamp, third), SUCCESS);
  EXPECT_FALSE(cache.at("later").isDirectory);
  EXPECT_TRUE(cache.at("folder").isDirectory);
}

TEST_F(LoadForRefresh, StoredBaseIsRebuiltWithoutBeingParsed) {
  dir.add({(CONNECTOME_DIR / BASE).string(), "stale,origin\norigin,stale\n"});
  Mpg graph;
  std::unique_ptr<FirstRefresh> first;
  NodeCache cache = loadForSession(graph, first);
  EXPECT_TRUE((graph.layers.fileBytes(BASE) != nullptr));
  EXPECT_EQ(graph.layerNames(), (NameSet{BASE}));
  SilentRefresher reporter;
  FsTime stamp = 0;
  ASSERT_EQ(
      refreshWorkspace(graph, cache, dir.path(), loadedStamp, stamp, reporter, {}, first.get()),
      SUCCESS);
  EXPECT_FALSE(graph.isInLayer("stale", BASE));
  EXPECT_TRUE(graph.neighbours("folder", BASE).count(ORIGIN));
  // What is kept to be written back is the rebuilt layer, never the stale one.
  const std::string* bytes = graph.layers.fileBytes(BASE);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes->find("stale"), std::string::npos);
}

TEST_F(LoadForRefresh, MissingFilesDeletedAtStartUpRemakeTheLayersDraftedAhead) {
  // "sub" is nested in "topic" through the missing "gone.md": deleting it changes "meta", and
  // "base" loses it, after both were drafted from the layers as loaded.
  dir.add({(CONNECTOME_DIR / "topic").string(), "gone.md,sub\nsub,gone.md\n"});
  dir.add({(CONNECTOME_DIR / "sub").string(), "file.md,idea\nidea,file.md\n"});
  struct Deleting : SilentRefresher {
    Mpg* graph = nullptr;
    NodeCache* cache = nullptr;
    fs::path workingDir;
    void handleMissing() override {
      for (const std::string& name : missing) deleteJotlet(*graph, *cache, name, workingDir);
    }
  };
  auto startUp = [&](bool asSession) {
    Mpg graph;
    std::unique_ptr<FirstRefresh> first;
    NodeCache cache = asSession ? loadForSession(graph, first) : loadComplete(graph);
    const FsTime previous = asSession ? loadedStamp : 0;
    Deleting reporter;
    reporter.graph = &graph;
    reporter.cache = &cache;
    reporter.workingDir = dir.path();
    FsTime stamp = 0;
    EXPECT_EQ(
        refreshWorkspace(graph, cache, dir.path(), previous, stamp, reporter, {}, first.get()),
        SUCCESS);
    EXPECT_EQ(reporter.missing, (NameSet{"gone.md"}));
    EXPECT_FALSE(cache.count("gone.md"));
    return graph;
  };
  const Mpg session = startUp(true);
  const Mpg complete = startUp(false);
  EXPECT_NE(linksOf(session, META), (Links{{"gone.md", "sub"}}));
  EXPECT_FALSE(session.isInLayer("gone.md", BASE));
  EXPECT_EQ(linksOf(session, BASE), linksOf(complete, BASE));
  EXPECT_EQ(linksOf(session, META), linksOf(complete, META));
  EXPECT_EQ(session.layers, complete.layers);
}

TEST_F(LoadForRefresh, StartUpRefreshAnchorsAndNestsFromStoredLayersWithoutParsingThem) {
  // Two top-level layers, a layer nested in one of them, and abstract records that only the
  // layers place.
  writeNodeCacheText(
      "folder,0\nfile.md,0\n.zorbel/origin,1\n.zorbel/base,3\n.zorbel/topic,3\n"
      ".zorbel/other,3\n.zorbel/sub,3\n.zorbel/idea,1\n.zorbel/lone,1\n");
  dir.add({(CONNECTOME_DIR / "topic").string(), "sub,idea\nidea,sub,file.md\nfile.md,idea\n"});
  dir.add(
      {(CONNECTOME_DIR / "other").string(), "idea,folder\nfolder,idea,file.md\nfile.md,folder\n"});
  dir.add({(CONNECTOME_DIR / "sub").string(), "idea,file.md\nfile.md,idea\n"});
  auto startUp = [&](bool asSession) {
    Mpg graph;
    std::unique_ptr<FirstRefresh> first;
    NodeCache cache = asSession ? loadForSession(graph, first) : loadComplete(graph);
    SilentRefresher reporter;
    FsTime stamp = 0;
    EXPECT_EQ(
        refreshWorkspace(graph, cache, dir.path(), loadedStamp, stamp, reporter, {}, first.get()),
        SUCCESS);
    return graph;
  };
  Mpg session = startUp(true);
  for (const auto& layer : {"topic", "other", "sub"}) {
    SCOPED_TRACE(layer);
    EXPECT_TRUE((session.layers.fileBytes(layer) != nullptr));
  }
  const Mpg complete = startUp(false);
  EXPECT_EQ(linksOf(session, BASE), linksOf(complete, BASE));
  EXPECT_EQ(linksOf(session, META), (Links{{META, "other"}, {META, "topic"}}));
  // Linked to "file.md" in all three layers, "idea" hangs under it; "lone" is in none.
  EXPECT_EQ(session.neighbours("idea", BASE), (NameSet{"file.md"}));
  EXPECT_EQ(session.neighbours("lone", BASE), (NameSet{ORIGIN}));
  EXPECT_EQ(session.layers, complete.layers);
}

TEST_F(LoadForRefresh, FailedRefreshLeavesTheStoredBaseAndSettlesTheFolderFlags) {
  dir.add({(CONNECTOME_DIR / BASE).string(), "stale,origin\norigin,stale\n"});
  Mpg completeGraph;
  const NodeCache complete = loadComplete(completeGraph);
  Mpg graph;
  std::unique_ptr<FirstRefresh> first;
  NodeCache cache = loadForSession(graph, first);
  SilentRefresher reporter;
  FsTime stamp = 0;
  Report report;
  // The walk taken at the start failed (here: of a folder that is gone), and so did the scan
  // of it made ahead, so the refresh fails; the flags its load left to it are settled all the
  // same.
  first = std::make_unique<FirstRefresh>();
  first->walk = std::make_unique<RecordedWalk>();
  recordWorkingTree(dir / "gone", *first->walk);
  scanAhead(*first, cache, dir.path(), 0, [&graph]() -> const Mpg* { return &graph; });
  EXPECT_EQ(refreshWorkspace(graph, cache, dir.path(), 0, stamp, reporter, &report, first.get()),
            REFUSED);
  EXPECT_EQ(linksOf(graph, BASE), (Links{{"origin", "stale"}}));
  EXPECT_EQ(folderFlags(cache), folderFlags(complete));
}

TEST_F(LoadForRefresh, ARefreshTakenBackLeavesTheFolderFlagsToTheNextOne) {
  Mpg completeGraph;
  const NodeCache complete = loadComplete(completeGraph);
  Workspace ws(dir.path());
  OpenedStores opened = openStoresForSession(ws, [](const Report&) {});
  ASSERT_EQ(opened.failed, OpenedStores::Failed::NOTHING);
  FirstRefresh& first = *opened.firstRefresh;
  // A reporter that throws stands for a refresh that fails midway; its command takes it back.
  struct Throwing : SilentRefresher {
    void handleMissing() override { throw std::runtime_error("midway"); }
  } throwing;
  FsTime stamp = 0;
  {
    Transaction command(ws);
    EXPECT_THROW(refreshWorkspace(ws.connectome, ws.nodeCache, dir.path(), ws.lastRefresh, stamp,
                                  throwing, {}, &first),
                 std::runtime_error);
    Report notes;
    command.rollBack(notes);
  }
  // Its walk is used up: the next refresh walks the tree itself and settles the flags.
  EXPECT_FALSE(first.walk);
  SilentRefresher reporter;
  ASSERT_EQ(
      refreshWorkspace(ws.connectome, ws.nodeCache, dir.path(), 0, stamp, reporter, {}, &first),
      SUCCESS);
  for (const auto& [name, entry] : complete) {
    EXPECT_EQ(ws.nodeCache.at(name).isDirectory, entry.isDirectory) << name;
  }
}

TEST_F(LoadForRefresh, SavedStoresAreTheSameAsAfterACompleteLoad) {
  // A hand-made map with every kind of record (the fixture's) and layers of every kind: in the
  // writer's form, hand-made, empty, named after a file-backed folder, holding another layer's
  // name, and a generated one of many links.
  dir.add({(CONNECTOME_DIR / "idea").string(), "folder,file.md\nfile.md,folder\n"});
  dir.add({(CONNECTOME_DIR / "folder").string(), "idea,kept\nkept,idea,shared\nshared,kept\n"});
  dir.add({(CONNECTOME_DIR / "odd").string(), "a,b\nc\n,d,e\n"});
  dir.add({(CONNECTOME_DIR / "empty").string(), ""});
  dir.add({(CONNECTOME_DIR / META).string(), "meta,idea\nidea,meta\n"});
  std::string generated;
  std::map<std::string, std::set<std::string>> links;
  for (int i = 0; i < 400; ++i) {
    const std::string a = "n" + std::to_string(i % 97);
    const std::string b = "n" + std::to_string((i * 31 + 7) % 89);
    links[a].insert(b);
    links[b].insert(a);
  }
  for (const auto& [member, others] : links) {
    generated += member;
    for (const auto& other : others) generated += "," + other;
    generated += "\n";
  }
  dir.add({(CONNECTOME_DIR / "many").string(), generated});

  // The same stores over the same tree, twice: one loaded completely, one for the session.
  TempWorkdir twin;
  fs::copy(dir.path(), twin.path(),
           fs::copy_options::recursive | fs::copy_options::copy_symlinks |
               fs::copy_options::overwrite_existing);
  auto saveAfterStartUp = [](const TempWorkdir& where, bool asSession) {
    Workspace ws(where.path());
    std::unique_ptr<FirstRefresh> first;
    if (asSession) {
      OpenedStores opened = openStoresForSession(ws, [](const Report&) {});
      EXPECT_EQ(opened.failed, OpenedStores::Failed::NOTHING);
      first = std::move(opened.firstRefresh);
    } else {
      std::string version;
      EXPECT_EQ(loadNodeCache(ws.nodeCache, where.path(), ws.lastRefresh, version), SUCCESS);
      EXPECT_EQ(loadConnectome(ws.connectome, where.path()), SUCCESS);
    }
    NodeCache& cache = ws.nodeCache;
    Mpg& graph = ws.connectome;
    SilentRefresher reporter;
    FsTime stamp = 0;
    EXPECT_EQ(refreshWorkspace(graph, cache, where.path(), ws.lastRefresh, stamp, reporter, {},
                               first.get()),
              SUCCESS);
    EXPECT_EQ(writeNodeCache(cache, where.path(), stamp), SUCCESS);
    EXPECT_EQ(saveConnectome(graph, where.path()), SUCCESS);
    return storedFiles(where);
  };
  const StoredFiles complete = saveAfterStartUp(twin, false);
  const StoredFiles session = saveAfterStartUp(dir, true);
  EXPECT_EQ(session.records, complete.records);
  EXPECT_EQ(session.layers, complete.layers);
  EXPECT_EQ(session.layers.at("many"), layerLines(generated));
}
