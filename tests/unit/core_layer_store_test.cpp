// The layer store: a layer answers the same whether it is held as the lines of its file, as
// lists of ids, or partly each; reading keeps the bytes' claim to be the file's form and a
// change drops it; ids of erased members are given out again; a rollback puts a layer back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/layer_journal.hpp"
#include "core/store.hpp"
#include "core/zorbel.hpp"
#include "support/graph.hpp"
#include "support/store_fixture.hpp"
#include "support/stored_layer_cases.hpp"
#include "support/temp_workdir.hpp"

using namespace Zorbel;

namespace {

/// What a layer answers, gathered through its queries into containers without an order of
/// their own: every member with its neighbours, and the answers for a list of names asked about.
struct Answers {
  std::map<std::string, std::multiset<std::string>> members;
  std::map<std::string, bool> has;
  std::map<std::string, std::multiset<std::string>> neighbours;
  std::map<std::string, std::multiset<std::string>> found;  // by findEach, for the names asked
  std::size_t size = 0;

  bool operator==(const Answers&) const = default;
};

std::multiset<std::string> namesOf(const Neighbours& linked) {
  std::multiset<std::string> names;
  linked.forEach([&](std::string_view name) { names.emplace(name); });
  return names;
}

Answers answersOf(const Layer& layer, const std::vector<std::string>& asked) {
  Answers answers;
  layer.forEachMemberLinks([&](std::string_view member, const Neighbours& linked) {
    EXPECT_TRUE(answers.members.emplace(member, namesOf(linked)).second) << member << " twice";
    EXPECT_EQ(linked.size(), namesOf(linked).size());
    EXPECT_EQ(linked.empty(), linked.size() == 0);
  });
  for (const auto& name : asked) {
    answers.has[name] = layer.hasMember(name);
    answers.neighbours[name] = namesOf(layer.neighboursOf(name));
    std::multiset<std::string> visited;
    const bool member =
        layer.forEachNeighbour(name, [&](std::string_view other) { visited.emplace(other); });
    EXPECT_EQ(member, answers.has[name]) << name;
    EXPECT_EQ(visited, answers.neighbours[name]) << name;
  }
  NameBatch batch;
  batch.clear(asked.size());
  for (const auto& name : asked) batch.add(name);
  batch.finish();
  layer.findEach(batch, [&](std::size_t i, const Neighbours& linked) {
    EXPECT_TRUE(answers.found.emplace(asked[i], namesOf(linked)).second) << asked[i] << " twice";
  });
  answers.size = layer.size();
  EXPECT_EQ(layer.empty(), layer.size() == 0);
  return answers;
}

/// The layer file L of a fresh data directory, loaded as a session keeps it: as its bytes when
/// it is in the writer's form, else parsed.
Mpg loadKept(const TempWorkdir& dir, const std::string& text) {
  dir.add({(CONNECTOME_DIR / "L").string(), text});
  dir.add({GEOMETER_DIR.string() + "/", ""});
  Mpg graph;
  EXPECT_EQ(loadConnectome(graph, dir.path(), nullptr, LayerFiles::KEPT_AS_READ), SUCCESS);
  return graph;
}

/// A change through the primitives that leaves every link as it was: each member in turn linked
/// to a name of no member and unlinked again, so that every member's line becomes a list.
void touchEveryMember(Mpg& graph) {
  for (const auto& member : graph.jotletsOf("L")) {
    graph.link(member, "passer-by", "L");
    graph.unlink(member, "passer-by", "L");
  }
}

struct FileCase {
  const char* what;
  std::string text;
  bool writerForm;
};

std::vector<FileCase> fileCases() {
  const auto [unrecorded, recorded] = namesOfOneHash();
  return {
      {"the writer's form", "a,b,c\nb,a\nc,a,c\n", true},
      {"a self-link alone", "x,x\n", true},
      {"a member whose hash a name asked about shares", "x," + recorded + "\n" + recorded + ",x\n",
       true},
      {"two members of one hash, which the index cannot tell apart",
       "x," + recorded + "," + unrecorded + "\n" + recorded + ",x\n" + unrecorded + ",x\n", false},
      {"no line at all", "", true},
      {"a hand-made one-way arc", "a,b\nb,c\n", false},
      {"a neighbour twice on a line", "x,y,y\ny,x\n", false},
      {"a name alone, restoring nothing", "lonely\na,b\nb,a\n", false},
      {"line ends of two characters", "a,b\r\nb,a\r\n", false},
      {"empty fields", ",a,,b\nb,a\n", false},
      {"a member on two lines", "a,b\na,c\nb,a\nc,a\n", false},
  };
}

}  // namespace

