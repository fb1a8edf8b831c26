// The guarantees the transactions rest on, under failing allocations: a rollback allocates
// nothing, and a link is made both ways or not at all.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "core/faults.hpp"
#include "core/store.hpp"
#include "support/allocations.hpp"
#include "support/graph.hpp"
#include "support/temp_workdir.hpp"

#ifdef ZORBEL_FAULTS

using namespace Zorbel;

namespace {

// Puts both journals through inserts, an erase, an edit in place, links and an unlink, a removed,
// an added and a replaced layer, then counts allocations across the two rollbacks: the count must
// not move, and both must compare equal to the copies taken before.
TEST(Rollback, PutsTheRecordsAndLayersBackWithoutAllocating) {
  TempWorkdir dir;
  initDataDir(dir.path());
  saveConnectome(graphOf({{"L", "a", "b"}, {"L", "b", "c"}, {"M", "a", "c"}}), dir.path());
  Mpg graph;
  loadConnectome(graph, dir.path(), nullptr, LayerFiles::KEPT_AS_READ);
  graph.link("p", "q", "M");  // one layer parsed and changed, one still held as its bytes
  NodeCache cache{{"a", abstractRecord("a")}, {"b", abstractRecord("b")}};
  // Copied before the journals open, so these hold exactly the state the rollbacks must restore.
  const LayerTable::Map layersBefore = graph.layers;
  const NodeCache cacheBefore = cache;

  cache.openJournal();
  graph.layers.openJournal();
  // A hundred new keys make the cache grow, so the rollback has to undo that growth as well.
  for (int i = 0; i < 100; ++i) cache["n" + std::to_string(i)] = abstractRecord("n");
  cache.erase("a");
  cache.at("b").path = "somewhere/else";
  graph.link("a", "z", "L");
  graph.unlink("p", "q", "M");
  graph.removeLayer("M");
  graph.addLayer("N");
  graph.link("x", "y", "N");
  graph.layers.put("L", {{"only", {"only"}}});

  const std::size_t made = allocationsMade();
  graph.layers.rollBackJournal();
  cache.rollBackJournal();
  EXPECT_EQ(allocationsMade(), made);
  EXPECT_TRUE(graph.layers == layersBefore);
  EXPECT_TRUE(cache == cacheBefore);
}

TEST(Journal, APrimitiveKeepsWhatItChangedNotACopyOfTheLayer) {
  Mpg graph;
  graph.addLayer("L");
  // A star of 2000 members around one hub: copying the layer would take thousands of allocations,
  // which the bound below rules out.
  for (int i = 0; i < 2000; ++i) graph.link("member-" + std::to_string(i), "hub", "L");
  graph.layers.openJournal();
  const std::size_t made = allocationsMade();
  graph.link("member-1", "member-2", "L");
  graph.unlink("member-3", "hub", "L");
  // A few blocks for the two links and their records, where a copy would take thousands.
  EXPECT_LT(allocationsMade() - made, 40u);
  graph.layers.rollBackJournal();
  EXPECT_EQ(graph.neighbours("member-1", "L"), (NameSet{"hub"}));
  EXPECT_EQ(graph.neighbours("member-3", "L"), (NameSet{"hub"}));
}

TEST(Link, MakesBothDirectionsOrNeitherWhenAnAllocationFails) {
  // n picks which allocation inside link fails; each run starts from a fresh graph, and the loop
  // ends at the first n for which link throws nothing, so every allocation link makes has been
  // made to fail once.
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n);
    Mpg graph = graphOf({{"L", "a", "b"}});
    armFault(FaultKind::ALLOCATION, n);
    bool failed = false;
    try {
      graph.link("a", "new", "L");
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    disarmFault();
    // A failed link must leave the layer as it was: no jotlet named new, only the link a-b, and
    // a's neighbours unchanged.
    if (failed) {
      EXPECT_EQ(graph.jotletsOf("L"), (NameSet{"a", "b"}));
      EXPECT_EQ(linksOf(graph, "L"), (Links{{"a", "b"}}));
      EXPECT_EQ(graph.neighbours("a", "L"), (NameSet{"b"}));
      continue;
    }
    EXPECT_EQ(linksOf(graph, "L"), (Links{{"a", "b"}, {"a", "new"}}));
    EXPECT_EQ(graph.neighbours("new", "L"), (NameSet{"a"}));
    break;
  }
}

}  // namespace

#endif
