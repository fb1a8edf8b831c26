// The structural commands: chain, star, replace, project, flatten and the words that are not
// implemented; their links, what they show, the layermask, their lines and their codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "commands_fixture.hpp"

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using Zorbel::BASE;
using Zorbel::NameSet;
using Zorbel::ORIGIN;

namespace {

// Fixture for the structural command tests. It reads the view and the connectome through short
// helpers, so each test states only the command line and the state it expects.
class StructuralCommands : public CommandFixture {
 protected:
  StructuralCommands() : CommandFixture() {}
  // Passes its entries on to CommandFixture. ReplaceFile uses this to put files with known text
  // into the working directory, which the tests then read back through dir.
  explicit StructuralCommands(std::initializer_list<TempEntry> entries) : CommandFixture(entries) {}

  // The set of jotlets the view currently shows. ORIGIN is in it even before any command has run.
  NameSet shown() const { return display->view.shownJotlets(); }
  // The jotlets linked to the given one within a single layer. Links in other layers are not
  // counted.
  NameSet links(const std::string& jotlet, const std::string& layer) const {
    return session->connectome.neighbours(jotlet, layer);
  }
  // Clears redrawRequested before running, so a true afterwards was set by this line alone. It
  // returns the command's result code and fills out with what was written, when out is given.
  int runFresh(const std::string& line, std::string* out = nullptr) {
    display->redrawRequested = false;
    return runCode(line, out);
  }
};

// chain

TEST_F(StructuralCommands, ChainLinksEachWordToTheOneBeforeIt) {
  // "chain a b c" links only neighbours in the line: a to b and b to c, never a to c. Each word
  // gets an abstract node-cache entry.
  EXPECT_EQ(runFresh("chain a b c"), Zorbel::SUCCESS);
  EXPECT_THAT(links("a", BASE), UnorderedElementsAre("b"));
  EXPECT_THAT(links("b", BASE), UnorderedElementsAre("a", "c"));
  EXPECT_THAT(links("c", BASE), UnorderedElementsAre("b"));
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_TRUE(session->nodeCache.count(name)) << name;
    EXPECT_TRUE(session->nodeCache.at(name).abstract) << name;
  }
  // Every chained word is shown, and ORIGIN stays shown.
  EXPECT_THAT(shown(), UnorderedElementsAre(ORIGIN, "a", "b", "c"));
  EXPECT_TRUE(display->redrawRequested);
}

// A bare "chain" adds no node and leaves the base layer empty. It still asks for a redraw.
TEST_F(StructuralCommands, ChainWithoutWordsChangesNothingButRedraws) {
  const auto nodeCacheSize = session->nodeCache.size();
  EXPECT_EQ(runFresh("chain"), Zorbel::SUCCESS);
  EXPECT_EQ(session->nodeCache.size(), nodeCacheSize);
  EXPECT_TRUE(session->connectome.jotletsOf(BASE).empty());
  EXPECT_THAT(shown(), UnorderedElementsAre(ORIGIN));
  EXPECT_TRUE(display->redrawRequested);
}

// The double blank yields an empty word between a and b. That empty word breaks the chain: neither
// word is put into base, and no entry named "" is made anywhere. Both words are still shown.
TEST_F(StructuralCommands, ChainEmptyWordBreaksTheChainAndCreatesNothing) {
  EXPECT_EQ(runFresh("chain a  b"), Zorbel::SUCCESS);
  EXPECT_FALSE(session->connectome.isInLayer("a", BASE));
  EXPECT_FALSE(session->connectome.isInLayer("b", BASE));
  EXPECT_FALSE(session->nodeCache.count(""));
  EXPECT_FALSE(display->view.entries.count(""));
  EXPECT_THAT(shown(), UnorderedElementsAre(ORIGIN, "a", "b"));
}

