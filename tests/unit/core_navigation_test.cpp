/*
 * Checks how each selection move in core/navigation rewrites a set of jotlets and a layermask over
 * small fixed graphs. Each test copies its input sets, runs one move on them in place, and
 * compares the result with what the case expects, so no case sees another's output. The explore
 * and grow tables share one const graph from navigationGraph. The move-in tests build a mutable
 * graph and node cache of their own, because that move may add layers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/navigation.hpp"
#include "support/graph.hpp"

using namespace Zorbel;

namespace {

// The graph every explore and grow case starts from: a has links in L1, L2, "base" and a
// hidden layer; L3 holds links that do not touch a; b links further to d in L1.
Mpg navigationGraph() {
  return graphOf({{"L1", "a", "b"},
                  {"L1", "b", "d"},
                  {"L2", "a", "c"},
                  {"L3", "e", "f"},
                  {".drafts", "a", "h"},
                  {BASE, "origin", "a"},
                  {BASE, "origin", "x"}});
}

// One row of a table test, with what as the trace label. The grow test never checks
// expectedLayermask, because it hands the move the row's own const layermask.
struct StepCase {
  const char* what;
  NameSet jotlets;
  NameSet layermask;
  NameSet expectedJotlets;
  NameSet expectedLayermask;
};

}  // namespace

TEST(ExploreSelection, FollowsEveryNonHiddenLayerOneStep) {
  // Tracing the first row from a: L1 adds b, L2 adds c and BASE adds origin, and those three
  // layers join the mask. The layer .drafts is hidden, so h stays out. d is two steps away through
  // b and is not reached.
  const std::vector<StepCase> cases = {
      {"links in two layers, none in a third; hidden layer skipped; one step only",
       {"a"},
       {},
       {"a", "b", "c", "origin"},
       {"L1", "L2", BASE}},
      {"origin is never explored from", {"origin"}, {"L3"}, {"origin"}, {"L3"}},
      {"origin may be added as a neighbour", {"x"}, {}, {"x", "origin"}, {BASE}},
      {"a jotlet with no link anywhere adds nothing", {"lonely"}, {"L1"}, {"lonely"}, {"L1"}},
      {"the layermask keeps the layers it had", {"e"}, {"L1"}, {"e", "f"}, {"L1", "L3"}},
  };
  // Built once for all rows; the move takes the graph as const, so no row can change what the next
  // one sees.
  const Mpg connectome = navigationGraph();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // These are copies, because the move rewrites both sets in place and the rows are const.
    NameSet jotlets = c.jotlets;
    NameSet layermask = c.layermask;
    EXPECT_EQ(exploreSelection(connectome, jotlets, layermask), SUCCESS);
    EXPECT_EQ(jotlets, c.expectedJotlets);
    EXPECT_EQ(layermask, c.expectedLayermask);
  }
}

// Neither layer is followed: .drafts starts with a dot, and notes/.old has a dot-led later part.
// This holds even though .drafts sits in the layermask.
TEST(ExploreSelection, HiddenLayerIsNeverExploredEvenWhenVisible) {
  const Mpg connectome = graphOf({{".drafts", "a", "h"}, {"notes/.old", "a", "k"}});
  NameSet jotlets = {"a"};
  NameSet layermask = {".drafts"};
  EXPECT_EQ(exploreSelection(connectome, jotlets, layermask), SUCCESS);
  EXPECT_EQ(jotlets, NameSet({"a"}));
  EXPECT_EQ(layermask, NameSet({".drafts"}));
}

// Unlike explore, grow follows only the layers named in the mask, hidden ones included. In the
// origin row, BASE links origin to a and to x, so both join.
TEST(GrowSelection, FollowsOnlyVisibleLayersOneStep) {
  const std::vector<StepCase> cases = {
      {"only the visible layer; one step", {"a"}, {"L1"}, {"a", "b"}, {"L1"}},
      {"origin grows like any jotlet", {"origin"}, {BASE}, {"origin", "a", "x"}, {BASE}},
      {"a visible layer that does not exist adds nothing", {"a"}, {"gone"}, {"a"}, {"gone"}},
      {"hidden layers are followed when visible", {"a"}, {".drafts"}, {"a", "h"}, {".drafts"}},
      {"every visible layer", {"a", "e"}, {"L2", "L3"}, {"a", "c", "e", "f"}, {"L2", "L3"}},
  };
  const Mpg connectome = navigationGraph();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NameSet jotlets = c.jotlets;
    EXPECT_EQ(growSelection(connectome, jotlets, c.layermask), SUCCESS);
    EXPECT_EQ(jotlets, c.expectedJotlets);
  }
}

// For this plain selection the move answers NOT_IMPLEMENTED.
TEST(ShrinkSelection, IsNotImplemented) {
  const Mpg connectome = navigationGraph();
  EXPECT_EQ(shrinkSelection(connectome, {"a"}, {"L1"}), NOT_IMPLEMENTED);
}

// x lies in BASE (origin to x) and in L (x to y), so the jotlets become {BASE, L}. The mask entry
// L is itself a jotlet of BASE, META and P, so those three replace it.
TEST(MoveSelectionOut, ReplacesJotletsAndLayersByTheLayersContainingThem) {
  const Mpg connectome = graphOf({{BASE, "origin", "x"},
                                  {"L", "x", "y"},
                                  {BASE, "origin", "L"},
                                  {META, "meta", "L"},
                                  {"P", "L", "z"}});
  NameSet jotlets = {"x"};
  NameSet layermask = {"L"};
  EXPECT_EQ(moveSelectionOut(connectome, jotlets, layermask), SUCCESS);
  EXPECT_EQ(jotlets, NameSet({BASE, "L"}));
  EXPECT_EQ(layermask, NameSet({BASE, META, "P"}));
}

// When no jotlet or mask entry lies in any layer, both sets end empty rather than keeping their
// old contents.
TEST(MoveSelectionOut, JotletsInNoLayerLeaveAnEmptySet) {
  const Mpg connectome = graphOf({{"L", "x", "y"}});
  NameSet jotlets = {"nowhere", "nothing"};
  NameSet layermask = {"nolayer"};
  EXPECT_EQ(moveSelectionOut(connectome, jotlets, layermask), SUCCESS);
  EXPECT_TRUE(jotlets.empty());
  EXPECT_TRUE(layermask.empty());
}

// Entering p gives a and b, and q's self-link gives c; the stale entry is dropped and the mask
// becomes the targets. Both layers already exist, so the node cache gains nothing.
TEST(MoveSelectionIn, EntersTheTargetsLayers) {
  Mpg connectome = graphOf({{"p", "a", "b"}, {"q", "c", "c"}, {BASE, "origin", "p"}});
  NodeCache nodeCache;
  NameSet result = {"stale"};
  NameSet layermask = {BASE};
  EXPECT_EQ(moveSelectionIn(connectome, nodeCache, result, layermask, {"p", "q"}), SUCCESS);
  EXPECT_EQ(result, NameSet({"a", "b", "c"}));
  EXPECT_EQ(layermask, NameSet({"p", "q"}));
  EXPECT_TRUE(nodeCache.empty()) << "existing layers are entered, not made";
}

// A target with no layer gets one made: the graph gains an empty layer t and the node cache gains
// a layer record for it.
TEST(MoveSelectionIn, TargetWithoutLayerGetsAnEmptyOne) {
  Mpg connectome = graphOf({{BASE, "origin", "t"}});
  NodeCache nodeCache;
  NameSet result = {"stale"};
  NameSet layermask = {BASE};
  EXPECT_EQ(moveSelectionIn(connectome, nodeCache, result, layermask, {"t"}), SUCCESS);
  EXPECT_TRUE(connectome.hasLayer("t"));
  EXPECT_TRUE(connectome.jotletsOf("t").empty());
  ASSERT_TRUE(nodeCache.count("t"));
  EXPECT_TRUE(nodeCache.at("t").isLayer);
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(layermask, NameSet({"t"}));
}

// Result and targets are one object here, so the move must finish reading the targets before it
// overwrites the result.
TEST(MoveSelectionIn, ResultMayBeTheTargetSetItself) {
  Mpg connectome = graphOf({{"p", "a", "b"}});
  NodeCache nodeCache;
  NameSet focus = {"p"};
  NameSet layermask;
  EXPECT_EQ(moveSelectionIn(connectome, nodeCache, focus, layermask, focus), SUCCESS);
  EXPECT_EQ(focus, NameSet({"a", "b"}));
  EXPECT_EQ(layermask, NameSet({"p"}));
}

// Each layer among the jotlets is replaced by what origin links to inside it (p gives a and b, not
// z). Failing that, it is replaced by what the layer's own name links to there (q gives c, not w),
// and failing that by all its members (r). Non-layer jotlets are dropped once any layer
// contributes, and contributing layers join the mask.
TEST(SubsploreSelection, DescendsIntoEntryPoints) {
  const std::vector<StepCase> cases = {
      {"what hangs under origin in the layer", {"p"}, {BASE}, {"a", "b"}, {BASE, "p"}},
      {"else what hangs under the layer's own jotlet", {"q"}, {BASE}, {"c"}, {BASE, "q"}},
      {"else every member", {"r"}, {}, {"d", "e"}, {"r"}},
      {"ordinary jotlets are dropped", {"p", "x"}, {BASE}, {"a", "b"}, {BASE, "p"}},
      {"several layers contribute", {"p", "q"}, {}, {"a", "b", "c"}, {"p", "q"}},
      {"no layer among the jotlets changes nothing", {"x", "y"}, {BASE}, {"x", "y"}, {BASE}},
      {"an empty layer changes nothing", {"empty", "x"}, {BASE}, {"empty", "x"}, {BASE}},
  };
  // The second argument adds a layer named empty with no links, for the row that finds nothing to
  // enter.
  const Mpg connectome = graphOf({{"p", "origin", "a"},
                                  {"p", "origin", "b"},
                                  {"p", "a", "z"},
                                  {"p", "p", "z"},
                                  {"q", "q", "c"},
                                  {"q", "c", "w"},
                                  {"r", "d", "e"},
                                  {BASE, "origin", "x"}},
                                 {"empty"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NameSet jotlets = c.jotlets;
    NameSet layermask = c.layermask;
    EXPECT_EQ(subsploreSelection(connectome, jotlets, layermask), SUCCESS);
    EXPECT_EQ(jotlets, c.expectedJotlets);
    EXPECT_EQ(layermask, c.expectedLayermask);
  }
}
