#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/replace.hpp"
#include "support/temp_workdir.hpp"
#include "support/workspace_test.hpp"

using namespace Zorbel;

namespace {

class ReplaceTest : public WorkspaceTest {
 protected:
  ReplaceTest() : WorkspaceTest({{"notes/a.md", "A"}, {"notes/taken.md", "T"}}) {}

  ResultCode replace(const std::string& oldName, const std::string& newName, const NameSet& shown,
                     const NameSet& layers) {
    return replaceJotlet(ws.connectome, ws.nodeCache, oldName, newName, shown, layers,
                         ws.workingDir, &report);
  }
};

}  // namespace

TEST_F(ReplaceTest, SameNameIsIncompatibleAndChangesNothing) {
  addAbstract("x");
  link("L", "x", "y");
  const auto layersBefore = ws.connectome.layers;
  const auto namesBefore = recordNames();
  EXPECT_EQ(replace("x", "x", {"x", "y"}, {"L"}), INCOMPATIBLE);
  EXPECT_EQ(ws.connectome.layers, layersBefore);
  EXPECT_EQ(recordNames(), namesBefore);
}

TEST_F(ReplaceTest, ReservedOldNamesAreRefusedBeforeAnyChange) {
  link(BASE, "origin", "x");
  link(META, "meta", "L");
  link("L", "origin", "x");
  for (const char* reserved : {"origin", "base", "meta"}) {
    SCOPED_TRACE(reserved);
    const auto layersBefore = ws.connectome.layers;
    const auto namesBefore = recordNames();
    EXPECT_EQ(replace(reserved, "fresh", {"origin", "x", "L"}, {BASE, META, "L"}), REFUSED);
    EXPECT_EQ(ws.connectome.layers, layersBefore);
    EXPECT_EQ(recordNames(), namesBefore);
  }
}

TEST_F(ReplaceTest, NewNameThatIsNoSingleComponentIsRefused) {
  addFile("notes/a.md");
  link("L", "a.md", "y");
  for (const char* bad : {"../escaped.md", "sub/dir.md", "", ".."}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(replace("a.md", bad, {"a.md", "y"}, {"L"}), REFUSED);
    EXPECT_TRUE(dir.exists("notes/a.md"));
    EXPECT_FALSE(ws.nodeCache.count(bad));
    EXPECT_TRUE(linked("L", "a.md", "y"));
  }
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escaped.md"));
}

TEST_F(ReplaceTest, NewNameThatIsAVisibleLayerAnswers10AfterCreatingIt) {
  addAbstract("old");
  link("L", "old", "s");
  link("N", "p", "q");
  EXPECT_EQ(replace("old", "N", {"s"}, {"N"}), VISIBLE_LAYER);
  ASSERT_TRUE(ws.nodeCache.count("N"));
  EXPECT_TRUE(ws.nodeCache.at("N").abstract);
  EXPECT_TRUE(linked(BASE, "N", ORIGIN)) << "the new name is made before the checks";
  EXPECT_TRUE(linked("L", "old", "s")) << "nothing is taken from the old jotlet";
}

TEST_F(ReplaceTest, VisibleLayerStopsRelinkingButEarlierLayersKeepTheirLinks) {
  addAbstract("old");
  addAbstract("N");
  link("L1", "old", "s");
  link("L2", "old", "s");
  link("N", "p", "q");
  EXPECT_EQ(replace("old", "N", {"s"}, {"L1", "L2", "N"}), VISIBLE_LAYER);
  // Which layers were visited before "N" follows the set's order; each of them was relinked
  // whole, and the old jotlet lost nothing anywhere.
  for (const char* layer : {"L1", "L2"}) {
    SCOPED_TRACE(layer);
    EXPECT_TRUE(ws.connectome.neighbours("N", layer).empty() || linked(layer, "N", "s"));
    EXPECT_TRUE(linked(layer, "old", "s"));
  }
}

