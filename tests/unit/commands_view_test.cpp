// The view commands: what each changes in the selection, the layermask, the current layer,
// the view, the rotation centre and the redraw flag, and how each fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "commands_fixture.hpp"

using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using Zorbel::BASE;
using Zorbel::META;
using Zorbel::NameSet;
using Zorbel::ORIGIN;

namespace {

// Fixture for the view-command tests; every test reads the outcome through these helpers instead
// of reaching into the display and session directly.
class ViewCommands : public CommandFixture {
 protected:
  // Returns a copy, so a snapshot taken before a run stays unchanged by the run.
  NameSet shown() const { return display->view.shownJotlets(); }
  // Returns a reference to the live layermask, so callers that need a before-state must copy it,
  // as expectFailures does.
  const NameSet& layermask() const { return session->layermask; }

  /// Shows exactly these jotlets, recording the unknown ones as abstract.
  void showOnly(const NameSet& names) {
    // Names with no cache record get an abstract one; otherwise commands given these names would
    // fail with "Jotlet not found".
    for (const auto& name : names) {
      if (!session->nodeCache.count(name)) session->nodeCache[name] = abstractEntry(name);
    }
    // Clearing first drops whatever the view held, including the origin jotlet the fixture starts
    // with, so the view holds exactly the given names.
    display->view.clear();
    display->view.addAll(names);
  }

