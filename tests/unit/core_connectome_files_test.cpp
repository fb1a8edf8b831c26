// The connectome directory: layer files read and written, and layers kept as their bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/refresh.hpp"
#include "core/session_load.hpp"
#include "core/store.hpp"
#include "core/zorbel.hpp"
#include "support/capture.hpp"
#include "support/file_size_limit.hpp"
#include "support/graph.hpp"
#include "support/silent_refresher.hpp"
#include "support/store_fixture.hpp"
#include "support/stored_layer_cases.hpp"
#include "support/temp_workdir.hpp"
#include "support/unprivileged.hpp"

using namespace Zorbel;

// 30000 links spread over 31 hubs give a file bigger than twice the writer's buffer, so the writer
// must flush between writes and the load must still read back identical layers.
TEST_F(StoreTest, LayerLongerThanTheWritersBufferRoundTrips) {
  Mpg graph;
  graph.addLayer("L");
  for (int i = 0; i < 30000; ++i) {
    graph.link("member-" + std::to_string(i), "hub-" + std::to_string(i % 31), "L");
  }
  ASSERT_EQ(saveConnectome(graph, dir.path()), SUCCESS);
  ASSERT_GT(fs::file_size(dir / CONNECTOME_DIR / "L"), TextOut::CAPACITY * 2);
  EXPECT_EQ(loadGraph().layers, graph.layers);
}

// ---- the connectome directory ----

TEST_F(StoreTest, LinkRoundTripsBothWaysAndLonelyMemberIsDropped) {
  Mpg graph;
  graph.addLayer("L");
  graph.link("a", "b", "L");
  graph.link("a", "c", "L");
  graph.link("d", "e", "L");
  graph.unlink("d", "e", "L");
  addMemberWithoutLinks(graph, "L", "lonely");
  ASSERT_EQ(saveConnectome(graph, dir.path()), SUCCESS);

  std::multiset<std::string> lines = lineSet(dir.lines(CONNECTOME_DIR / "L"));
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines.count("lonely"));
  EXPECT_TRUE(lines.count("b,a"));
  EXPECT_TRUE(lines.count("c,a"));
  EXPECT_TRUE(lines.count("a,b,c") || lines.count("a,c,b"));

  Mpg loaded = loadGraph();
  EXPECT_EQ(loaded.neighbours("a", "L"), (NameSet{"b", "c"}));
  EXPECT_EQ(loaded.neighbours("b", "L"), (NameSet{"a"}));
  EXPECT_EQ(loaded.neighbours("c", "L"), (NameSet{"a"}));
  EXPECT_FALSE(loaded.isInLayer("lonely", "L"));
  EXPECT_EQ(loaded.layerNames(), (NameSet{"L"}));
}

// On save each one-way arc is also written on the line of its far end, and the report counts the
// two completed arcs of L.
TEST_F(StoreTest, AOneWayArcIsWrittenOnTheLinesOfBothItsEndsAndNoted) {
  Mpg graph;
  graph.addLayer("L");
  graph.link("a", "b", "L");
  // Arcs that only one end holds, which only the loader's primitive makes.
  graph.addArc("a", "c", "L");
  graph.addArc("d", "e", "L");
  Report report;
  ASSERT_EQ(saveConnectome(graph, dir.path(), &report), SUCCESS);

  std::multiset<std::string> lines = lineSet(dir.lines(CONNECTOME_DIR / "L"));
  EXPECT_TRUE(lines.count("c,a"));
  EXPECT_TRUE(lines.count("e,d"));
  EXPECT_EQ(report.diagnostics,
            (std::vector<std::string>{"completed 2 one-way links of layer \"L\""}));
  Mpg loaded = loadGraph();
  EXPECT_EQ(loaded.neighbours("c", "L"), (NameSet{"a"}));
  EXPECT_EQ(loaded.neighbours("e", "L"), (NameSet{"d"}));
  EXPECT_EQ(loaded.neighbours("a", "L"), (NameSet{"b", "c"}));
}