TEST_F(ReplaceTest, UnknownNewNameBecomesAnAnchoredAbstractJotlet) {
  addAbstract("old");
  link("L", "old", "s");
  EXPECT_EQ(replace("old", "new", {"s"}, {"L"}), SUCCESS);
  ASSERT_TRUE(ws.nodeCache.count("new"));
  EXPECT_TRUE(ws.nodeCache.at("new").abstract);
  EXPECT_EQ(ws.nodeCache.at("new").path, DATA_DIR / "new");
  EXPECT_TRUE(linked(BASE, "new", ORIGIN));
}

TEST_F(ReplaceTest, AbstractOldJotletHandsOverShownLinksAndIsDropped) {
  addAbstract("old");
  addAbstract("new");
  link(BASE, "origin", "new");
  link("L", "old", "shown");
  link("L", "old", "hidden");
  link("Other", "old", "shown");
  EXPECT_EQ(replace("old", "new", {"shown"}, {"L"}), SUCCESS);
  EXPECT_TRUE(linked("L", "new", "shown"));
  EXPECT_FALSE(linked("L", "new", "hidden")) << "links to jotlets not shown are not handed over";
  EXPECT_FALSE(ws.connectome.isInLayer("new", "Other")) << "layers outside the layermask";
  EXPECT_FALSE(ws.nodeCache.count("old"));
  EXPECT_FALSE(ws.connectome.hasJotlet("old"));
  EXPECT_TRUE(ws.connectome.isInLayer("hidden", "L")) << "its former neighbour stays a member";
}

TEST_F(ReplaceTest, OldJotletIsDroppedOnceAnyOrdinaryLayerExists) {
  // Every link of the old jotlet goes to the new one, so it has no link left outside the
  // special layers; it is still dropped, since the connectome has a layer of the user's own.
  addAbstract("old");
  link("L", "old", "s");
  EXPECT_EQ(replace("old", "new", {"s"}, {"L"}), SUCCESS);
  EXPECT_FALSE(ws.nodeCache.count("old"));
  EXPECT_FALSE(ws.connectome.hasJotlet("old"));
}

TEST_F(ReplaceTest, FolderMovesWithItsContent) {
  dir.add({"notes/drafts/one.md", "1"});
  addFile("notes/drafts");
  ws.nodeCache["drafts"].isDirectory = true;
  link("L", "drafts", "s");
  EXPECT_EQ(replace("drafts", "sketches", {"s"}, {"L"}), SUCCESS);
  EXPECT_FALSE(dir.exists("notes/drafts"));
  EXPECT_EQ(dir.read("notes/sketches/one.md"), "1");
  EXPECT_FALSE(ws.nodeCache.count("drafts"));
}

TEST_F(ReplaceTest, WithoutOrdinaryLayersTheOldJotletStays) {
  addFile("notes/a.md");
  link(BASE, "origin", "a.md");
  link(BASE, "a.md", "b");
  ws.connectome.addLayer(META);
  EXPECT_EQ(replace("a.md", "fresh", {"b", "origin"}, {BASE}), SUCCESS);
  EXPECT_TRUE(ws.nodeCache.count("a.md"));
  EXPECT_TRUE(dir.exists("notes/a.md"));
  EXPECT_FALSE(dir.exists("notes/fresh"));
  EXPECT_TRUE(linked(BASE, "fresh", "b")) << "links are still handed over";
  EXPECT_FALSE(linked(BASE, "a.md", "b")) << "and taken away";
  EXPECT_FALSE(ws.connectome.isInLayer("a.md", BASE)) << "it is not re-anchored";
}

