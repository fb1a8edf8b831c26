/*
 * Checks how the base and meta layers are derived: the choice of an anchor for a jotlet that the
 * folder tree does not place, the rebuild of "base" from the working tree and the node cache, and
 * the rebuild of "meta" from which layers contain which. It also checks the walk of the working
 * tree, both live and recorded then replayed. BaseFixture gives each base test a temporary working
 * directory whose data lives under a hidden folder, and a node cache that already holds the three
 * reserved records. Tests that need an unreadable folder lock it, run the code through
 * runUnprivileged and unlock it afterwards, since root would read it anyway.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/anchoring.hpp"
#include "core/special_layers.hpp"
#include "support/graph.hpp"
#include "support/temp_workdir.hpp"
#include "support/unprivileged.hpp"

using namespace Zorbel;

// Each case builds its own graph from the listed layers and asks for x's anchor. The cases fix the
// order of preference: first a neighbour of x found in two ordinary layers (y in the first case),
// then the ordinary layer holding the most links of x (L2 with two against L1's one), and only
// then origin. Links held by base or meta count neither as sharing nor as a layer. A self-link
// shared by two layers makes x its own anchor.
TEST(ChooseBaseAnchor, PrefersASharedNeighbourThenTheBusiestLayerThenOrigin) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, Links>> layers;
    std::string anchor;
  };
  const Case cases[] = {
      {"neighbour shared in two layers",
       {{"L1", {{"x", "y"}, {"x", "z"}}}, {"L2", {{"x", "y"}}}},
       "y"},
      {"busiest layer", {{"L1", {{"x", "y"}}}, {"L2", {{"x", "z"}, {"x", "w"}}}}, "L2"},
      {"links only in the special layers",
       {{BASE, {{"x", "y"}}}, {META, {{"x", "y"}}}, {"L", {{"p", "q"}}}},
       "origin"},
      {"member without links counts for nothing", {{"L", {{"p", "q"}}}}, "origin"},
      {"special layers do not count towards sharing",
       {{BASE, {{"x", "y"}}}, {META, {{"x", "y"}}}, {"L", {{"x", "y"}}}},
       "L"},
      {"self-link in two layers", {{"L1", {{"x", "x"}}}, {"L2", {{"x", "x"}}}}, "x"},
      // Ties go to the byte-wise smallest name, whatever order the maps hold them in.
      {"tied neighbours",
       {{"L1", {{"x", "z"}, {"x", "y"}}}, {"L2", {{"x", "z"}, {"x", "y"}}}},
       "y"},
      {"tied layers", {{"L2", {{"x", "a"}}}, {"L1", {{"x", "b"}}}, {"L3", {{"x", "c"}}}}, "L1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Mpg connectome;
    for (const auto& [layer, links] : c.layers) linkAll(connectome, layer, links);
    // Layer L, present in three cases, also gets x as a member with no links. In the fourth case
    // that membership alone must not make L the anchor, so the answer stays origin.
    if (connectome.hasLayer("L")) addMemberWithoutLinks(connectome, "L", "x");
    EXPECT_EQ(chooseBaseAnchor(connectome, "x"), c.anchor);
  }
}

// A working directory with its data directory and the records that initialisation makes.
struct BaseFixture : testing::Test {
  // The node-cache file and the empty connectome folder sit under a dot-folder, which the walk of
  // the tree leaves out, so they never show up as members of base.
  TempWorkdir dir{{".zorbel/node-cache", "0.0,"}, {".zorbel/connectome/", ""}};
  Mpg connectome;
  NodeCache cache;
  Report report;
  void SetUp() override {
    // All three reserved records exist before each rebuild; base and meta are flagged as layers,
    // origin is not.
    for (const auto& name : {ORIGIN, BASE, META}) ensureJotlet(cache, name);
    cache.at(BASE).isLayer = true;
    cache.at(META).isLayer = true;
  }
  // Runs the rebuild on the fixture's own graph, cache and folder, gathering diagnostics into
  // report.
  ResultCode rebuild() { return rebuildBaseLayer(connectome, cache, dir.path(), &report); }
};

using RebuildBaseLayer = BaseFixture;

// Top-level entries hang under origin and nested ones under their folder, and the reserved base
// and meta records hang under origin too. The expected set is exact, so origin has no link to
// itself here.
TEST_F(RebuildBaseLayer, MirrorsTheFolderTreeAndHangsTheReservedRecordsUnderOrigin) {
  dir.add({"a.md", "x"});
  dir.add({"notes/b.md", "y"});
  EXPECT_EQ(rebuild(), SUCCESS);
  EXPECT_EQ(linksOf(connectome, BASE), (Links{{"a.md", "origin"},
                                              {"notes", "origin"},
                                              {"b.md", "notes"},
                                              {"base", "origin"},
                                              {"meta", "origin"}}));
  // Folders get a record; files are the refresh's business.
  ASSERT_TRUE(cache.count("notes"));
  EXPECT_TRUE(cache.at("notes").abstract);
  EXPECT_FALSE(cache.count("a.md"));
  EXPECT_TRUE(report.diagnostics.empty());
}

// Members are keyed by name alone, so two files called readme.md become one member of base with a
// link to each folder.
TEST_F(RebuildBaseLayer, SameNamedFilesAreOneMemberLinkedToBothFolders) {
  dir.add({"p/readme.md", "1"});
  dir.add({"q/readme.md", "2"});
  EXPECT_EQ(rebuild(), SUCCESS);
  EXPECT_EQ(connectome.neighbours("readme.md", BASE), (NameSet{"p", "q"}));
}

TEST_F(RebuildBaseLayer, IsKeptInTheStoredFormWithOneLinePerMember) {
  // A name in two folders that are themselves named alike, and a folder inside its namesake.
  dir.add({"p/x/readme.md", "1"});
  dir.add({"q/x/readme.md", "2"});
  dir.add({"a/a/inner.md", "3"});
  EXPECT_EQ(rebuild(), SUCCESS);
  // Non-null stored bytes mean base was written in its stored text form rather than kept only in
  // memory, unlike the test that follows.
  ASSERT_TRUE((connectome.layers.fileBytes(BASE) != nullptr));
  // Both folders named x are one member, so x links to both parents and to readme.md; the folder a
  // inside a makes a linked to itself.
  EXPECT_EQ(connectome.neighbours("x", BASE), (NameSet{"p", "q", "readme.md"}));
  EXPECT_EQ(connectome.neighbours("a", BASE), (NameSet{"origin", "a", "inner.md"}));
  const std::string bytes = *connectome.layers.fileBytes(BASE);
  std::multiset<std::string> firstFields;
  // Collects each line's text up to its first comma or line break; the loop moves to the byte
  // after each line break and stops once that passes the end of the text.
  for (std::size_t start = 0; start < bytes.size(); start = bytes.find('\n', start) + 1) {
    firstFields.insert(bytes.substr(start, bytes.find_first_of(",\n", start) - start));
  }
  // Nine first fields, one per member and none repeated, show that each member of base is written
  // on exactly one line, even the members with several links.
  EXPECT_EQ(firstFields, (std::multiset<std::string>{"origin", "base", "meta", "p", "q", "x",
                                                     "readme.md", "a", "inner.md"}));
  EXPECT_EQ(linksOf(connectome, BASE), (Links{{"origin", "p"},
                                              {"origin", "q"},
                                              {"a", "origin"},
                                              {"base", "origin"},
                                              {"meta", "origin"},
                                              {"p", "x"},
                                              {"q", "x"},
                                              {"readme.md", "x"},
                                              {"a", "a"},
                                              {"a", "inner.md"}}));
}

// With the anchor x/y holding a slash, base cannot be written in its stored form. The rebuild
// still succeeds and keeps the layer, links included, in memory.
TEST_F(RebuildBaseLayer, AnchorThatTheStoresCannotHoldKeepsBaseInMemory) {
  ensureJotlet(cache, "idea");
  // A hand-made layer can hold a name with a slash; it is the shared neighbour here.
  linkAll(connectome, "L1", {{"idea", "x/y"}});
  linkAll(connectome, "L2", {{"idea", "x/y"}});
  EXPECT_EQ(rebuild(), SUCCESS);
  EXPECT_FALSE((connectome.layers.fileBytes(BASE) != nullptr));
  EXPECT_EQ(connectome.neighbours("idea", BASE), (NameSet{"x/y"}));
  EXPECT_EQ(connectome.neighbours(BASE, BASE), (NameSet{"origin"}));
}

// Anything whose own name, or the name of some folder above it, starts with a dot is left out of
// base and gets no record. The visible file beside such entries is still placed.
TEST_F(RebuildBaseLayer, HiddenEntriesNeverReachBase) {
  dir.add({".git/objects/ab", "1"});
  dir.add({"notes/.drafts/d.md", "2"});
  dir.add({"notes/.hidden.md", "3"});
  dir.add({"notes/shown.md", "4"});
  EXPECT_EQ(rebuild(), SUCCESS);
  const NameSet members = connectome.jotletsOf(BASE);
  for (const auto& name : {".zorbel", "node-cache", "connectome", ".git", "objects", "ab",
                           ".drafts", "d.md", ".hidden.md"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(members.count(name));
    EXPECT_FALSE(cache.count(name));
  }
  EXPECT_EQ(connectome.neighbours("shown.md", BASE), (NameSet{"notes"}));
}

// The working directory itself sits below a dot-folder, and being hidden above the walk's starting
// point is enough to leave out every entry.
TEST_F(RebuildBaseLayer, WorkingDirectoryInsideAHiddenFolderGivesNoTreeEntries) {
  dir.add({".stash/work/a.md", "x"});
  dir.add({".stash/work/notes/", ""});
  EXPECT_EQ(rebuildBaseLayer(connectome, cache, dir / ".stash/work", &report), SUCCESS);
  // Only the reserved records are placed; whether "origin" also hangs under itself depends
  // on whether the walk of the node cache meets it before "base" or "meta".
  EXPECT_EQ(connectome.jotletsOf(BASE), (NameSet{ORIGIN, BASE, META}));
  EXPECT_EQ(connectome.neighbours(BASE, BASE), (NameSet{ORIGIN}));
  EXPECT_EQ(connectome.neighbours(META, BASE), (NameSet{ORIGIN}));
}

// With base and meta removed from the cache and an empty tree, origin is the only member. It
// appears in the layer only through a link to itself.
TEST_F(RebuildBaseLayer, OriginAloneInAnEmptyTreeIsLinkedToItself) {
  cache.erase(BASE);
  cache.erase(META);
  EXPECT_EQ(rebuild(), SUCCESS);
  EXPECT_EQ(linksOf(connectome, BASE), (Links{{"origin", "origin"}}));
}

// x lies in no folder, so it hangs under y, the neighbour it has in both L1 and L2. notes is a
// folder of the tree and keeps only its tree links despite its links in L3.
TEST_F(RebuildBaseLayer, AbstractJotletsHangUnderTheirAnchorAndPlacedOnesStay) {
  dir.add({"notes/b.md", "y"});
  ensureJotlet(cache, "x");
  ensureJotlet(cache, "notes");
  linkAll(connectome, "L1", {{"x", "y"}});
  linkAll(connectome, "L2", {{"x", "y"}, {"x", "z"}});
  linkAll(connectome, "L3", {{"notes", "q"}, {"notes", "r"}});
  EXPECT_EQ(rebuild(), SUCCESS);
  EXPECT_EQ(connectome.neighbours("x", BASE), (NameSet{"y"}));
  // notes is placed by the tree, so its links elsewhere do not re-anchor it.
  EXPECT_EQ(connectome.neighbours("notes", BASE), (NameSet{"origin", "b.md"}));
}

TEST_F(RebuildBaseLayer, EveryUnplacedAbstractJotletGetsTheAnchorChosenForItAlone) {
  // Layers both smaller and larger than the number of unplaced jotlets, so that both ways of
  // reading a layer are taken; "f0" lies in the tree and is never re-anchored.
  dir.add({"f0", "x"});
  // Forty unplaced abstract jotlets, a0 to a39. The two wide layers below give each of them the
  // same five w neighbours in both, so every one of them has shared neighbours.
  for (int i = 0; i < 40; ++i) ensureJotlet(cache, "a" + std::to_string(i));
  ensureJotlet(cache, "f0");
  linkAll(connectome, "small", {{"a1", "a2"}, {"a1", "f0"}});
  linkAll(connectome, "small2", {{"a1", "a2"}, {"a3", "a4"}});
  Links wide;
  for (int i = 0; i < 200; ++i) {
    wide.insert({"a" + std::to_string(i % 40), "w" + std::to_string(i)});
  }
  linkAll(connectome, "wide", wide);
  linkAll(connectome, "wide2", wide);
  linkAll(connectome, "f0", {{"f0", "a5"}, {"a5", "a6"}});
  // The graph is copied before the rebuild, since the expected anchors are computed on the layers
  // as they were, without the new base.
  const Mpg before = connectome;
  EXPECT_EQ(rebuild(), SUCCESS);
  for (int i = 0; i < 40; ++i) {
    const std::string name = "a" + std::to_string(i);
    SCOPED_TRACE(name);
    const std::string anchor = chooseBaseAnchor(before, name);
    EXPECT_TRUE(connectome.neighbours(name, BASE).count(anchor)) << anchor;
  }
  // a1 shares a2 through small and small2, and shares w1, w41 and more through the wide layers.
  // Byte-wise a2 comes first, so it is a1's only base link.
  EXPECT_EQ(connectome.neighbours("a1", BASE), (NameSet{"a2"}));
  EXPECT_EQ(connectome.neighbours("f0", BASE), (NameSet{"origin"}));
}

TEST_F(RebuildBaseLayer, AnchoringDoesNotDependOnTheOrderOfTheNodeCache) {
  // "sub" hangs under "topic", the layer that holds it; "topic" itself is in no layer. Taken
  // first, "sub" pulls "topic" into "base", which then needs no anchor of its own.
  linkAll(connectome, "topic", {{"sub", "note"}});
  std::vector<Links> results;
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    NodeCache ordered;
    // Different table sizes and insertion orders give different iteration orders.
    ordered.reserve(reversed ? 1000 : 4);
    std::vector<std::string> names{ORIGIN, BASE, META, "note", "sub", "topic"};
    if (reversed) std::reverse(names.begin(), names.end());
    for (const auto& name : names) ensureJotlet(ordered, name);
    Mpg graph = connectome;
    // Each pass runs on a fresh copy of the same graph and without a report, so only the order of
    // the cache differs between the two passes.
    ASSERT_EQ(rebuildBaseLayer(graph, ordered, dir.path()), SUCCESS);
    results.push_back(linksOf(graph, BASE));
  }
  EXPECT_EQ(results[0], results[1]);
  // In both orders sub hangs under topic, and topic does not also hang under origin.
  EXPECT_EQ(results[0].count({"sub", "topic"}), 1u);
  EXPECT_EQ(results[0].count({"origin", "topic"}), 0u);
}

// Links already in base, whether about a tracked file or about names the tree never holds, are
// dropped rather than merged with the new ones.
TEST_F(RebuildBaseLayer, EarlierLinksOfBaseAreGone) {
  dir.add({"a.md", "x"});
  linkAll(connectome, BASE, {{"a.md", "stray"}, {"p", "q"}});
  EXPECT_EQ(rebuild(), SUCCESS);
  EXPECT_EQ(connectome.neighbours("a.md", BASE), (NameSet{"origin"}));
  EXPECT_FALSE(connectome.isInLayer("stray", BASE));
  EXPECT_FALSE(connectome.isInLayer("p", BASE));
}

TEST_F(RebuildBaseLayer, UntrackableEntriesAreLeftOutWithEverythingBelowThem) {
  TempWorkdir outside{{"secret.txt", "s"}};
  // Four entries are left out: a folder and a file whose names hold a comma, a link leading
  // outside the working directory, and a link into the hidden data folder. Files below a left-out
  // folder go with it.
  dir.add({"a,b/inner.md", "x"});
  dir.add({"bad,name.md", "y"});
  dir.add({"ok/fine.md", "z"});
  fs::create_symlink(outside / "secret.txt", dir / "ok/out.txt");
  fs::create_symlink(dir / ".zorbel/node-cache", dir / "ok/store");
  fs::create_symlink(dir / "ok/fine.md", dir / "ok/alias.md");
  EXPECT_EQ(rebuild(), SUCCESS);
  const NameSet members = connectome.jotletsOf(BASE);
  for (const auto& name : {"a,b", "inner.md", "bad,name.md", "out.txt", "secret.txt", "store"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(members.count(name));
    EXPECT_FALSE(cache.count(name));
  }
  EXPECT_EQ(connectome.neighbours("fine.md", BASE), (NameSet{"ok"}));
  // A link to a file inside is listed under its own name.
  EXPECT_EQ(connectome.neighbours("alias.md", BASE), (NameSet{"ok"}));
  // One diagnostic for each entry left out on its own account; inner.md, left out only because of
  // its folder, adds none.
  EXPECT_EQ(report.diagnostics.size(), 4u);
}

// A symbolic link to a folder becomes a folder member, with its own record, under origin. The walk
// does not descend through the link, so inner.md appears only under real.
TEST_F(RebuildBaseLayer, LinkToAFolderCountsAsAFolderAndIsNotFollowed) {
  dir.add({"real/inner.md", "x"});
  fs::create_directory_symlink(dir / "real", dir / "alias");
  EXPECT_EQ(rebuild(), SUCCESS);
  EXPECT_TRUE(cache.count("alias"));
  EXPECT_EQ(connectome.neighbours("alias", BASE), (NameSet{"origin"}));
  EXPECT_EQ(connectome.neighbours("inner.md", BASE), (NameSet{"real"}));
}

TEST_F(RebuildBaseLayer, UnreadableFolderIsSkippedWithADiagnostic) {
  dir.add({"locked/inner.md", "x"});
  dir.add({"open/seen.md", "y"});
  // openToEveryone lets the unprivileged process reach the temporary tree; mode 0 then shuts
  // locked to that process.
  openToEveryone(dir.path());
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
  // Root reads every folder, so the rebuild runs as an ordinary user.
  EXPECT_EQ(runUnprivileged([&] {
              EXPECT_EQ(rebuild(), SUCCESS);
              // The unreadable folder itself is still listed under origin; only what lies inside
              // it is missing, with one diagnostic that quotes the folder's name.
              EXPECT_EQ(connectome.neighbours("locked", BASE), (NameSet{"origin"}));
              EXPECT_FALSE(connectome.isInLayer("inner.md", BASE));
              EXPECT_EQ(connectome.neighbours("seen.md", BASE), (NameSet{"open"}));
              ASSERT_EQ(report.diagnostics.size(), 1u);
              EXPECT_NE(report.diagnostics[0].find("\"locked\""), std::string::npos);
            }),
            0);
  ::chmod((dir / "locked").c_str(), 0755);
}

// A working directory that does not exist makes the rebuild answer REFUSED and mark the report
// failed, yet abstract jotlets are still anchored, here x under origin.
TEST_F(RebuildBaseLayer, MissingWorkingDirectoryAnswersRefusedButAnchorsAbstractJotlets) {
  ensureJotlet(cache, "x");
  EXPECT_EQ(rebuildBaseLayer(connectome, cache, dir / "gone", &report), REFUSED);
  EXPECT_TRUE(report.failed());
  EXPECT_EQ(connectome.neighbours("x", BASE), (NameSet{"origin"}));
}

TEST_F(RebuildBaseLayer, DraftOfARecordedWalkCompletesToTheBaseOfAWalk) {
  // Folders named alike and inside their namesakes, a name in two folders, a link to a folder,
  // entries that are hidden or cannot be tracked, and abstract jotlets to anchor, one of them
  // placed by the tree; enough entries for the recording to be split over threads.
  for (int i = 0; i < 40; ++i) {
    dir.add({"p" + std::to_string(i % 4) + "/x/note-" + std::to_string(i) + ".md", "n"});
  }
  dir.add({"p0/readme.md", "1"});
  dir.add({"p1/readme.md", "2"});
  dir.add({"a/a/inner.md", "3"});
  dir.add({".hidden/secret.md", "4"});
  dir.add({"bad,name.md", "5"});
  fs::create_directory_symlink(dir / "a", dir / "alias");
  ensureJotlet(cache, "idea");
  ensureJotlet(cache, "p2");
  linkAll(connectome, "L1", {{"idea", "readme.md"}, {"p2", "inner.md"}});
  // Both the graph and the cache are copied before the rebuild, so the drafted path starts from
  // the same state.
  const Mpg before = connectome;
  const NodeCache beforeCache = cache;
  ASSERT_EQ(rebuild(), SUCCESS);

  Mpg drafted = before;
  NodeCache draftedCache = beforeCache;
  RecordedWalk recorded;
  recordWorkingTree(dir.path(), recorded, 8);
  // The draft is sized for every recorded entry plus every cache record, and it gets the cache's
  // abstract names before the tree is drafted and anchored.
  BaseDraft draft(recorded.entries.size() + draftedCache.size());
  draft.abstracts = abstractNames(draftedCache);
  draftBaseTree(recorded, draft);
  anchorDraft(drafted, draft);
  // Completing the draft must give the same stored bytes, the same links and the same cache as
  // rebuildBaseLayer did.
  EXPECT_EQ(completeBase(drafted, draftedCache, draft), SUCCESS);
  ASSERT_TRUE(connectome.layers.fileBytes(BASE) != nullptr);
  ASSERT_TRUE(drafted.layers.fileBytes(BASE) != nullptr);
  EXPECT_EQ(*drafted.layers.fileBytes(BASE), *connectome.layers.fileBytes(BASE));
  EXPECT_EQ(linksOf(drafted, BASE), linksOf(connectome, BASE));
  EXPECT_EQ(draftedCache, cache);
}

TEST_F(RebuildBaseLayer, AnUnchangedTreeKeepsTheLayerAndAnyChangeMakesItAnew) {
  dir.add({"a.md", "x"});
  dir.add({"notes/b.md", "y"});
  ensureJotlet(cache, "idea");
  linkAll(connectome, "L1", {{"idea", "b.md"}});
  ASSERT_EQ(rebuild(), SUCCESS);
  ASSERT_NE(connectome.layers.fileBytes(BASE), nullptr);
  const std::string first = *connectome.layers.fileBytes(BASE);
  // The address of the stored bytes is kept, to tell whether a second rebuild over the same tree
  // and links reuses them or writes them anew.
  const char* held = connectome.layers.fileBytes(BASE)->data();
  ASSERT_EQ(rebuild(), SUCCESS);
  ASSERT_NE(connectome.layers.fileBytes(BASE), nullptr);
  EXPECT_EQ(connectome.layers.fileBytes(BASE)->data(), held);  // the very bytes, not a copy
  // A new file, a new abstract jotlet, and an anchor that moves: each changes "base".
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"new file",
       [&] {
         dir.add({"notes/c.md", "z"});
       }},
      {"new abstract jotlet", [&] { ensureJotlet(cache, "plan"); }},
      {"anchor moved",
       [&] {
         linkAll(connectome, "L2", {{"idea", "a.md"}, {"idea", "c.md"}});
       }},
  };
  // Each change is applied on top of the ones before it, and its result is compared with the
  // previous rebuild's.
  std::string before = first;
  for (const auto& [label, change] : changes) {
    SCOPED_TRACE(label);
    change();
    ASSERT_EQ(rebuild(), SUCCESS);
    ASSERT_NE(connectome.layers.fileBytes(BASE), nullptr);
    const std::string after = *connectome.layers.fileBytes(BASE);
    EXPECT_NE(after, before);
    // What a rebuild from nothing gives.
    Mpg fresh = connectome;
    // Erasing base from a copy forces a rebuild with no earlier layer to keep, and its bytes must
    // match the ones the update produced.
    fresh.layers.erase(BASE);
    NodeCache freshCache = cache;
    ASSERT_EQ(rebuildBaseLayer(fresh, freshCache, dir.path(), &report), SUCCESS);
    EXPECT_EQ(*fresh.layers.fileBytes(BASE), after);
    before = after;
  }
}

// Skipped folders match only on whole path components, so notes/privateer and lock are not below
// notes/private and locked. An empty skipped path covers everything, and an empty list covers
// nothing.
TEST(LiesBelowSkipped, ComparesWholeComponents) {
  const std::vector<fs::path> skipped{"notes/private", "locked"};
  const std::pair<const char*, bool> cases[] = {
      {"notes/private/a.md", true}, {"notes/private", true}, {"notes/privateer/a.md", false},
      {"locked/x/y", true},         {"notes/a.md", false},   {"lock", false},
  };
  for (const auto& [path, below] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(liesBelowSkipped(path, skipped), below);
  }
  EXPECT_TRUE(liesBelowSkipped("anything", {""}));
  EXPECT_FALSE(liesBelowSkipped("anything", {}));
}

// projects is the one ordinary layer whose name no other ordinary layer holds, since alpha is a
// member of projects. meta becomes a copy of its links and loses its stale link.
TEST(RebuildMetaLayer, SingleTopLevelLayerIsCopied) {
  Mpg connectome;
  linkAll(connectome, BASE, {{"projects", "origin"}});
  linkAll(connectome, META, {{"meta", "stale"}});
  linkAll(connectome, "projects", {{"alpha", "beta"}});
  linkAll(connectome, "alpha", {{"x", "y"}});
  EXPECT_EQ(rebuildMetaLayer(connectome), SUCCESS);
  EXPECT_EQ(linksOf(connectome, META), (Links{{"alpha", "beta"}}));
}

// With two top-level layers, meta links meta to each of them. r holds its own name, so it counts
// as contained and is not listed.
TEST(RebuildMetaLayer, SeveralTopLevelLayersHangUnderMeta) {
  Mpg connectome;
  linkAll(connectome, BASE, {{"p", "origin"}, {"q", "origin"}});
  linkAll(connectome, "p", {{"a", "b"}});
  linkAll(connectome, "q", {{"c", "d"}});
  // A layer that holds its own name-jotlet contains itself.
  linkAll(connectome, "r", {{"r", "e"}});
  EXPECT_EQ(rebuildMetaLayer(connectome), SUCCESS);
  EXPECT_EQ(linksOf(connectome, META), (Links{{"meta", "p"}, {"meta", "q"}}));
}

TEST(RebuildMetaLayer, ContainmentIsFoundInLayersLargerAndSmallerThanTheLayerCount) {
  // "big" has more members than there are layers, "tiny" fewer; each holds one layer name.
  Mpg connectome;
  Links many;
  for (int i = 0; i < 20; ++i) many.insert({"m" + std::to_string(i), "hub"});
  many.insert({"inner", "hub"});
  // big holds inner and tiny holds big, so only tiny and top are top-level.
  linkAll(connectome, "big", many);
  linkAll(connectome, "tiny", {{"big", "t"}});
  linkAll(connectome, "inner", {{"p", "q"}});
  linkAll(connectome, "top", {{"r", "s"}});
  // Names that only the special layers hold do not count.
  linkAll(connectome, BASE, {{"top", "origin"}, {"tiny", "origin"}});
  EXPECT_EQ(rebuildMetaLayer(connectome), SUCCESS);
  EXPECT_EQ(linksOf(connectome, META), (Links{{"meta", "tiny"}, {"meta", "top"}}));
}

// With only the special layers present, no layer is top-level. The rebuild answers REFUSED and
// leaves meta as it was, and when meta is missing it does not create it.
TEST(RebuildMetaLayer, NoTopLevelLayerIsRefusedAndMetaKeepsItsLinks) {
  Mpg connectome;
  linkAll(connectome, BASE, {{"a", "origin"}});
  linkAll(connectome, META, {{"meta", "old"}});
  EXPECT_EQ(rebuildMetaLayer(connectome), REFUSED);
  EXPECT_EQ(linksOf(connectome, META), (Links{{"meta", "old"}}));

  connectome.removeLayer(META);
  EXPECT_EQ(rebuildMetaLayer(connectome), REFUSED);
  EXPECT_FALSE(connectome.hasLayer(META));
}

// Visits come in walk order. Each entry's index is its position, its parent is the index of its
// folder's visit or NO_PARENT at the top, and without links its resolved path equals its relative
// one.
TEST(WalkWorkingTree, VisitsEachEntryAfterItsFolderWithThatFolderAsParent) {
  TempWorkdir dir{{"a/b/c/d.md", "x"}, {"a/e.md", "y"}, {"f.md", "z"}, {".git/g", "h"}};
  std::vector<std::pair<std::string, std::size_t>> visits;
  TreeWalk walk;
  ASSERT_EQ(walkWorkingTree(
                dir.path(),
                [&](const TreeEntry& entry) {
                  EXPECT_EQ(entry.index, visits.size());
                  EXPECT_EQ(entry.resolved, entry.relative);
                  EXPECT_EQ(entry.name, fs::path(std::string(entry.relative)).filename().string());
                  visits.emplace_back(std::string(entry.relative), entry.parent);
                },
                walk),
            SUCCESS);
  std::map<std::string, std::size_t> parentOf;
  for (const auto& [relative, parent] : visits) {
    SCOPED_TRACE(relative);
    const std::string folder = fs::path(relative).parent_path().string();
    if (folder.empty()) {
      EXPECT_EQ(parent, NO_PARENT);
    } else {
      ASSERT_LT(parent, visits.size());
      EXPECT_EQ(visits[parent].first, folder);
    }
    parentOf[relative] = parent;
  }
  EXPECT_EQ(parentOf.size(), 6u);  // a, a/b, a/b/c, a/b/c/d.md, a/e.md, f.md
  EXPECT_TRUE(walk.untrackable.empty());
  EXPECT_TRUE(walk.skippedFolders.empty());
}

TEST_F(RebuildBaseLayer, DeepFoldersAreLinkedStepByStep) {
  dir.add({"a/b/c/d/e/f/g.md", "x"});
  EXPECT_EQ(rebuild(), SUCCESS);
  const std::pair<const char*, const char*> steps[] = {
      {"g.md", "f"}, {"f", "e"}, {"e", "d"}, {"d", "c"}, {"c", "b"}, {"b", "a"}, {"a", "origin"}};
  for (const auto& [child, folder] : steps) {
    SCOPED_TRACE(child);
    EXPECT_TRUE(connectome.neighbours(child, BASE).count(folder));
  }
}

namespace {

/// Every visit of a walk, as text, with what the walk left out and reported.
struct WalkSeen {
  // One text line per visit, in order, so comparing two walks compares every field of every entry.
  std::vector<std::string> visits;
  std::vector<std::pair<fs::path, std::string>> untrackable;
  std::vector<fs::path> skipped;
  std::vector<std::string> notes;
  // The walk's own result code, so a failing walk and its replay must fail alike.
  ResultCode listed = SUCCESS;
  bool operator==(const WalkSeen&) const = default;
};

// Writes every field of the entry into one string, separated by bars. The lambda holds seen by
// reference, so seen must outlive it.
std::function<void(const TreeEntry&)> recordInto(WalkSeen& seen) {
  return [&seen](const TreeEntry& entry) {
    seen.visits.push_back(std::string(entry.relative) + "|" + std::string(entry.resolved) + "|" +
                          std::string(entry.name) + "|" + std::to_string(entry.index) + "|" +
                          std::to_string(entry.parent) + "|" + std::to_string(entry.isDirectory) +
                          std::to_string(entry.isLink) + "|" + std::to_string(entry.modified));
  };
}

// Copies what the walk left out and what the report noted, once the walk has finished.
void keepLeftOut(WalkSeen& seen, TreeWalk& walk, Report& report) {
  seen.untrackable = walk.untrackable;
  seen.skipped = walk.skippedFolders;
  seen.notes = report.diagnostics;
}

}  // namespace

TEST(RecordedWalk, ReplaysWhatTheWalkVisitedLeftOutAndReported) {
  // The tree mixes a hidden folder, a comma name, a link to a folder, a link to a file inside, a
  // link outside and a locked folder, so every kind of visit and omission appears in both walks.
  TempWorkdir dir{{"a/b/c.md", "x"}, {"a/e.md", "y"}, {"real/inner.md", "z"}, {".git/g", "h"}};
  TempWorkdir outside{{"secret.txt", "s"}};
  dir.add({"bad,name.md", "w"});
  fs::create_directory_symlink(dir / "real", dir / "alias");
  fs::create_symlink(dir / "a/e.md", dir / "real/twin.md");
  fs::create_symlink(outside / "secret.txt", dir / "out.txt");
  dir.add({"locked/hidden.md", "q"});
  openToEveryone(dir.path());
  openToEveryone(outside.path());
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
  // Root reads every folder, so both walks run as an ordinary user.
  EXPECT_EQ(runUnprivileged([&] {
              WalkSeen direct;
              TreeWalk walk;
              Report report;
              direct.listed = walkWorkingTree(dir.path(), recordInto(direct), walk, &report);
              keepLeftOut(direct, walk, report);

              RecordedWalk recorded;
              recordWorkingTree(dir.path(), recorded);
              WalkSeen replayed;
              TreeWalk replayedWalk;
              Report replayedReport;
              replayed.listed =
                  replayWorkingTree(recorded, recordInto(replayed), replayedWalk, &replayedReport);
              keepLeftOut(replayed, replayedWalk, replayedReport);
              // The replay must reproduce the direct walk's visits, omissions, notes and result
              // exactly.
              EXPECT_EQ(replayed, direct);
              // The comma name and the outside link are the two untrackable entries, and locked is
              // the only skipped folder.
              EXPECT_EQ(direct.untrackable.size(), 2u);
              EXPECT_EQ(direct.skipped, (std::vector<fs::path>{"locked"}));
              // After the replay the recording holds no entries.
              EXPECT_TRUE(recorded.entries.empty());
            }),
            0);
  ::chmod((dir / "locked").c_str(), 0755);
}

namespace {

/// A walk's visits and what it left out, with the text a recording of it holds: each entry's
/// listed path, then a link's canonical one.
struct RecordingSeen {
  WalkSeen seen;
  std::string text;
};

// Walks the tree live and builds the text a recording should hold, appending each entry's relative
// path and, for a link, its resolved path.
RecordingSeen walkDirectly(const fs::path& dir) {
  RecordingSeen direct;
  auto visit = recordInto(direct.seen);
  TreeWalk walk;
  Report report;
  direct.seen.listed = walkWorkingTree(
      dir,
      [&](const TreeEntry& entry) {
        visit(entry);
        direct.text += entry.relative;
        if (entry.isLink) direct.text += entry.resolved;
      },
      walk, &report);
  keepLeftOut(direct.seen, walk, report);
  return direct;
}

// Records the tree with the given split threshold, keeps the recording's text, and then replays it
// into the same kind of summary as the live walk.
RecordingSeen replayRecording(const fs::path& dir, std::size_t splitFrom) {
  RecordedWalk recorded;
  recordWorkingTree(dir, recorded, splitFrom);
  RecordingSeen replayed;
  replayed.text = recorded.text;
  TreeWalk walk;
  Report report;
  replayed.seen.listed = replayWorkingTree(recorded, recordInto(replayed.seen), walk, &report);
  keepLeftOut(replayed.seen, walk, report);
  return replayed;
}

}  // namespace

TEST(RecordedWalk, SplitRecordingIsTheSequentialOneInOrder) {
  // Wide and deep enough that low thresholds hand folders of every level to other threads,
  // with what the walk leaves out or notes spread over different folders and levels, so over
  // the pieces and on both sides of the places where a piece's subfolders go.
  TempWorkdir dir{{".git/g", "h"}, {"top.md", "t"}};
  TempWorkdir outside{{"secret.txt", "s"}};
  // Every folder of the three upper levels holds an unreadable folder and a name that cannot
  // be tracked, each made among the subfolders, so that it is listed between some of them.
  std::set<fs::path> unreadable;
  // Counts the comma names made, one per folder that receives left-out entries: the top level, six
  // p folders and twenty-four q folders, 31 in all.
  std::size_t badNames = 0;
  auto addLeftOut = [&](const std::string& folder) {
    const std::string at = folder.empty() ? "" : folder + "/";
    unreadable.insert(at + "shut");
    dir.add({at + "shut/inside.md", "q"});
    dir.add({at + "bad,name.md", "w"});
    ++badNames;
  };
  for (int a = 0; a < 6; ++a) {
    if (a == 3) addLeftOut("");
    const std::string p = "p" + std::to_string(a);
    dir.add({p + "/at-p.md", "x"});
    for (int b = 0; b < 4; ++b) {
      if (b == 2) addLeftOut(p);
      const std::string q = p + "/q" + std::to_string(b);
      dir.add({q + "/at-q.md", "x"});
      for (int c = 0; c < 3; ++c) {
        if (c == 1) addLeftOut(q);
        dir.add({q + "/r" + std::to_string(c) + "/one.md", "x"});
        dir.add({q + "/r" + std::to_string(c) + "/two.md", "x"});
      }
    }
  }
  // A folder whose name holds a line break is one more untrackable entry, deep in the tree, and
  // the file inside it goes with it.
  dir.add({"p3/q0/r1/line\nbreak/inner.md", "w"});
  fs::create_directory_symlink(dir / "p5/q3", dir / "p0/q1/alias");
  fs::create_symlink(dir / "p2/q0/at-q.md", dir / "p4/q3/r0/twin.md");
  fs::create_symlink(outside / "secret.txt", dir / "p2/q2/out.txt");
  fs::create_symlink(dir / ".git", dir / "p5/q1/r2/into-hidden");
  openToEveryone(dir.path());
  openToEveryone(outside.path());
  for (const auto& folder : unreadable) ASSERT_EQ(::chmod((dir / folder).c_str(), 0), 0);
  // Root reads every folder, so the walks run as an ordinary user.
  EXPECT_EQ(runUnprivileged([&] {
              const RecordingSeen direct = walkDirectly(dir.path());
              EXPECT_EQ(direct.seen.listed, SUCCESS);
              // With a line break, a link outside and a link into a hidden folder.
              EXPECT_EQ(direct.seen.untrackable.size(), badNames + 3);
              EXPECT_EQ(std::set<fs::path>(direct.seen.skipped.begin(), direct.seen.skipped.end()),
                        unreadable);
              EXPECT_EQ(direct.seen.notes.size(), unreadable.size());
              // Thresholds run from 0 up to the default, and each replay must match the live walk
              // item for item, including the recording's text.
              for (const std::size_t splitFrom : {std::size_t{0}, std::size_t{1}, std::size_t{9},
                                                  std::size_t{60}, WALK_SPLIT_FROM}) {
                SCOPED_TRACE(splitFrom);
                const RecordingSeen replayed = replayRecording(dir.path(), splitFrom);
                EXPECT_EQ(replayed.seen.visits, direct.seen.visits);
                EXPECT_EQ(replayed.seen.untrackable, direct.seen.untrackable);
                EXPECT_EQ(replayed.seen.skipped, direct.seen.skipped);
                EXPECT_EQ(replayed.seen.notes, direct.seen.notes);
                EXPECT_EQ(replayed.seen.listed, direct.seen.listed);
                EXPECT_EQ(replayed.text, direct.text);
              }
            }),
            0);
  for (const auto& folder : unreadable) ::chmod((dir / folder).c_str(), 0755);
}

// Recording a folder that does not exist still yields a recording. Replaying it answers REFUSED,
// and the report names the missing path.
TEST(RecordedWalk, FailedWalkReplaysAsAFailureWithItsPath) {
  TempWorkdir dir;
  RecordedWalk recorded;
  recordWorkingTree(dir / "gone", recorded);
  TreeWalk walk;
  Report report;
  EXPECT_EQ(replayWorkingTree(
                recorded, [](const TreeEntry&) {}, walk, &report),
            REFUSED);
  EXPECT_TRUE(report.failed());
  EXPECT_EQ(report.failedPath, dir / "gone");
}
