// The editing commands: their words, codes and messages, and what they change in the
// session, the view and the working directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commands/command_tables.hpp"
#include "commands_fixture.hpp"
#include "support/file_size_limit.hpp"

using Zorbel::BASE;
using Zorbel::ORIGIN;

namespace {

/// The lines of a parse failure with the error hook's message.
std::string parseFailure(const std::string& word, int code, const std::string& message) {
  // For example parseFailure("link", code, UNKNOWN) is "link: Argument parsing error " and the
  // code, then "Try 'help'." and the message, each on its own line.
  return word + ": Argument parsing error " + std::to_string(code) + "\nTry 'help'.\n" + message;
}

/// The lines of an execute failure with the error hook's message.
std::string executeFailure(const std::string& word, int code, const std::string& message) {
  return word + ": Failed with error " + std::to_string(code) + "\n" + message;
}

const std::string UNKNOWN = "Unknown error.\n";
const std::string NOT_FOUND = "Jotlet not found.\n";
const std::string MERGE_QUESTION =
    "You are about to merge all jotlets in the selection. Continue? y/n: ";

}  // namespace

/// A session with a and b linked in "base", c linked to "origin", and a file jotlet.
class EditingCommands : public CommandFixture {
 protected:
  // Jotlets are named by their file names, so the commands below call notes/a.md "a.md" while its
  // file stays under notes.
  EditingCommands()
      : CommandFixture({{"notes/a.md", "alpha"}, {"notes/b.txt", "beta"}, {"src/", ""}}) {
    addLinked(ORIGIN, "a");
    addLinked("a", "b");
    addLinked(ORIGIN, "c");
    addFile("notes/a.md");
    addFile("notes/b.txt");
    addFile("notes", true);
    session->currentLayer = BASE;
    // Cleared so that each test sees only the redraw its own command asks for.
    display->redrawRequested = false;
  }

  bool linked(const std::string& a, const std::string& b, const std::string& layer = BASE) {
    return session->connectome.neighbours(a, layer).count(b) > 0;
  }
};

// Stubs and argument errors

TEST_F(EditingCommands, UnimplementedWordsWriteTheThreeLinesOfCodeEight) {
  // Each pair is the typed word and the name the failure message uses; the short forms report the
  // long name.
  const std::vector<std::pair<std::string, std::string>> words = {
      {"pluck", "pluck"},          {"swap-file", "swap-file"}, {"swapfile", "swap-file"},
      {"swap-name", "swap-name"},  {"swapname", "swap-name"},  {"swap-links", "swap-links"},
      {"swaplinks", "swap-links"}, {"transfer", "transfer"},
  };
  for (const auto& [word, name] : words) {
    SCOPED_TRACE(word);
    // Set before each run, so the check after it shows the failed command cleared the request.
    display->redrawRequested = true;
    const auto nodeCache = session->nodeCache.size();
    EXPECT_EQ(run(word + " a b").out,
              parseFailure(name, Zorbel::NOT_IMPLEMENTED, "Not implemented.\n"));
    EXPECT_FALSE(display->redrawRequested);
    EXPECT_EQ(session->nodeCache.size(), nodeCache);
  }
}