TEST_F(ReplaceTest, FileBackedOldJotletPassesItsFileToANewAbstractName) {
  addFile("notes/a.md");
  link("L", "a.md", "s");
  EXPECT_EQ(replace("a.md", "b.md", {"s"}, {"L"}), SUCCESS);
  EXPECT_FALSE(dir.exists("notes/a.md"));
  EXPECT_EQ(dir.read("notes/b.md"), "A");
  EXPECT_FALSE(ws.nodeCache.count("a.md"));
  EXPECT_FALSE(ws.connectome.hasJotlet("a.md"));
  ASSERT_TRUE(ws.nodeCache.count("b.md"));
  EXPECT_TRUE(ws.nodeCache.at("b.md").abstract) << "the next refresh finds the file";
  EXPECT_TRUE(linked("L", "b.md", "s"));
  EXPECT_FALSE(report.failed());
}

TEST_F(ReplaceTest, FileIsNeverMovedOntoAnExistingOne) {
  addFile("notes/a.md");
  link("L", "a.md", "s");
  link("L", "a.md", "unshown");
  EXPECT_EQ(replace("a.md", "taken.md", {"s"}, {"L"}), REFUSED);
  EXPECT_EQ(dir.read("notes/a.md"), "A");
  EXPECT_EQ(dir.read("notes/taken.md"), "T");
  ASSERT_TRUE(ws.nodeCache.count("a.md"));
  EXPECT_FALSE(ws.nodeCache.at("a.md").abstract);
  // It keeps the links it has left; the shown one went to the new name.
  EXPECT_TRUE(linked("L", "a.md", "unshown"));
  EXPECT_TRUE(linked("L", "taken.md", "s"));
  EXPECT_TRUE(report.failed());
  EXPECT_EQ(report.failedPath, dir / "notes/taken.md");
}

TEST_F(ReplaceTest, FileGoneSinceTheLastRefreshIsReported) {
  addFile("notes/gone.md");
  link("L", "gone.md", "s");
  EXPECT_EQ(replace("gone.md", "b.md", {"s"}, {"L"}), REFUSED);
  EXPECT_TRUE(ws.nodeCache.count("gone.md"));
  EXPECT_TRUE(report.failed());
  EXPECT_EQ(report.failedPath, dir / "notes/gone.md");
}

TEST_F(ReplaceTest, FileBackedOldJotletStaysWhenTheNewOneCannotTakeItsFile) {
  struct Case {
    const char* what;
    bool newAbstract;
    bool newIsLayer;
  };
  for (const Case& c :
       {Case{"new is file-backed", false, false}, Case{"new is marked as a layer", true, true}}) {
    SCOPED_TRACE(c.what);
    TempWorkdir local{{"notes/a.md", "A"}};
    ws.workingDir = local.path();
    ws.connectome.layers.clear();
    ws.connectome.addLayer(BASE);
    addFile("notes/a.md");
    addAbstract("new");
    ws.nodeCache["new"].abstract = c.newAbstract;
    ws.nodeCache["new"].isLayer = c.newIsLayer;
    link("L", "a.md", "s");
    link("L", "a.md", "t");
    EXPECT_EQ(replace("a.md", "new", {"s"}, {"L"}), SUCCESS);
    EXPECT_TRUE(local.exists("notes/a.md"));
    EXPECT_FALSE(local.exists("notes/new"));
    EXPECT_TRUE(ws.nodeCache.count("a.md"));
    EXPECT_FALSE(linked("L", "a.md", "s"));
    EXPECT_TRUE(linked("L", "a.md", "t"));
    EXPECT_TRUE(linked("L", "new", "s"));
  }
}

TEST_F(ReplaceTest, VisibleOwnLayerIsCarriedIntoALayerOfTheNewName) {
  addAbstract("old");
  ws.nodeCache["old"].isLayer = true;
  link("old", "m", "n");
  link("old", "m", "unshown");
  link("P", "old", "m");
  EXPECT_EQ(replace("old", "new", {"m", "n"}, {"old", "P"}), SUCCESS);
  EXPECT_TRUE(ws.connectome.hasLayer("new"));
  EXPECT_TRUE(linked("new", "m", "n"));
  EXPECT_FALSE(ws.connectome.isInLayer("unshown", "new"));
  EXPECT_FALSE(ws.nodeCache.at("new").isLayer) << "only the layer is added";
  // The old jotlet has a layer of its own: it is never dropped and its layer keeps everything.
  EXPECT_TRUE(ws.nodeCache.count("old"));
  EXPECT_TRUE(linked("old", "m", "n"));
  EXPECT_TRUE(linked("old", "m", "unshown"));
  EXPECT_TRUE(linked("P", "new", "m"));
  EXPECT_FALSE(linked("P", "old", "m"));
}