TEST(LayerStore, AnswersTheSameFromItsLinesItsIdsAndTheExchangeForm) {
  for (const auto& c : fileCases()) {
    SCOPED_TRACE(c.what);
    TempWorkdir dir;
    Mpg kept = loadKept(dir, c.text);
    ASSERT_TRUE(kept.hasLayer("L"));
    EXPECT_EQ(kept.layers.fileBytes("L") != nullptr, c.writerForm);
    std::size_t completed = 0;
    const Layer parsed = parseLayerText(c.text, completed);
    const auto [unrecorded, recorded] = namesOfOneHash();
    std::vector<std::string> asked = {"a",      "b", "c",   "x",        "y",     "z",
                                      "lonely", "",  "a,b", unrecorded, recorded};
    for (const auto& name : kept.jotletsOf("L")) {
      if (std::find(asked.begin(), asked.end(), name) == asked.end()) asked.push_back(name);
    }
    const Answers expected = answersOf(parsed, asked);

    EXPECT_EQ(answersOf(kept.layers.at("L"), asked), expected);
    EXPECT_TRUE(kept.layers.at("L") == parsed);
    const Layer copied = Layer::fromLinks(parsed.toAdjacency());
    EXPECT_EQ(answersOf(copied, asked), expected);
    EXPECT_TRUE(copied == parsed.toAdjacency());
    // Half its members changed, then all of them.
    Mpg touched = kept;
    std::size_t i = 0;
    for (const auto& member : touched.jotletsOf("L")) {
      if (i++ % 2 == 0) continue;
      touched.link(member, "passer-by", "L");
      touched.unlink(member, "passer-by", "L");
    }
    EXPECT_EQ(answersOf(touched.layers.at("L"), asked), expected);
    touchEveryMember(touched);
    EXPECT_EQ(answersOf(touched.layers.at("L"), asked), expected);
    EXPECT_TRUE(touched.layers.at("L") == kept.layers.at("L"));
  }
}

TEST(LayerStore, ALargeLayerAnswersABatchByMergeAndBySearchAlike) {
  // A batch far smaller than the layer is searched name by name, a larger one merged.
  Adjacency links;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "n" + std::to_string(i);
    const std::string other = "n" + std::to_string((i * 7 + 1) % 3000);
    links[name].insert(other);
    links[other].insert(name);
  }
  Mpg graph;
  graph.layers.put("L", links);
  TempWorkdir dir;
  initDataDir(dir.path());
  ASSERT_EQ(saveConnectome(graph, dir.path()), SUCCESS);
  Mpg kept;
  ASSERT_EQ(loadConnectome(kept, dir.path(), nullptr, LayerFiles::KEPT_AS_READ), SUCCESS);
  ASSERT_NE(kept.layers.fileBytes("L"), nullptr);
  for (const std::size_t count : {3u, 500u, 4000u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> asked;
    for (std::size_t i = 0; i < count; ++i) asked.push_back("n" + std::to_string(i * 3));
    EXPECT_EQ(answersOf(kept.layers.at("L"), asked), answersOf(graph.layers.at("L"), asked));
  }
}

