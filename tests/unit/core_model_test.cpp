/*
 * Tests for the connectome primitives and queries, workspace and record defaults, RecordPath, name
 * storability, quoting and display escaping, file-clock conversion, Report, and
 * indexStoredMembers. A layer is stored as an Adjacency that maps each member to its set of
 * neighbours. Link adds both directions, while addArc adds one. Primitive tests are table-driven:
 * each case assigns the layers directly, applies one call, and compares the result code and the
 * whole layer map. The remaining tests check query results, thrown exceptions and escaping rules
 * case by case, and some sweep every byte or byte pair.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/zorbel.hpp"

using namespace Zorbel;

namespace {

using Layers = std::unordered_map<std::string, Adjacency>;

/// One primitive applied to a prepared connectome: the code it answers and the layers after.
struct PrimitiveCase {
  const char* what;
  // Assigned straight to graph.layers, so a case can start from any layout without going through
  // the primitives.
  Layers before;
  // The single call under test. Its ResultCode is compared with code, and the layers afterwards
  // with after.
  std::function<ResultCode(Mpg&)> apply;
  ResultCode code;
  // Compared as a whole, so a leftover member, neighbour or layer fails the case.
  Layers after;
};

class Primitive : public ::testing::TestWithParam<PrimitiveCase> {};

// Worth noting in this table: unlink drops an end left with no links, while removeFromLayer keeps
// the former neighbour as a member with an empty set. Layers survive becoming empty. eraseJotlet
// removes both the jotlet's own layer and its memberships elsewhere. A missing layer gives
// MISSING_LAYER from unlink but SUCCESS from removeLayer.
const PrimitiveCase primitiveCases[] = {
    {"addLayer keeps an existing layer's members and links",
     {{"L", {{"a", {"b"}}, {"b", {"a"}}}}},
     [](Mpg& g) { return g.addLayer("L"); },
     SUCCESS,
     {{"L", {{"a", {"b"}}, {"b", {"a"}}}}}},
    {"addLayer makes an empty layer",
     {},
     [](Mpg& g) { return g.addLayer("L"); },
     SUCCESS,
     {{"L", {}}}},
    {"link on an empty layer makes both members, each holding the other",
     {{"L", {}}},
     [](Mpg& g) { return g.link("a", "b", "L"); },
     SUCCESS,
     {{"L", {{"a", {"b"}}, {"b", {"a"}}}}}},
    {"link that exists is left as it is",
     {{"L", {{"a", {"b"}}, {"b", {"a"}}}}},
     [](Mpg& g) { return g.link("b", "a", "L"); },
     SUCCESS,
     {{"L", {{"a", {"b"}}, {"b", {"a"}}}}}},
    {"link of a jotlet to itself makes a self-link",
     {{"L", {}}},
     [](Mpg& g) { return g.link("a", "a", "L"); },
     SUCCESS,
     {{"L", {{"a", {"a"}}}}}},
    {"unlink of the only link leaves the layer empty but a layer",
     {{"L", {{"a", {"b"}}, {"b", {"a"}}}}},
     [](Mpg& g) { return g.unlink("a", "b", "L"); },
     SUCCESS,
     {{"L", {}}}},
    {"unlink on a missing layer answers 3 and changes nothing",
     {{"M", {{"a", {"b"}}, {"b", {"a"}}}}},
     [](Mpg& g) { return g.unlink("a", "b", "L"); },
     MISSING_LAYER,
     {{"M", {{"a", {"b"}}, {"b", {"a"}}}}}},
    {"unlink drops the end left without links and keeps the other",
     {{"L", {{"a", {"b", "c"}}, {"b", {"a"}}, {"c", {"a"}}}}},
     [](Mpg& g) { return g.unlink("a", "b", "L"); },
     SUCCESS,
     {{"L", {{"a", {"c"}}, {"c", {"a"}}}}}},
    {"unlink of a self-link drops a jotlet linked to nothing else",
     {{"L", {{"a", {"a"}}}}},
     [](Mpg& g) { return g.unlink("a", "a", "L"); },
     SUCCESS,
     {{"L", {}}}},
    {"unlink of a self-link keeps a jotlet with other links",
     {{"L", {{"a", {"a", "b"}}, {"b", {"a"}}}}},
     [](Mpg& g) { return g.unlink("a", "a", "L"); },
     SUCCESS,
     {{"L", {{"a", {"b"}}, {"b", {"a"}}}}}},
    {"addArc writes one direction and makes both members",
     {{"L", {}}},
     [](Mpg& g) { return g.addArc("a", "b", "L"); },
     SUCCESS,
     {{"L", {{"a", {"b"}}, {"b", {}}}}}},
    {"removeFromLayer leaves the former neighbour a member without links",
     {{"L", {{"a", {"b"}}, {"b", {"a"}}}}},
     [](Mpg& g) { return g.removeFromLayer("a", "L"); },
     SUCCESS,
     {{"L", {{"b", {}}}}}},
    {"removeFromLayer keeps the layer when it becomes empty",
     {{"L", {{"a", {}}}}},
     [](Mpg& g) { return g.removeFromLayer("a", "L"); },
     SUCCESS,
     {{"L", {}}}},
    {"removeFromLayer of a non-member changes nothing",
     {{"L", {{"a", {"b"}}, {"b", {"a"}}}}},
     [](Mpg& g) { return g.removeFromLayer("x", "L"); },
     SUCCESS,
     {{"L", {{"a", {"b"}}, {"b", {"a"}}}}}},
    {"eraseJotlet erases its own layer and leaves its neighbours as lonely members",
     {{"x", {{"p", {"q"}}, {"q", {"p"}}}}, {"y", {{"x", {"z"}}, {"z", {"x"}}}}},
     [](Mpg& g) { return g.eraseJotlet("x"); },
     SUCCESS,
     {{"y", {{"z", {}}}}}},
    {"eraseJotlet of a self-linked jotlet leaves no trace",
     {{"y", {{"x", {"x", "z"}}, {"z", {"x"}}}}},
     [](Mpg& g) { return g.eraseJotlet("x"); },
     SUCCESS,
     {{"y", {{"z", {}}}}}},
    {"eraseJotlet of a jotlet in no layer changes nothing",
     {{"y", {{"a", {"b"}}, {"b", {"a"}}}}},
     [](Mpg& g) { return g.eraseJotlet("x"); },
     SUCCESS,
     {{"y", {{"a", {"b"}}, {"b", {"a"}}}}}},
    {"removeLayer erases the layer whole",
     {{"L", {{"a", {"b"}}, {"b", {"a"}}}}, {"M", {}}},
     [](Mpg& g) { return g.removeLayer("L"); },
     SUCCESS,
     {{"M", {}}}},
    {"removeLayer of a missing layer changes nothing",
     {{"M", {}}},
     [](Mpg& g) { return g.removeLayer("L"); },
     SUCCESS,
     {{"M", {}}}},
};

TEST_P(Primitive, AnswersItsCodeAndLeavesTheExpectedLayers) {
  const PrimitiveCase& c = GetParam();
  SCOPED_TRACE(c.what);
  Mpg graph;
  // A fresh graph per case, so cases cannot affect each other.
  graph.layers = c.before;
  EXPECT_EQ(c.apply(graph), c.code);
  EXPECT_EQ(graph.layers, c.after);
}

// "Mpg" here is only the instantiation prefix in the test names.
INSTANTIATE_TEST_SUITE_P(Mpg, Primitive, ::testing::ValuesIn(primitiveCases));

/// A connectome with layers L (a-b, a-c), M (a-d) and an empty layer E.
Mpg sampleGraph() {
  Mpg graph;
  // E is empty, so it counts as a layer while contributing no jotlets.
  graph.layers = {{"L", {{"a", {"b", "c"}}, {"b", {"a"}}, {"c", {"a"}}}},
                  {"M", {{"a", {"d"}}, {"d", {"a"}}}},
                  {"E", {}}};
  return graph;
}

}  // namespace

// "z" is in no layer. E appears among the layer names but not in layersContaining("a"), since E
// has no members.
TEST(MpgQueries, AnswerFromTheLayersTheyFind) {
  const Mpg graph = sampleGraph();
  EXPECT_TRUE(graph.hasJotlet("d"));
  EXPECT_FALSE(graph.hasJotlet("z"));
  EXPECT_EQ(graph.allJotlets(), (NameSet{"a", "b", "c", "d"}));
  EXPECT_TRUE(graph.isInLayer("b", "L"));
  EXPECT_FALSE(graph.isInLayer("b", "M"));
  EXPECT_EQ(graph.jotletsOf("M"), (NameSet{"a", "d"}));
  EXPECT_TRUE(graph.jotletsOf("E").empty());
  EXPECT_TRUE(graph.hasLayer("E"));
  EXPECT_EQ(graph.layerNames(), (NameSet{"L", "M", "E"}));
  EXPECT_EQ(graph.layersContaining("a"), (NameSet{"L", "M"}));
  EXPECT_TRUE(graph.layersContaining("z").empty());
  EXPECT_EQ(graph.neighbours("a", "L"), (NameSet{"b", "c"}));
  EXPECT_TRUE(graph.neighbours("z", "L").empty());
}

TEST(MpgQueries, LinksByLayerHasOneEntryPerLayer) {
  const Mpg graph = sampleGraph();
  using Links = std::unordered_map<std::string, NameSet>;
  // linksByLayer has an entry for every layer, even ones where the jotlet is absent, so an unknown
  // name maps every layer to an empty set. A graph with no layers gives an empty map.
  EXPECT_EQ(graph.linksByLayer("a"), (Links{{"L", {"b", "c"}}, {"M", {"d"}}, {"E", {}}}));
  EXPECT_EQ(graph.linksByLayer("nowhere"), (Links{{"L", {}}, {"M", {}}, {"E", {}}}));
  EXPECT_TRUE(Mpg().linksByLayer("a").empty());
}

// Each query on the missing layer X answers empty or false. Comparing with a fresh sampleGraph
// proves no query inserted X or z.
TEST(MpgQueries, MissingLayerIsNeverCreated) {
  Mpg graph = sampleGraph();
  EXPECT_TRUE(graph.neighbours("a", "X").empty());
  EXPECT_TRUE(graph.jotletsOf("X").empty());
  EXPECT_FALSE(graph.isInLayer("a", "X"));
  EXPECT_FALSE(graph.hasLayer("X"));
  EXPECT_TRUE(graph.neighbours("z", "L").empty());
  EXPECT_EQ(graph.layers, sampleGraph().layers);
}

// neighbours returns its own set, so removing members while looping over it is allowed. After b
// and c go, "a" stays in L with no links.
TEST(MpgQueries, ResultsAreCopiesTheCallerMayChangeTheGraphUnder) {
  Mpg graph = sampleGraph();
  for (const auto& name : graph.neighbours("a", "L")) graph.removeFromLayer(name, "L");
  EXPECT_EQ(graph.layers.at("L"), (Adjacency{{"a", {}}}));
}

// On a missing layer, or when unlinking a non-member, these calls throw std::out_of_range instead
// of creating anything. By contrast, the table shows unlink on a missing layer returns
// MISSING_LAYER.
TEST(MpgPrimitives, BrokenPreconditionsRaiseOutOfRange) {
  Mpg graph = sampleGraph();
  EXPECT_THROW(graph.link("a", "b", "X"), std::out_of_range);
  EXPECT_THROW(graph.addArc("a", "b", "X"), std::out_of_range);
  EXPECT_THROW(graph.removeFromLayer("a", "X"), std::out_of_range);
  EXPECT_THROW(graph.unlink("a", "z", "L"), std::out_of_range);
  EXPECT_FALSE(graph.hasLayer("X"));
}

// Erasing "a" also removes it from c's neighbour set, leaving c as a member with no links. Erasing
// the absent "z" does nothing.
TEST(AdjacencyHelpers, EraseTakesAMemberOutOfItsNeighbours) {
  Adjacency layer = {{"a", {"c"}}, {"c", {"a"}}};
  eraseFromAdjacency(layer, "a");
  EXPECT_EQ(layer, (Adjacency{{"c", {}}}));
  eraseFromAdjacency(layer, "z");
  EXPECT_EQ(layer, (Adjacency{{"c", {}}}));
}

// A new Workspace records its directory and starts with no selection, mask, layers, records or
// refresh time.
TEST(Workspace, StartsEmptyOverItsDirectory) {
  Workspace ws("/tmp/somewhere");
  EXPECT_EQ(ws.workingDir, fs::path("/tmp/somewhere"));
  EXPECT_TRUE(ws.selection.empty());
  EXPECT_TRUE(ws.layermask.empty());
  EXPECT_TRUE(ws.connectome.layers.empty());
  EXPECT_TRUE(ws.nodeCache.empty());
  EXPECT_TRUE(ws.lastRefresh == 0);
}

// A record created by operator[] is abstract and has no flags, path or name.
TEST(JotletEntry, DefaultRecordIsAbstractWithoutPathOrName) {
  NodeCache cache;
  const JotletEntry& entry = cache["new"];
  EXPECT_TRUE(entry.abstract);
  EXPECT_FALSE(entry.isLayer);
  EXPECT_FALSE(entry.isDirectory);
  EXPECT_TRUE(entry.path.empty());
  EXPECT_TRUE(entry.name.empty());
}

// Comparison follows std::filesystem::path rules in all four forms. A doubled separator matches a
// single one, but a trailing separator adds an empty element, so "notes/" differs from "notes".
TEST(RecordPath, ComparesAsPathsDoNotAsTexts) {
  struct Case {
    const char* recorded;
    const char* other;
    bool equal;
  };
  const Case cases[] = {
      {"notes/a.md", "notes/a.md", true},
      {"notes//a.md", "notes/a.md", true},
      {"notes/a.md", "notes/b.md", false},
      {"notes/", "notes", false},
      {"a.md", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.recorded) + " vs " + c.other);
    EXPECT_EQ(RecordPath(c.recorded) == fs::path(c.other), c.equal);
    EXPECT_EQ(fs::path(c.other) == RecordPath(c.recorded), c.equal);
    EXPECT_EQ(RecordPath(c.recorded) == RecordPath(c.other), c.equal);
    EXPECT_EQ(RecordPath(c.recorded) == std::string(c.other), c.equal);
  }
}

TEST(RecordPath, KeepsItsTextAndGivesThePathItNames) {
  // RecordPath keeps its text as given and supports the path operations tested below.
  const RecordPath path(fs::path("notes/deep/a.md"));
  EXPECT_EQ(path.native(), "notes/deep/a.md");
  EXPECT_EQ(fs::path(path), fs::path("notes/deep/a.md"));
  EXPECT_EQ(path.filename(), fs::path("a.md"));
  EXPECT_EQ(path.parent_path(), fs::path("notes/deep"));
  EXPECT_EQ(fs::path("/work") / path, fs::path("/work/notes/deep/a.md"));
  EXPECT_EQ(RecordPath("x/../a.md").lexically_normal(), fs::path("a.md"));
  EXPECT_EQ(path.lexically_relative("notes"), fs::path("deep/a.md"));
  // Written as a path writes itself, so that messages and test output read the same.
  for (const char* text : {"plain.md", "we\"ird\\dir/a.md"}) {
    std::ostringstream ours, theirs;
    ours << RecordPath(text);
    theirs << fs::path(text);
    EXPECT_EQ(ours.str(), theirs.str());
  }
}

// isStorableName and unstorableReason must agree on every case. Per the table, the empty name,
// ".", "..", comma, slash, CR, LF and NUL are refused. A length of 255 bytes passes and 256 fails.
// Exactly ".zorbel" is refused, while names that merely contain it pass.
TEST(StorableNames, RefuseWhatTheStoredFormatsCannotHold) {
  struct Case {
    std::string name;
    bool storable;
  };
  const Case cases[] = {
      {"notes.md", true},
      {"with blank", true},
      {".hidden", true},
      {"...", true},
      {"ümlaut", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a,b", false},
      {"a/b", false},
      {"a\nb", false},
      {"a\rb", false},
      {std::string("a\0b", 3), false},
      {std::string(255, 'n'), true},
      {std::string(256, 'n'), false},
      {".zorbel", false},
      {".zorbel2", true},
      {"x.zorbel", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quotedText(c.name));
    EXPECT_EQ(isStorableName(c.name), c.storable);
    EXPECT_EQ(unstorableReason(c.name).empty(), c.storable);
  }
  // Every byte, alone and inside a name, is judged alike by both.
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    for (const std::string& name : {std::string(1, c), "a" + std::string(1, c) + "b"}) {
      SCOPED_TRACE(quotedText(name));
      EXPECT_EQ(isStorableName(name), unstorableReason(name).empty());
    }
  }
}

// The path must be relative and every component storable. The table also refuses "./a", a trailing
// slash and a doubled separator, and the 256-byte limit applies per component.
TEST(StorableNames, RelativePathNeedsEveryComponentStorable) {
  struct Case {
    fs::path path;
    bool storable;
  };
  const Case cases[] = {
      {"notes/a.md", true},
      {".zorbel/origin", true},
      {"a", true},
      {"", false},
      {"/etc/passwd", false},
      {"../a", false},
      {"a/../b", false},
      {"./a", false},
      {"a/", false},
      {"a,b/c", false},
      {"a//b", false},
      {"a/b\nc", false},
      // The data directory holds every abstract record, so its name is a fine component.
      {".zorbel/.hidden", true},
      {"a/.zorbel/b", true},
      {"a/" + std::string(255, 'n'), true},
      {"a/" + std::string(256, 'n'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isStorableRelativePath(c.path), c.storable);
  }
}

// Both quoting functions wrap the text in double quotes and put a backslash before each quote and
// backslash. For example, the empty text becomes a pair of quotes.
TEST(Quoting, EscapesQuotesAndBackslashes) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(quotedText(c.text), c.quoted);
    EXPECT_EQ(quotedPath(c.text), c.quoted);
  }
}

// Control bytes are shown as a backslash and three octal digits, so ESC (27) becomes \033 and tab
// (9) becomes \011. Valid multi-byte UTF-8 passes through unchanged. Malformed or overlong
// sequences are not decoded, so each of their bytes is judged alone: a stray 0x80–0x9F byte is
// escaped, and one above 0x9F is kept. Backslashes are doubled.
TEST(Quoting, EscapesControlBytesForTheTerminal) {
  struct Case {
    std::string text;
    std::string shown;  // displayText; quotedText is the same inside quotes
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"plain name.md", "plain name.md"},
      {"", ""},
      {"\x1b]52;c;SGVsbG8=\a", "\\033]52;c;SGVsbG8=\\007"},
      {"a\x1b[2Jb", "a\\033[2Jb"},
      {"nul\0byte"s, "nul\\000byte"},
      {"tab\tline\nret\r", "tab\\011line\\012ret\\015"},
      {"\x1f", "\\037"},
      {"del\x7f", "del\\177"},
      {"\xc2\x9b"
       "6n",
       "\\302\\2336n"},                                            // C1 CSI as UTF-8
      {"\xc2\x80|\xc2\x9f", "\\302\\200|\\302\\237"},              // both ends of the C1 range
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},                            // U+00A0 is printable
      {"caf\xc3\xa9", "caf\xc3\xa9"},                              // é
      {"\xe2\x97\x8b \xe2\x97\x8f", "\xe2\x97\x8b \xe2\x97\x8f"},  // ○ ●
      {"\xf0\x9f\x90\xa3", "\xf0\x9f\x90\xa3"},                    // a four-byte character
      {"stray\x9b", "stray\\233"},                                 // a lone C1 byte
      {"\x80\x9f\xa0\xff", "\\200\\237\xa0\xff"},  // stray bytes above 0x9F are harmless
      {"\xc2", "\xc2"},                            // a cut sequence at the end
      {"\xc2\x1b", "\xc2\\033"},                   // a cut sequence before a control
      {"\xe2\x82", "\xe2\\202"},                   // its continuation byte is stray
      {"\xc0\x9b", "\xc0\\233"},                   // an overlong form is not decoded
      {"\xe0\x82\x9b", "\xe0\\202\\233"},          // nor a three-byte overlong form
      {"\xed\xa0\x80", "\xed\xa0\\200"},           // a surrogate is not a sequence
      {"back\\slash", "back\\\\slash"},
      {"\\033", "\\\\033"},  // typed escapes stay distinguishable
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quotedText(c.text));
    EXPECT_EQ(displayText(c.text), c.shown);
    // The quoted forms must wrap exactly the displayed body.
    EXPECT_EQ(quotedText(c.text), "\"" + c.shown + "\"");
    EXPECT_EQ(quotedPath(c.text), "\"" + c.shown + "\"");
  }
}

TEST(Quoting, EscapesQuotesOnlyInsideQuotes) {
  // displayText leaves quotes alone, while quotedText escapes them as well as control bytes.
  EXPECT_EQ(displayText("say \"hi\""), "say \"hi\"");
  EXPECT_EQ(quotedText("say \"hi\"\x1b"), "\"say \\\"hi\\\"\\033\"");
}

TEST(Quoting, NoControlByteSurvivesAnyTwoBytes) {
  // In the shown form of any two bytes, a byte 0x80..0x9F may only be the second byte of a
  // two-byte character above U+00BF; C0 and DEL may not stand at all.
  auto controlAt = [](const std::string& shown) -> std::size_t {
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const auto c = static_cast<unsigned char>(shown[i]);
      if (c < 0x20 || c == 0x7F) return i;
      if (c >= 0x80 && c <= 0x9F) {
        const auto before = i == 0 ? 0 : static_cast<unsigned char>(shown[i - 1]);
        if (before < 0xC3 || before > 0xDF) return i;
      }
    }
    return std::string::npos;
  };
  // All 65536 pairs are checked. ASSERT stops at the first failure so the output stays short.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string text = {static_cast<char>(a), static_cast<char>(b)};
      const std::string shown = displayText(text);
      ASSERT_EQ(controlAt(shown), std::string::npos)
          << "bytes " << a << " " << b << " shown as " << quotedText(shown);
    }
  }
}

// toFsTime gives signed nanoseconds from the Unix epoch, so 1'500'000'000 is 1.5 seconds after it
// and -7 is before it.
TEST(FsTime, CountsNanosecondsSinceTheEpoch) {
  using namespace std::chrono;
  auto epoch = file_clock::from_sys(sys_time<nanoseconds>(nanoseconds(0)));
  EXPECT_TRUE(toFsTime(epoch) == 0);
  auto later = file_clock::from_sys(sys_time<nanoseconds>(nanoseconds(1'500'000'000)));
  EXPECT_TRUE(toFsTime(later) == 1'500'000'000);
  auto before = file_clock::from_sys(sys_time<nanoseconds>(nanoseconds(-7)));
  EXPECT_TRUE(toFsTime(before) == -7);
  EXPECT_TRUE(fsNow() > 0);
}

TEST(Report, HoldsTheFailureAndTheDiagnostics) {
  // note only adds a diagnostic, while fail sets the path and stores the error's message text.
  Report report;
  EXPECT_FALSE(report.failed());
  report.note("skipped one");
  EXPECT_FALSE(report.failed());
  report.fail("/x/y", std::make_error_code(std::errc::no_space_on_device));
  EXPECT_TRUE(report.failed());
  EXPECT_EQ(report.failedPath, fs::path("/x/y"));
  EXPECT_EQ(report.failure, std::make_error_code(std::errc::no_space_on_device).message());
  EXPECT_EQ(report.diagnostics, std::vector<std::string>{"skipped one"});
}

TEST(IndexStoredMembers, OrdersLikeASortOfThePairsAtEverySize) {
  // Large tables take a different way to their order than small ones; both must give the order
  // of a plain sort, members with equal high halves included.
  std::mt19937_64 random(7);
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{5}, std::size_t{2047}, std::size_t{2048}, std::size_t{50000}}) {
    SCOPED_TRACE(size);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
    // line*10 keeps the paired values different from positions, so a mix-up between them shows.
    for (std::uint32_t line = 0; line < size; ++line) {
      std::uint64_t hash = random();
      // Every third shares its high half with another, and some digits are shared by all.
      if (line % 3 == 0) hash = (std::uint64_t{line / 3} << 40) | (hash & 0xFFFFFFFF);
      // 0x3F << 24 sets bits 24 to 29, in the low half of every hash.
      hash |= std::uint64_t{0x3F} << 24;
      keyed.emplace_back(hash, line * 10);
    }
    auto expected = keyed;
    // Sorting the pairs orders them by hash, then by paired value.
    std::sort(expected.begin(), expected.end());
    StoredLayer stored;
    ASSERT_TRUE(indexStoredMembers(keyed, stored));
    ASSERT_EQ(stored.members.size(), size);
    for (std::size_t i = 0; i < size; ++i) {
      // members holds the upper 32 bits of each sorted hash, and lines holds the matching values.
      ASSERT_EQ(stored.members[i], static_cast<std::uint32_t>(expected[i].first >> 32)) << i;
      ASSERT_EQ(stored.lines[i], expected[i].second) << i;
    }
  }
}

TEST(IndexStoredMembers, TwoMembersOfOneWholeHashAreRefused) {
  for (const std::size_t size : {std::size_t{10}, std::size_t{10000}}) {
    SCOPED_TRACE(size);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
    // Multiples of 977 are distinct. Copying the first hash into the last then makes exactly one
    // duplicate pair.
    for (std::uint32_t line = 0; line < size; ++line) keyed.emplace_back(line * 977u, line);
    keyed.back().first = keyed.front().first;
    StoredLayer stored;
    EXPECT_FALSE(indexStoredMembers(keyed, stored));
    // A refusal leaves both output arrays empty.
    EXPECT_TRUE(stored.members.empty());
    EXPECT_TRUE(stored.lines.empty());
  }
}