  /// Runs a line with the redraw flag cleared first, as the loop leaves it before a prompt.
  int runFresh(const std::string& line, std::string* out = nullptr) {
    // With the flag cleared, a true flag afterwards proves this command asked for the redraw, and
    // a false one proves a failing command did not.
    display->redrawRequested = false;
    return runCode(line, out);
  }
};

// in

TEST_F(ViewCommands, InJotletWithoutLayerMakesAnEmptyLayerAndEntersIt) {
  // a has a cache record but no layer of its own, which is the case where "in" makes one.
  session->nodeCache["a"] = abstractEntry("a");
  EXPECT_EQ(runFresh("in a"), Zorbel::SUCCESS);
  EXPECT_TRUE(session->connectome.hasLayer("a"));
  EXPECT_THAT(layermask(), UnorderedElementsAre("a"));
  EXPECT_EQ(session->currentLayer, "a");
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(display->redrawRequested);
}

// "cd" runs the same command as "in", and two layer names combine their members in the view.
TEST_F(ViewCommands, InTwoLayersShowsTheMembersOfBoth) {
  addLinked("x", "y", "a");
  addLinked("z", "w", "b");
  session->nodeCache["a"] = abstractEntry("a");
  session->nodeCache["b"] = abstractEntry("b");
  EXPECT_EQ(runFresh("cd a b"), Zorbel::SUCCESS);
  EXPECT_THAT(shown(), UnorderedElementsAre("x", "y", "z", "w"));
  EXPECT_THAT(layermask(), UnorderedElementsAre("a", "b"));
  // Either named layer may end up current; the test does not fix which.
  EXPECT_THAT(session->currentLayer, ::testing::AnyOf("a", "b"));
}

// collapse and minimize

// Layer L holds a-b and c-d; layer M links a to e. All five are shown, both layers visible.
class MinimiseStep : public ViewCommands {
 protected:
  // f is linked in BASE, which is in the layermask, so it is a shown jotlet outside every target
  // layer; g stays unshown throughout.
  MinimiseStep() {
    addLinked("a", "b", "L");
    addLinked("c", "d", "L");
    addLinked("a", "e", "M");
    addLinked("f", "g", BASE);
    session->nodeCache["L"] = abstractEntry("L");
    session->nodeCache["M"] = abstractEntry("M");
    session->layermask = {"L", "M", BASE};
    showOnly({"a", "b", "c", "d", "e", "f"});
  }
};

// Trace for target L: its members a, b, c and d are candidates. b, c and d have links only inside
// L and go. a is linked to e in M; M is visible, e is shown and not in L, so a stays. e and f are
// not in L and are never candidates.
TEST_F(MinimiseStep, MinimizeKeepsOnlyMembersHeldByAnotherVisibleLayer) {
  EXPECT_EQ(runFresh("minimize L"), Zorbel::SUCCESS);
  // a stays: in M it is linked to e, which is shown and outside L. f is in no target layer.
  EXPECT_THAT(shown(), UnorderedElementsAre("a", "e", "f"));
  EXPECT_THAT(layermask(), UnorderedElementsAre("L", "M", BASE));
  EXPECT_TRUE(display->redrawRequested);
}

// "col" gives the same view as minimize; only the layermask differs.
TEST_F(MinimiseStep, CollapseMinimisesAndDropsTheLayersFromTheLayermask) {
  EXPECT_EQ(runFresh("col L"), Zorbel::SUCCESS);
  EXPECT_THAT(shown(), UnorderedElementsAre("a", "e", "f"));
  EXPECT_THAT(layermask(), UnorderedElementsAre("M", BASE));
  EXPECT_TRUE(display->redrawRequested);
}

// e is now a member of a target too, so a, b, c, d and e all go and only f, outside both layers,
// is left.
TEST_F(MinimiseStep, LinkToAnotherTargetMemberHoldsNothing) {
  // With both layers as targets, a's link to e is inside the targets and no longer keeps it.
  EXPECT_EQ(runFresh("minimize L M"), Zorbel::SUCCESS);
  EXPECT_THAT(shown(), UnorderedElementsAre("f"));
}

// M drops out of the layermask, so a's link there no longer counts and a goes. e is in no target
// and stays.
TEST_F(MinimiseStep, LinkInAnInvisibleLayerHoldsNothing) {
  session->layermask = {"L", BASE};
  EXPECT_EQ(runFresh("minimize L"), Zorbel::SUCCESS);
  EXPECT_THAT(shown(), UnorderedElementsAre("e", "f"));
}

// a is a known jotlet but not a layer, and "unknown" has no record. The command still succeeds,
// unlike "collapse nope" in the failure table, where the first word itself is unknown.
TEST_F(MinimiseStep, TargetThatIsNoLayerRemovesNothing) {
  EXPECT_EQ(runFresh("collapse a unknown"), Zorbel::SUCCESS);
  EXPECT_THAT(shown(), UnorderedElementsAre("a", "b", "c", "d", "e", "f"));
  EXPECT_THAT(layermask(), UnorderedElementsAre("L", "M", BASE));
}

// expand

TEST_F(ViewCommands, ExpandShowsTheLayersMembersAndMakesItVisible) {
  addLinked("x", "y", "L");
  session->nodeCache["L"] = abstractEntry("L");
  // "+" runs expand.
  EXPECT_EQ(runFresh("+ L"), Zorbel::SUCCESS);
  EXPECT_THAT(layermask(), UnorderedElementsAre("L", BASE));
  // The layer's own jotlet is not added: only its members are.
  EXPECT_THAT(shown(), UnorderedElementsAre(ORIGIN, "x", "y"));
  EXPECT_TRUE(display->redrawRequested);
}

// a has a record but no layer, so there are no members to show and nothing to add to the
// layermask.
TEST_F(ViewCommands, ExpandJotletWithoutLayerChangesNothingButRedraws) {
  session->nodeCache["a"] = abstractEntry("a");
  EXPECT_EQ(runFresh("expand a"), Zorbel::SUCCESS);
  EXPECT_THAT(layermask(), UnorderedElementsAre(BASE));
  EXPECT_THAT(shown(), UnorderedElementsAre(ORIGIN));
  EXPECT_TRUE(display->redrawRequested);
}

// explore

// a is linked to b in L1 and to c in L2; s, the selected jotlet, to t in L3.
class ExploreCommand : public ViewCommands {
 protected:
  // s is selected so the fallback to the selection can be seen. d-e in L4 is never explored and
  // shows that exploring stays with the given jotlets.
  ExploreCommand() {
    addLinked("a", "b", "L1");
    addLinked("a", "c", "L2");
    addLinked("s", "t", "L3");
    addLinked("d", "e", "L4");
    session->selection = {"s"};
  }
};

// Every layer a is linked in joins the layermask, and L3 and L4 do not.
TEST_F(ExploreCommand, NamedJotletShowsItsNeighboursInEveryLayer) {
  EXPECT_EQ(runFresh("explore a"), Zorbel::SUCCESS);
  EXPECT_THAT(shown(), UnorderedElementsAre(ORIGIN, "a", "b", "c"));
  EXPECT_THAT(layermask(), UnorderedElementsAre(BASE, "L1", "L2"));
  EXPECT_TRUE(display->redrawRequested);
}

// "x" runs explore. The first word is unknown, so the selection {s} is used and the later known
// word a is ignored.
TEST_F(ExploreCommand, UnknownFirstWordExploresFromTheSelection) {
  EXPECT_EQ(runFresh("x nope a"), Zorbel::SUCCESS);
  EXPECT_THAT(shown(), UnorderedElementsAre(ORIGIN, "s", "t"));
  EXPECT_THAT(layermask(), UnorderedElementsAre(BASE, "L3"));
}

// a is read, then reading stops at "nope", so d and its layer L4 are left out.
TEST_F(ExploreCommand, ReadingStopsAtTheFirstUnknownWord) {
  EXPECT_EQ(runFresh("xpl a nope d"), Zorbel::SUCCESS);
  EXPECT_THAT(shown(), UnorderedElementsAre(ORIGIN, "a", "b", "c"));
  EXPECT_THAT(layermask(), UnorderedElementsAre(BASE, "L1", "L2"));
}

// grow

TEST_F(ViewCommands, GrowFollowsOnlyTheVisibleLayers) {
  // Only L1 is in the layermask, so a's L2 neighbour c is not added and the layermask stays as it
  // was.
  addLinked("a", "b", "L1");
  addLinked("a", "c", "L2");
  session->layermask = {"L1"};
  EXPECT_EQ(runFresh("g a"), Zorbel::SUCCESS);
  EXPECT_THAT(shown(), UnorderedElementsAre(ORIGIN, "a", "b"));
  EXPECT_THAT(layermask(), UnorderedElementsAre("L1"));
  EXPECT_TRUE(display->redrawRequested);
}

// No words and no selection: the grow starts from the shown jotlet ORIGIN and follows its BASE
// link to a.
TEST_F(ViewCommands, GrowWithoutWordsOrSelectionGrowsTheShownJotlets) {
  addLinked(ORIGIN, "a", BASE);
  EXPECT_EQ(runFresh("grow"), Zorbel::SUCCESS);
  EXPECT_THAT(shown(), UnorderedElementsAre(ORIGIN, "a"));
}

// hide

TEST_F(ViewCommands, HideWithoutKnownWordsHidesAndDeselectsTheSelection) {
  // Both a bare "hide" and one whose words are all unknown fall back to the selection.
  for (const char* line : {"hide", "h nope other"}) {
    SCOPED_TRACE(line);
    showOnly({"a", "b", "c"});
    session->selection = {"a", "b"};
    EXPECT_EQ(runFresh(line), Zorbel::SUCCESS);
    EXPECT_THAT(shown(), UnorderedElementsAre("c"));
    EXPECT_TRUE(session->selection.empty());
    EXPECT_TRUE(display->redrawRequested);
  }
}

// Naming the jotlet hides it without touching the selection, unlike the selection fallback above.
TEST_F(ViewCommands, HideNamedSelectedJotletKeepsItSelected) {
  showOnly({"a", "b"});
  session->selection = {"a"};
  EXPECT_EQ(runFresh("hide a"), Zorbel::SUCCESS);
  EXPECT_THAT(shown(), UnorderedElementsAre("b"));
  EXPECT_THAT(session->selection, UnorderedElementsAre("a"));
}

// The view keeps only ORIGIN and there is nothing to hide, yet the command still succeeds and asks
// for a redraw.
TEST_F(ViewCommands, HideWithEmptySelectionChangesNothingButRedraws) {
  EXPECT_EQ(runFresh("hide"), Zorbel::SUCCESS);
  EXPECT_THAT(shown(), UnorderedElementsAre(ORIGIN));
  EXPECT_TRUE(display->redrawRequested);
}

// out

TEST_F(ViewCommands, OutShowsTheLayersContainingTheShownJotlets) {
  // x is a member of L and of BASE, and L is linked to ORIGIN in META. Going out shows the layer
  // jotlets BASE and L and makes only META visible. "escape" runs out, and its extra words are
  // ignored.
  addLinked("x", "y", "L");
  addLinked("x", ORIGIN, BASE);
  addLinked("L", ORIGIN, META);
  session->nodeCache["L"] = abstractEntry("L");
  session->layermask = {"L"};
  showOnly({"x"});
  EXPECT_EQ(runFresh("escape and more words"), Zorbel::SUCCESS);
  EXPECT_THAT(shown(), UnorderedElementsAre(BASE, "L"));
  EXPECT_THAT(layermask(), UnorderedElementsAre(META));
  EXPECT_TRUE(display->redrawRequested);
}

// subsplore

TEST_F(ViewCommands, SubsploreShowsTheEntryPointsOfTheLayer) {
  // In layer p, a and b are linked to ORIGIN and so are shown; c is linked only to p itself and is
  // left out.
  addLinked(ORIGIN, "a", "p");
  addLinked(ORIGIN, "b", "p");
  addLinked("p", "c", "p");
  session->nodeCache["p"] = abstractEntry("p");
  EXPECT_EQ(runFresh("sbs p"), Zorbel::SUCCESS);
  EXPECT_THAT(shown(), UnorderedElementsAre(ORIGIN, "a", "b"));
  EXPECT_THAT(layermask(), UnorderedElementsAre(BASE, "p"));
  EXPECT_TRUE(display->redrawRequested);
}

// set-rotation

TEST_F(ViewCommands, SetRotationMakesAShownJotletTheCentre) {
  // "r" runs set-rotation; b is shown, which this success relies on (see the failure table's
  // "set-rotation a").
  showOnly({"a", "b"});
  EXPECT_EQ(runFresh("r b"), Zorbel::SUCCESS);
  EXPECT_EQ(display->rotation.rotationCentre, "b");
  EXPECT_TRUE(display->redrawRequested);
}

// focus

TEST_F(ViewCommands, FocusWithoutWordsShowsExactlyTheSelection) {
  // Every shown jotlet outside the selection is removed.
  showOnly({"a", "b", "c"});
  session->selection = {"b"};
  EXPECT_EQ(runFresh("focus"), Zorbel::SUCCESS);
  EXPECT_THAT(shown(), UnorderedElementsAre("b"));
  EXPECT_TRUE(display->redrawRequested);
}

// With no words and no selection the same jotlets stay shown, but their entries are made afresh: a
// depth of 3 comes back as -1.
TEST_F(ViewCommands, FocusWithoutWordsOrSelectionShowsTheSameJotletsAfresh) {
  showOnly({"a", "b"});
  display->view.entries["a"].depth = 3;
  EXPECT_EQ(runFresh("f"), Zorbel::SUCCESS);
  EXPECT_THAT(shown(), UnorderedElementsAre("a", "b"));
  EXPECT_EQ(display->view.entries.at("a").depth, -1);
}

TEST_F(ViewCommands, FocusOnNamedJotletsShowsOnlyThem) {
  showOnly({"a", "b", "c"});
  EXPECT_EQ(runFresh("focus a c"), Zorbel::SUCCESS);
  EXPECT_THAT(shown(), UnorderedElementsAre("a", "c"));
}

// path

TEST_F(ViewCommands, PathFoundWritesTheProgressLineThenTheResult) {
  // a reaches c through b in BASE, the current layer. The progress line ends in a carriage return
  // and the result line overwrites it.
  addLinked("a", "b", BASE);
  addLinked("b", "c", BASE);
  std::string out;
  EXPECT_EQ(runFresh("path a c", &out), Zorbel::SUCCESS);
  EXPECT_EQ(out,
            "Pathfinding from a to c ...\rPath found from a to c." + std::string(21, ' ') + "\r\n");
  EXPECT_TRUE(display->redrawRequested);
}

// L is visible but not current, so the search uses BASE alone, where a and b are not linked.
TEST_F(ViewCommands, PathFollowsOnlyTheCurrentLayer) {
  addLinked("a", "b", "L");
  session->layermask = {BASE, "L"};
  std::string out;
  EXPECT_EQ(runFresh("path a b", &out), Zorbel::NO_PATH);
  // The failure line blanks the progress line first, so that none of it is left beside it.
  EXPECT_EQ(out, "Pathfinding from a to b ...\r\r" + std::string(27, ' ') +
                     "\rpath: Failed with error 1\nUnknown error.\n");
  // Once L is current the same search succeeds.
  session->currentLayer = "L";
  EXPECT_EQ(runFresh("path a b"), Zorbel::SUCCESS);
}

// Failures: the lines written, and nothing changed but the cancelled redraw.

struct FailureCase {
  const char* line;
  Zorbel::ResultCode code;
  std::string out;
};

class ViewCommandFailures : public ViewCommands {
 protected:
  // For each case, snapshots the view, layermask, selection and rotation centre, runs the line,
  // and requires the code, the text and an unchanged state. The redraw flag must stay cleared.
  void expectFailures(const std::vector<FailureCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      const NameSet shownBefore = shown();
      const NameSet maskBefore = layermask();
      const NameSet selectionBefore = session->selection;
      const std::string centreBefore = display->rotation.rotationCentre;
      std::string out;
      EXPECT_EQ(runFresh(c.line, &out), c.code);
      EXPECT_EQ(out, c.out);
      EXPECT_FALSE(display->redrawRequested);
      EXPECT_EQ(shown(), shownBefore);
      EXPECT_EQ(layermask(), maskBefore);
      EXPECT_EQ(session->selection, selectionBefore);
      // The fixture starts with BASE current; no failing command may move it.
      EXPECT_EQ(session->currentLayer, BASE);
      EXPECT_EQ(display->rotation.rotationCentre, centreBefore);
      // A failing "in a" must not leave behind the layer that a successful one creates.
      EXPECT_FALSE(session->connectome.hasLayer("a"));
    }
  }
};