TEST(LayerStore, ABuilderOfManyNamesWritesEachLineAsTheNamesAndLinksGiveIt) {
  // Enough names for the index of lines to be sorted by radix, links made twice and both ways,
  // a self-link, and names of different lengths; once with a name the stores cannot hold.
  for (const bool storable : {true, false}) {
    SCOPED_TRACE(storable ? "storable" : "with a comma");
    constexpr std::uint32_t COUNT = 6000;
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < COUNT; ++i) {
      names.push_back("n" + std::to_string(i * 37 % 1000003));
    }
    if (!storable) names[COUNT / 2] = "odd,name";
    LayerBuilder builder(COUNT);
    // The ids the builder gives, in the order it first sees the names, and the links by id.
    std::map<std::uint32_t, std::uint32_t> idOf;
    std::vector<std::set<std::uint32_t>> linked;
    auto id = [&](std::uint32_t name) {
      const auto [at, added] = idOf.try_emplace(name, static_cast<std::uint32_t>(idOf.size()));
      if (added) linked.emplace_back();
      return at->second;
    };
    std::vector<std::uint32_t> byId;
    Adjacency links;
    auto link = [&](std::uint32_t a, std::uint32_t b) {
      const std::uint32_t from = builder.intern(names[a]);
      builder.link(from, builder.intern(names[b]));
      for (const std::uint32_t name : {a, b}) {
        if (id(name) == byId.size()) byId.push_back(name);
      }
      linked[id(a)].insert(id(b));
      linked[id(b)].insert(id(a));
      links[names[a]].insert(names[b]);
      links[names[b]].insert(names[a]);
    };
    for (std::uint32_t i = 0; i < COUNT; ++i) {
      link(i, (i * 7 + 1) % COUNT);
      link(i / 2, i);
      if (i % 5 == 0) link((i * 7 + 1) % COUNT, i);
    }
    const Layer layer = builder.finish();
    if (storable) {
      ASSERT_NE(layer.fileBytes(), nullptr);
      const std::string& bytes = *layer.fileBytes();
      std::size_t at = 0;
      for (std::uint32_t member = 0; member < byId.size(); ++member) {
        std::string expected = names[byId[member]];
        for (const std::uint32_t other : linked[member]) expected += "," + names[byId[other]];
        expected += '\n';
        if (bytes.compare(at, expected.size(), expected) != 0) {
          ADD_FAILURE() << "line " << member << " is \"" << bytes.substr(at, expected.size())
                        << "\", not \"" << expected << "\"";
          break;
        }
        at += expected.size();
      }
      EXPECT_EQ(at, bytes.size());
    } else {
      EXPECT_EQ(layer.fileBytes(), nullptr);
    }
    Mpg graph;
    graph.layers.put("L", links);
    std::vector<std::string> asked;
    for (std::uint32_t i = 0; i < COUNT; i += 29) asked.push_back(names[i]);
    asked.push_back("absent");
    EXPECT_EQ(answersOf(layer, asked), answersOf(graph.layers.at("L"), asked));
  }
}

TEST(LayerStore, ABuilderGivesTheBytesOfItsOwnFinishAndNoOthers) {
  // A link made twice and both ways, a self-link and a name that links three others: what
  // finish() writes, and every near miss of it.
  LayerBuilder builder(8);
  auto link = [&](std::string_view a, std::string_view b) {
    const std::uint32_t from = builder.intern(a);
    builder.link(from, builder.intern(b));
  };
  link("dir", "origin");
  link("a", "dir");
  link("bb", "dir");
  link("dir", "a");
  link("self", "self");
  link("self", "dir");
  const Layer layer = builder.finish();
  ASSERT_NE(layer.fileBytes(), nullptr);
  const std::string bytes = *layer.fileBytes();
  ASSERT_EQ(bytes, "dir,origin,a,bb,self\norigin,dir\na,dir\nbb,dir\nself,dir,self\n");
  EXPECT_TRUE(builder.gives(bytes));
  const std::vector<std::string> nearMisses = {
      "",
      bytes.substr(0, bytes.size() - 1),
      bytes + "x,dir\n",
      "dir,origin,a,bb,self\norigin,dir\na,dir\nbb,dir\nself,self,dir\n",      // neighbours turned
      "dir,origin,a,bb,self\norigin,dir\nbb,dir\na,dir\nself,dir,self\n",      // lines turned
      "dir,origin,a,bb,self\norigin,dir\na,dir\nbb,dir\nself,dir,self,a\n",    // one more
      "dir,origin,a,bb,self\norigin,dir\na,dir\nb,dir\nself,dir,self\n",       // a name cut
      "dir,origin,a,bbb,self\norigin,dir\na,dir\nbb,dir\nself,dir,self\n",     // a name grown
      "dir,origin,a,bb,self\norigin,dir\na,dir,dir\nbb,dir\nself,dir,self\n",  // a repeat
      "dir,origin,a,bb,self\norigin,dir\na,dir\nbb,dir\nself,dir,self\n\n",
  };
  for (const std::string& other : nearMisses) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(builder.gives(other));
  }
  // A builder that holds a name the stores cannot hold writes no file form to give.
  LayerBuilder odd(2);
  odd.link(odd.intern("odd,name"), odd.intern("x"));
  EXPECT_EQ(odd.finish().fileBytes(), nullptr);
  EXPECT_FALSE(odd.gives("odd,name,x\nx,odd,name\n"));
}

