/*
 * Tests creating and dissolving layers against a connectome and its node cache. Each test starts
 * from LayerFixture, which has records for origin, base and meta, base holding origin–base and
 * origin–meta, and meta present with no links. The tests then call makeLayer, dissolveLayer,
 * dissolveLayers or layersContainingAny and check the resulting layers and cache flags. Refusal
 * tests copy the connectome and cache first and compare afterwards, so a refused call must change
 * neither.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "core/anchoring.hpp"
#include "core/layers.hpp"
#include "support/graph.hpp"

using namespace Zorbel;

namespace {

// A workspace with "base" and "meta" and the three reserved records, as after initialisation.
struct LayerFixture : testing::Test {
  Mpg connectome;
  NodeCache cache;
  void SetUp() override {
    // Records must exist before the flags below are set, because cache.at would throw on a missing
    // name.
    for (const auto& name : {ORIGIN, BASE, META}) ensureJotlet(cache, name);
    cache.at(BASE).isLayer = true;
    cache.at(META).isLayer = true;
    // In base, each layer jotlet hangs under origin, the same anchoring the dissolve tests expect.
    linkAll(connectome, BASE, {{"origin", "base"}, {"origin", "meta"}});
    linkAll(connectome, META, {});
  }
};

}  // namespace

using MakeLayer = LayerFixture;

// linkAll already made "p" a layer, so makeLayer must refuse. Its isLayer flag staying false shows
// the refusal wrote nothing to the record.
TEST_F(MakeLayer, ExistingLayerIsRefusedAndNothingChanges) {
  linkAll(connectome, "p", {{"a", "b"}});
  ensureJotlet(cache, "p");
  const Mpg connectomeBefore = connectome;
  const NodeCache cacheBefore = cache;
  EXPECT_EQ(makeLayer(connectome, cache, "p"), REFUSED);
  EXPECT_EQ(connectome.layers, connectomeBefore.layers);
  EXPECT_EQ(cache.size(), cacheBefore.size());
  EXPECT_FALSE(cache.at("p").isLayer);
}

TEST_F(MakeLayer, UnknownNameBecomesAnAbstractLayerRecordAndMetaIsRebuilt) {
  // The stale link gives meta content that a rebuild would drop, so an empty meta afterwards
  // proves it was rebuilt.
  linkAll(connectome, META, {{"meta", "stale"}});
  EXPECT_EQ(makeLayer(connectome, cache, "ideas"), SUCCESS);
  const JotletEntry& entry = cache.at("ideas");
  EXPECT_TRUE(entry.abstract);
  EXPECT_TRUE(entry.isLayer);
  EXPECT_FALSE(entry.isDirectory);
  EXPECT_EQ(entry.path, fs::path(".zorbel/ideas"));
  EXPECT_EQ(entry.name, "ideas");
  ASSERT_TRUE(connectome.hasLayer("ideas"));
  EXPECT_TRUE(connectome.jotletsOf("ideas").empty());
  // The only top-level layer is the new, empty one, so "meta" is rebuilt empty.
  ASSERT_TRUE(connectome.hasLayer(META));
  EXPECT_TRUE(connectome.jotletsOf(META).empty());
}

// Turning a file record into a layer keeps abstract false and leaves its recorded path unchanged,
// unlike the .zorbel path given to a new name.
TEST_F(MakeLayer, FileBackedJotletKeepsItsPath) {
  cache["a.md"] = fileRecord("notes/a.md");
  EXPECT_EQ(makeLayer(connectome, cache, "a.md"), SUCCESS);
  EXPECT_FALSE(cache.at("a.md").abstract);
  EXPECT_TRUE(cache.at("a.md").isLayer);
  EXPECT_EQ(cache.at("a.md").path, fs::path("notes/a.md"));
}

using DissolveLayer = LayerFixture;

// "a" has no link outside L, so dissolving L leaves it anchored under origin in base. "b" was
// already linked to origin, so it keeps only that one link.
TEST_F(DissolveLayer, MembersLeftWithoutLinksAreAnchoredInBase) {
  makeLayer(connectome, cache, "L");
  ensureJotlet(cache, "a");
  ensureJotlet(cache, "b");
  connectome.link("a", "b", "L");
  connectome.link("b", "origin", BASE);
  EXPECT_EQ(dissolveLayer(connectome, cache, "L"), SUCCESS);
  EXPECT_FALSE(connectome.hasLayer("L"));
  EXPECT_FALSE(cache.at("L").isLayer);
  EXPECT_EQ(linksOf(connectome, BASE),
            (Links{{"base", "origin"}, {"meta", "origin"}, {"b", "origin"}, {"a", "origin"}}));
}

// L is held only by base (under origin) and meta (under meta). Dissolving it removes L from the
// connectome entirely, but its cache record stays, still abstract, with the flag cleared.
TEST_F(DissolveLayer, AbstractJotletHeldOnlyByTheSpecialLayersLeavesEveryLayer) {
  makeLayer(connectome, cache, "L");
  connectome.link("L", "origin", BASE);
  connectome.link("meta", "L", META);
  EXPECT_EQ(dissolveLayer(connectome, cache, "L"), SUCCESS);
  EXPECT_FALSE(connectome.hasJotlet("L"));
  ASSERT_TRUE(cache.count("L"));
  EXPECT_TRUE(cache.at("L").abstract);
  EXPECT_FALSE(cache.at("L").isLayer);
}

// "x" was never made a layer, yet the same rule applies: an abstract jotlet held only by base and
// meta leaves every layer, and its cache record stays.
TEST_F(DissolveLayer, AbstractNonLayerHeldOnlyByTheSpecialLayersLeavesEveryLayerToo) {
  ensureJotlet(cache, "x");
  connectome.link("x", "origin", BASE);
  connectome.link("meta", "x", META);
  EXPECT_EQ(dissolveLayer(connectome, cache, "x"), SUCCESS);
  EXPECT_FALSE(connectome.hasJotlet("x"));
  EXPECT_TRUE(cache.count("x"));
}

// f.md is file-backed and g is also held by "other". Both therefore keep their memberships and
// lose only their own layers.
TEST_F(DissolveLayer, FileBackedOrOtherwiseHeldLayerJotletStaysWhereItIs) {
  cache["f.md"] = fileRecord("f.md");
  makeLayer(connectome, cache, "f.md");
  connectome.link("f.md", "origin", BASE);
  connectome.link("meta", "f.md", META);
  makeLayer(connectome, cache, "g");
  connectome.link("g", "origin", BASE);
  connectome.link("meta", "g", META);
  linkAll(connectome, "other", {{"g", "h"}});

  dissolveLayers(connectome, cache, {"f.md", "g"});
  EXPECT_EQ(connectome.layersContaining("f.md"), (NameSet{BASE, META}));
  EXPECT_EQ(connectome.layersContaining("g"), (NameSet{BASE, META, "other"}));
  EXPECT_FALSE(connectome.hasLayer("f.md"));
  EXPECT_FALSE(connectome.hasLayer("g"));
}

// Meta gets a link of its own here, so any rewrite of it would show up in the layer comparison.
TEST_F(DissolveLayer, TheRebuiltLayersAreRefusedAndLeftUntouched) {
  makeLayer(connectome, cache, "L");
  connectome.link("a", "b", META);
  for (const auto& name : {BASE, META}) {
    SCOPED_TRACE(name);
    const Mpg before = connectome;
    EXPECT_EQ(dissolveLayer(connectome, cache, name), REFUSED);
    EXPECT_EQ(connectome.layers, before.layers);
    EXPECT_TRUE(cache.at(name).isLayer);
    // A set that holds one of them is refused before its other names are dissolved.
    EXPECT_EQ(dissolveLayers(connectome, cache, {name, "L"}), REFUSED);
    EXPECT_EQ(connectome.layers, before.layers);
    EXPECT_TRUE(cache.at("L").isLayer);
  }
}

TEST_F(DissolveLayer, TheLayerOfOriginGoesButTheAnchorStays) {
  // "origin" is held by exactly "base" and "meta", as an abstract layer jotlet would be erased.
  cache.at(ORIGIN).isLayer = true;
  linkAll(connectome, ORIGIN, {{"a", "b"}});
  linkAll(connectome, META, {{"meta", "origin"}});
  EXPECT_EQ(dissolveLayers(connectome, cache, {ORIGIN}), SUCCESS);
  EXPECT_FALSE(connectome.hasLayer(ORIGIN));
  EXPECT_FALSE(cache.at(ORIGIN).isLayer);
  EXPECT_EQ(connectome.layersContaining(ORIGIN), (NameSet{BASE, META}));
  // Its former members had no other link, so they hang under the anchor.
  EXPECT_EQ(connectome.neighbours("a", BASE), NameSet{ORIGIN});
  EXPECT_EQ(connectome.neighbours("b", BASE), NameSet{ORIGIN});
}

// An empty set is not an error: the call succeeds and changes nothing.
TEST_F(DissolveLayer, EmptySetChangesNothing) {
  const Mpg before = connectome;
  EXPECT_EQ(dissolveLayers(connectome, cache, {}), SUCCESS);
  EXPECT_EQ(connectome.layers, before.layers);
}

// f.md carries the flag but has no layer of its own. Dissolving it only clears the flag and leaves
// its base membership alone.
TEST_F(DissolveLayer, NameWithoutLayerOnlyClearsTheFlag) {
  cache["f.md"] = fileRecord("f.md");
  cache.at("f.md").isLayer = true;
  connectome.link("f.md", "origin", BASE);
  EXPECT_EQ(dissolveLayer(connectome, cache, "f.md"), SUCCESS);
  EXPECT_FALSE(cache.at("f.md").isLayer);
  EXPECT_TRUE(connectome.isInLayer("f.md", BASE));
}

// out starts with "stale" to show that it is replaced, not added to. L3 holds neither a nor b, so
// it is left out. An empty input gives an empty set.
TEST(LayersContainingAny, UnionOfTheLayersOfEveryJotlet) {
  Mpg connectome;
  linkAll(connectome, BASE, {{"a", "origin"}});
  linkAll(connectome, "L1", {{"a", "c"}});
  linkAll(connectome, "L2", {{"b", "d"}});
  linkAll(connectome, "L3", {{"e", "f"}});
  NameSet out{"stale"};
  EXPECT_EQ(layersContainingAny(connectome, {"a", "b"}, out), SUCCESS);
  EXPECT_EQ(out, (NameSet{BASE, "L1", "L2"}));
  EXPECT_EQ(layersContainingAny(connectome, {}, out), SUCCESS);
  EXPECT_TRUE(out.empty());
}
