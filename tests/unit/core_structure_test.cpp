/*
 * Checks the structure-building commands chainJotlets, starJotlets, projectSelection and
 * flattenSelection against small graphs made by graphOf. Each test builds its own connectome and
 * node cache, runs one command, then compares a layer's links, as pairs from linksOf, and the
 * records left in the cache. The chain and star tests expect names not yet in the cache to get
 * abstract records and empty names to be skipped. They also expect a missing layer to be refused
 * with MISSING_LAYER before either structure changes. Projection copies the links among a
 * selection into a target layer, while flattening moves them out of their sources.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/structure.hpp"
#include "support/graph.hpp"

using namespace Zorbel;

namespace {

using Pairs = Links;

}  // namespace

// Table-driven: each case gives a list of names and the exact pairs expected in L. For example,
// {"a","b","","c","d"} links a-b, skips the empty name rather than linking b to c, then links c-d.
// In "going back", the step b-a is the same link as a-b, so linksOf reports a single pair.
TEST(ChainJotlets, LinksEachNameToTheOneBefore) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    Pairs expectedLinks;
  };
  const std::vector<Case> cases = {
      {"one name links nothing", {"a"}, {}},
      {"a straight chain", {"a", "b", "c"}, {{"a", "b"}, {"b", "c"}}},
      {"a name twice in a row links it to itself", {"a", "a"}, {{"a", "a"}}},
      {"going back links once", {"a", "b", "a"}, {{"a", "b"}}},
      {"an empty word breaks the chain", {"a", "b", "", "c", "d"}, {{"a", "b"}, {"c", "d"}}},
      {"empty words at either end", {"", "a", "b", ""}, {{"a", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No links yet, but both L and BASE exist, so the check at the end can see that new names were
    // not linked into BASE.
    Mpg connectome = graphOf({}, {"L", BASE});
    NodeCache nodeCache;
    EXPECT_EQ(chainJotlets(connectome, nodeCache, c.names, "L"), SUCCESS);
    EXPECT_EQ(linksOf(connectome, "L"), c.expectedLinks);
    // The cache must not gain a record keyed by the empty name.
    EXPECT_FALSE(nodeCache.count("")) << "no jotlet without a name";
    for (const auto& name : c.names) {
      if (name.empty()) continue;
      ASSERT_TRUE(nodeCache.count(name)) << name;
      // Every name the cache did not know before the call must now have an abstract record.
      EXPECT_TRUE(nodeCache.at(name).abstract);
    }
    EXPECT_TRUE(linksOf(connectome, BASE).empty()) << "new names are not anchored";
  }
}

// A name already in the cache keeps its file record and path. A new name gets an abstract record
// whose path is DATA_DIR / name.
TEST(ChainJotlets, KeepsKnownRecordsAsTheyAre) {
  Mpg connectome = graphOf({}, {"L"});
  NodeCache nodeCache = {{"a.md", fileRecord("notes/a.md")}};
  EXPECT_EQ(chainJotlets(connectome, nodeCache, {"a.md", "idea"}, "L"), SUCCESS);
  EXPECT_FALSE(nodeCache.at("a.md").abstract);
  EXPECT_EQ(nodeCache.at("a.md").path, fs::path("notes/a.md"));
  EXPECT_EQ(nodeCache.at("idea").path, DATA_DIR / "idea");
  EXPECT_EQ(linksOf(connectome, "L"), Pairs({{"a.md", "idea"}}));
}

// Only BASE exists, so "gone" is unknown. The refusal must neither create the layer nor add
// records for a and b.
TEST(ChainJotlets, MissingLayerIsRefusedBeforeAnyChange) {
  Mpg connectome = graphOf({{BASE, "origin", "x"}});
  NodeCache nodeCache;
  EXPECT_EQ(chainJotlets(connectome, nodeCache, {"a", "b"}, "gone"), MISSING_LAYER);
  EXPECT_TRUE(nodeCache.empty());
  EXPECT_FALSE(connectome.hasLayer("gone"));
}

// The empty leaf is skipped. The leaf equal to the centre gives the self link hub-hub, just as a
// repeated name does in a chain.
TEST(StarJotlets, LinksTheCentreToEveryLeaf) {
  Mpg connectome = graphOf({}, {"L"});
  NodeCache nodeCache;
  EXPECT_EQ(starJotlets(connectome, nodeCache, "hub", {"x", "y", "hub", ""}, "L"), SUCCESS);
  EXPECT_EQ(linksOf(connectome, "L"), Pairs({{"hub", "x"}, {"hub", "y"}, {"hub", "hub"}}));
  EXPECT_FALSE(nodeCache.count(""));
  for (const char* name : {"hub", "x", "y"}) {
    ASSERT_TRUE(nodeCache.count(name)) << name;
    EXPECT_TRUE(nodeCache.at(name).abstract);
  }
}

// A default Mpg has no layers, and it must still have none after the refusal.
TEST(StarJotlets, MissingLayerIsRefusedBeforeAnyChange) {
  Mpg connectome;
  NodeCache nodeCache;
  EXPECT_EQ(starJotlets(connectome, nodeCache, "hub", {"x"}, "gone"), MISSING_LAYER);
  EXPECT_TRUE(nodeCache.empty());
  EXPECT_TRUE(connectome.layers.empty());
}

// Only L1 and L2 are sources. So b-out, whose end leaves the selection, L3's a-c and BASE's
// origin-a are not copied, which leaves a-b and b-c. T did not exist, so it is created and gets an
// abstract record marked as a layer.
TEST(ProjectSelection, CopiesLinksAmongTheSelection) {
  Mpg connectome = graphOf({{"L1", "a", "b"},
                            {"L1", "b", "out"},
                            {"L2", "b", "c"},
                            {"L3", "a", "c"},
                            {BASE, "origin", "a"}});
  NodeCache nodeCache;
  EXPECT_EQ(projectSelection(connectome, nodeCache, {"a", "b", "c"}, {"L1", "L2"}, "T"), SUCCESS);
  EXPECT_EQ(linksOf(connectome, "T"), Pairs({{"a", "b"}, {"b", "c"}}));
  // The sources keep their links.
  EXPECT_EQ(linksOf(connectome, "L1"), Pairs({{"a", "b"}, {"b", "out"}}));
  EXPECT_EQ(linksOf(connectome, "L2"), Pairs({{"b", "c"}}));
  ASSERT_TRUE(nodeCache.count("T"));
  EXPECT_TRUE(nodeCache.at("T").abstract);
  EXPECT_TRUE(nodeCache.at("T").isLayer);
}

// T is listed as both source and target. Its own link a-b stays, a-c is added from L, and no
// record is added because T already existed.
TEST(ProjectSelection, TargetIsNeverItsOwnSource) {
  Mpg connectome = graphOf({{"T", "a", "b"}, {"L", "a", "c"}});
  NodeCache nodeCache;
  EXPECT_EQ(projectSelection(connectome, nodeCache, {"a", "c"}, {"L", "T"}, "T"), SUCCESS);
  EXPECT_EQ(linksOf(connectome, "T"), Pairs({{"a", "b"}, {"a", "c"}}));
  EXPECT_TRUE(nodeCache.empty()) << "an existing target layer is used as it is";
}

// A single selected name cannot form a pair with another selected name. The unknown source "gone"
// does not make the call fail.
TEST(ProjectSelection, OneJotletWithoutSelfLinkChangesNoLinks) {
  Mpg connectome = graphOf({{"L", "a", "b"}}, {"T"});
  NodeCache nodeCache;
  EXPECT_EQ(projectSelection(connectome, nodeCache, {"a"}, {"L", "gone"}, "T"), SUCCESS);
  EXPECT_TRUE(linksOf(connectome, "T").empty());
  EXPECT_EQ(linksOf(connectome, "L"), Pairs({{"a", "b"}}));
}

// The link a-b sits in both L1 and L2 but ends up as one pair in T. It is removed from both
// sources, while b-out stays because out is not selected. Once a has no links left in L1 or L2, it
// is no longer a member of either.
TEST(FlattenSelection, MovesLinksAmongTheSelectionIntoTheTarget) {
  Mpg connectome =
      graphOf({{"L1", "a", "b"}, {"L2", "a", "b"}, {"L2", "b", "out"}, {BASE, "origin", "keep"}});
  NodeCache nodeCache;
  EXPECT_EQ(flattenSelection(connectome, nodeCache, {"a", "b"}, {"L1", "L2"}, "T"), SUCCESS);
  EXPECT_EQ(linksOf(connectome, "T"), Pairs({{"a", "b"}}));
  EXPECT_TRUE(linksOf(connectome, "L1").empty());
  EXPECT_EQ(linksOf(connectome, "L2"), Pairs({{"b", "out"}}));
  EXPECT_FALSE(connectome.isInLayer("a", "L1"));
  EXPECT_FALSE(connectome.isInLayer("a", "L2"));
  ASSERT_TRUE(nodeCache.count("T"));
  EXPECT_TRUE(nodeCache.at("T").isLayer);
}

TEST(FlattenSelection, JotletWhoseOnlyLinkMovedIsAlsoAnchored) {
  Mpg connectome = graphOf({{"L", "a", "b"}, {"L", "b", "c"}, {BASE, "origin", "keep"}});
  NodeCache nodeCache;
  EXPECT_EQ(flattenSelection(connectome, nodeCache, {"a", "b"}, {"L"}, "T"), SUCCESS);
  EXPECT_EQ(linksOf(connectome, "T"), Pairs({{"a", "b"}}));
  EXPECT_EQ(linksOf(connectome, "L"), Pairs({{"b", "c"}}));
  // Unlinking left a without any link before the move gave it one in the target.
  EXPECT_TRUE(connectome.neighbours("a", BASE).count(ORIGIN));
  // b keeps its link to c in L, so it is not linked to ORIGIN.
  EXPECT_FALSE(connectome.neighbours("b", BASE).count(ORIGIN));
}

// T already holds a-b. The copy in L is removed, and T still reports a single pair.
TEST(FlattenSelection, TargetLinksStayWhereTheyAre) {
  Mpg connectome = graphOf({{"T", "a", "b"}, {"L", "a", "b"}, {BASE, "origin", "a"}});
  NodeCache nodeCache;
  EXPECT_EQ(flattenSelection(connectome, nodeCache, {"a", "b"}, {"L", "T"}, "T"), SUCCESS);
  EXPECT_EQ(linksOf(connectome, "T"), Pairs({{"a", "b"}}));
  EXPECT_TRUE(linksOf(connectome, "L").empty());
}

// The graph has no BASE layer, yet the move still happens and the call succeeds.
TEST(FlattenSelection, KeepsTheLinkWhenThereIsNoBaseToAnchorIn) {
  Mpg connectome = graphOf({{"L", "a", "b"}});
  NodeCache nodeCache;
  EXPECT_EQ(flattenSelection(connectome, nodeCache, {"a", "b"}, {"L"}, "T"), SUCCESS);
  EXPECT_EQ(linksOf(connectome, "T"), Pairs({{"a", "b"}}));
  EXPECT_TRUE(linksOf(connectome, "L").empty());
}