// Three lines are written, one for each of a, b and the long name, and the report stays empty
// because every link is already held both ways.
TEST_F(StoreTest, ALayerWithEveryLinkBothWaysIsWrittenWithoutANote) {
  Mpg graph;
  graph.addLayer("L");
  graph.link("a", "b", "L");
  graph.link("a", "a", "L");
  graph.link("longer-than-sixteen-bytes", "b", "L");
  Report report;
  ASSERT_EQ(saveConnectome(graph, dir.path(), &report), SUCCESS);
  EXPECT_TRUE(report.diagnostics.empty());
  EXPECT_EQ(dir.lines(CONNECTOME_DIR / "L").size(), 3u);
}

// The empty file still marks L as a layer when it loads.
TEST_F(StoreTest, EmptyLayerSavesAsEmptyFileAndLoadsAsEmptyLayer) {
  Mpg graph;
  graph.addLayer("empty");
  ASSERT_EQ(saveConnectome(graph, dir.path()), SUCCESS);
  EXPECT_EQ(dir.read(CONNECTOME_DIR / "empty"), "");
  Mpg loaded = loadGraph();
  EXPECT_TRUE(loaded.hasLayer("empty"));
  EXPECT_TRUE(loaded.jotletsOf("empty").empty());
}

// The layer file is made unreadable, and the directory is opened up so that the unprivileged
// process can reach it.
TEST_F(StoreTest, UnreadableLayerFileFailsTheLoadInsteadOfLoadingAnEmptyLayer) {
  dir.add({(CONNECTOME_DIR / "L").string(), "a,b\nb,a\n"});
  openToEveryone(dir.path());
  ASSERT_EQ(::chmod((dir / CONNECTOME_DIR / "L").c_str(), 0), 0);
  // Root reads any file, so the load runs as an ordinary user.
  EXPECT_EQ(runUnprivileged([&] {
              Mpg graph;
              Report report;
              // An empty layer L would be written over the file's links at the next save.
              EXPECT_EQ(loadConnectome(graph, dir.path(), &report), REFUSED);
              EXPECT_EQ(report.failedPath, CONNECTOME_DIR / "L");
              EXPECT_FALSE(report.failure.empty());
            }),
            0);
}

// The layer named "a,b" and the link to "bad,name" are left out with one diagnostic each. x keeps
// its link to y.
TEST_F(StoreTest, SaveLeavesOutNamesTheFormatCannotHold) {
  Mpg graph;
  graph.addLayer("a,b");
  graph.addLayer("L");
  graph.link("x", "bad,name", "L");
  graph.link("x", "y", "L");
  Report report;
  ASSERT_EQ(saveConnectome(graph, dir.path(), &report), SUCCESS);
  EXPECT_EQ(report.diagnostics.size(), 2u);
  EXPECT_FALSE(dir.exists(CONNECTOME_DIR / "a,b"));
  Mpg loaded = loadGraph();
  EXPECT_EQ(loaded.layerNames(), (NameSet{"L"}));
  EXPECT_EQ(loaded.jotletsOf("L"), (NameSet{"x", "y"}));
}

// The file's old line is gone, and the temporary file used while writing is not left behind.
TEST_F(StoreTest, WriteConnectomeLayerReplacesOneFile) {
  dir.add({(CONNECTOME_DIR / "L").string(), "old,line\n"});
  Mpg graph;
  graph.addLayer("L");
  graph.link("a", "b", "L");
  ASSERT_EQ(writeConnectomeLayer(graph, dir.path(), "L"), SUCCESS);
  EXPECT_EQ(lineSet(dir.lines(CONNECTOME_DIR / "L")), (Lines{"a,b", "b,a"}));
  EXPECT_FALSE(dir.exists(LAYER_TEMP_PATH));
}

// Here the failed path is the full path under the work directory, whereas the load failure above
// reports it relative to it.
TEST_F(StoreTest, WriteConnectomeLayerWithoutItsDirectoryFailsAndLeavesNoTemporaryFile) {
  fs::remove(dir / CONNECTOME_DIR);
  Mpg graph;
  graph.addLayer("L");
  Report report;
  EXPECT_EQ(writeConnectomeLayer(graph, dir.path(), "L", &report), REFUSED);
  EXPECT_EQ(report.failedPath, dir / CONNECTOME_DIR / "L");
  EXPECT_FALSE(dir.exists(LAYER_TEMP_PATH));
}

