/*
 * Checks the display controller's starting state and the view focus it owns: reserved names switch
 * their show flags as well as getting entries, entries keep their fields when added again and
 * iterate in byte order, and the bulk operations addSorted and removeEntries must leave the same
 * entries and flags as adding and removing names one by one. The journal tests open a journal,
 * apply a sequence of changes, and expect a rollback to restore the view, while closing the
 * journal keeps the changes and makes a later rollback do nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "view/display.hpp"
#include "view/session.hpp"

namespace {

using Zorbel::BASE;
using Zorbel::META;
using Zorbel::NameSet;
using Zorbel::ORIGIN;

// Names in the order the entries map iterates, which the tests below expect to be byte order.
std::vector<std::string> entryNames(const ViewFocus& view) {
  std::vector<std::string> names;
  for (const auto& [name, _] : view.entries) names.push_back(name);
  return names;
}

// The controller resets the session: whatever mask and current layer it had become base alone, and
// only origin is shown, at depth -1.
TEST(ReplDisplayController, ConstructionShowsOriginOnBase) {
  auto session = std::make_shared<ReplSession>("/w");
  session->layermask = {"x", "y"};
  session->currentLayer = "x";
  ReplDisplayController display(session);

  EXPECT_EQ(entryNames(display.view), std::vector<std::string>{ORIGIN});
  EXPECT_EQ(display.view.entries.at(ORIGIN).depth, -1);
  EXPECT_TRUE(display.view.showOrigin);
  EXPECT_FALSE(display.view.showBase);
  EXPECT_FALSE(display.view.showMeta);
  EXPECT_TRUE(display.view.contains(ORIGIN));
  EXPECT_EQ(display.view.shownJotlets(), NameSet{ORIGIN});
  EXPECT_EQ(display.rotation.rotationCentre, "");
  EXPECT_TRUE(display.rotation.forward);
  EXPECT_TRUE(display.rotation.autorotate);
  EXPECT_EQ(session->currentLayer, BASE);
  EXPECT_EQ(session->layermask, NameSet{BASE});
}

TEST(ReplDisplayController, ConstructionSetsOptionsAndPrompt) {
  auto session = std::make_shared<ReplSession>("/w");
  ReplDisplayController display(session);
  EXPECT_FALSE(display.colored);
  EXPECT_TRUE(display.monochromeStyle);
  EXPECT_TRUE(display.clearBeforeRedraw);
  EXPECT_TRUE(display.redrawRequested);
  EXPECT_EQ(display.lastViewText, "");
  EXPECT_EQ(display.frameStream.str(), "");
  // The prompt is wrapped in the same grey sequence COLOR_GREY prints, followed by a reset.
  EXPECT_EQ(display.prompt, "\x1b[38;2;100;100;100m<zorbel> \x1b[0m");
}

TEST(ViewFocus, AddingReservedNameSetsItsFlagAndMakesAnEntry) {
  struct Case {
    std::string name;
    // Pointer to the flag that belongs to the name, so one loop checks each reserved name against
    // its own flag.
    bool ViewFocus::*flag;
  };
  const Case cases[] = {
      {ORIGIN, &ViewFocus::showOrigin}, {BASE, &ViewFocus::showBase}, {META, &ViewFocus::showMeta}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewFocus view;
    view.add(c.name);
    EXPECT_TRUE(view.*c.flag);
    EXPECT_EQ(entryNames(view), std::vector<std::string>{c.name});
    EXPECT_TRUE(view.contains(c.name));

    view.remove(c.name);
    EXPECT_FALSE(view.*c.flag);
    EXPECT_TRUE(view.entries.empty());
    EXPECT_FALSE(view.contains(c.name));
    EXPECT_TRUE(view.shownJotlets().empty());
  }
}

TEST(ViewFocus, AddingAnExistingNameKeepsItsRecord) {
  ViewFocus view;
  view.add("a");
  view.entries.at("a").depth = 3;
  view.entries.at("a").linkLayer = "l";
  // Adding a name already present must leave depth and linkLayer as they were set, not reset them
  // to the creation values.
  view.add("a");
  EXPECT_EQ(view.entries.at("a").depth, 3);
  EXPECT_EQ(view.entries.at("a").linkLayer, "l");
}

TEST(ViewFocus, NewEntryHasTheCreationValues) {
  ViewFocus view;
  view.add("a");
  const FocusEntry& entry = view.entries.at("a");
  EXPECT_FALSE(entry.visited);
  EXPECT_FALSE(entry.aboveCentre);
  EXPECT_EQ(entry.branchLayer, "");
  EXPECT_EQ(entry.depth, -1);
  EXPECT_EQ(entry.linkLayer, "");
}

TEST(ViewFocus, NeverAddedNamesAreNotShownAndRemovingThemChangesNothing) {
  ViewFocus view;
  view.add("a");
  EXPECT_FALSE(view.contains(META));
  EXPECT_FALSE(view.contains("b"));
  view.remove("b");
  view.remove(META);
  EXPECT_EQ(entryNames(view), std::vector<std::string>{"a"});
  EXPECT_EQ(view.shownJotlets(), NameSet{"a"});
}

TEST(ViewFocus, FlagWithoutEntryStillCountsAsShown) {
  ViewFocus view;
  view.add(BASE);
  view.entries.erase(BASE);  // as the renderer does when the node cache lacks it
  // contains and shownJotlets go by the flag for base, even with no entry left.
  EXPECT_TRUE(view.contains(BASE));
  EXPECT_EQ(view.shownJotlets(), NameSet{BASE});
}

TEST(ViewFocus, AddAllAndRemoveAllWorkOnEveryName) {
  ViewFocus view;
  view.addAll({"a", "b", ORIGIN, "c"});
  EXPECT_TRUE(view.showOrigin);
  EXPECT_EQ(view.shownJotlets(), (NameSet{"a", "b", "c", ORIGIN}));
  view.removeAll({"a", ORIGIN, "zz"});
  EXPECT_FALSE(view.showOrigin);
  EXPECT_EQ(entryNames(view), (std::vector<std::string>{"b", "c"}));
}

TEST(ViewFocus, ClearDropsFlagsAndEntriesButKeepsLayerColours) {
  ViewFocus view;
  view.addAll({"a", ORIGIN, BASE, META});
  view.layerColours[BASE] = COLOR_GREY;
  view.clear();
  EXPECT_FALSE(view.showOrigin || view.showBase || view.showMeta);
  EXPECT_TRUE(view.entries.empty());
  EXPECT_TRUE(view.shownJotlets().empty());
  // The one colour set before clear survives it.
  EXPECT_EQ(view.layerColours.size(), 1u);
}

TEST(ViewFocus, EntriesAreInByteOrder) {
  ViewFocus view;
  view.addAll({"ab", "a", "B", "\xc3\xa9", "_"});
  // Byte values decide: B (0x42) before _ (0x5F) before the lower-case names, and the two-byte é,
  // whose first byte is 0xC3, last.
  EXPECT_EQ(entryNames(view), (std::vector<std::string>{"B", "_", "a", "ab", "\xc3\xa9"}));
}

}  // namespace

namespace {

/// What a view shows: its names in order and its three flags.
struct Shown {
  std::vector<std::string> names;
  bool origin, meta, base;
  bool operator==(const Shown&) const = default;
};

Shown shownBy(const ViewFocus& view) {
  return {entryNames(view), view.showOrigin, view.showMeta, view.showBase};
}

}  // namespace

TEST(ViewFocus, NamesAddedInOrderOrRemovedByMarkAreAsAddedAndRemovedOneByOne) {
  const std::vector<std::string> names = {"b", "a", ORIGIN, "ab", "c", BASE, "d", "\xc3\xa9"};
  // Views into names, which outlives them; addSorted is given the names already sorted.
  std::vector<std::string_view> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  for (const bool journal : {false, true}) {
    SCOPED_TRACE(journal ? "with a journal" : "without one");
    ViewFocus one;
    ViewFocus bulk;
    one.addAll({"a", "x", META});
    bulk.addAll({"a", "x", META});
    // Only bulk gets a journal, so the bulk operations are checked both with and without one
    // against the same plain sequence on one.
    if (journal) bulk.openJournal();
    one.addAll({names.begin(), names.end()});
    bulk.addSorted(sorted);
    EXPECT_EQ(shownBy(bulk), shownBy(one));
    // Every other entry, then all but one: few and most go by the two ways a journal keeps.
    for (const bool most : {false, true}) {
      // One mark per entry of one, in its iteration order, since removeEntries goes by position
      // and a set mark removes that entry.
      std::vector<char> marked;
      NameSet leaving;
      std::size_t k = 0;
      for (const auto& [name, _] : one.entries) {
        // With five entries, every other marks positions 0, 2 and 4; most marks all but position
        // 2.
        const bool goes = most ? k != 2 : k % 2 == 0;
        marked.push_back(goes);
        if (goes) leaving.insert(name);
        ++k;
      }
      one.removeAll(leaving);
      bulk.removeEntries(marked);
      EXPECT_EQ(shownBy(bulk), shownBy(one));
    }
    if (journal) bulk.closeJournal();
  }
}

TEST(ViewFocusJournal, EveryChangeIsTakenBackAndKeptWhenTheJournalCloses) {
  using Step = std::function<void(ViewFocus&)>;
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"add", {[](ViewFocus& v) { v.add("new"); }}},
      {"add what is shown", {[](ViewFocus& v) { v.add("a"); }}},
      {"remove", {[](ViewFocus& v) { v.remove("a"); }}},
      {"remove a reserved name", {[](ViewFocus& v) { v.remove(ORIGIN); }}},
      {"add a reserved name", {[](ViewFocus& v) { v.add(BASE); }}},
      {"clear, then add", {[](ViewFocus& v) { v.clear(); }, [](ViewFocus& v) { v.add("b"); }}},
      {"remove, add back, clear twice",
       {[](ViewFocus& v) { v.remove("b"); }, [](ViewFocus& v) { v.add("b"); },
        [](ViewFocus& v) { v.clear(); },
        [](ViewFocus& v) {
          v.addAll({"x", "y"});
        },
        [](ViewFocus& v) { v.clear(); }, [](ViewFocus& v) { v.add(META); }}},
      {"add, then remove what was added",
       {[](ViewFocus& v) {
          v.addAll({"p", "q"});
        },
        [](ViewFocus& v) {
          v.removeAll({"p", "a"});
        }}},
      {"add names in order, among those shown", {[](ViewFocus& v) {
         v.addSorted({"0", "a", "aa", BASE, "c", "z"});
       }}},
      {"remove a few marked entries", {[](ViewFocus& v) {
         // Marks the first two entries in byte order and keeps the rest.
         v.removeEntries({0, 1});
       }}},
      {"remove most entries, a reserved one among them",
       {[](ViewFocus& v) {
          v.addSorted({"c", "d", "e"});
        },
        [](ViewFocus& v) {
          // After adding c, d and e there are six entries; these marks keep only the fourth.
          v.removeEntries({1, 1, 1, 0, 1, 1});
        },
        [](ViewFocus& v) { v.add("f"); }}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ViewFocus view;
    view.addAll({ORIGIN, "a", "b"});
    // Taken before the journal opens: what the rollback must give back.
    const Shown before = shownBy(view);

    view.openJournal();
    for (const auto& step : c.steps) step(view);
    // Taken before rolling back: what closing the journal must keep on the second pass.
    const Shown changed = shownBy(view);
    view.rollBackJournal();
    EXPECT_EQ(shownBy(view), before);

    // Kept when the journal closes, and no longer taken back after.
    view.openJournal();
    for (const auto& step : c.steps) step(view);
    view.closeJournal();
    EXPECT_EQ(shownBy(view), changed);
    // After a close there is nothing left to take back, so this rollback leaves the view
    // unchanged.
    view.rollBackJournal();
    EXPECT_EQ(shownBy(view), changed);
  }
}