// The current layer names no layer in the connectome, so chain answers MISSING_LAYER and writes
// error 3. The words were put into the view before the failure and stay there, but no redraw is
// asked for.
TEST_F(StructuralCommands, ChainInMissingCurrentLayerFailsButKeepsTheShownWords) {
  session->currentLayer = "dissolved";
  std::string out;
  EXPECT_EQ(runFresh("chain a b", &out), Zorbel::MISSING_LAYER);
  EXPECT_EQ(out, "chain: Failed with error 3\nUnknown error.\n");
  EXPECT_THAT(shown(), UnorderedElementsAre(ORIGIN, "a", "b"));
  EXPECT_FALSE(display->redrawRequested);
}

// star

TEST_F(StructuralCommands, StarLinksTheCentreToEachLeafAndShowsOnlyTheLeaves) {
  // The first word is the centre and the rest are its leaves. Only the leaves are added to the
  // view; the centre is not.
  EXPECT_EQ(runFresh("star c x y"), Zorbel::SUCCESS);
  EXPECT_THAT(links("c", BASE), UnorderedElementsAre("x", "y"));
  EXPECT_THAT(shown(), UnorderedElementsAre(ORIGIN, "x", "y"));
  EXPECT_TRUE(display->redrawRequested);

  // The leaves of one line are not carried into the next.
  EXPECT_EQ(runFresh("sprout d z"), Zorbel::SUCCESS);
  // "sprout" runs star under another word. d gets only z, and c keeps exactly x and y.
  EXPECT_THAT(links("d", BASE), UnorderedElementsAre("z"));
  EXPECT_THAT(links("c", BASE), UnorderedElementsAre("x", "y"));
}

// With star an empty leaf from a double blank is skipped, and the leaves on both sides are still
// linked. Chain behaves differently: there an empty word breaks the line.
TEST_F(StructuralCommands, StarSkipsEmptyLeaves) {
  EXPECT_EQ(runFresh("spt c x  y"), Zorbel::SUCCESS);
  EXPECT_THAT(links("c", BASE), UnorderedElementsAre("x", "y"));
  EXPECT_FALSE(session->nodeCache.count(""));
  EXPECT_FALSE(display->view.entries.count(""));
}

// As with chain, the leaf x is shown even though the missing layer makes the command fail.
TEST_F(StructuralCommands, StarInMissingCurrentLayerFailsButKeepsTheShownLeaves) {
  session->currentLayer = "dissolved";
  std::string out;
  EXPECT_EQ(runFresh("star c x", &out), Zorbel::MISSING_LAYER);
  EXPECT_EQ(out, "star: Failed with error 3\nUnknown error.\n");
  EXPECT_THAT(shown(), UnorderedElementsAre(ORIGIN, "x"));
}

// replace

// a is linked to the shown n in the visible layer L, and to the hidden h there.
class ReplaceCommand : public StructuralCommands {
 protected:
  // Sets up the replace fixture. L is given an abstract entry and put into the layermask, so its
  // links count as visible. Of a's neighbours only n is shown; h stays hidden and ORIGIN is linked
  // in base.
  ReplaceCommand() {
    addLinked("a", "n", "L");
    addLinked("a", "h", "L");
    addLinked("a", ORIGIN, BASE);
    session->nodeCache["L"] = abstractEntry("L");
    session->layermask = {BASE, "L"};
    display->view.addAll({"a", "n"});
  }
};

// b takes over only the link to the shown n, not the one to the hidden h. n loses its link to a.
TEST_F(ReplaceCommand, NewJotletTakesOverTheShownLinksAndIsShown) {
  EXPECT_EQ(runFresh("replace a b"), Zorbel::SUCCESS);
  EXPECT_THAT(links("b", "L"), UnorderedElementsAre("n"));
  EXPECT_FALSE(links("n", "L").count("a"));
  EXPECT_TRUE(display->view.contains("b"));
  EXPECT_TRUE(display->redrawRequested);
}

// A single trailing blank does not add an empty third word, so the line still succeeds.
TEST_F(ReplaceCommand, TrailingBlankIsNoThirdWord) {
  EXPECT_EQ(runFresh("replace a b "), Zorbel::SUCCESS);
  EXPECT_TRUE(display->view.contains("b"));
}

