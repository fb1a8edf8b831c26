/*
 * Exercises the select command and its sub-commands through the command fixture, running whole
 * lines and checking the result code, the exact output, the session's selection and the display's
 * redraw flag. Plain words toggle named jotlets one after another. all, clear, grow and invert
 * rebuild the selection from the shown jotlets or their links, layer adds a layer's members, and
 * auto stops the run as not implemented. A run's code follows its last word, and toggles made
 * before a failing word stay in effect.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/selection_commands.hpp"
#include "commands_fixture.hpp"

namespace {

using Zorbel::NameSet;

// origin - ant - bee in "base", cat - dog in layer "L"; ant, bee and cat are shown; "lone" has a
// record but no layer, and "ghost" is a member of "L" without a record.
class SelectCommand : public CommandFixture {
 protected:
  SelectCommand() {
    addLinked(Zorbel::ORIGIN, "ant");
    addLinked("ant", "bee");
    addLinked("cat", "dog", "L");
    // A record with no links, so selecting it shows that a record alone is enough.
    session->nodeCache["lone"] = abstractEntry("lone");
    // A layer member with no record: the counterpart that cannot be selected.
    session->connectome.link("cat", "ghost", "L");
    // Clearing first makes the view hold exactly these three names.
    display->view.clear();
    display->view.addAll({"ant", "bee", "cat"});
  }

  // Runs a select line and checks its code and output.
  void expectRun(const std::string& line, int code, const std::string& out = "") {
    std::string written;
    // The line is added to each failure message, so a mismatch names the command that caused it.
    EXPECT_EQ(runCode(line, &written), code) << line;
    EXPECT_EQ(written, out) << line;
  }
};

TEST_F(SelectCommand, NamedJotletsAreToggledInTheOrderOfTheWords) {
  session->selection = {"bee"};
  display->redrawRequested = false;
  // Starting from {bee}, ant is added and bee is removed, which leaves {ant}.
  expectRun("select ant bee", Zorbel::SUCCESS);
  EXPECT_EQ(session->selection, NameSet{"ant"});
  EXPECT_TRUE(display->redrawRequested);
}

TEST_F(SelectCommand, TheSameJotletTwiceLeavesTheSelectionAsItWas) {
  session->selection = {"bee"};
  // s is a short form of select, and the second ant undoes the first.
  expectRun("s ant ant", Zorbel::SUCCESS);
  EXPECT_EQ(session->selection, NameSet{"bee"});
}

TEST_F(SelectCommand, ABareSelectSucceedsWhateverTheLastRunAnswered) {
  // This run's failure must not carry over into the bare select below.
  expectRun("select nothing", Zorbel::UNKNOWN_JOTLET,
            "select: Failed with error 2\nJotlet not found.\n");
  display->redrawRequested = false;
  expectRun("select", Zorbel::SUCCESS);
  EXPECT_TRUE(display->redrawRequested);
}

TEST_F(SelectCommand, OnlyTheLastWordThatNamesNothingFailsTheRun) {
  // x names nothing, but the run succeeds because ant, the last word, does.
  expectRun("selection x ant", Zorbel::SUCCESS);
  EXPECT_EQ(session->selection, NameSet{"ant"});
  // Set beforehand so the check below shows that the failing run clears the request.
  display->redrawRequested = true;
  // ant is toggled off again before x fails, so the selection ends empty.
  expectRun("selection ant x", Zorbel::UNKNOWN_JOTLET,
            "select: Failed with error 2\nJotlet not found.\n");
  EXPECT_TRUE(session->selection.empty());
  EXPECT_FALSE(display->redrawRequested);
}

TEST_F(SelectCommand, TwoBlanksGiveAnEmptyWordThatNamesNothing) {
  // The doubled blank yields an empty first word that fails without effect, since ant comes last.
  expectRun("select  ant", Zorbel::SUCCESS);
  EXPECT_EQ(session->selection, NameSet{"ant"});
  // Here the empty word comes last and fails the run, yet bee has already been toggled on.
  expectRun("select bee  ", Zorbel::UNKNOWN_JOTLET,
            "select: Failed with error 2\nJotlet not found.\n");
  EXPECT_EQ(session->selection, (NameSet{"ant", "bee"}));
}

TEST_F(SelectCommand, JotletsNeedARecordButNoLayer) {
  expectRun("select lone", Zorbel::SUCCESS);
  EXPECT_EQ(session->selection, NameSet{"lone"});
  expectRun("select ghost", Zorbel::UNKNOWN_JOTLET,
            "select: Failed with error 2\nJotlet not found.\n");
  EXPECT_EQ(session->selection, NameSet{"lone"});
}

TEST_F(SelectCommand, SubCommandWordsWinOverJotletsOfTheSameName) {
  const char* words[] = {"all", "a", "clear", "c", "grow", "g", "invert", "i"};
  for (const char* word : words) {
    SCOPED_TRACE(word);
    session->nodeCache[word] = abstractEntry(word);
    session->selection.clear();
    // Even with a record of the same name, the word runs its sub-command and is never toggled in.
    run(std::string("select ") + word);
    EXPECT_FALSE(session->selection.count(word));
  }
  // Each of these words fails when nothing follows it, and still selects nothing.
  for (const char* word : {"layer", "l", "layers", "auto"}) {
    SCOPED_TRACE(word);
    session->nodeCache[word] = abstractEntry(word);
    session->selection.clear();
    EXPECT_NE(runCode(std::string("select ") + word), Zorbel::SUCCESS);
    EXPECT_FALSE(session->selection.count(word));
  }
}

TEST_F(SelectCommand, AllSelectsTheShownJotletsThenFurtherWordsToggle) {
  session->selection = {"lone"};
  // lone is dropped because all replaces the selection with the shown jotlets.
  expectRun("select all", Zorbel::SUCCESS);
  EXPECT_EQ(session->selection, (NameSet{"ant", "bee", "cat"}));
  // After all gives {ant, bee, cat}, ant is toggled off and lone is toggled back on.
  expectRun("select all ant lone", Zorbel::SUCCESS);
  EXPECT_EQ(session->selection, (NameSet{"bee", "cat", "lone"}));
}

TEST_F(SelectCommand, AllIncludesShownReservedNames) {
  display->view.add(Zorbel::ORIGIN);
  expectRun("select ant", Zorbel::SUCCESS);
  expectRun("select all", Zorbel::SUCCESS);
  EXPECT_EQ(session->selection, (NameSet{Zorbel::ORIGIN, "ant", "bee", "cat"}));
}

TEST_F(SelectCommand, AutoIsNotImplementedAndStopsTheRun) {
  // bee is toggled before auto stops the run, so ant is never reached. Both the sub-command and
  // select report the error.
  expectRun("select bee auto ant", Zorbel::NOT_IMPLEMENTED,
            "auto: Argument parsing error 8\nTry 'help'.\nNot implemented.\n"
            "select: Failed with error 8\nNot implemented.\n");
  EXPECT_EQ(session->selection, NameSet{"bee"});
  EXPECT_FALSE(display->redrawRequested);
}

TEST_F(SelectCommand, ClearEmptiesTheSelectionAndRequestsARedraw) {
  session->selection = {"ant", "lone"};
  display->redrawRequested = false;
  // c empties {ant, lone} before bee is toggled in.
  expectRun("select c bee", Zorbel::SUCCESS);
  EXPECT_EQ(session->selection, NameSet{"bee"});
  EXPECT_TRUE(display->redrawRequested);
}

TEST_F(SelectCommand, LayerAddsTheLayersMembersAndKeepsTheRest) {
  session->selection = {"lone"};
  expectRun("select layer L", Zorbel::SUCCESS);
  // ghost is added although it has no record, so layer takes its names from the layer's membership
  // and not from the records.
  EXPECT_EQ(session->selection, (NameSet{"lone", "cat", "dog", "ghost"}));
}

TEST_F(SelectCommand, LayerWithoutAWordIsAMissingArgument) {
  // A trailing blank after layer also counts as no word.
  for (const char* line : {"select ant layer", "select ant layer "}) {
    SCOPED_TRACE(line);
    session->selection.clear();
    expectRun(line, Zorbel::MISSING_ARGUMENT,
              "layer: Argument parsing error 5\nTry 'help'.\nselect: Failed with error 5\nUnknown "
              "error.\n");
    EXPECT_EQ(session->selection, NameSet{"ant"});
  }
}

TEST_F(SelectCommand, LayerWithAWordThatNamesNoLayerStopsTheRun) {
  // bee is taken as the layer's word and names no layer. The run stops before the second bee can
  // toggle anything.
  expectRun("select l bee bee", Zorbel::MISSING_LAYER,
            "layer: Argument parsing error 3\nTry 'help'.\nselect: Failed with error 3\nUnknown "
            "error.\n");
  EXPECT_TRUE(session->selection.empty());
}

TEST_F(SelectCommand, LayerReadsItsWordAfreshOnEveryRun) {
  expectRun("select layer L", Zorbel::SUCCESS);
  session->selection.clear();
  // The L from the previous run is not reused.
  expectRun("select layer", Zorbel::MISSING_ARGUMENT,
            "layer: Argument parsing error 5\nTry 'help'.\nselect: Failed with error 5\nUnknown "
            "error.\n");
  EXPECT_TRUE(session->selection.empty());
}

TEST_F(SelectCommand, GrowFollowsVisibleLayersAndKeepsOnlyShownJotlets) {
  session->selection = {"ant", "lone"};
  // ant's neighbours are origin and bee, and only bee is shown. lone is dropped because it is not
  // shown.
  expectRun("select grow", Zorbel::SUCCESS);
  // "origin" is a neighbour of ant but not shown; "lone" was selected but is not shown.
  EXPECT_EQ(session->selection, (NameSet{"ant", "bee"}));
}

TEST_F(SelectCommand, GrowDropsUnshownJotletsEvenWhenNothingGrows) {
  session->selection = {"cat", "lone"};
  // L is not yet among the visible layers, so cat gains nothing, but lone is still dropped.
  expectRun("select g", Zorbel::SUCCESS);
  EXPECT_EQ(session->selection, NameSet{"cat"});
  // Making L visible lets grow follow cat's links, but their ends, dog and ghost, are not shown.
  session->layermask.insert("L");
  expectRun("select g", Zorbel::SUCCESS);
  EXPECT_EQ(session->selection, NameSet{"cat"});  // dog and ghost are not shown
}

TEST_F(SelectCommand, TheGrowKeyRunsTheFourthSubCommandDirectly) {
  session->selection = {"bee"};
  display->redrawRequested = false;
  Capture capture;
  // Running the table's fourth entry without the select word grows {bee} by its shown neighbour
  // ant and still requests a redraw.
  EXPECT_EQ(selectTable[3]->run(session->argumentStream), Zorbel::SUCCESS);
  EXPECT_EQ(session->selection, (NameSet{"ant", "bee"}));
  EXPECT_TRUE(display->redrawRequested);
}

TEST_F(SelectCommand, InvertSelectsTheShownJotletsThatWereNotSelected) {
  session->selection = {"ant", "lone"};
  // The shown {ant, bee, cat} minus the selected ant. lone goes because it is not shown. Inverting
  // {bee, cat} then gives back {ant}.
  expectRun("select invert", Zorbel::SUCCESS);
  EXPECT_EQ(session->selection, (NameSet{"bee", "cat"}));
  expectRun("select i", Zorbel::SUCCESS);
  EXPECT_EQ(session->selection, NameSet{"ant"});
}

TEST_F(SelectCommand, InvertWithNothingShownEmptiesTheSelection) {
  display->view.clear();
  session->selection = {"ant"};
  expectRun("select invert", Zorbel::SUCCESS);
  EXPECT_TRUE(session->selection.empty());
}

TEST_F(SelectCommand, SubCommandWordsMeanNothingAtTheStartOfALine) {
  session->selection = {"ant"};
  for (const char* line : {"invert", "all", "auto", "i"}) {
    SCOPED_TRACE(line);
    // Without select before them, these words write nothing and leave the selection as it was.
    EXPECT_EQ(run(line).out, "");
    EXPECT_EQ(session->selection, NameSet{"ant"});
  }
}

}  // namespace