// a is linked in BASE but not shown, as the view holds only ORIGIN. The blank run in the path case
// is 30 spaces because "Pathfinding from a to nope ..." is 30 characters.
TEST_F(ViewCommandFailures, WithTheViewShowingOrigin) {
  addLinked("a", "b", BASE);
  display->rotation.rotationCentre = ORIGIN;
  expectFailures({
      {"in", Zorbel::MISSING_ARGUMENT,
       "in: Argument parsing error 5\nTry 'help'.\nUnknown error.\n"},
      {"cd a ", Zorbel::MISSING_ARGUMENT,
       "in: Argument parsing error 5\nTry 'help'.\nUnknown error.\n"},
      {"into a nope", Zorbel::UNKNOWN_JOTLET,
       "in: Argument parsing error 2\nTry 'help'.\nJotlet not found.\n"},
      {"collapse nope", Zorbel::UNKNOWN_JOTLET,
       "collapse: Argument parsing error 2\nTry 'help'.\nJotlet not found.\n"},
      {"expand", Zorbel::UNKNOWN_JOTLET,
       "expand: Argument parsing error 2\nTry 'help'.\nJotlet not found.\n"},
      {"- nope", Zorbel::UNKNOWN_JOTLET,
       "minimize: Argument parsing error 2\nTry 'help'.\nJotlet not found.\n"},
      {"explore", Zorbel::MISSING_ARGUMENT,
       "Specify jotlets to explore or use a selection.\n"
       "explore: Argument parsing error 5\nTry 'help'.\nUnknown error.\n"},
      {"explore nope a", Zorbel::MISSING_ARGUMENT,
       "Specify jotlets to explore or use a selection.\n"
       "explore: Argument parsing error 5\nTry 'help'.\nUnknown error.\n"},
      {"shrink", Zorbel::NOT_IMPLEMENTED, "shrink: Failed with error 8\nNot implemented.\n"},
      {"set-rotation a", Zorbel::VISIBLE_LAYER,
       "set-rotation: Failed with error 10\nUnknown error.\n"},
      {"r", Zorbel::MISSING_ARGUMENT,
       "set-rotation: Argument parsing error 5\nTry 'help'.\nUnknown error.\n"},
      {"r nope", Zorbel::UNKNOWN_JOTLET,
       "set-rotation: Argument parsing error 2\nTry 'help'.\nJotlet not found.\n"},
      {"path", Zorbel::MISSING_ARGUMENT,
       "path: Argument parsing error 5\nTry 'help'.\nUnknown error.\n"},
      {"path a", Zorbel::MISSING_ARGUMENT,
       "path: Argument parsing error 5\nTry 'help'.\nUnknown error.\n"},
      {"path a nope", Zorbel::NO_PATH,
       "Pathfinding from a to nope ...\r\r" + std::string(30, ' ') +
           "\rpath: Failed with error 1\nUnknown error.\n"},
  });
}