TEST(LayerStore, AReadKeepsTheBytesAndAChangeDropsThemUntilItIsTakenBack) {
  TempWorkdir dir;
  const std::string text = "a,b,c\nb,a\nc,a\n";
  Mpg graph = loadKept(dir, text);
  ASSERT_NE(graph.layers.fileBytes("L"), nullptr);
  answersOf(graph.layers.at("L"), {"a", "b", "c", "z"});
  EXPECT_EQ(graph.jotletsOf("L"), (NameSet{"a", "b", "c"}));
  EXPECT_EQ(graph.layersContaining("b"), (NameSet{"L"}));
  EXPECT_EQ(linksOf(graph, "L"), (Links{{"a", "b"}, {"a", "c"}}));
  EXPECT_FALSE(graph.layers == LayerTable::Map{});
  // A primitive asked for nothing it would change leaves the claim too.
  graph.removeFromLayer("z", "L");
  graph.eraseJotlet("z");
  ASSERT_NE(graph.layers.fileBytes("L"), nullptr);
  EXPECT_EQ(*graph.layers.fileBytes("L"), text);

  graph.layers.openJournal();
  graph.link("b", "c", "L");
  EXPECT_EQ(graph.layers.fileBytes("L"), nullptr);
  graph.unlink("b", "c", "L");
  // The same links again, but changed: only a rollback gives the bytes back their claim.
  EXPECT_EQ(graph.layers.fileBytes("L"), nullptr);
  graph.layers.rollBackJournal();
  ASSERT_NE(graph.layers.fileBytes("L"), nullptr);
  EXPECT_EQ(*graph.layers.fileBytes("L"), text);

  graph.link("b", "c", "L");
  EXPECT_EQ(graph.layers.fileBytes("L"), nullptr);
}

TEST(LayerStore, IdsOfErasedMembersAreGivenOutAgain) {
  TempWorkdir dir;
  Mpg graph = loadKept(dir, "hub,a\na,hub\n");
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "visitor-" + std::to_string(i);
    graph.link(name, "hub", "L");
    graph.unlink(name, "hub", "L");
  }
  // One visitor at a time: its id is the one the visitor before it left.
  EXPECT_EQ(graph.layers.at("L").idsGiven(), 1u);
  // A line's member that goes and comes back takes its line's id again.
  graph.unlink("a", "hub", "L");
  EXPECT_FALSE(graph.isInLayer("a", "L"));
  graph.link("a", "hub", "L");
  EXPECT_EQ(graph.layers.at("L").idsGiven(), 1u);
  EXPECT_EQ(linksOf(graph, "L"), (Links{{"a", "hub"}}));

  Mpg many;
  many.addLayer("M");
  for (int i = 0; i < 100; ++i) many.link("m" + std::to_string(i), "hub", "M");
  for (int i = 0; i < 100; ++i) many.removeFromLayer("m" + std::to_string(i), "M");
  for (int i = 0; i < 100; ++i) many.link("n" + std::to_string(i), "hub", "M");
  EXPECT_EQ(many.layers.at("M").idsGiven(), 101u);
  EXPECT_EQ(many.neighbours("hub", "M").size(), 100u);
}