// The cases are listed in the order replace checks them: word count first, then the lookup of the
// old name, then a new name equal to the old one, then a new name that is a visible layer. Parse
// failures write "Argument parsing error N" and "Try 'help'.", while failures at run time write
// "Failed with error N".
TEST_F(ReplaceCommand, FailuresWriteTheirLinesAndShowNothingNew) {
  const std::vector<std::tuple<const char*, Zorbel::ResultCode, const char*>> cases = {
      {"replace", Zorbel::MISSING_ARGUMENT,
       "replace: Argument parsing error 5\nTry 'help'.\nUnknown error.\n"},
      {"replace a", Zorbel::MISSING_ARGUMENT,
       "replace: Argument parsing error 5\nTry 'help'.\nUnknown error.\n"},
      {"replace a b c", Zorbel::NOT_APPLICABLE,
       "replace: Argument parsing error 7\nTry 'help'.\nUnknown error.\n"},
      // The third word is refused before the old name is looked up.
      {"replace nope b c", Zorbel::NOT_APPLICABLE,
       "replace: Argument parsing error 7\nTry 'help'.\nUnknown error.\n"},
      {"replace nope b", Zorbel::UNKNOWN_JOTLET,
       "replace: Argument parsing error 2\nTry 'help'.\nJotlet not found.\n"},
      {"replace n n", Zorbel::INCOMPATIBLE,
       "replace: Failed with error 6\nIncompatible parameters.\n"},
      {"replace n L", Zorbel::VISIBLE_LAYER, "replace: Failed with error 10\nUnknown error.\n"},
  };
  for (const auto& [line, code, expected] : cases) {
    // Names the failing line in any assertion message, since all cases share one loop.
    SCOPED_TRACE(line);
    std::string out;
    EXPECT_EQ(runFresh(line, &out), code);
    EXPECT_EQ(out, expected);
    // Each case runs against the same fixture, so a failure must leave no redraw request and show
    // neither b nor L. Otherwise the next case would start from a changed state.
    EXPECT_FALSE(display->redrawRequested);
    EXPECT_FALSE(display->view.contains("b"));
    EXPECT_FALSE(display->view.contains("L"));
  }
}

// Fixture for replace on a file. a.md is a file entry for notes/a.md with a link to n in the
// visible layer L, and notes/taken.md already exists with its own text.
class ReplaceFile : public StructuralCommands {
 protected:
  ReplaceFile() : StructuralCommands({{"notes/a.md", "text of a"}, {"notes/taken.md", "kept"}}) {
    session->nodeCache["a.md"] = fileEntry("notes/a.md");
    addLinked("a.md", "n", "L");
    session->nodeCache["L"] = abstractEntry("L");
    session->layermask = {BASE, "L"};
    display->view.addAll({"a.md", "n"});
  }
};

// The file is renamed inside its own folder: notes/b.md is created, not b.md at the top of the
// working directory.
TEST_F(ReplaceFile, FileMovesToTheNewNameInTheWorkingDirectory) {
  EXPECT_EQ(runFresh("replace a.md b.md"), Zorbel::SUCCESS);
  EXPECT_FALSE(dir.exists("notes/a.md"));
  EXPECT_EQ(dir.read("notes/b.md"), "text of a");
}

// The target file already exists, so replace answers REFUSED with error 9. A quoted line comes
// before the failure line, and both files and the a.md entry stay as they were.
TEST_F(ReplaceFile, ExistingDestinationIsNeverReplacedAndTheFailureIsShown) {
  std::string out;
  EXPECT_EQ(runFresh("replace a.md taken.md", &out), Zorbel::REFUSED);
  EXPECT_THAT(out, StartsWith("replace: \""));
  EXPECT_THAT(out, EndsWith("replace: Failed with error 9\nUnknown error.\n"));
  EXPECT_EQ(dir.read("notes/a.md"), "text of a");
  EXPECT_EQ(dir.read("notes/taken.md"), "kept");
  EXPECT_TRUE(session->nodeCache.count("a.md"));
}

