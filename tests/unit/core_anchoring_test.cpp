/*
 * Checks the anchoring helpers against small hand-built graphs and records. ensureJotlet adds an
 * abstract node-cache record only once, and anchorToOrigin links a jotlet to origin in base or
 * meta according to a table of cases. Other tests cover the helpers that copy a layer's links, a
 * layer under another name, or one jotlet's links onto another, and isHiddenPath over a table of
 * paths. Each test builds its own NodeCache or Mpg with linkAll and addMemberWithoutLinks, then
 * compares linksOf for each layer before and after the call.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "core/anchoring.hpp"
#include "support/graph.hpp"

using namespace Zorbel;

// The first call makes the record and returns true. The fields are then altered by hand, and the
// second call must return false and keep them as they are.
TEST(EnsureJotlet, AddsAnAbstractRecordInTheDataDirectoryOnce) {
  NodeCache cache;
  EXPECT_TRUE(ensureJotlet(cache, "ideas"));
  const JotletEntry& entry = cache.at("ideas");
  EXPECT_TRUE(entry.abstract);
  EXPECT_FALSE(entry.isLayer);
  EXPECT_FALSE(entry.isDirectory);
  EXPECT_EQ(entry.path, fs::path(".zorbel/ideas"));
  EXPECT_EQ(entry.name, "ideas");

  cache.at("ideas").abstract = false;
  cache.at("ideas").isLayer = true;
  cache.at("ideas").path = "notes/ideas";
  EXPECT_FALSE(ensureJotlet(cache, "ideas"));
  EXPECT_FALSE(cache.at("ideas").abstract);
  EXPECT_TRUE(cache.at("ideas").isLayer);
  EXPECT_EQ(cache.at("ideas").path, fs::path("notes/ideas"));
  EXPECT_EQ(cache.size(), 1u);
}

// One row of the anchoring table: the links in BASE, META and L before the call, and the BASE and
// META links expected after it.
struct AnchorCase {
  const char* label;
  // The value passed as anchorToOrigin's third argument.
  const char* layer;  // the layer the jotlet lost links in
  Links base;
  Links meta;
  Links other;  // layer "L"
  Links baseAfter;
  Links metaAfter;
};

// Lets gtest print the case's label instead of its raw bytes when an expectation fails.
void PrintTo(const AnchorCase& c, std::ostream* out) { *out << c.label; }

class AnchorToOrigin : public testing::TestWithParam<AnchorCase> {};

// Every case must succeed, leave layer L's links exactly as given, and change BASE and META only
// as the case expects.
TEST_P(AnchorToOrigin, LinksToOriginOnlyWhereTheRuleSays) {
  const AnchorCase& c = GetParam();
  Mpg connectome;
  linkAll(connectome, BASE, c.base);
  linkAll(connectome, META, c.meta);
  linkAll(connectome, "L", c.other);
  connectome.addLayer("L");
  // x is a member without links of L unless the case gives it links there.
  addMemberWithoutLinks(connectome, "L", "x");

  EXPECT_EQ(anchorToOrigin(connectome, "x", c.layer), SUCCESS);
  EXPECT_EQ(linksOf(connectome, BASE), c.baseAfter);
  EXPECT_EQ(linksOf(connectome, META), c.metaAfter);
  EXPECT_EQ(linksOf(connectome, "L"), c.other);
}

// linksOf gives each pair in sorted order, so {"x","p"} comes back as {"p","x"}. x counts as
// having links if any layer holds a link for it. Only when a jotlet losing links in meta has no
// meta link does origin-x go into META. A jotlet losing links elsewhere with no link in any layer
// gets origin-x in BASE.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnchorToOrigin,
    testing::Values(
        AnchorCase{"MetaWithoutMetaLinksHangsUnderOriginInMetaOnly",
                   "meta",
                   {{"x", "y"}},
                   {},
                   {},
                   {{"x", "y"}},
                   {{"origin", "x"}}},
        AnchorCase{
            "MetaWithAMetaLinkLeftChangesNothing", "meta", {}, {{"x", "p"}}, {}, {}, {{"p", "x"}}},
        AnchorCase{"OtherLayerWithALinkElsewhereChangesNothing",
                   "L",
                   {},
                   {{"x", "p"}},
                   {},
                   {},
                   {{"p", "x"}}},
        AnchorCase{"OtherLayerWithALinkInItChangesNothing", "L", {}, {}, {{"q", "x"}}, {}, {}},
        AnchorCase{"OtherLayerWithNoLinkAnywhereLinksInBase",
                   "L",
                   {{"p", "q"}},
                   {},
                   {},
                   {{"p", "q"}, {"origin", "x"}},
                   {}},
        AnchorCase{"BaseWithNoLinkAnywhereLinksInBase", "base", {}, {}, {}, {{"origin", "x"}}, {}}),
    [](const testing::TestParamInfo<AnchorCase>& info) { return std::string(info.param.label); });

// Neither BASE nor META exists, so both calls return MISSING_LAYER, create no layer and add no
// link to x.
TEST(AnchorToOriginMissingLayer, AnswersMissingLayerInsteadOfLinkingIntoNothing) {
  Mpg connectome;
  linkAll(connectome, "L", {});
  addMemberWithoutLinks(connectome, "L", "x");
  EXPECT_EQ(anchorToOrigin(connectome, "x", "L"), MISSING_LAYER);
  EXPECT_EQ(anchorToOrigin(connectome, "x", META), MISSING_LAYER);
  EXPECT_EQ(connectome.layerNames(), (NameSet{"L"}));
  EXPECT_TRUE(connectome.neighbours("x", "L").empty());
}

// s is a member of "a" with no links; it is not carried into META, and "a" keeps its own links.
TEST(CopyLayerLinks, CopiesEveryLinkButNotMembersWithoutLinks) {
  Mpg connectome;
  linkAll(connectome, "a", {{"p", "q"}, {"q", "r"}});
  addMemberWithoutLinks(connectome, "a", "s");
  connectome.addLayer(META);
  copyLayerLinks(connectome, "a", META);
  EXPECT_EQ(linksOf(connectome, META), (Links{{"p", "q"}, {"q", "r"}}));
  EXPECT_FALSE(connectome.isInLayer("s", META));
  EXPECT_TRUE(connectome.isInLayer("s", "a"));
  EXPECT_EQ(linksOf(connectome, "a"), (Links{{"p", "q"}, {"q", "r"}}));
}

// Both copy helpers do nothing when the source layer is missing, and neither creates it.
TEST(CopyLayerLinks, MissingSourceChangesNothing) {
  Mpg connectome;
  linkAll(connectome, META, {{"meta", "p"}});
  copyLayerLinks(connectome, "absent", META);
  copyLayerAs(connectome, "absent", META);
  EXPECT_EQ(linksOf(connectome, META), (Links{{"meta", "p"}}));
  EXPECT_FALSE(connectome.hasLayer("absent"));
}

// The copy links m both to "new" and to "old". Erasing old afterwards leaves m linked to new and
// n.
TEST(CopyLayerAs, WritesTheSourceNamedMemberAsTheTarget) {
  Mpg connectome;
  linkAll(connectome, "old", {{"old", "m"}, {"m", "n"}});
  connectome.addLayer("new");
  copyLayerAs(connectome, "old", "new");
  EXPECT_EQ(linksOf(connectome, "new"), (Links{{"m", "new"}, {"m", "old"}, {"m", "n"}}));
  connectome.eraseJotlet("old");
  EXPECT_EQ(linksOf(connectome, "new"), (Links{{"m", "new"}, {"m", "n"}}));
}

// b gets a's neighbours in each layer where a has links, and a keeps them. The layer with no links
// gains no members.
TEST(CopyJotletLinks, GivesTheTargetEveryLinkOfTheSourceInTheSameLayers) {
  Mpg connectome;
  linkAll(connectome, BASE, {{"a", "c"}});
  linkAll(connectome, "x", {{"a", "d"}});
  linkAll(connectome, "empty", {});
  copyJotletLinks(connectome, "a", "b");
  EXPECT_EQ(linksOf(connectome, BASE), (Links{{"a", "c"}, {"b", "c"}}));
  EXPECT_EQ(linksOf(connectome, "x"), (Links{{"a", "d"}, {"b", "d"}}));
  EXPECT_TRUE(connectome.jotletsOf("empty").empty());
}

// a's self-link becomes a link from b to a, not a link from b to itself.
TEST(CopyJotletLinks, SelfLinkedSourceLeavesTargetLinkedToSource) {
  Mpg connectome;
  linkAll(connectome, "L", {{"a", "a"}});
  copyJotletLinks(connectome, "a", "b");
  EXPECT_EQ(linksOf(connectome, "L"), (Links{{"a", "a"}, {"a", "b"}}));
}

// With no source links nothing is added, and b is not created.
TEST(CopyJotletLinks, SourceWithoutLinksChangesNothing) {
  Mpg connectome;
  linkAll(connectome, "L", {{"p", "q"}});
  copyJotletLinks(connectome, "a", "b");
  EXPECT_EQ(linksOf(connectome, "L"), (Links{{"p", "q"}}));
  EXPECT_FALSE(connectome.hasJotlet("b"));
}

// A component counts only if it begins with a dot, so "." and ".." are hidden while "a.b" is not.
// The empty path and "/" have no such component.
TEST(IsHiddenPath, AnyComponentBelowTheRootBeginningWithADot) {
  const std::pair<const char*, bool> cases[] = {
      {".zorbel/node-cache", true},
      {"notes/.drafts/a.md", true},
      {"notes/a.md", false},
      {"./a.md", true},
      {"../a.md", true},
      {"", false},
      {"/", false},
      {"/home/u/.cache/work/a.md", true},
      {"/home/u/work/a.md", false},
      {"notes/", false},
      {".hidden/", true},
      {"a.b/c", false},
  };
  // The trace names the path so a failing row can be found.
  for (const auto& [path, hidden] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(isHiddenPath(path), hidden);
  }
}