// a has a record but the view is empty and nothing is selected, so commands that fall back to the
// shown jotlets or to the selection have nothing to work on.
TEST_F(ViewCommandFailures, WithAnEmptyViewAndNoSelection) {
  session->nodeCache["a"] = abstractEntry("a");
  display->view.clear();
  expectFailures({
      {"grow nope", Zorbel::UNKNOWN_JOTLET,
       "grow: Argument parsing error 2\nTry 'help'.\nJotlet not found.\n"},
      {"subsplore", Zorbel::UNKNOWN_JOTLET,
       "subsplore: Argument parsing error 2\nTry 'help'.\nJotlet not found.\n"},
      {"focus", Zorbel::UNKNOWN_JOTLET,
       "focus: Argument parsing error 2\nTry 'help'.\nJotlet not found.\n"},
      {"sk", Zorbel::REFUSED, "shrink: Argument parsing error 9\nTry 'help'.\nUnknown error.\n"},
  });
}

// Each of these lines succeeds whatever words follow the command name, including unknown ones.
TEST_F(ViewCommands, CommandsThatReadNoWordsIgnoreFurtherWords) {
  for (const char* line : {"out x y", "jump  ", "outof nope"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(runFresh(line), Zorbel::SUCCESS);
  }
}

// After the first explore the view is emptied, so the second shows only c and d: neither a, b nor
// ORIGIN comes back.
TEST_F(ViewCommands, MembersReadAfreshOnEveryRun) {
  addLinked("a", "b", "L1");
  addLinked("c", "d", "L2");
  EXPECT_EQ(runFresh("explore a"), Zorbel::SUCCESS);
  showOnly({});
  EXPECT_EQ(runFresh("explore c"), Zorbel::SUCCESS);
  EXPECT_THAT(shown(), UnorderedElementsAre("c", "d"));
}

}  // namespace