// project and flatten

// a and b are selected and linked in "base"; c, not selected, is linked to a there.
class SelectionLayers : public StructuralCommands {
 protected:
  // Base holds a-b and a-c. Only selectAB selects a and b, so c is never selected.
  SelectionLayers() {
    addLinked("a", "b", BASE);
    addLinked("a", "c", BASE);
  }
  void selectAB() { session->selection = {"a", "b"}; }
};

// Without a selection, project writes "selection required" and fails with error 5. It creates no
// layer P and adds nothing to the mask.
TEST_F(SelectionLayers, ProjectWithoutSelectionMakesNothing) {
  std::string out;
  EXPECT_EQ(runFresh("project P", &out), Zorbel::MISSING_ARGUMENT);
  EXPECT_EQ(out, "selection required\nproject: Failed with error 5\nUnknown error.\n");
  EXPECT_FALSE(session->connectome.hasLayer("P"));
  EXPECT_FALSE(session->layermask.count("P"));
}

// Only links between selected jotlets are copied into P: a-b is copied and a-c is not. Base keeps
// both links, and P is added to the layermask.
TEST_F(SelectionLayers, ProjectCopiesTheSelectedLinksIntoANewVisibleLayer) {
  selectAB();
  std::string out;
  EXPECT_EQ(runFresh("project P", &out), Zorbel::SUCCESS);
  EXPECT_EQ(out, "P is now a layer\n");
  EXPECT_THAT(links("a", "P"), UnorderedElementsAre("b"));
  EXPECT_THAT(links("a", BASE), UnorderedElementsAre("b", "c"));
  EXPECT_TRUE(session->layermask.count("P"));
  EXPECT_TRUE(display->redrawRequested);

  // Into an existing layer nothing extra is written.
  EXPECT_EQ(runFresh("project P", &out), Zorbel::SUCCESS);
  // Running project again into the now existing P succeeds but writes no line.
  EXPECT_EQ(out, "");
}

// Without a selection, flatten answers REFUSED with error 9. Unlike project, it writes no line
// explaining why.
TEST_F(SelectionLayers, FlattenWithoutSelectionWritesNoLineOfItsOwn) {
  std::string out;
  EXPECT_EQ(runFresh("flatten P", &out), Zorbel::REFUSED);
  EXPECT_EQ(out, "flatten: Failed with error 9\nUnknown error.\n");
  EXPECT_FALSE(session->connectome.hasLayer("P"));
  EXPECT_FALSE(session->layermask.count("P"));
}

TEST_F(SelectionLayers, FlattenMovesTheSelectedLinksIntoANewVisibleLayer) {
  selectAB();
  std::string out;
  EXPECT_EQ(runFresh("flatten P", &out), Zorbel::SUCCESS);
  EXPECT_EQ(out, "Created layer: P\n");
  EXPECT_THAT(links("a", "P"), UnorderedElementsAre("b"));
  // Flatten moves a-b into P instead of copying it, so base keeps only a-c.
  EXPECT_THAT(links("a", BASE), UnorderedElementsAre("c"));
  EXPECT_TRUE(session->layermask.count("P"));
  EXPECT_TRUE(display->redrawRequested);
}

// A missing last word fails as a parse error. project answers MISSING_ARGUMENT, while flatten and
// star answer REFUSED. A single trailing blank counts as no word at all.
TEST_F(SelectionLayers, MissingTargetWordIsAParseError) {
  selectAB();
  for (const auto& [line, code, expected] :
       std::vector<std::tuple<const char*, Zorbel::ResultCode, const char*>>{
           {"project", Zorbel::MISSING_ARGUMENT,
            "project: Argument parsing error 5\nTry 'help'.\nUnknown error.\n"},
           {"project ", Zorbel::MISSING_ARGUMENT,
            "project: Argument parsing error 5\nTry 'help'.\nUnknown error.\n"},
           {"flatten", Zorbel::REFUSED,
            "flatten: Argument parsing error 9\nTry 'help'.\nUnknown error.\n"},
           {"star", Zorbel::REFUSED,
            "star: Argument parsing error 9\nTry 'help'.\nUnknown error.\n"},
           {"star ", Zorbel::REFUSED,
            "star: Argument parsing error 9\nTry 'help'.\nUnknown error.\n"},
       }) {
    SCOPED_TRACE(line);
    std::string out;
    EXPECT_EQ(runFresh(line, &out), code);
    EXPECT_EQ(out, expected);
    EXPECT_FALSE(display->redrawRequested);
  }
  // None of the failing lines added P or any other layer to the mask.
  EXPECT_EQ(session->layermask, NameSet{BASE});
}