TEST_F(ReplaceTest, HiddenOwnLayerIsNotCarried) {
  addAbstract("old");
  link("old", "m", "n");
  link("P", "old", "m");
  EXPECT_EQ(replace("old", "new", {"m", "n"}, {"P"}), SUCCESS);
  EXPECT_FALSE(ws.connectome.hasLayer("new"));
  EXPECT_TRUE(ws.nodeCache.count("old"));
}

TEST_F(ReplaceTest, ShownOldJotletLosesItsSelfLink) {
  addAbstract("old");
  link("old", "x", "y");  // a layer of its own, so that it is not dropped
  link("L", "old", "old");
  EXPECT_EQ(replace("old", "new", {"old"}, {"L"}), SUCCESS);
  EXPECT_FALSE(linked("L", "old", "old"));
  // Relinking came first and handed the self-link over as a link to the new jotlet.
  EXPECT_TRUE(linked("L", "new", "old"));
}

TEST_F(ReplaceTest, ShownNewJotletLinkedToTheOldOneGetsASelfLink) {
  addAbstract("old");
  addAbstract("new");
  link("L", "old", "new");
  link("L", "old", "s");
  EXPECT_EQ(replace("old", "new", {"new", "s"}, {"L"}), SUCCESS);
  EXPECT_TRUE(linked("L", "new", "new"));
  EXPECT_TRUE(linked("L", "new", "s"));
  EXPECT_FALSE(linked("L", "new", "old"));
  EXPECT_FALSE(ws.connectome.hasJotlet("old"));
}

TEST(RelinkReplaced, SkipsTheOldJotletsOwnLayer) {
  Mpg connectome;
  connectome.addLayer("old");
  connectome.addLayer("L");
  connectome.link("old", "a", "old");
  connectome.link("old", "a", "L");
  EXPECT_EQ(relinkReplaced(connectome, {"a"}, {"old", "L"}, "old", "new"), SUCCESS);
  EXPECT_TRUE(connectome.neighbours("new", "L").count("a"));
  EXPECT_FALSE(connectome.isInLayer("new", "old"));
  EXPECT_TRUE(connectome.neighbours("old", "L").count("a")) << "relinking takes nothing away";
}

TEST(UnlinkReplaced, CutsLinksToShownJotletsOnly) {
  Mpg connectome;
  connectome.addLayer("L");
  connectome.addLayer("M");
  connectome.link("o", "s", "L");
  connectome.link("o", "t", "L");
  connectome.link("o", "s", "M");
  EXPECT_EQ(unlinkReplaced(connectome, {"s", "absent"}, {"L", "gone"}, {"o"}), SUCCESS);
  EXPECT_FALSE(connectome.isInLayer("s", "L")) << "left without links, it leaves";
  EXPECT_TRUE(connectome.neighbours("o", "L").count("t"));
  EXPECT_TRUE(connectome.neighbours("o", "M").count("s")) << "layers not given stay";
}

TEST(UnlinkReplaced, ShownReplacedJotletLeavesWithItsLastSelfLink) {
  Mpg connectome;
  connectome.addLayer("L");
  connectome.link("o", "o", "L");
  connectome.link("p", "q", "L");
  EXPECT_EQ(unlinkReplaced(connectome, {"o"}, {"L"}, {"o"}), SUCCESS);
  EXPECT_FALSE(connectome.isInLayer("o", "L"));
  EXPECT_TRUE(connectome.neighbours("p", "L").count("q"));
}