// The first non-empty field names the member and each later field adds an arc to it. A trailing
// empty field adds nothing, but an empty field in the middle names the empty jotlet. A line with
// no second name adds no member. Arc ends appear with empty lists because a single line records
// only one direction.
TEST(ParseConnectomeLine, FieldsBecomeArcsFromTheFirstNonEmptyField) {
  struct Case {
    std::string line;
    Adjacency members;
  };
  const Case cases[] = {
      {"a,b", {{"a", {"b"}}, {"b", {}}}},
      {"a,b,c", {{"a", {"b", "c"}}, {"b", {}}, {"c", {}}}},
      {"a,,b", {{"a", {"", "b"}}, {"", {}}, {"b", {}}}},
      {",a,b", {{"a", {"b"}}, {"b", {}}}},
      {"a,b,", {{"a", {"b"}}, {"b", {}}}},
      {"a,a", {{"a", {"a"}}}},
      {"a", {}},
      {"a,", {}},
      {"", {}},
      {",,", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Mpg graph;
    graph.addLayer("L");
    EXPECT_EQ(parseConnectomeLine(graph, "L", c.line), SUCCESS);
    EXPECT_EQ(graph.layers.at("L"), c.members);
  }
}

// Loading a file into a layer the graph already has returns MISSING_LAYER and keeps the layer's
// members as they were.
TEST_F(StoreTest, LoadingALayerThatIsLoadedAlreadyReadsNothing) {
  dir.add({(CONNECTOME_DIR / "L").string(), "a,b\nb,a\n"});
  Mpg graph;
  graph.addLayer("L");
  graph.link("x", "y", "L");
  EXPECT_EQ(loadConnectomeLayer(graph, dir / CONNECTOME_DIR / "L"), MISSING_LAYER);
  EXPECT_EQ(graph.jotletsOf("L"), (NameSet{"x", "y"}));
  // The whole load goes on past such a file.
  dir.add({(CONNECTOME_DIR / "M").string(), "m,n\nn,m\n"});
  EXPECT_EQ(loadConnectome(graph, dir.path()), SUCCESS);
  EXPECT_EQ(graph.neighbours("m", "M"), (NameSet{"n"}));
  EXPECT_EQ(graph.jotletsOf("L"), (NameSet{"x", "y"}));
}

// The line "c,a" has no matching a-to-c arc, so the loader adds it and reports one completed link.
TEST_F(StoreTest, OneWayArcsOfAHandEditedLayerAreCompleted) {
  dir.add({(CONNECTOME_DIR / "L").string(), "a,b\nb,a\nc,a\n"});
  Report report;
  Mpg loaded = loadGraph(&report);
  EXPECT_EQ(loaded.neighbours("a", "L"), (NameSet{"b", "c"}));
  EXPECT_EQ(loaded.neighbours("c", "L"), (NameSet{"a"}));
  EXPECT_EQ(report.diagnostics,
            std::vector<std::string>{"completed 1 one-way link in \".zorbel/connectome/L\""});
}

// The subfolder, the comma-named file and the symbolic link are skipped and counted in one
// diagnostic; only the regular layer file loads.
TEST_F(StoreTest, LoaderSkipsEntriesThatAreNotLayerFiles) {
  dir.add({(CONNECTOME_DIR / "L").string(), "a,b\nb,a\n"});
  dir.add({(CONNECTOME_DIR / "folder/inside").string(), "x,y\n"});
  dir.add({(CONNECTOME_DIR / "odd,name").string(), "x,y\n"});
  fs::create_symlink(dir / CONNECTOME_DIR / "L", dir / CONNECTOME_DIR / "alias");
  Report report;
  Mpg loaded = loadGraph(&report);
  EXPECT_EQ(loaded.layerNames(), (NameSet{"L"}));
  EXPECT_EQ(report.diagnostics,
            std::vector<std::string>{
                "skipped 3 entries of \".zorbel/connectome\" that are not layer files"});
}

// Leftovers of the temporary, new and single-layer temporary paths are neither loaded nor
// reported.
TEST_F(StoreTest, LoaderIgnoresTemporaryFilesBesideTheStores) {
  dir.add({(CONNECTOME_DIR / "L").string(), "a,b\nb,a\n"});
  dir.add({(CONNECTOME_TEMP_DIR / "half").string(), "x,y\n"});
  dir.add({(CONNECTOME_NEW_DIR / "L").string(), "x,y\n"});
  dir.add({LAYER_TEMP_PATH.string(), "x,y\n"});
  Report report;
  Mpg loaded = loadGraph(&report);
  EXPECT_EQ(loaded.layerNames(), (NameSet{"L"}));
  EXPECT_EQ(loaded.jotletsOf("L"), (NameSet{"a", "b"}));
  EXPECT_TRUE(report.diagnostics.empty());
}

// None of these has a connectome directory, and a half-written temporary copy is not taken for
// one. Each load is refused and the graph stays empty.
TEST(LoadConnectome, UninitialisedOrWithoutConnectomeIsRefused) {
  TempWorkdir plain;
  TempWorkdir noConnectome({{".zorbel/node-cache", "0.0,"}});
  TempWorkdir onlyHalfSave({{".zorbel/connectome.tmp/L", "a,b\n"}});
  for (const TempWorkdir* dir : {&plain, &noConnectome, &onlyHalfSave}) {
    SCOPED_TRACE(dir->path());
    Mpg graph;
    EXPECT_EQ(loadConnectome(graph, dir->path()), REFUSED);
    EXPECT_TRUE(graph.layers.empty());
  }
}

// Each copy holds one layer named after its directory, so the layer that loads shows which copy
// was restored. The geometer entry makes the data directory exist.
TEST(LoadConnectome, RestoresACompleteCopyLeftByAnInterruptedSave) {
  struct Case {
    std::vector<fs::path> copies;  // each holds one layer named after the copy
    std::string expected;
  };
  // The new copy is the later state, so it wins over the aside one.
  const Case cases[] = {
      {{CONNECTOME_NEW_DIR}, "connectome.new"},
      {{CONNECTOME_OLD_DIR}, "connectome.old"},
      {{CONNECTOME_NEW_DIR, CONNECTOME_OLD_DIR}, "connectome.new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    TempWorkdir dir({{".zorbel/geometer/", ""}});
    for (const auto& copy : c.copies) {
      dir.add({(copy / copy.filename()).string(), "a,b\nb,a\n"});
    }
    Mpg graph;
    Report report;
    ASSERT_EQ(loadConnectome(graph, dir.path(), &report), SUCCESS);
    EXPECT_EQ(graph.layerNames(), (NameSet{c.expected}));
    EXPECT_TRUE(fs::is_directory(dir / CONNECTOME_DIR));
    EXPECT_EQ(report.diagnostics,
              std::vector<std::string>{"restored \".zorbel/connectome\" from \".zorbel/" +
                                       c.expected + "\""});
  }
}

// ---- layers read from their file's lines ----

TEST_F(StoreTest, LayerInTheWritersFormAnswersFromItsLinesUntilAChange) {
  const std::string text = "b,a\na,c,b\nc,a\nd,d\n";
  dir.add({(CONNECTOME_DIR / "L").string(), text});
  Mpg graph;
  ASSERT_EQ(loadConnectome(graph, dir.path(), nullptr, LayerFiles::KEPT_AS_READ), SUCCESS);
  ASSERT_TRUE((graph.layers.fileBytes("L") != nullptr));
  // Questions about names the layer does not hold are answered from its index of lines.
  EXPECT_FALSE(graph.isInLayer("z", "L"));
  EXPECT_TRUE(graph.neighbours("z", "L").empty());
  EXPECT_TRUE(graph.layersContaining("z").empty());
  EXPECT_FALSE(graph.hasJotlet("z"));
  EXPECT_EQ(graph.eraseJotlet("z"), SUCCESS);
  EXPECT_TRUE((graph.layers.fileBytes("L") != nullptr));
  // Questions about members are answered from their lines; the bytes still stand.
  EXPECT_EQ(graph.neighbours("a", "L"), (NameSet{"b", "c"}));
  EXPECT_EQ(graph.neighbours("d", "L"), (NameSet{"d"}));
  EXPECT_TRUE(graph.isInLayer("d", "L"));
  EXPECT_EQ(graph.layersContaining("c"), (NameSet{"L"}));
  EXPECT_TRUE(graph.hasJotlet("b"));
  EXPECT_EQ(graph.jotletsOf("L"), (NameSet{"a", "b", "c", "d"}));
  EXPECT_EQ(graph.allJotlets(), (NameSet{"a", "b", "c", "d"}));
  EXPECT_EQ(graph.linksByLayer("a").at("L"), (NameSet{"b", "c"}));
  EXPECT_TRUE((graph.layers.fileBytes("L") != nullptr));
  // A change turns the members it touches into lists: the bytes no longer stand for it.
  EXPECT_EQ(graph.removeFromLayer("d", "L"), SUCCESS);
  EXPECT_FALSE((graph.layers.fileBytes("L") != nullptr));
  EXPECT_FALSE(graph.isInLayer("d", "L"));
  graph.link("d", "d", "L");
  EXPECT_EQ(graph.layers, loadGraph().layers);
}

// M is only read, so its file is written back unchanged. L gains a link and is rewritten from
// memory, compared line set to line set.
TEST_F(StoreTest, UntouchedLayerIsWrittenBackByteForByteAndAChangedOneFromMemory) {
  const std::string text = "b,a\na,c,b\nc,a\n";
  dir.add({(CONNECTOME_DIR / "L").string(), text});
  dir.add({(CONNECTOME_DIR / "M").string(), "x,y\ny,x\n"});
  Mpg graph;
  ASSERT_EQ(loadConnectome(graph, dir.path(), nullptr, LayerFiles::KEPT_AS_READ), SUCCESS);
  EXPECT_EQ(graph.neighbours("x", "M"), (NameSet{"y"}));  // read, not changed
  graph.link("a", "d", "L");
  ASSERT_EQ(saveConnectome(graph, dir.path()), SUCCESS);
  EXPECT_EQ(dir.read(CONNECTOME_DIR / "M"), "x,y\ny,x\n");
  EXPECT_EQ(layerLines(dir.read(CONNECTOME_DIR / "L")), layerLines("a,b,c,d\nb,a\nc,a\nd,a\n"));
  // One layer alone: the same rule.
  ASSERT_EQ(writeConnectomeLayer(graph, dir.path(), "M"), SUCCESS);
  EXPECT_EQ(dir.read(CONNECTOME_DIR / "M"), "x,y\ny,x\n");
}

// The file is rewritten with other bytes and then removed after the load. Both the answers and the
// save still give what was loaded, so the layer does not depend on the file after loading.
TEST_F(StoreTest, LayerReadAfterItsFileChangedGivesTheLoadedState) {
  dir.add({(CONNECTOME_DIR / "L").string(), "a,b\nb,a\n"});
  Mpg graph;
  ASSERT_EQ(loadConnectome(graph, dir.path(), nullptr, LayerFiles::KEPT_AS_READ), SUCCESS);
  dir.add({(CONNECTOME_DIR / "L").string(), "a,z\nz,a\n"});
  fs::remove(dir / CONNECTOME_DIR / "L");
  EXPECT_EQ(linksOf(graph, "L"), (Links{{"a", "b"}}));
  ASSERT_EQ(saveConnectome(graph, dir.path()), SUCCESS);
  EXPECT_EQ(dir.read(CONNECTOME_DIR / "L"), "a,b\nb,a\n");
}

// Each case also checks that the saved store is a regular file of its own, not a link or a second
// name of the outside file, and that the data directory gains no leftover entry.
TEST_F(StoreTest, UntouchedLayerIsSavedAsLoadedWhateverItsLiveFileBecameMeanwhile) {
  const std::string loaded = "a,b\nb,a\n";
  const fs::path layer = CONNECTOME_DIR / "L";
  // What happens at the live layer's name between the load and the save.
  struct Case {
    std::string what;
    std::function<void(const TempWorkdir& dir, const TempWorkdir& outside)> change;
  };
  auto rewriteInPlace = [](const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  };
  const std::vector<Case> cases{
      {"left alone", [](const TempWorkdir&, const TempWorkdir&) {}},
      {"other bytes of the same size, in place",
       [&](const TempWorkdir& d, const TempWorkdir&) { rewriteInPlace(d / layer, "a,c\nc,a\n"); }},
      {"the same bytes and more",
       [&](const TempWorkdir& d, const TempWorkdir&) {
         rewriteInPlace(d / layer, loaded + "x,y\n");
       }},
      {"fewer bytes",
       [&](const TempWorkdir& d, const TempWorkdir&) { rewriteInPlace(d / layer, "a,b\n"); }},
      {"emptied", [&](const TempWorkdir& d, const TempWorkdir&) { rewriteInPlace(d / layer, ""); }},
      {"removed", [&](const TempWorkdir& d, const TempWorkdir&) { fs::remove(d / layer); }},
      {"a folder",
       [&](const TempWorkdir& d, const TempWorkdir&) {
         fs::remove(d / layer);
         fs::create_directory(d / layer);
       }},
      {"a symbolic link to a file of the same bytes",
       [&](const TempWorkdir& d, const TempWorkdir& outside) {
         fs::remove(d / layer);
         fs::create_symlink(outside / "same", d / layer);
       }},
      {"a second name of a file outside, of the same bytes",
       [&](const TempWorkdir& d, const TempWorkdir& outside) {
         fs::remove(d / layer);
         fs::create_hard_link(outside / "same", d / layer);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempWorkdir work{{layer.string(), loaded}, {".zorbel/geometer/", ""}};
    TempWorkdir outside{{"same", loaded}};
    Mpg graph;
    ASSERT_EQ(loadConnectome(graph, work.path(), nullptr, LayerFiles::KEPT_AS_READ), SUCCESS);
    ASSERT_TRUE(graph.layers.fileBytes("L"));
    c.change(work, outside);
    NodeCache cache;
    cache["origin"] = record(".zorbel/origin", true);
    ASSERT_EQ(saveStores(cache, graph, work.path(), 0), SUCCESS);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work / layer)));
    EXPECT_EQ(work.read(layer), loaded);
    // The store shares its file with nothing outside the data directory.
    EXPECT_FALSE(fs::equivalent(work / layer, outside / "same"));
    EXPECT_EQ(outside.read("same"), loaded);
    EXPECT_EQ(dataDirEntries(work),
              (std::set<std::string>{"connectome", "geometer", "node-cache"}));
    // A second save keeps it so, and a later change to the layer is written from memory.
    ASSERT_EQ(saveStores(cache, graph, work.path(), 0), SUCCESS);
    EXPECT_EQ(work.read(layer), loaded);
    graph.link("a", "c", "L");
    ASSERT_EQ(saveStores(cache, graph, work.path(), 0), SUCCESS);
    EXPECT_EQ(layerLines(work.read(layer)), layerLines("a,b,c\nb,a\nc,a\n"));
    EXPECT_EQ(outside.read("same"), loaded);
  }
}

// Every third file (0, 3, 6, ...) is rewritten and every fifth from 1 (1, 6, 11, ...) is removed,
// so 6 is both. Layer 2 is in neither set and is the only one changed in memory.
TEST_F(StoreTest, ManyUntouchedLayersAreSavedAsLoadedWhileSomeFilesChangedMeanwhile) {
  // Enough layers for their files to be checked on several threads.
  constexpr int LAYERS = 70;
  auto text = [](int i) { return "a" + std::to_string(i) + ",b\nb,a" + std::to_string(i) + "\n"; };
  auto name = [](int i) { return "L" + std::to_string(i); };
  for (int i = 0; i < LAYERS; ++i) dir.add({(CONNECTOME_DIR / name(i)).string(), text(i)});
  Mpg graph;
  ASSERT_EQ(loadConnectome(graph, dir.path(), nullptr, LayerFiles::KEPT_AS_READ), SUCCESS);
  for (int i = 0; i < LAYERS; i += 3) {
    std::ofstream(dir / CONNECTOME_DIR / name(i), std::ios::trunc) << "x" << text(i).substr(1);
  }
  for (int i = 1; i < LAYERS; i += 5) fs::remove(dir / CONNECTOME_DIR / name(i));
  graph.link("a2", "c", name(2));
  NodeCache cache;
  cache["origin"] = record(".zorbel/origin", true);
  ASSERT_EQ(saveStores(cache, graph, dir.path(), 0), SUCCESS);
  for (int i = 0; i < LAYERS; ++i) {
    SCOPED_TRACE(name(i));
    const std::string saved = dir.read(CONNECTOME_DIR / name(i));
    if (i == 2) {
      EXPECT_EQ(layerLines(saved), layerLines("a2,b,c\nb,a2\nc,a2\n"));
    } else {
      EXPECT_EQ(saved, text(i));
    }
  }
  EXPECT_EQ(dataDirEntries(dir), (std::set<std::string>{"connectome", "geometer", "node-cache"}));
}

// Each text is loaded twice, in full and kept as read, into separate work directories. The two
// must agree on diagnostics, members and links, and after saving on their lines.
TEST_F(StoreTest, HandMadeLayerFilesGiveTheSameLayersAndSavesAsACompleteLoad) {
  struct Case {
    std::string what, text;
  };
  // Two different names that share one value of nameHash.
  const auto [unrecorded, recorded] = namesOfOneHash();
  const std::vector<Case> cases{
      {"a neighbour twice on a line", "a,b,b\nb,a,a\n"},
      {"a self-link twice on its line", "a,a,a\n"},
      {"a one-way arc to a name of another member's hash",
       "a," + unrecorded + "\n" + recorded + ",a\n"},
      {"two members of one hash",
       "a," + unrecorded + "," + recorded + "\n" + unrecorded + ",a\n" + recorded + ",a\n"},
      {"one-way arcs", "a,b\na,c\n"},
      {"an empty field", "a,,b\nb,a\n"},
      {"an empty first field", ",a,b\nb,a\n"},
      {"a trailing comma", "a,b,\nb,a\n"},
      {"CRLF line ends", "a,b\r\nb,a\r\n"},
      {"a member alone", "a,b\nb,a\nlonely\n"},
      {"an empty line", "a,b\n\nb,a\n"},
      {"two lines of one member", "a,b\na,c\nb,a\nc,a\n"},
      {"no line end at the end", "a,b\nb,a"},
      {"a name with a slash", "a,x/y\nx/y,a\n"},
      {"the writer's form", "a,b,c\nb,a\nc,a\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempWorkdir complete{{".zorbel/connectome/L", c.text}, {".zorbel/geometer/", ""}};
    TempWorkdir session{{".zorbel/connectome/L", c.text}, {".zorbel/geometer/", ""}};
    Mpg completeGraph;
    Report completeReport;
    ASSERT_EQ(loadConnectome(completeGraph, complete.path(), &completeReport), SUCCESS);
    Mpg sessionGraph;
    Report sessionReport;
    ASSERT_EQ(
        loadConnectome(sessionGraph, session.path(), &sessionReport, LayerFiles::KEPT_AS_READ),
        SUCCESS);
    EXPECT_EQ(sessionReport.diagnostics, completeReport.diagnostics);
    EXPECT_EQ(sessionGraph.layerNames(), completeGraph.layerNames());
    EXPECT_EQ(sessionGraph.jotletsOf("L"), completeGraph.jotletsOf("L"));
    EXPECT_EQ(linksOf(sessionGraph, "L"), linksOf(completeGraph, "L"));
    ASSERT_EQ(saveConnectome(completeGraph, complete.path()), SUCCESS);
    ASSERT_EQ(saveConnectome(sessionGraph, session.path()), SUCCESS);
    EXPECT_EQ(layerLines(session.read(CONNECTOME_DIR / "L")),
              layerLines(complete.read(CONNECTOME_DIR / "L")));
  }
}

// The cases above depend on this pair really sharing one hash while both remain storable names.
TEST(NamesOfOneHash, DifferAndShareTheirHash) {
  const auto [one, other] = namesOfOneHash();
  EXPECT_NE(one, other);
  EXPECT_EQ(nameHash(one), nameHash(other));
  EXPECT_TRUE(isStorableName(one) && isStorableName(other));
}

// Only a file that already reads back as exactly its own lines keeps its bytes. In every case the
// kept-as-read graph must still answer members and neighbours as a full load does.
TEST_F(StoreTest, OnlyAFileThatReadsBackAsItsOwnLinesIsKeptAsItsBytes) {
  const auto [unrecorded, recorded] = namesOfOneHash();
  struct Case {
    std::string what, text;
    bool kept;
  };
  const std::vector<Case> cases{
      {"links on the lines of both ends", "h,a,b,c\na,h\nb,c,h\nc,b,h\n", true},
      {"a self-link", "x,x\n", true},
      {"a name whose hash another name shares", "x," + recorded + "\n" + recorded + ",x\n", true},
      {"no line", "", true},
      {"a neighbour twice on a line", "x,y,y\ny,x,x\n", false},
      {"a self-link twice on its line", "x,x,x\n", false},
      {"a neighbour twice on one end's line only", "x,y,y\ny,x\n", false},
      {"a member on two lines", "x,y\nx,z\ny,x\nz,x\n", false},
      {"a one-way arc to a name of another member's hash",
       "x," + unrecorded + "\n" + recorded + ",x\n", false},
      {"one-way arcs round a circle", "a,b\nb,c\nc,a\n", false},
      {"a link missing on one end's line", "x,y,z\ny,x\nz,y\n", false},
      {"an arc to a name without a line", "x,y\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempWorkdir stores{{".zorbel/connectome/L", c.text}, {".zorbel/geometer/", ""}};
    Mpg graph;
    ASSERT_EQ(loadConnectome(graph, stores.path(), nullptr, LayerFiles::KEPT_AS_READ), SUCCESS);
    EXPECT_EQ((graph.layers.fileBytes("L") != nullptr), c.kept);
    Mpg complete;
    ASSERT_EQ(loadConnectome(complete, stores.path()), SUCCESS);
    EXPECT_EQ(graph.jotletsOf("L"), complete.jotletsOf("L"));
    for (const auto& member : complete.jotletsOf("L")) {
      EXPECT_EQ(graph.neighbours(member, "L"), complete.neighbours(member, "L")) << member;
    }
  }
}

// Each stored case is written to twin directories, loaded with loadCaseStores given false for one
// and true for the other, then refreshed and saved the same way. The layer files and records
// written must match, and BASE must be among the layers.
TEST(StoredLayerCases, ARefreshAndASaveStoreWhatTheyStoreWithEveryLayerParsed) {
  for (const auto& c : storedLayerCases()) {
    SCOPED_TRACE(c.what);
    TempWorkdir keptDir;
    TempWorkdir parsedDir;
    writeCaseStores(keptDir, c);
    writeCaseStores(parsedDir, c);
    Workspace kept(keptDir.path());
    Workspace parsed(parsedDir.path());
    std::unique_ptr<FirstRefresh> firsts[2];
    loadCaseStores(kept, false, &firsts[0]);
    loadCaseStores(parsed, true, &firsts[1]);
    for (int twin : {0, 1}) {
      Workspace* ws = twin == 0 ? &kept : &parsed;
      SilentRefresher reporter;
      FsTime stamp = 0;
      ASSERT_EQ(refreshWorkspace(ws->connectome, ws->nodeCache, ws->workingDir, ws->lastRefresh,
                                 stamp, reporter, {}, firsts[twin].get()),
                SUCCESS);
      ASSERT_EQ(saveStores(ws->nodeCache, ws->connectome, ws->workingDir, stamp), SUCCESS);
    }
    const StoredFiles keptFiles = storedFiles(keptDir);
    const StoredFiles parsedFiles = storedFiles(parsedDir);
    ASSERT_TRUE(parsedFiles.layers.count(BASE));
    EXPECT_EQ(keptFiles.layers, parsedFiles.layers);
    EXPECT_EQ(keptFiles.records, parsedFiles.records);
  }
}

// A carriage return directly before a line end is dropped (the CRLF case above), but one in the
// middle of a line stays in the name.
TEST_F(StoreTest, ACarriageReturnNotBeforeALineEndStaysInTheName) {
  dir.add({(CONNECTOME_DIR / "L").string(), "a\rb,c"});
  Mpg graph = loadGraph();
  EXPECT_EQ(graph.jotletsOf("L"), (NameSet{"a\rb", "c"}));
}
