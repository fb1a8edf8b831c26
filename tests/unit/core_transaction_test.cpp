/*
 * Tests the undo journals that a Transaction relies on: the node cache's journal, the layer
 * table's journal (including layers still held as their stored bytes), and the journal of file
 * changes in a working directory. The parameterised suites apply each change from a table twice,
 * once under a journal that is rolled back and once under one that is closed. Both results are
 * compared with a copy changed without any journal. The file tests snapshot the whole tree and run
 * working-directory operations inside a Transaction. They check that rollBack restores the tree,
 * that commit leaves the data directory as it was, that a step that cannot be undone is reported,
 * and that a nested transaction joins the outer one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/edits.hpp"
#include "core/group_ops.hpp"
#include "core/special_layers.hpp"
#include "core/store.hpp"
#include "core/transaction.hpp"
#include "core/workdir.hpp"
#include "support/graph.hpp"
#include "support/temp_workdir.hpp"

using namespace Zorbel;

namespace {

/// A set of changes to the node cache, and what the cache must hold afterwards when kept.
struct CacheChange {
  const char* what;
  // Run once on a plain copy and once on a journalled cache, so it must give the same result each
  // time for the two to compare equal.
  std::function<void(NodeCache&)> apply;
};

// Four records of different kinds, including ones made with the extra flag argument, so each
// change in the table finds something to touch.
NodeCache sampleCache() {
  return {{"a", abstractRecord("a")},
          {"b.md", fileRecord("notes/b.md")},
          {"notes", fileRecord("notes", true)},
          {"L", abstractRecord("L", true)}};
}

// Each entry reaches the cache by a different route: insertion, at, find, erasing by key and by
// iterator, the flag setters, iteration, clear and assignment. Rollback must catch a change made
// through any of them.
const CacheChange cacheChanges[] = {
    {"a record added", [](NodeCache& c) { c.try_emplace("new").first->second.name = "new"; }},
    {"a record changed through at", [](NodeCache& c) { c.at("a").abstract = false; }},
    {"a record changed through find",
     [](NodeCache& c) { c.find("b.md")->second.path = "elsewhere/b.md"; }},
    {"a record erased", [](NodeCache& c) { c.erase("notes"); }},
    {"a record erased through its iterator", [](NodeCache& c) { c.erase(c.find("a")); }},
    {"a record erased and another of its name added",
     [](NodeCache& c) {
       c.erase("a");
       c["a"] = fileRecord("a");
     }},
    {"flags set",
     [](NodeCache& c) {
       // The record is read through the const overload, which the const-read test shows records
       // nothing, so only the setters can change it.
       c.setFolderFlag(std::as_const(c).at("b.md"), true);
       c.setLayerFlag(std::as_const(c).at("L"), false);
     }},
    {"every record changed through iteration",
     [](NodeCache& c) {
       for (auto& [_, entry] : c) entry.path = "x";
     }},
    {"the cache cleared and refilled",
     [](NodeCache& c) {
       c.clear();
       c["z"] = abstractRecord("z");
     }},
    {"the cache assigned",
     [](NodeCache& c) {
       c = NodeCache{{"only", abstractRecord("only")}};
     }},
    {"many records added, so that the table grows, then some erased",
     [](NodeCache& c) {
       // After the growth, rollback must remove all 200 added records and also restore a, which
       // was erased later.
       for (int i = 0; i < 200; ++i) c["n" + std::to_string(i)] = abstractRecord("n");
       c.erase("a");
       c.erase("n7");
     }},
};

class CacheJournal : public ::testing::TestWithParam<CacheChange> {};

// The copy changed is the expected result. The journal must not change what apply does, rollback
// must return exactly the state before, and closeJournal must keep the change.
TEST_P(CacheJournal, RollBackPutsEveryRecordBackAndCloseKeepsTheChange) {
  NodeCache cache = sampleCache();
  const NodeCache before = cache;
  NodeCache changed = cache;
  GetParam().apply(changed);

  cache.openJournal();
  GetParam().apply(cache);
  EXPECT_TRUE(cache == changed);
  cache.rollBackJournal();
  EXPECT_FALSE(cache.journalOpen());
  EXPECT_TRUE(cache == before);

  cache.openJournal();
  GetParam().apply(cache);
  cache.closeJournal();
  EXPECT_TRUE(cache == changed);
}

INSTANTIATE_TEST_SUITE_P(Changes, CacheJournal, ::testing::ValuesIn(cacheChanges));

TEST(CacheJournal, AnErasedRecordComesBackAsTheSameNode) {
  // The node is kept whole, so that putting it back allocates nothing, and references that
  // were taken before the command stay good.
  NodeCache cache = sampleCache();
  const JotletEntry* record = &cache.at("a");
  cache.openJournal();
  cache.erase("a");
  cache.rollBackJournal();
  // Rollback must return the same node at the same address, not an equal copy.
  EXPECT_EQ(&cache.at("a"), record);
}

TEST(CacheJournal, ReadingThroughAConstCacheKeepsNothingAndChangesNothing) {
  NodeCache cache = sampleCache();
  const NodeCache before = cache;
  cache.openJournal();
  const NodeCache& view = cache;
  EXPECT_EQ(view.at("a").name, "a");
  EXPECT_NE(view.find("b.md"), view.end());
  std::size_t records = 0;
  // Every record must be visited through the const view. Keys that are empty are not counted, so
  // the count matches size only if there are none.
  for (const auto& record : view) records += record.first.empty() ? 0 : 1;
  EXPECT_EQ(records, before.size());
  cache.rollBackJournal();
  EXPECT_TRUE(cache == before);
}

/// A change to the layers, for the journal of the layer table.
struct LayerChange {
  const char* what;
  std::function<void(Mpg&)> apply;
};

Mpg sampleGraph() {
  // L has two links, M has one, BASE links ORIGIN to a, and E is an empty layer. Changes can
  // therefore hit filled, single-link, anchoring and empty layers.
  return graphOf({{"L", "a", "b"}, {"L", "b", "c"}, {"M", "a", "c"}, {BASE, ORIGIN, "a"}}, {"E"});
}

// Some entries touch a layer more than once, for example editing it, removing it and making it
// again. Rollback must restore the layer as it was before its first change, not some state in
// between.
const LayerChange layerChanges[] = {
    {"a link made", [](Mpg& g) { g.link("a", "d", "L"); }},
    {"a link cut", [](Mpg& g) { g.unlink("a", "b", "L"); }},
    {"a layer added and filled",
     [](Mpg& g) {
       g.addLayer("N");
       g.link("x", "y", "N");
     }},
    {"a layer removed", [](Mpg& g) { g.removeLayer("M"); }},
    {"a layer removed and made again",
     [](Mpg& g) {
       g.removeLayer("L");
       g.addLayer("L");
       g.link("q", "r", "L");
     }},
    {"a layer changed, then removed",
     [](Mpg& g) {
       g.link("a", "z", "L");
       g.removeLayer("L");
     }},
    {"a layer changed, removed, made again and changed",
     [](Mpg& g) {
       g.unlink("a", "b", "L");
       g.removeLayer("L");
       g.addLayer("L");
       g.link("a", "b", "L");
       g.link("b", "z", "L");
     }},
    {"links changed, then a member without links put into the layer, then links again",
     [](Mpg& g) {
       g.link("a", "d", "L");
       g.unlink("b", "c", "L");
       addMemberWithoutLinks(g, "L", "loose");
       g.link("e", "f", "L");
     }},
    {"links changed, then the layer put in place whole",
     [](Mpg& g) {
       g.unlink("a", "c", "M");
       // M is replaced whole after an edit. Rollback must bring back the M from before the unlink,
       // not the one present when put ran.
       g.layers.put("M", {{"p", {"p"}}});
     }},
    {"a jotlet erased everywhere", [](Mpg& g) { g.eraseJotlet("a"); }},
    {"a jotlet taken out of a layer", [](Mpg& g) { g.removeFromLayer("b", "L"); }},
    {"a layer put in place whole",
     [](Mpg& g) {
       g.layers.put("L", {{"p", {"p"}}});
     }},
    {"an empty layer put in place whole",
     [](Mpg& g) {
       g.layers.put("E", {{"p", {"p"}}});
     }},
    {"every layer emptied, one after the other",
     [](Mpg& g) {
       // Each put empties a layer but keeps its name in the table.
       for (const auto& name : g.layerNames()) g.layers.put(name, Adjacency{});
     }},
    {"the table cleared", [](Mpg& g) { g.layers.clear(); }},
    {"the table assigned",
     [](Mpg& g) {
       g.layers = {{"only", {}}};
     }},
};

class LayerJournal : public ::testing::TestWithParam<LayerChange> {};

TEST_P(LayerJournal, RollBackPutsEveryLayerBackAndCloseKeepsTheChange) {
  Mpg graph = sampleGraph();
  const LayerTable::Map before = graph.layers;
  Mpg changed = graph;
  GetParam().apply(changed);

  graph.layers.openJournal();
  GetParam().apply(graph);
  // changed.layers is viewed as a LayerTable::Map, so that both sides of the comparison are maps.
  EXPECT_TRUE(graph.layers == static_cast<const LayerTable::Map&>(changed.layers));
  graph.layers.rollBackJournal();
  EXPECT_TRUE(graph.layers == before);

  graph.layers.openJournal();
  GetParam().apply(graph);
  graph.layers.closeJournal();
  EXPECT_TRUE(graph.layers == static_cast<const LayerTable::Map&>(changed.layers));
}

INSTANTIATE_TEST_SUITE_P(Changes, LayerJournal, ::testing::ValuesIn(layerChanges));

/// A connectome whose layers are held as the bytes of their files, as a session loads them.
class StoredLayers : public ::testing::Test {
 protected:
  StoredLayers() {
    initDataDir(dir.path());
    saveConnectome(sampleGraph(), dir.path());
    // Saving the sample graph and loading it back with KEPT_AS_READ makes each layer start out
    // held as its file bytes, which fileBytes then returns.
    loadConnectome(graph, dir.path(), nullptr, LayerFiles::KEPT_AS_READ);
  }

  TempWorkdir dir;
  Mpg graph;
};

TEST_F(StoredLayers, ARolledBackChangeGivesTheLayerItsBytesBackForTheNextSave) {
  ASSERT_TRUE((graph.layers.fileBytes("L") != nullptr));
  const std::string bytes = *graph.layers.fileBytes("L");
  graph.layers.openJournal();
  graph.link("a", "d", "L");
  graph.removeLayer("M");
  // A changed layer no longer reports stored bytes, so a later save cannot write out its old
  // content. Rollback must give back both L's bytes and the removed M.
  EXPECT_EQ(graph.layers.fileBytes("L"), nullptr);
  graph.layers.rollBackJournal();
  ASSERT_NE(graph.layers.fileBytes("L"), nullptr);
  EXPECT_EQ(*graph.layers.fileBytes("L"), bytes);
  EXPECT_TRUE((graph.layers.fileBytes("M") != nullptr));
  EXPECT_EQ(linksOf(graph, "L"), (Links{{"a", "b"}, {"b", "c"}}));
  EXPECT_EQ(linksOf(graph, "M"), (Links{{"a", "c"}}));
}

TEST_F(StoredLayers, ALayerReadWholeThenChangedComesBackWithItsBytes) {
  // Every member's links read from its lines first; then a link made and one cut, which
  // takes a member out of the layer.
  EXPECT_EQ(linksOf(graph, "L"), (Links{{"a", "b"}, {"b", "c"}}));
  graph.layers.openJournal();
  graph.link("a", "d", "L");
  graph.unlink("b", "c", "L");
  graph.layers.rollBackJournal();
  // After a cut that took c out of L and a link that brought d in, rollback must restore the bytes
  // and the membership.
  EXPECT_NE(graph.layers.fileBytes("L"), nullptr);
  EXPECT_TRUE(graph.isInLayer("c", "L"));
  EXPECT_FALSE(graph.isInLayer("d", "L"));
  EXPECT_EQ(linksOf(graph, "L"), (Links{{"a", "b"}, {"b", "c"}}));
}

TEST_F(StoredLayers, ALayerStillHeldAsItsBytesIsChangedAndTakenBack) {
  // Replaced whole before any of its members was changed, the layer comes back as its bytes.
  graph.layers.openJournal();
  graph.layers.put("L", {{"p", {"p"}}});
  graph.layers.rollBackJournal();
  EXPECT_TRUE((graph.layers.fileBytes("L") != nullptr));
  EXPECT_TRUE(graph.isInLayer("c", "L"));
  EXPECT_EQ(linksOf(graph, "L"), (Links{{"a", "b"}, {"b", "c"}}));
}

TEST_F(StoredLayers, ALayerPutInPlaceOfAStoredOneComesOutAgain) {
  graph.layers.openJournal();
  // L takes a copy of M's adjacency. Rollback must return L's own links, not M's.
  graph.layers.put("L", graph.layers.at("M"));
  EXPECT_EQ(linksOf(graph, "L"), (Links{{"a", "c"}}));
  graph.layers.rollBackJournal();
  EXPECT_EQ(linksOf(graph, "L"), (Links{{"a", "b"}, {"b", "c"}}));
}

TEST(SpecialLayers, RebuildingMetaPutsTheWholeLayerInPlace) {
  // The META layer starts with a stale link that the rebuild is expected to drop.
  Mpg graph = graphOf({{"p", "x", "y"}, {"q", "y", "z"}, {META, "old", "stale"}});
  rebuildMetaLayer(graph);
  // The test expects META to be linked only to each other layer, p and q.
  EXPECT_EQ(linksOf(graph, META), (Links{{META, "p"}, {META, "q"}}));
}

/// A working directory with an initialised data directory and a few files.
class FileJournalTest : public ::testing::Test {
 protected:
  // The entries ending in a slash are used below as folders. t.md is the target for appending.
  FileJournalTest()
      : dir({{"a.md", "alpha"},
             {"notes/b.md", "beta"},
             {"empty/", ""},
             {"box/", ""},
             {"t.md", "target"}}) {
    initDataDir(dir.path());
  }

  /// Every entry below the working directory with its content, the data directory included.
  std::vector<std::pair<std::string, std::string>> tree() const {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      const std::string relative = entry.path().lexically_relative(dir.path()).string();
      entries.emplace_back(relative, entry.is_regular_file() ? dir.read(relative) : "/");
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  TempWorkdir dir;
  Workspace workspace{dir.path()};
};

TEST_F(FileJournalTest, EveryKindOfChangeIsTakenBack) {
  // A mode that the process's mask would not give a folder made afresh.
  fs::permissions(dir / "empty", fs::perms::all);
  const auto before = tree();
  Report undone;
  {
    Transaction transaction(workspace);
    ASSERT_EQ(renameWorkEntry(dir.path(), "notes/b.md", "c.md", nullptr), SUCCESS);
    ASSERT_EQ(removeWorkEntry(dir.path(), "a.md", nullptr), SUCCESS);
    ASSERT_EQ(removeWorkEntry(dir.path(), "empty", nullptr), SUCCESS);
    // notes/c.md exists only because of the rename at the top. Undoing the steps therefore depends
    // on each one being taken back in the right relation to the others.
    ASSERT_EQ(moveWorkEntryInto(dir.path(), "notes/c.md", "box", "moved.md", nullptr), SUCCESS);
    WorkFile appended;
    ASSERT_EQ(openWorkFileForAppending(dir.path(), "t.md", appended, nullptr), SUCCESS);
    ASSERT_FALSE(writeAll(appended.fd.get(), " and more"));
    WorkFile made;
    ASSERT_EQ(openWorkFileForAppending(dir.path(), "made.md", made, nullptr), SUCCESS);
    ASSERT_EQ(prepareForProgram(dir.path(), "new.md", ProgramFile::REGULAR_OR_NEW, nullptr),
              SUCCESS);
    EXPECT_FALSE(dir.exists("a.md"));
    EXPECT_FALSE(dir.exists("empty"));
    // Rollback must remove made.md and new.md, cut t.md back to its old text, and return the
    // renamed, moved and removed entries. Comparing the tree checks all of this at once.
    transaction.rollBack(undone);
  }
  EXPECT_TRUE(undone.diagnostics.empty());
  EXPECT_EQ(tree(), before);
  // The folder must come back with exactly the mode it had, not one recreated under the process
  // mask.
  EXPECT_EQ(fs::status(dir / "empty").permissions(), fs::perms::all);
}

TEST_F(FileJournalTest, ACommitRemovesForGoodAndLeavesNothingInTheDataDirectory) {
  // Names in the data directory before the transaction. After commit it must hold the same names,
  // nothing more and nothing less.
  const auto dataBefore = fs::directory_iterator(dir / DATA_DIR);
  std::vector<std::string> before;
  for (const auto& entry : dataBefore) before.push_back(entry.path().filename());
  {
    Transaction transaction(workspace);
    ASSERT_EQ(removeWorkEntry(dir.path(), "a.md", nullptr), SUCCESS);
    ASSERT_EQ(removeWorkEntry(dir.path(), "notes/b.md", nullptr), SUCCESS);
    transaction.commit();
  }
  EXPECT_FALSE(dir.exists("a.md"));
  EXPECT_FALSE(dir.exists("notes/b.md"));
  std::vector<std::string> after;
  for (const auto& entry : fs::directory_iterator(dir / DATA_DIR)) {
    after.push_back(entry.path().filename());
  }
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
}

// The rollback cannot put a.md back because another file now holds the name. The test expects
// exactly one diagnostic and requires the rename of t.md to still be undone.
TEST_F(FileJournalTest, AStepThatCannotBeTakenBackIsReportedAndTheOthersAreTakenBack) {
  Report undone;
  {
    Transaction transaction(workspace);
    ASSERT_EQ(removeWorkEntry(dir.path(), "a.md", nullptr), SUCCESS);
    ASSERT_EQ(renameWorkEntry(dir.path(), "t.md", "u.md", nullptr), SUCCESS);
    // Someone else takes the name meanwhile.
    dir.add({"a.md", "someone else's"});
    transaction.rollBack(undone);
  }
  ASSERT_EQ(undone.diagnostics.size(), 1u);
  EXPECT_EQ(undone.diagnostics[0], "\"a.md\": File exists");
  EXPECT_EQ(dir.read("a.md"), "someone else's");
  EXPECT_EQ(dir.read("t.md"), "target");
}

// With the data directory gone, the removed a.md does not come back on rollback.
TEST_F(FileJournalTest, WithoutADataDirectoryARemovalHappensAtOnce) {
  fs::remove_all(dir / DATA_DIR);
  Report undone;
  {
    Transaction transaction(workspace);
    ASSERT_EQ(removeWorkEntry(dir.path(), "a.md", nullptr), SUCCESS);
    transaction.rollBack(undone);
  }
  EXPECT_FALSE(dir.exists("a.md"));
}

// The inner transaction joins the outer one, so its commit does not end the journal. The outer
// rollBack restores the record the inner one erased, and only then are no transactions open.
TEST_F(FileJournalTest, ATransactionOpenedInsideAnotherJoinsIt) {
  workspace.nodeCache["a"] = abstractRecord("a");
  Report undone;
  {
    Transaction outer(workspace);
    {
      Transaction inner(workspace);
      EXPECT_TRUE(inner.joined());
      workspace.nodeCache.erase("a");
      inner.commit();
    }
    EXPECT_TRUE(Transaction::isOpen());
    outer.rollBack(undone);
  }
  EXPECT_FALSE(Transaction::isOpen());
  EXPECT_TRUE(workspace.nodeCache.count("a"));
}

TEST_F(FileJournalTest, AFailedMergeIsTakenBackWholeWithItsAppendedText) {
  // A merge that went through, rolled back: the sources come back, the target is cut back.
  workspace.nodeCache["a.md"] = fileRecord("a.md");
  workspace.nodeCache["t.md"] = fileRecord("t.md");
  // Both files are linked to ORIGIN in BASE before the merge, so rollback has layer links to
  // restore as well as files and records.
  linkAll(workspace.connectome, BASE, {{ORIGIN, "a.md"}, {ORIGIN, "t.md"}});
  const auto before = tree();
  const NodeCache cacheBefore = workspace.nodeCache;
  const LayerTable::Map layersBefore = workspace.connectome.layers;
  Report undone;
  {
    Transaction transaction(workspace);
    ASSERT_EQ(mergeJotlets(workspace.connectome, workspace.nodeCache, {"a.md"}, "t.md", dir.path(),
                           nullptr),
              SUCCESS);
    // The merge appends the source's text to the target, each part followed by a blank line.
    // Rollback has to cut this appended text off again.
    EXPECT_EQ(dir.read("t.md"), "target\n\nalpha\n\n");
    transaction.rollBack(undone);
  }
  EXPECT_EQ(tree(), before);
  EXPECT_TRUE(workspace.nodeCache == cacheBefore);
  EXPECT_TRUE(workspace.connectome.layers == layersBefore);
}

}  // namespace
