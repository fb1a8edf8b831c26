/*
 * Tests the operations on groups of jotlets: merge, purge, isolate and remove. Each test registers
 * records with addFile or addAbstract, links them in named layers, runs one operation on the
 * fixture's connectome and node cache, and checks its result code together with the files on disk,
 * the cached records and the layers. Merge and purge also touch the working directory and write
 * failures into the fixture's report.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/group_ops.hpp"
#include "support/temp_workdir.hpp"
#include "support/workspace_test.hpp"

using namespace Zorbel;

namespace {

using Pairs = Links;

// The files and folders every test starts with; the tests use the entries that end in a slash,
// with empty content, as folders.
class GroupOpsTest : public WorkspaceTest {
 protected:
  GroupOpsTest()
      : WorkspaceTest({{"notes/a.md", "alpha"},
                       {"list.txt", "one\ntwo\n"},
                       {"scratch.", "s"},
                       {"empty.md", ""},
                       {"README", "r"},
                       {"image.png", "png"},
                       {"notes.MD", "caps"},
                       {"v1.2/notes", "versioned"},
                       {"box.md/inner.md", "i"},
                       {"folder/", ""},
                       {"drafts/", ""}}) {
    ws.nodeCache[BASE].isLayer = true;
  }

  // Passes the fixture's connectome, node cache and working directory, and collects failures in
  // the fixture's report so tests can read failedPath and failure afterwards.
  ResultCode merge(const NameSet& names, const std::string& target) {
    return mergeJotlets(ws.connectome, ws.nodeCache, names, target, ws.workingDir, &report);
  }
};

}  // namespace

// Every case runs against the same state. After each one the layers, the record names, a.md's
// text, the absence of T and the absence of a file beside the work directory are all checked, so a
// refused merge must change nothing, even for a target like ../outside.
TEST_F(GroupOpsTest, MergeRefusalsChangeNothing) {
  struct Case {
    const char* what;
    NameSet names;
    std::string target;
    ResultCode expected;
  };
  const std::vector<Case> cases = {
      {"the target among the names", {"a.md", "T"}, "T", INCOMPATIBLE},
      {"origin whatever the others", {"origin", "a.md"}, "T", NOT_APPLICABLE},
      {"meta", {"meta"}, "T", NOT_APPLICABLE},
      {"base", {"base"}, "T", NOT_APPLICABLE},
      {"an unknown name", {"ghost"}, "T", UNKNOWN_JOTLET},
      {"upper-case kind", {"notes.MD"}, "T", REFUSED},
      {"no extension", {"README"}, "T", REFUSED},
      {"not text", {"image.png", "a.md"}, "T", REFUSED},
      {"a file without extension in a dotted folder", {"notes"}, "T", REFUSED},
      {"a folder without a dot", {"folder"}, "T", REFUSED},
      {"a source that cannot be read: gone", {"gone.md", "a.md"}, "T", REFUSED},
      {"a source that cannot be read: a folder", {"box.md", "a.md"}, "T", REFUSED},
      {"an abstract target that is no single name", {"a.md"}, "../outside", REFUSED},
      {"a target that is a folder", {"a.md"}, "folder", REFUSED},
      {"an unknown target whose file would be a folder", {"a.md"}, "drafts", REFUSED},
  };
  addFile("notes/a.md");
  addFile("notes.MD");
  addFile("README");
  addFile("image.png");
  addFile("v1.2/notes");
  addFile("folder", true);
  // gone.md gets a record but no file on disk, so reading it fails; box.md is registered as a
  // folder, so it cannot be read as text either.
  addFile("notes/gone.md");
  addFile("box.md", true);
  addAbstract("T");
  link("L", "a.md", "x");
  link(BASE, "origin", "a.md");
  // Captured once before the loop, so a change left behind by any earlier case fails every later
  // one.
  const auto layersBefore = ws.connectome.layers;
  const auto namesBefore = recordNames();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(merge(c.names, c.target), c.expected);
    EXPECT_EQ(ws.connectome.layers, layersBefore);
    EXPECT_EQ(recordNames(), namesBefore);
    EXPECT_EQ(dir.read("notes/a.md"), "alpha");
    EXPECT_FALSE(dir.exists("T"));
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "outside"));
  }
}

TEST_F(GroupOpsTest, MergeFailureOfAFileIsReported) {
  addFile("notes/gone.md");
  addFile("folder", true);
  addFile("notes/a.md");
  EXPECT_EQ(merge({"gone.md"}, "T"), REFUSED);
  EXPECT_EQ(report.failedPath, dir / "notes/gone.md");
  // Reset between the two merges, so the second failedPath cannot be left over from the first.
  report = Report{};
  EXPECT_EQ(merge({"a.md"}, "folder"), REFUSED);
  EXPECT_EQ(report.failedPath, dir / "folder");
  EXPECT_FALSE(report.failure.empty());
}

TEST_F(GroupOpsTest, MergeAppendsTextOfAcceptedKindsToANewTopLevelFile) {
  addFile("notes/a.md");
  addFile("list.txt");
  addFile("scratch.");
  addFile("empty.md");
  addAbstract("idea");
  const NameSet names = {"a.md", "list.txt", "scratch.", "empty.md", "idea"};
  EXPECT_EQ(merge(names, "T"), SUCCESS);
  // The text follows the set's own order, each piece followed by a blank line; abstract and
  // empty names still give their separator.
  const std::unordered_map<std::string, std::string> content = {{"a.md", "alpha"},
                                                                {"list.txt", "one\ntwo\n"},
                                                                {"scratch.", "s"},
                                                                {"empty.md", ""},
                                                                {"idea", ""}};
  // A fresh target begins with a separator, and each piece is followed by one. For a.md alone the
  // file would be "\n\nalpha\n\n".
  std::string expected = "\n\n";
  for (const auto& name : names) expected += content.at(name) + "\n\n";
  EXPECT_EQ(dir.read("T"), expected);
  for (const char* gone : {"notes/a.md", "list.txt", "scratch.", "empty.md"}) {
    EXPECT_FALSE(dir.exists(gone)) << gone;
  }
  for (const auto& name : names) EXPECT_FALSE(ws.nodeCache.count(name)) << name;
  ASSERT_TRUE(ws.nodeCache.count("T"));
  EXPECT_TRUE(ws.nodeCache.at("T").abstract) << "the next refresh finds the file";
}

// The same separators apply when appending: "existing" + "\n\n" + "one\ntwo\n" + "\n\n" gives the
// expected text. The file of target.md lies under notes, so that is where the text goes, and no
// top-level file is made.
TEST_F(GroupOpsTest, MergeAppendsToAFileBackedTarget) {
  dir.add({"notes/target.md", "existing"});
  addFile("notes/target.md");
  addFile("list.txt");
  EXPECT_EQ(merge({"list.txt"}, "target.md"), SUCCESS);
  EXPECT_EQ(dir.read("notes/target.md"), "existing\n\none\ntwo\n\n\n");
  EXPECT_FALSE(dir.exists("target.md"));
}

// Neither p nor q has a file, so only links move. Each link of p or q in any layer, base included,
// is rewritten onto T, and T gains a layer of its own.
TEST_F(GroupOpsTest, MergeOfAbstractNamesMovesLinksAndWritesNoFile) {
  addAbstract("p");
  addAbstract("q");
  link("L", "p", "a");
  link("L", "q", "b");
  link("L", "p", "q");
  link(BASE, "origin", "p");
  EXPECT_EQ(merge({"p", "q"}, "T"), SUCCESS);
  EXPECT_FALSE(dir.exists("T"));
  EXPECT_TRUE(linked("L", "T", "a"));
  EXPECT_TRUE(linked("L", "T", "b"));
  EXPECT_TRUE(linked(BASE, "T", "origin"));
  EXPECT_FALSE(ws.connectome.hasJotlet("p"));
  EXPECT_FALSE(ws.connectome.hasJotlet("q"));
  EXPECT_FALSE(ws.nodeCache.count("p"));
  EXPECT_FALSE(ws.nodeCache.count("q"));
  EXPECT_TRUE(ws.connectome.hasLayer("T")) << "the target always gets a layer";
  EXPECT_FALSE(ws.nodeCache.at("T").isLayer) << "only the layer is added";
}

// Both sources are layers. T's layer holds the links of both, with p and q replaced by T as
// members: p-x becomes T-x and q-z becomes T-z, while x-y is kept as it is.
TEST_F(GroupOpsTest, MergeOfTwoLayersGivesTheTargetOneLayerWithBoth) {
  addAbstract("p");
  addAbstract("q");
  ws.nodeCache["p"].isLayer = true;
  ws.nodeCache["q"].isLayer = true;
  link("p", "p", "x");
  link("p", "x", "y");
  link("q", "q", "z");
  link(BASE, "origin", "p");
  link(BASE, "origin", "q");
  EXPECT_EQ(merge({"p", "q"}, "T"), SUCCESS);
  EXPECT_FALSE(ws.connectome.hasLayer("p"));
  EXPECT_FALSE(ws.connectome.hasLayer("q"));
  EXPECT_EQ(linksOf("T"), Pairs({{"T", "x"}, {"x", "y"}, {"T", "z"}}));
}

// layered is a layer whose member n has no link in base, unlike m. Dissolving that layer therefore
// strands n, and the purge links n to origin in base.
TEST_F(GroupOpsTest, PurgeDeletesJotletsAndTheirFiles) {
  addFile("notes/a.md");
  addFile("list.txt");
  addAbstract("layered");
  ws.nodeCache["layered"].isLayer = true;
  link("layered", "m", "n");
  link(BASE, "origin", "m");
  link(BASE, "origin", "a.md");
  link("L", "a.md", "list.txt");
  link("L", "layered", "list.txt");
  EXPECT_EQ(purgeJotlets(ws.connectome, ws.nodeCache, {"a.md", "list.txt", "layered"},
                         ws.workingDir, &report),
            SUCCESS);
  EXPECT_FALSE(dir.exists("notes/a.md"));
  EXPECT_FALSE(dir.exists("list.txt"));
  for (const char* name : {"a.md", "list.txt", "layered"}) {
    EXPECT_FALSE(ws.nodeCache.count(name)) << name;
    EXPECT_FALSE(ws.connectome.hasJotlet(name)) << name;
  }
  EXPECT_FALSE(ws.connectome.hasLayer("layered")) << "the layer is dissolved first";
  EXPECT_TRUE(linked(BASE, "n", "origin")) << "its stranded member is anchored";
}

// The reserved name is refused before anything is removed, so origin's record and its base link
// both stay.
TEST_F(GroupOpsTest, PurgeStopsAtAReservedName) {
  link(BASE, "origin", "x");
  EXPECT_EQ(purgeJotlets(ws.connectome, ws.nodeCache, {"origin"}, ws.workingDir, &report), REFUSED);
  EXPECT_TRUE(ws.nodeCache.count("origin"));
  EXPECT_TRUE(linked(BASE, "origin", "x"));
}

// The folder still holds inside.md, so its deletion fails. The purge then returns REFUSED and
// keeps both the file and the record, with the failure written to the report.
TEST_F(GroupOpsTest, PurgeHandsBackAFileTheSystemKeeps) {
  dir.add({"folder/inside.md", "kept"});
  addFile("folder", true);
  EXPECT_EQ(purgeJotlets(ws.connectome, ws.nodeCache, {"folder"}, ws.workingDir, &report), REFUSED);
  EXPECT_EQ(dir.read("folder/inside.md"), "kept");
  EXPECT_TRUE(ws.nodeCache.count("folder"));
  EXPECT_TRUE(report.failed());
}

// Isolating b in L cuts a-b and b-c. After that a and b have no link left in L and drop out of it,
// while c stays through c-d.
TEST_F(GroupOpsTest, IsolateCutsLinksToOthersInTheGivenLayers) {
  link("L", "a", "b");
  link("L", "b", "c");
  link("L", "c", "d");
  link("M", "b", "z");
  EXPECT_EQ(isolateJotlets(ws.connectome, {"b"}, {"L"}), SUCCESS);
  EXPECT_EQ(linksOf("L"), Pairs({{"c", "d"}}));
  EXPECT_FALSE(ws.connectome.isInLayer("a", "L"));
  EXPECT_FALSE(ws.connectome.isInLayer("b", "L"));
  EXPECT_TRUE(linked("M", "b", "z")) << "layers not given stay";
  EXPECT_FALSE(ws.connectome.isInLayer("a", BASE)) << "nothing is re-anchored";
}

// Only links to names outside the group are cut, and here every link, the self-link c-c included,
// stays inside it. The unknown layer "gone" is passed over without an error.
TEST_F(GroupOpsTest, IsolateKeepsLinksAmongTheNames) {
  link("L", "a", "b");
  link("L", "b", "c");
  link("L", "c", "c");
  const auto before = ws.connectome.layers;
  EXPECT_EQ(isolateJotlets(ws.connectome, {"a", "b", "c"}, {"L", "gone"}), SUCCESS);
  EXPECT_EQ(ws.connectome.layers, before);
}

// Each removed name shows one outcome: a file-backed name, a layer, an abstract name left in no
// layer, and a name still linked in Hidden. p stays in L only as the neighbour the others lost.
TEST_F(GroupOpsTest, RemoveAnchorsOrForgetsWhatIsLeftInNoLayer) {
  addFile("notes/a.md");
  addAbstract("idea");
  addAbstract("layered");
  addAbstract("elsewhere");
  link("layered", "m", "n");
  link("L", "a.md", "p");
  link("L", "idea", "p");
  link("L", "layered", "p");
  link("L", "elsewhere", "p");
  link("Hidden", "elsewhere", "q");
  link(BASE, "origin", "idea");
  EXPECT_EQ(removeJotlets(ws.connectome, ws.nodeCache, {"a.md", "idea", "layered", "elsewhere"},
                          {"L", "dissolved"}),
            SUCCESS);
  EXPECT_EQ(linksOf("L"), Pairs());
  EXPECT_TRUE(ws.connectome.isInLayer("p", "L")) << "its neighbour stays a member";
  EXPECT_TRUE(linked(BASE, "a.md", "origin")) << "file-backed: anchored";
  EXPECT_TRUE(linked(BASE, "layered", "origin")) << "a layer of its own: anchored";
  EXPECT_FALSE(ws.nodeCache.count("idea")) << "abstract without a layer: forgotten";
  EXPECT_TRUE(ws.connectome.isInLayer("idea", BASE)) << "until the next rebuild of base";
  EXPECT_TRUE(ws.nodeCache.count("elsewhere"));
  EXPECT_FALSE(ws.connectome.isInLayer("elsewhere", BASE)) << "still in a layer: untouched";
}

// With no base layer there is nothing to link a.md to. Its record is kept, but it disappears from
// the connectome entirely.
TEST_F(GroupOpsTest, RemoveWithoutBaseKeepsTheRecordUnanchored) {
  ws.connectome.removeLayer(BASE);
  addFile("notes/a.md");
  link("L", "a.md", "p");
  EXPECT_EQ(removeJotlets(ws.connectome, ws.nodeCache, {"a.md"}, {"L"}), SUCCESS);
  EXPECT_TRUE(ws.nodeCache.count("a.md"));
  EXPECT_FALSE(ws.connectome.hasLayer(BASE));
  EXPECT_FALSE(ws.connectome.hasJotlet("a.md"));
}

// origin is removed from L and from base, yet its record is never dropped from the cache.
TEST_F(GroupOpsTest, RemoveNeverForgetsTheAnchor) {
  link("L", "origin", "p");
  EXPECT_EQ(removeJotlets(ws.connectome, ws.nodeCache, {"origin"}, {"L", BASE}), SUCCESS);
  EXPECT_TRUE(ws.nodeCache.count("origin"));
}

// The call takes no arguments and only reports that it is not implemented.
TEST(TransferSelection, IsNotImplemented) { EXPECT_EQ(transferSelection(), NOT_IMPLEMENTED); }