TEST_F(EditingCommands, MissingWordsFailInParseWithTheirCodes) {
  struct Case {
    std::string line;
    std::string word;
    int code;
  };
  // Extra spaces leave an empty word, so "link a " and "link  a" fail like "link a". Only rename
  // reports a missing argument; the others are refused, including remove and purge given only
  // unknown names.
  const std::vector<Case> cases = {
      {"link", "link", Zorbel::REFUSED},          {"link a", "link", Zorbel::REFUSED},
      {"link a ", "link", Zorbel::REFUSED},       {"link  a", "link", Zorbel::REFUSED},
      {"ln a", "link", Zorbel::REFUSED},          {"new", "new", Zorbel::REFUSED},
      {"touch", "new", Zorbel::REFUSED},          {"rename a", "rename", Zorbel::MISSING_ARGUMENT},
      {"rn", "rename", Zorbel::MISSING_ARGUMENT}, {"unlink a", "unlink", Zorbel::REFUSED},
      {"ul", "unlink", Zorbel::REFUSED},          {"remove x y", "remove", Zorbel::REFUSED},
      {"rm", "remove", Zorbel::REFUSED},          {"purge x", "purge", Zorbel::REFUSED},
      {"merge", "merge", Zorbel::REFUSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    display->redrawRequested = true;
    std::string out;
    EXPECT_EQ(runCode(c.line, &out), c.code);
    EXPECT_EQ(out, parseFailure(c.word, c.code, UNKNOWN));
    EXPECT_FALSE(display->redrawRequested);
  }
  EXPECT_TRUE(session->nodeCache.count("a"));
  EXPECT_FALSE(session->nodeCache.count("x"));
}

TEST_F(EditingCommands, UnstorableNamesAreRefusedBeforeAnythingChanges) {
  // Each name breaks one rule of the message below; the last is 256 bytes, one over the limit, and
  // "../escaped" would point outside the working directory.
  const std::vector<std::string> names = {"..",  ".",    "a/b",     "../escaped",
                                          "x,y", "/tmp", ".zorbel", std::string(256, 'n')};
  const std::vector<std::string> prefixes = {"new ", "touch ", "rename a ", "merge "};
  const auto nodeCache = session->nodeCache.size();
  for (const auto& prefix : prefixes) {
    for (const auto& name : names) {
      SCOPED_TRACE(prefix + name);
      std::string out;
      // The trailing " b" gives merge a known source, which would otherwise let it go on without
      // asking, so the question's absence shows the name was checked first.
      EXPECT_EQ(runCode(prefix + name + " b", &out), Zorbel::REFUSED);
      // rfind at position 0 checks that the output starts with this text.
      EXPECT_EQ(out.rfind("Invalid name " + Zorbel::quotedText(name) +
                              ": a name cannot be empty, \".\", \"..\" or \".zorbel\", be longer "
                              "than 255 bytes, or hold a comma, a slash or a line break.\n",
                          0),
                0u)
          << out;
      EXPECT_EQ(out.find(MERGE_QUESTION), std::string::npos);
    }
  }
  EXPECT_EQ(session->nodeCache.size(), nodeCache);
  EXPECT_TRUE(session->nodeCache.count("a"));
  // Nothing may appear beside the working directory, where "../escaped" points.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escaped"));
  EXPECT_EQ(dir.read("notes/a.md"), "alpha");
}

TEST_F(EditingCommands, EmptyNameOfNewIsRefused) {
  std::string out;
  // The second space makes the name an empty word.
  EXPECT_EQ(runCode("new  x", &out), Zorbel::REFUSED);
  EXPECT_FALSE(session->nodeCache.count(""));
  EXPECT_FALSE(session->connectome.hasJotlet(""));
}

// link

TEST_F(EditingCommands, LinkJoinsTwoKnownJotletsInTheCurrentLayer) {
  EXPECT_EQ(run("link b c").out, "");
  EXPECT_TRUE(linked("b", "c"));
  EXPECT_TRUE(linked("c", "b"));
  EXPECT_TRUE(display->redrawRequested);
}

// The earlier command's words must not fill in the missing second name.
TEST_F(EditingCommands, LinkWithOneWordAfterAnEarlierLinkLinksNothing) {
  ASSERT_EQ(runCode("link b c"), Zorbel::SUCCESS);
  const auto before = session->connectome.neighbours("a", BASE);
  EXPECT_EQ(runCode("link a"), Zorbel::REFUSED);
  EXPECT_EQ(session->connectome.neighbours("a", BASE), before);
}

TEST_F(EditingCommands, LinkOfAnUnknownNameIsJotletNotFound) {
  std::string out;
  EXPECT_EQ(runCode("link a nobody", &out), Zorbel::UNKNOWN_JOTLET);
  EXPECT_EQ(out, executeFailure("link", Zorbel::UNKNOWN_JOTLET, NOT_FOUND));
  EXPECT_FALSE(session->connectome.hasJotlet("nobody"));
}

TEST_F(EditingCommands, LinkIntoAVanishedCurrentLayerFailsWithThree) {
  // The current layer names a layer the connectome does not hold.
  session->currentLayer = "gone";
  std::string out;
  EXPECT_EQ(runCode("link a c", &out), Zorbel::MISSING_LAYER);
  EXPECT_EQ(out, executeFailure("link", Zorbel::MISSING_LAYER, UNKNOWN));
  EXPECT_FALSE(session->connectome.hasLayer("gone"));
}

// new

TEST_F(EditingCommands, NewMakesAnAbstractJotletLinkedToOriginButDoesNotShowIt) {
  EXPECT_EQ(run("new idea").out, "");
  ASSERT_TRUE(session->nodeCache.count("idea"));
  EXPECT_TRUE(session->nodeCache.at("idea").abstract);
  EXPECT_TRUE(linked("idea", ORIGIN));
  EXPECT_FALSE(display->view.contains("idea"));
  EXPECT_FALSE(fs::exists(dir / "idea"));
}

TEST_F(EditingCommands, NewWithAKnownNameSucceedsAndChangesNothing) {
  // A name already recorded as a file keeps its record, so no abstract jotlet replaces it and no
  // layer changes.
  const auto before = session->connectome.layers;
  EXPECT_EQ(runCode("new a.md"), Zorbel::SUCCESS);
  EXPECT_FALSE(session->nodeCache.at("a.md").abstract);
  EXPECT_EQ(session->connectome.layers, before);
}

// rename

TEST_F(EditingCommands, RenameOfTheCurrentLayerFollowsInLayermaskCurrentLayerAndView) {
  addLinked("a", "b", "plan");
  session->nodeCache["plan"] = abstractEntry("plan");
  session->nodeCache["plan"].isLayer = true;
  session->layermask = {BASE, "plan"};
  session->currentLayer = "plan";
  // The selection still names the old layer after the rename.
  session->selection = {"plan"};
  EXPECT_EQ(run("rename plan scheme").out, "");
  EXPECT_EQ(session->currentLayer, "scheme");
  EXPECT_EQ(session->layermask, (NameSet{BASE, "scheme"}));
  EXPECT_TRUE(display->view.contains("scheme"));
  EXPECT_FALSE(display->view.contains("plan"));
  // The selection is left as it was.
  EXPECT_EQ(session->selection, NameSet{"plan"});
}

TEST_F(EditingCommands, RenameOfAFileJotletRenamesTheFileBesideItself) {
  EXPECT_EQ(runCode("rename a.md first.md"), Zorbel::SUCCESS);
  EXPECT_FALSE(dir.exists("notes/a.md"));
  EXPECT_EQ(dir.read("notes/first.md"), "alpha");
  EXPECT_TRUE(display->view.contains("first.md"));
}

TEST_F(EditingCommands, RenameOntoAnExistingFileIsRefusedAndBothStay) {
  // The rename would land on this file, so it must be refused without overwriting either one.
  dir.add({"notes/taken.md", "other"});
  std::string out;
  EXPECT_EQ(runCode("rename a.md taken.md", &out), Zorbel::REFUSED);
  EXPECT_NE(out.find(executeFailure("rename", Zorbel::REFUSED, UNKNOWN)), std::string::npos);
  EXPECT_EQ(dir.read("notes/a.md"), "alpha");
  EXPECT_EQ(dir.read("notes/taken.md"), "other");
  EXPECT_TRUE(session->nodeCache.count("a.md"));
}

// unlink

TEST_F(EditingCommands, UnlinkWhenTheCurrentLayerIsHiddenTouchesNoLayer) {
  // The current layer holds the link but is hidden by the layermask, so unlink has no visible
  // layer to work in.
  addLinked("a", "b", "plan");
  session->currentLayer = "plan";
  session->layermask = {BASE};
  std::string out;
  EXPECT_EQ(runCode("unlink a b", &out), Zorbel::REFUSED);
  EXPECT_EQ(out, executeFailure("unlink", Zorbel::REFUSED, UNKNOWN));
  EXPECT_TRUE(linked("a", "b"));
  EXPECT_TRUE(linked("a", "b", "plan"));
}

TEST_F(EditingCommands, UnlinkRemovesTheLinkInEveryVisibleLayer) {
  addLinked("a", "b", "plan");
  // "hidden" is outside the layermask, so its link survives.
  addLinked("a", "b", "hidden");
  session->layermask = {BASE, "plan"};
  EXPECT_EQ(runCode("unlink a b"), Zorbel::SUCCESS);
  EXPECT_FALSE(linked("a", "b"));
  EXPECT_FALSE(linked("a", "b", "plan"));
  EXPECT_TRUE(linked("a", "b", "hidden"));
}

TEST_F(EditingCommands, UnlinkOfJotletsThatShareNoVisibleLayerIsRefused) {
  addLinked("p", "q", "hidden");
  EXPECT_EQ(runCode("unlink p q"), Zorbel::REFUSED);
  EXPECT_TRUE(linked("p", "q", "hidden"));
}

// delete

TEST_F(EditingCommands, DeleteWithOnlyUnknownWordsFailsAndChangesNothing) {
  const auto before = session->connectome.layers;
  std::string out;
  // Unknown names alone make delete fail, unlike dissolve below.
  EXPECT_EQ(runCode("delete x y", &out), Zorbel::REFUSED);
  EXPECT_EQ(out, executeFailure("delete", Zorbel::REFUSED, UNKNOWN));
  EXPECT_EQ(session->connectome.layers, before);
}

TEST_F(EditingCommands, DeleteOfAFileJotletRemovesFileRecordAndViewEntry) {
  display->view.add("a.md");
  EXPECT_EQ(run("delete a.md").out, "");
  EXPECT_FALSE(dir.exists("notes/a.md"));
  EXPECT_FALSE(session->nodeCache.count("a.md"));
  EXPECT_FALSE(session->connectome.hasJotlet("a.md"));
  EXPECT_FALSE(display->view.contains("a.md"));
  EXPECT_TRUE(display->redrawRequested);
}

TEST_F(EditingCommands, DeleteOfOriginIsRefusedButTakesItOutOfTheView) {
  // Origin is in the fixture's view from the start; the refusal still takes it out.
  ASSERT_TRUE(display->view.contains(ORIGIN));
  std::string out;
  EXPECT_EQ(runCode("delete origin", &out), Zorbel::REFUSED);
  EXPECT_EQ(out, executeFailure("delete", Zorbel::REFUSED, UNKNOWN));
  EXPECT_TRUE(session->nodeCache.count(ORIGIN));
  EXPECT_TRUE(session->connectome.hasJotlet(ORIGIN));
  EXPECT_FALSE(display->view.contains(ORIGIN));
}

TEST_F(EditingCommands, DeleteReportsARefusalEvenWhenAnotherDeletionSucceeds) {
  // c is deleted although the overall code reports origin's refusal.
  EXPECT_EQ(runCode("delete origin c"), Zorbel::REFUSED);
  EXPECT_FALSE(session->nodeCache.count("c"));
  EXPECT_TRUE(session->nodeCache.count(ORIGIN));
}

TEST_F(EditingCommands, DeleteOfAFolderWithContentPrintsTheSystemsReason) {
  std::string out;
  EXPECT_EQ(runCode("delete notes", &out), Zorbel::REFUSED);
  // The system's reason for the folder comes first, then the failure lines.
  EXPECT_EQ(out, "delete: \"notes\": Directory not empty\n" +
                     executeFailure("delete", Zorbel::REFUSED, UNKNOWN));
  EXPECT_TRUE(dir.exists("notes/a.md"));
  EXPECT_TRUE(session->nodeCache.count("notes"));
}

// remove, purge, isolate, dissolve

TEST_F(EditingCommands, RemoveTakesTheTargetsOutOfTheVisibleLayersAndTheView) {
  addLinked("a", "b", "plan");
  session->layermask = {BASE, "plan"};
  display->view.addAll({"a", "b"});
  // The unknown "nobody" is passed over and the command still succeeds.
  EXPECT_EQ(runCode("remove a nobody"), Zorbel::SUCCESS);
  EXPECT_FALSE(session->connectome.isInLayer("a", "plan"));
  EXPECT_FALSE(display->view.contains("a"));
  EXPECT_TRUE(display->view.contains("b"));
}

TEST_F(EditingCommands, PurgeHidesTheTargetsLayersAndDeletesThem) {
  // The layer shares its name with the file jotlet, so purge removes both the layer and
  // notes/b.txt.
  addLinked("b.txt", "c", "b.txt");
  session->layermask = {BASE, "b.txt"};
  EXPECT_EQ(runCode("purge b.txt"), Zorbel::SUCCESS);
  EXPECT_EQ(session->layermask, NameSet{BASE});
  EXPECT_FALSE(session->connectome.hasLayer("b.txt"));
  EXPECT_FALSE(session->nodeCache.count("b.txt"));
  EXPECT_FALSE(dir.exists("notes/b.txt"));
  EXPECT_EQ(dir.read("notes/a.md"), "alpha");
}

TEST_F(EditingCommands, IsolateWorksOnTheSelectionAndIgnoresItsWords) {
  session->selection = {"a"};
  // Only the selected a loses its links; c, named as a word, keeps its link to origin.
  EXPECT_EQ(runCode("isolate c"), Zorbel::SUCCESS);
  EXPECT_FALSE(linked("a", "b"));
  EXPECT_FALSE(linked("a", ORIGIN));
  EXPECT_TRUE(linked("c", ORIGIN));
}

TEST_F(EditingCommands, IsolateWithAnEmptySelectionChangesNothing) {
  const auto before = session->connectome.layers;
  EXPECT_EQ(runCode("iso a"), Zorbel::SUCCESS);
  EXPECT_EQ(session->connectome.layers, before);
}

TEST_F(EditingCommands, DissolveRemovesTheLayerAndLeavesTheLayermask) {
  addLinked("p", "q", "plan");
  session->nodeCache["plan"] = abstractEntry("plan");
  session->nodeCache["plan"].isLayer = true;
  session->layermask = {BASE, "plan"};
  EXPECT_EQ(runCode("dissolve plan"), Zorbel::SUCCESS);
  EXPECT_FALSE(session->connectome.hasLayer("plan"));
  // The dissolved layer's name stays in the layermask.
  EXPECT_EQ(session->layermask, (NameSet{BASE, "plan"}));
}

TEST_F(EditingCommands, DissolveWithOnlyUnknownWordsSucceedsAndChangesNothing) {
  const auto before = session->connectome.layers;
  EXPECT_EQ(run("dissolve x y").out, "");
  EXPECT_EQ(session->connectome.layers, before);
}

TEST_F(EditingCommands, DissolveRefusesTheRebuiltLayersBeforeAnyChange) {
  addLinked("p", "q", "plan");
  session->nodeCache["plan"] = abstractEntry("plan");
  // Each reserved name comes with plan in one command; the whole command is refused, so plan
  // survives too.
  for (const auto& reserved : {BASE, Zorbel::META}) {
    SCOPED_TRACE(reserved);
    session->nodeCache[reserved] = abstractEntry(reserved);
    const auto before = session->connectome.layers;
    std::string out;
    EXPECT_EQ(runCode("dissolve plan " + reserved, &out), Zorbel::REFUSED);
    EXPECT_EQ(out, executeFailure("dissolve", Zorbel::REFUSED, UNKNOWN));
    EXPECT_EQ(session->connectome.layers, before);
  }
}

TEST_F(EditingCommands, DissolveOfOriginRemovesItsLayerAndKeepsTheJotlet) {
  session->nodeCache[ORIGIN] = abstractEntry(ORIGIN);
  session->nodeCache[ORIGIN].isLayer = true;
  addLinked("p", "q", ORIGIN);
  // The origin jotlet keeps its place in base after its own layer is gone, and p ends linked to
  // origin in base.
  addLinked(ORIGIN, "a", BASE);
  EXPECT_EQ(runCode("dissolve origin"), Zorbel::SUCCESS);
  EXPECT_FALSE(session->connectome.hasLayer(ORIGIN));
  EXPECT_FALSE(session->nodeCache.at(ORIGIN).isLayer);
  EXPECT_TRUE(session->connectome.isInLayer(ORIGIN, BASE));
  EXPECT_EQ(session->connectome.neighbours("p", BASE), NameSet{ORIGIN});
}

// merge

TEST_F(EditingCommands, MergeWithKnownSourcesAsksNothing) {
  std::string out;
  // The answer "n" would refuse if a question were asked, so success shows none was.
  EXPECT_EQ(runCode("merge hub a c", &out, "n\n"), Zorbel::SUCCESS);
  EXPECT_EQ(out.find(MERGE_QUESTION), std::string::npos);
  EXPECT_FALSE(session->nodeCache.count("a"));
  EXPECT_FALSE(session->nodeCache.count("c"));
  EXPECT_TRUE(linked("hub", "b"));
  EXPECT_TRUE(display->view.contains("hub"));
}

TEST_F(EditingCommands, MergeQuestionAnswers) {
  struct Case {
    std::string input;
    int code;
  };
  // Blank lines and leading spaces before the answer are passed over, and only a first word of
  // exactly "y" agrees: "yes", "Y", empty input and blank lines alone refuse.
  const std::vector<Case> cases = {
      {"y\n", Zorbel::SUCCESS}, {"\n\n  y\n", Zorbel::SUCCESS}, {"y and more\n", Zorbel::SUCCESS},
      {"n\n", Zorbel::REFUSED}, {"yes\n", Zorbel::REFUSED},     {"Y\n", Zorbel::REFUSED},
      {"", Zorbel::REFUSED},    {"\n\n", Zorbel::REFUSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    session->selection = {"c"};
    // A successful case merged c away, so it is recorded again for the next case.
    if (!session->nodeCache.count("c")) addLinked(ORIGIN, "c");
    std::string out;
    // "nobody" is unknown, so the merge works on the selection and asks first.
    EXPECT_EQ(runCode("merge hub nobody", &out, c.input), c.code);
    EXPECT_EQ(out.rfind(MERGE_QUESTION, 0), 0u) << out;
    EXPECT_EQ(session->nodeCache.count("c") == 0, c.code == Zorbel::SUCCESS);
    if (c.code != Zorbel::SUCCESS) {
      EXPECT_EQ(out, MERGE_QUESTION + parseFailure("merge", Zorbel::REFUSED, UNKNOWN));
    }
  }
}

TEST_F(EditingCommands, MergeQuestionLeavesTheRestOfItsLineUnseenAndInputUsable) {
  session->selection = {"c"};
  {
    Capture capture("y trailing words\nnext line\n");
    session->argumentStream = std::stringstream("merge hub");
    dispatchCommand(session->argumentStream);
    std::string line;
    // The answer consumed its whole line, trailing words included, so the next read yields the
    // following line.
    ASSERT_TRUE(std::getline(std::cin, line));
    EXPECT_EQ(line, "next line");
  }
  {
    Capture capture("");
    session->argumentStream = std::stringstream("merge hub");
    dispatchCommand(session->argumentStream);
    // End of input answered the question; the stream stays readable for later questions.
    EXPECT_TRUE(std::cin.good());
  }
}

TEST_F(EditingCommands, MergeOfTheSelectionSwapsSourcesForTheTargetInTheView) {
  display->view.addAll({"a", "c"});
  session->selection = {"a", "c"};
  EXPECT_EQ(runCode("merge hub", nullptr, "y\n"), Zorbel::SUCCESS);
  EXPECT_FALSE(display->view.contains("a"));
  EXPECT_FALSE(display->view.contains("c"));
  EXPECT_TRUE(display->view.contains("hub"));
}

TEST_F(EditingCommands, MergeIntoAFolderKeepsTheSourceAndPrintsTheReason) {
  std::string out;
  EXPECT_NE(runCode("merge notes a.md", &out), Zorbel::SUCCESS);
  EXPECT_EQ(out.rfind("merge: \"notes\": ", 0), 0u) << out;
  EXPECT_EQ(dir.read("notes/a.md"), "alpha");
  EXPECT_TRUE(session->nodeCache.count("a.md"));
}

/// A source far larger than the memory a merge may use, and one that fits on disk but not in
/// the address space the merge is left: both are copied in pieces.
class MergeOfLargeFiles : public EditingCommands {
 protected:
  // The target t.md holds "target\n", 7 bytes, which the expected sizes below count.
  MergeOfLargeFiles() {
    dir.add({"t.md", "target\n"});
    addFile("t.md");
  }

  /// A sparse file of the size, recorded as a jotlet.
  void addSparse(const std::string& name, std::uintmax_t size) {
    dir.add({name, ""});
    // Grows the empty file to the size without writing data, so even 16 GiB takes little disk.
    fs::resize_file(dir / name, size);
    addFile(name);
  }

  static constexpr rlim_t MIB = rlim_t{1} << 20;
};

TEST_F(MergeOfLargeFiles, AFailureOnAHugeSourceLeavesTheTargetAsItWasAndSaysWhy) {
  // 16 << 30 bytes is 16 GiB, far beyond the address space the merge is left.
  addSparse("huge.md", std::uintmax_t{16} << 30);
  for (const std::string target : {"t.md", "fresh.md"}) {
    SCOPED_TRACE(target);
    // Files may grow to 4 MiB, so writing the source into t.md or a new fresh.md fails with EFBIG,
    // which the merge reports as "File too large".
    const int code = runWithLimits(4 * MIB, 1024 * MIB, [&] {
      std::string out;
      const int merged = runCode("merge " + target + " huge.md", &out);
      const bool told =
          out.find("merge: \"" + target + "\": File too large\n") != std::string::npos;
      const bool unchanged =
          target == "t.md" ? dir.read("t.md") == "target\n" : !dir.exists(target);
      const bool sourceKept = dir.exists("huge.md") && session->nodeCache.count("huge.md");
      // The child answers 0 only when every condition holds, 1 otherwise.
      return merged == Zorbel::REFUSED && told && unchanged && sourceKept ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    // The child's files are shared with this process, so the target is checked again here after
    // the child ended.
    EXPECT_EQ(dir.read("t.md"), "target\n");
    EXPECT_FALSE(dir.exists("fresh.md"));
  }
}

TEST_F(MergeOfLargeFiles, ASourceLargerThanTheSpareAddressSpaceIsMergedWhole) {
  // 64 MiB is twice the 32 MiB of spare address space, so reading the source whole would fail;
  // only a copy in pieces can succeed.
  const std::uintmax_t size = 64 * MIB;
  addSparse("large.md", size);
  const int code = runWithLimits(RLIM_INFINITY, 32 * MIB, [&] {
    if (runCode("merge t.md large.md") != Zorbel::SUCCESS) return 1;
    // Expected size: "target\n" (7) + "\n\n" (2) + 67108864 + "\n\n" (2) = 67108875 bytes.
    return fs::file_size(dir / "t.md") == 7 + 2 + size + 2 && !dir.exists("large.md") ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
}

TEST_F(EditingCommands, MergeOfFilesAppendsTheirTextToTheTargetsFile) {
  EXPECT_EQ(runCode("merge joined a.md"), Zorbel::SUCCESS);
  // A new target starts empty, so it holds only the blank-line pair, the source's text and another
  // pair.
  EXPECT_EQ(dir.read("joined"), "\n\nalpha\n\n");
  EXPECT_FALSE(dir.exists("notes/a.md"));
}
