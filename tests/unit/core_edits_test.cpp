/*
 * Tests the jotlet edits (delete, link, create, rename, unlink) against an in-memory connectome
 * and node cache, with real files in a temporary working directory. EditFixture gives most tests
 * the same start: three files, a folder record, reserved records, and a base layer that mirrors
 * the folder tree. A test calls one edit, then checks its result code, the layers, the cache
 * entries and the files on disk. Refusal tests copy the connectome and cache first and compare
 * against the copies with expectUnchanged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "core/anchoring.hpp"
#include "core/edits.hpp"
#include "support/graph.hpp"
#include "support/temp_workdir.hpp"

using namespace Zorbel;

namespace {

// A working directory with a few files, their records and a "base" that mirrors them.
struct EditFixture : testing::Test {
  // Cache keys are bare file names while paths keep the folder, so the key "b.md" stands for
  // notes/b.md.
  TempWorkdir dir{{"a.md", "alpha"}, {"notes/b.md", "beta"}, {"notes/c.md", "gamma"}};
  Mpg connectome;
  NodeCache cache;
  void SetUp() override {
    // The three reserved names get records first, so tests that try to delete or rename them find
    // them in the cache.
    for (const auto& name : {ORIGIN, BASE, META}) ensureJotlet(cache, name);
    cache["a.md"] = fileRecord("a.md");
    cache["notes"] = fileRecord("notes");
    // Marks notes as a folder record, which the delete and rename tests rely on.
    cache.at("notes").isDirectory = true;
    cache["b.md"] = fileRecord("notes/b.md");
    cache["c.md"] = fileRecord("notes/c.md");
    // Base mirrors the tree: top-level entries hang on origin, and files inside notes hang on
    // notes.
    linkAll(connectome, BASE,
            {{"a.md", "origin"}, {"notes", "origin"}, {"b.md", "notes"}, {"c.md", "notes"}});
    // An empty link list still makes META exist as a layer, so tests can link into it.
    linkAll(connectome, META, {});
  }
  // Layers are compared whole, but cache entries only by key set, path and abstract, so flags like
  // isLayer are not checked here.
  void expectUnchanged(const Mpg& before, const NodeCache& cacheBefore) {
    EXPECT_EQ(connectome.layers, before.layers);
    ASSERT_EQ(cache.size(), cacheBefore.size());
    for (const auto& [name, entry] : cacheBefore) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(cache.count(name));
      EXPECT_EQ(cache.at(name).path, entry.path);
      EXPECT_EQ(cache.at(name).abstract, entry.abstract);
    }
  }
};

}  // namespace

using DeleteJotlet = EditFixture;

TEST_F(DeleteJotlet, ReservedNamesAreRefusedAndNothingChanges) {
  for (const auto& name : {ORIGIN, BASE, META}) {
    SCOPED_TRACE(name);
    const Mpg before = connectome;
    const NodeCache cacheBefore = cache;
    EXPECT_EQ(deleteJotlet(connectome, cache, name, dir.path()), REFUSED);
    expectUnchanged(before, cacheBefore);
  }
}

// Deleting a.md drops it from base and from L, and removes its file.
TEST_F(DeleteJotlet, FileIsRemovedAndTheJotletLeavesEveryLayer) {
  linkAll(connectome, "L", {{"a.md", "b.md"}});
  EXPECT_EQ(deleteJotlet(connectome, cache, "a.md", dir.path()), SUCCESS);
  EXPECT_FALSE(dir.exists("a.md"));
  EXPECT_FALSE(cache.count("a.md"));
  EXPECT_FALSE(connectome.hasJotlet("a.md"));
  // The neighbour keeps its membership without links; nothing re-anchors it.
  EXPECT_TRUE(connectome.isInLayer("b.md", "L"));
  EXPECT_TRUE(connectome.neighbours("b.md", "L").empty());
}

// A file already missing from disk still counts as success; its record and its base membership go
// anyway.
TEST_F(DeleteJotlet, FileThatHasGoneAlreadyIsNoError) {
  fs::remove(dir / "a.md");
  EXPECT_EQ(deleteJotlet(connectome, cache, "a.md", dir.path()), SUCCESS);
  EXPECT_FALSE(cache.count("a.md"));
  EXPECT_FALSE(connectome.isInLayer("a.md", BASE));
}

// An abstract jotlet's path lies inside the data directory, and that file is left alone.
TEST_F(DeleteJotlet, AbstractJotletTouchesNothingOnDisk) {
  ensureJotlet(cache, "idea");
  connectome.link("idea", "origin", BASE);
  dir.add({".zorbel/idea", "kept"});
  EXPECT_EQ(deleteJotlet(connectome, cache, "idea", dir.path()), SUCCESS);
  EXPECT_FALSE(cache.count("idea"));
  EXPECT_EQ(dir.read(".zorbel/idea"), "kept");
}

// notes still holds b.md and c.md, so the removal fails. The report carries the folder's path and
// the system's reason, and neither the cache nor the layers change.
TEST_F(DeleteJotlet, NonEmptyFolderIsRefusedWithTheSystemsReason) {
  const Mpg before = connectome;
  const NodeCache cacheBefore = cache;
  Report report;
  EXPECT_EQ(deleteJotlet(connectome, cache, "notes", dir.path(), &report), REFUSED);
  expectUnchanged(before, cacheBefore);
  EXPECT_TRUE(dir.exists("notes/b.md"));
  EXPECT_TRUE(report.failed());
  EXPECT_EQ(report.failedPath, dir / "notes");
  EXPECT_FALSE(report.failure.empty());
}

// a.md heads its own layer "a.md" and is a member of it, so after deletion it survives as an
// abstract record. That record keeps its path "a.md" and its own layer's links, leaves "other",
// and is linked back to origin in base.
TEST_F(DeleteJotlet, JotletWithItsOwnLayerStaysAbstractWithThatLayer) {
  linkAll(connectome, "a.md", {{"a.md", "x"}, {"x", "y"}});
  linkAll(connectome, "other", {{"a.md", "z"}});
  cache.at("a.md").isLayer = true;
  EXPECT_EQ(deleteJotlet(connectome, cache, "a.md", dir.path()), SUCCESS);
  EXPECT_FALSE(dir.exists("a.md"));
  ASSERT_TRUE(cache.count("a.md"));
  EXPECT_TRUE(cache.at("a.md").abstract);
  EXPECT_TRUE(cache.at("a.md").isLayer);
  EXPECT_EQ(cache.at("a.md").path, fs::path("a.md"));
  EXPECT_EQ(linksOf(connectome, "a.md"), (Links{{"a.md", "x"}, {"x", "y"}}));
  EXPECT_FALSE(connectome.isInLayer("a.md", "other"));
  // A member of its own layer is linked to "origin" in "base" again.
  EXPECT_EQ(connectome.neighbours("a.md", BASE), (NameSet{ORIGIN}));
}

// Here a.md's own layer holds only x and y, and a.md has no isLayer flag. The record still turns
// abstract, but the jotlet stays in no layer at all.
TEST_F(DeleteJotlet, LayerJotletOutsideItsOwnLayerIsNotAnchored) {
  linkAll(connectome, "a.md", {{"x", "y"}});
  EXPECT_EQ(deleteJotlet(connectome, cache, "a.md", dir.path()), SUCCESS);
  EXPECT_TRUE(cache.at("a.md").abstract);
  EXPECT_FALSE(connectome.hasJotlet("a.md"));
}

// A refused link creates no layer and adds no members. A self-link is accepted and makes a its own
// neighbour.
TEST(LinkJotlets, CodesAndEffects) {
  Mpg connectome;
  linkAll(connectome, BASE, {{"a", "origin"}, {"b", "origin"}});
  linkAll(connectome, "L", {});
  EXPECT_EQ(linkJotlets(connectome, "ghost", "a", "L"), UNKNOWN_JOTLET);
  EXPECT_EQ(linkJotlets(connectome, "a", "ghost", "L"), UNKNOWN_JOTLET);
  EXPECT_EQ(linkJotlets(connectome, "a", "b", "absent"), MISSING_LAYER);
  EXPECT_FALSE(connectome.hasLayer("absent"));
  EXPECT_TRUE(connectome.jotletsOf("L").empty());

  EXPECT_EQ(linkJotlets(connectome, "a", "b", "L"), SUCCESS);
  EXPECT_EQ(linksOf(connectome, "L"), (Links{{"a", "b"}}));
  EXPECT_EQ(linkJotlets(connectome, "a", "a", "L"), SUCCESS);
  EXPECT_EQ(connectome.neighbours("a", "L"), (NameSet{"a", "b"}));
}

// Being known means being a member of some layer; a name with no layer membership is unknown.
TEST(LinkJotlets, JotletKnownToTheCacheButInNoLayerIsUnknown) {
  Mpg connectome;
  linkAll(connectome, BASE, {{"a", "origin"}});
  EXPECT_EQ(linkJotlets(connectome, "a", "loner", BASE), UNKNOWN_JOTLET);
}

// The second call finds idea already in the cache and does nothing, even though idea is now in no
// layer.
TEST(NewJotlet, NewNameIsAnchoredKnownNameChangesNothing) {
  Mpg connectome;
  NodeCache cache;
  linkAll(connectome, BASE, {});
  EXPECT_EQ(newJotlet(connectome, cache, "idea"), SUCCESS);
  EXPECT_TRUE(cache.at("idea").abstract);
  EXPECT_EQ(cache.at("idea").path, fs::path(".zorbel/idea"));
  EXPECT_EQ(linksOf(connectome, BASE), (Links{{"idea", "origin"}}));

  connectome.unlink("idea", "origin", BASE);
  EXPECT_EQ(newJotlet(connectome, cache, "idea"), SUCCESS);
  EXPECT_FALSE(connectome.hasJotlet("idea"));
}

// The record is written before base is looked up, so it remains even though the call answers
// MISSING_LAYER; base is not created.
TEST(NewJotlet, MissingBaseKeepsTheRecordAndAnswersMissingLayer) {
  Mpg connectome;
  NodeCache cache;
  EXPECT_EQ(newJotlet(connectome, cache, "idea"), MISSING_LAYER);
  EXPECT_TRUE(cache.count("idea"));
  EXPECT_FALSE(connectome.hasLayer(BASE));
}

using RenameJotlet = EditFixture;

// Refused cases: an unknown name, a name taken by a record, the same name, a name taken by an
// untracked file, reserved old or new names, names with path parts, an empty name, and a name with
// a comma.
TEST_F(RenameJotlet, RefusalsChangeNothing) {
  dir.add({"notes/taken.md", "untracked"});
  ensureJotlet(cache, "idea");
  const struct {
    const char* oldName;
    const char* newName;
  } cases[] = {
      {"ghost", "new"}, {"a.md", "b.md"}, {"a.md", "a.md"},      {"b.md", "taken.md"},
      {"origin", "o2"}, {"base", "b2"},   {"meta", "m2"},        {"a.md", "origin"},
      {"a.md", "base"}, {"idea", "meta"}, {"a.md", "../out.md"}, {"a.md", "sub/x.md"},
      {"a.md", ""},     {"a.md", "a,b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.oldName) + " -> " + c.newName);
    const Mpg before = connectome;
    const NodeCache cacheBefore = cache;
    EXPECT_EQ(renameJotlet(connectome, cache, c.oldName, c.newName, dir.path()), REFUSED);
    expectUnchanged(before, cacheBefore);
  }
  EXPECT_EQ(dir.read("a.md"), "alpha");
  EXPECT_EQ(dir.read("notes/b.md"), "beta");
  EXPECT_EQ(dir.read("notes/taken.md"), "untracked");
  EXPECT_FALSE(dir.exists("../out.md"));
}

// d.md has no record, yet its file blocks the rename, and the report names that file.
TEST_F(RenameJotlet, ExistingFileOfTheNewNameIsNeverReplaced) {
  dir.add({"notes/d.md", "untracked"});
  Report report;
  EXPECT_EQ(renameJotlet(connectome, cache, "b.md", "d.md", dir.path(), &report), REFUSED);
  EXPECT_EQ(dir.read("notes/b.md"), "beta");
  EXPECT_EQ(dir.read("notes/d.md"), "untracked");
  EXPECT_TRUE(cache.count("b.md"));
  EXPECT_FALSE(cache.count("d.md"));
  EXPECT_TRUE(report.failed());
  // The line names the file that stands in the way.
  EXPECT_EQ(report.failedPath, dir / "notes/d.md");
}

// The file is gone, so the rename fails before anything changes, and the report names the missing
// file.
TEST_F(RenameJotlet, FileThatHasGoneIsRefusedWithItsPath) {
  fs::remove(dir / "a.md");
  const Mpg before = connectome;
  const NodeCache cacheBefore = cache;
  Report report;
  EXPECT_EQ(renameJotlet(connectome, cache, "a.md", "z.md", dir.path(), &report), REFUSED);
  expectUnchanged(before, cacheBefore);
  EXPECT_EQ(report.failedPath, dir / "a.md");
  EXPECT_FALSE(dir.exists("z.md"));
}

// The file stays in its folder (notes/b.md becomes notes/d.md), and links follow the new name in
// every layer. Link pairs come out with the smaller name first, so b.md–c.md reads c.md–d.md.
TEST_F(RenameJotlet, FileMovesBesideItselfAndTheRecordFollows) {
  linkAll(connectome, "L", {{"b.md", "c.md"}});
  EXPECT_EQ(renameJotlet(connectome, cache, "b.md", "d.md", dir.path()), SUCCESS);
  EXPECT_FALSE(dir.exists("notes/b.md"));
  EXPECT_EQ(dir.read("notes/d.md"), "beta");
  EXPECT_FALSE(cache.count("b.md"));
  const JotletEntry& entry = cache.at("d.md");
  EXPECT_EQ(entry.name, "d.md");
  EXPECT_EQ(entry.path, fs::path("notes/d.md"));
  EXPECT_FALSE(entry.abstract);
  EXPECT_FALSE(connectome.hasJotlet("b.md"));
  EXPECT_EQ(connectome.neighbours("d.md", BASE), (NameSet{"notes"}));
  EXPECT_EQ(linksOf(connectome, "L"), (Links{{"c.md", "d.md"}}));
}

// Only the folder's own record changes; inner records keep their old paths under notes.
TEST_F(RenameJotlet, FolderMovesWithItsContentAndInnerRecordsStay) {
  EXPECT_EQ(renameJotlet(connectome, cache, "notes", "papers", dir.path()), SUCCESS);
  EXPECT_EQ(dir.read("papers/b.md"), "beta");
  EXPECT_FALSE(dir.exists("notes"));
  EXPECT_TRUE(cache.at("papers").isDirectory);
  EXPECT_EQ(cache.at("b.md").path, fs::path("notes/b.md"));
}

// An abstract jotlet's path is derived from its name inside the data directory: plan gives
// .zorbel/plan.
TEST_F(RenameJotlet, AbstractJotletGetsANewDataDirectoryPath) {
  ensureJotlet(cache, "idea");
  connectome.link("idea", "origin", BASE);
  EXPECT_EQ(renameJotlet(connectome, cache, "idea", "plan", dir.path()), SUCCESS);
  EXPECT_EQ(cache.at("plan").path, fs::path(".zorbel/plan"));
  EXPECT_TRUE(cache.at("plan").abstract);
  EXPECT_EQ(connectome.neighbours("plan", BASE), (NameSet{ORIGIN}));
}

// The layer is renamed along with the jotlet, including its self-endpoint in its own layer and its
// links in other layers.
TEST_F(RenameJotlet, LayerMovesToTheNewNameWithEveryLink) {
  ensureJotlet(cache, "proj");
  cache.at("proj").isLayer = true;
  linkAll(connectome, "proj", {{"proj", "m"}, {"m", "n"}});
  linkAll(connectome, "other", {{"proj", "q"}});
  connectome.link("proj", "origin", BASE);
  EXPECT_EQ(renameJotlet(connectome, cache, "proj", "work", dir.path()), SUCCESS);
  EXPECT_FALSE(connectome.hasLayer("proj"));
  EXPECT_FALSE(connectome.hasJotlet("proj"));
  EXPECT_EQ(linksOf(connectome, "work"), (Links{{"m", "work"}, {"m", "n"}}));
  EXPECT_EQ(linksOf(connectome, "other"), (Links{{"q", "work"}}));
  EXPECT_EQ(connectome.neighbours("work", BASE), (NameSet{ORIGIN}));
  EXPECT_TRUE(cache.at("work").isLayer);
}

using UnlinkJotlets = EditFixture;

// Neither a missing layer nor a non-member alters any layer.
TEST_F(UnlinkJotlets, CodesForMissingLayerAndNonMembers) {
  linkAll(connectome, "L", {{"a.md", "b.md"}});
  const Mpg before = connectome;
  EXPECT_EQ(unlinkJotlets(connectome, "a.md", "b.md", "absent"), MISSING_LAYER);
  EXPECT_EQ(unlinkJotlets(connectome, "c.md", "b.md", "L"), UNKNOWN_JOTLET);
  EXPECT_EQ(unlinkJotlets(connectome, "a.md", "c.md", "L"), UNKNOWN_JOTLET);
  EXPECT_EQ(connectome.layers, before.layers);
}

// After the unlink, x has no link anywhere, so it leaves L and is linked to origin in base.
TEST_F(UnlinkJotlets, JotletsLeftWithoutLinksAnywhereAreAnchoredInBase) {
  ensureJotlet(cache, "x");
  ensureJotlet(cache, "y");
  linkAll(connectome, "L", {{"x", "y"}, {"a.md", "y"}});
  EXPECT_EQ(unlinkJotlets(connectome, "x", "y", "L"), SUCCESS);
  EXPECT_FALSE(connectome.isInLayer("x", "L"));
  EXPECT_EQ(connectome.neighbours("x", BASE), (NameSet{ORIGIN}));
  // y keeps its link to a.md, so it is neither dropped nor anchored.
  EXPECT_EQ(connectome.neighbours("y", "L"), (NameSet{"a.md"}));
  EXPECT_FALSE(connectome.isInLayer("y", BASE));
}

// a.md and b.md were never linked, yet the call succeeds and prunes b.md from L because b.md has
// no links there; a.md keeps c.md.
TEST_F(UnlinkJotlets, MembersThatWereNotLinkedLeaveTheLayerWhenWithoutLinks) {
  linkAll(connectome, "L", {{"a.md", "c.md"}});
  addMemberWithoutLinks(connectome, "L", "b.md");
  EXPECT_EQ(unlinkJotlets(connectome, "a.md", "b.md", "L"), SUCCESS);
  EXPECT_TRUE(connectome.isInLayer("a.md", "L"));
  EXPECT_FALSE(connectome.isInLayer("b.md", "L"));
  // b.md still has its link in "base": no new anchor.
  EXPECT_EQ(connectome.neighbours("b.md", BASE), (NameSet{"notes"}));
}

TEST_F(UnlinkJotlets, SelfLinkGoesAndTheJotletLeavesTheLayer) {
  linkAll(connectome, "L", {{"a.md", "a.md"}});
  EXPECT_EQ(unlinkJotlets(connectome, "a.md", "a.md", "L"), SUCCESS);
  EXPECT_FALSE(connectome.isInLayer("a.md", "L"));
}

// In META the re-anchoring uses origin within META itself: meta and p each get a link to origin.
TEST_F(UnlinkJotlets, InMetaAJotletWithoutMetaLinksHangsUnderOriginThere) {
  linkAll(connectome, META, {{"meta", "p"}});
  EXPECT_EQ(unlinkJotlets(connectome, "meta", "p", META), SUCCESS);
  EXPECT_EQ(linksOf(connectome, META), (Links{{"meta", "origin"}, {"origin", "p"}}));
}

// The unlink is applied before re-anchoring fails. x ends up in no layer, and base is not
// recreated.
TEST_F(UnlinkJotlets, ReanchoringWithoutBaseIsRefusedAfterTheUnlink) {
  connectome.removeLayer(BASE);
  linkAll(connectome, "L", {{"x", "y"}});
  EXPECT_EQ(unlinkJotlets(connectome, "x", "y", "L"), REFUSED);
  EXPECT_FALSE(connectome.hasJotlet("x"));
  EXPECT_FALSE(connectome.hasLayer(BASE));
}