// Names the stores cannot hold: refused before anything changes.

TEST_F(SelectionLayers, UnstorableNamesAreRefusedBeforeAnyChange) {
  selectAB();
  const struct {
    const char* line;
    const char* name;
  } cases[] = {
      {"chain x ../escape", "../escape"},
      {"chain ../one ../two", "../one"},
      {"chain x a/b", "a/b"},
      {"chain x,y", "x,y"},
      {"star c x ..", ".."},
      {"star  x", ""},
      {"star ../up x", "../up"},
      {"star . x", "."},
      {"replace a ../b", "../b"},
      {"replace a  ", ""},
      {"project ../P", "../P"},
      {"project  P", ""},
      {"flatten sub/P", "sub/P"},
      {"flatten ..", ".."},
  };
  // Before each line the test copies the node cache, the layer names and the shown set. A refused
  // line must match all of them afterwards, plus the mask, the a links and the redraw flag.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto nodeCache = session->nodeCache;
    const auto layers = session->connectome.layerNames();
    const NameSet shownBefore = shown();
    std::string out;
    EXPECT_EQ(runFresh(c.line, &out), Zorbel::REFUSED);
    // Only the first bad word is named, quoted as quotedText quotes it. For example "chain ../one
    // ../two" names "../one", and a double blank names the empty word "".
    EXPECT_THAT(out, StartsWith("Invalid name " + Zorbel::quotedText(c.name) + ": "));
    // Searching again from position 1 finds any second "Invalid name", so a line with two bad
    // words still writes a single refusal.
    EXPECT_EQ(out.find("Invalid name", 1), std::string::npos) << "one refusal line only";
    EXPECT_THAT(out, HasSubstr(": Argument parsing error 9\nTry 'help'.\nUnknown error.\n"));
    EXPECT_EQ(session->nodeCache.size(), nodeCache.size());
    EXPECT_EQ(session->connectome.layerNames(), layers);
    EXPECT_EQ(shown(), shownBefore);
    EXPECT_EQ(session->layermask, NameSet{BASE});
    EXPECT_THAT(links("a", BASE), UnorderedElementsAre("b", "c"));
    EXPECT_FALSE(display->redrawRequested);
  }
}

// The words that are not implemented

TEST_F(StructuralCommands, UnimplementedWordsWriteTheThreeLinesAndChangeNothing) {
  // Each line lists the word it types and the name the output uses. An alias such as "rc" or "rh"
  // reports the name rechain.
  const struct {
    const char* line;
    const char* name;
  } cases[] = {{"clone a", "clone"},   {"subchain", "subchain"}, {"substar a b", "substar"},
               {"rechain", "rechain"}, {"rc a b", "rechain"},    {"rh", "rechain"},
               {"restar x", "restar"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string out;
    // The words parse but stop at NOT_IMPLEMENTED, which is written as parse error 8 with "Not
    // implemented.".
    EXPECT_EQ(runFresh(c.line, &out), Zorbel::NOT_IMPLEMENTED);
    EXPECT_EQ(out,
              std::string(c.name) + ": Argument parsing error 8\nTry 'help'.\nNot implemented.\n");
    EXPECT_FALSE(display->redrawRequested);
    EXPECT_THAT(shown(), UnorderedElementsAre(ORIGIN));
    // "clone a" did not create a node for a.
    EXPECT_FALSE(session->nodeCache.count("a"));
  }
}

}  // namespace