TEST(LayerStore, ARollbackPutsBackEveryFormAndTheCompactedArena) {
  TempWorkdir dir;
  Mpg graph = loadKept(dir, "a,b,c\nb,a\nc,a,d\nd,c\n");
  // One command that leaves garbage enough for the first change of the next one to compact
  // the arenas: within a command nothing is moved that its journal may have to put back.
  graph.layers.openJournal();
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 100; ++i) graph.link("a", "x" + std::to_string(i), "L");
    for (int i = 0; i < 100; ++i) graph.unlink("a", "x" + std::to_string(i), "L");
  }
  graph.layers.closeJournal();
  const LayerTable::Map before = graph.layers;
  const std::size_t memoryBefore = graph.layers.at("L").memory();
  graph.layers.openJournal();
  graph.link("b", "d", "L");
  graph.removeFromLayer("a", "L");
  graph.link("new", "c", "L");
  graph.unlink("c", "d", "L");
  graph.eraseJotlet("b");
  EXPECT_FALSE(graph.layers == before);
  graph.layers.rollBackJournal();
  EXPECT_TRUE(graph.layers == before);
  EXPECT_LT(graph.layers.at("L").memory(), memoryBefore);
  EXPECT_EQ(graph.neighbours("a", "L"), (NameSet{"b", "c"}));
  EXPECT_EQ(graph.neighbours("c", "L"), (NameSet{"a", "d"}));
}

TEST(LayerStore, TheWriterCompletesEveryOneWayArcOfChangedMembersExactly) {
  TempWorkdir dir;
  Mpg graph = loadKept(dir, "a,b\nb,a,c\nc,b\n");
  // One-way arcs between a changed member and a line as read, and to a member added since.
  graph.addArc("c", "a", "L");
  graph.addArc("a", "z", "L");
  graph.link("b", "y", "L");
  Report report;
  ASSERT_EQ(saveConnectome(graph, dir.path(), &report), SUCCESS);
  EXPECT_EQ(report.diagnostics,
            (std::vector<std::string>{"completed 2 one-way links of layer \"L\""}));
  Mpg loaded;
  ASSERT_EQ(loadConnectome(loaded, dir.path()), SUCCESS);
  EXPECT_EQ(linksOf(loaded, "L"),
            (Links{{"a", "b"}, {"a", "c"}, {"a", "z"}, {"b", "c"}, {"b", "y"}}));
  for (const auto& member : loaded.jotletsOf("L")) {
    for (const auto& other : loaded.neighbours(member, "L")) {
      EXPECT_TRUE(loaded.neighbours(other, "L").count(member)) << member << " " << other;
    }
  }
}

TEST(LayerStore, ATextIsParsedIntoIdsThatPointIntoItWithEveryArcBothWays) {
  std::size_t completed = 0;
  const Layer layer = parseLayerText("a,b,b\nb,c\nlonely\nd,a\n", completed);
  // a to b, b to c and d to a were written on one end's line only.
  EXPECT_EQ(completed, 3u);
  EXPECT_EQ(layer.fileBytes(), nullptr);
  EXPECT_TRUE(layer ==
              (Adjacency{{"a", {"b", "d"}}, {"b", {"a", "c"}}, {"c", {"b"}}, {"d", {"a"}}}));
}

TEST(LayerStore, AMemberHeldOneWayKeepsItsIdOnceErasedAsTheExchangeFormKeepsItsName) {
  // Only the loader's primitive makes an arc one way; the layer then answers as the exchange
  // form would, whose erase leaves the name in the other member's set.
  TempWorkdir dir;
  Mpg graph = loadKept(dir, "a,b\nb,a\n");
  graph.addArc("a", "x", "L");
  Adjacency expected = graph.layers.at("L").toAdjacency();
  graph.removeFromLayer("x", "L");
  eraseFromAdjacency(expected, "x");
  graph.link("y", "b", "L");
  expected["y"].insert("b");
  expected["b"].insert("y");
  EXPECT_TRUE(graph.layers.at("L") == expected);
  EXPECT_EQ(graph.neighbours("a", "L"), (NameSet{"b", "x"}));
  EXPECT_FALSE(graph.isInLayer("x", "L"));
}
