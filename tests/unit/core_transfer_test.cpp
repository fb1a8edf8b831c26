/*
 * Tests exportSelection, which copies chosen jotlets and layers from a source workspace into a
 * fresh target directory, and the type dispatch of exportMap and importMap. ExportTest builds an
 * in-memory node cache and connectome over a source directory of real files. Each test exports,
 * reads the target back with loadNodeCache and loadConnectome, and compares names, links, record
 * paths and file contents. The tests expect a link to be exported only when both of its ends are
 * selected and its layer is requested. They also expect files to land at the same relative path,
 * existing target files to be kept and noted, and refusals to leave the target uninitialised.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/store.hpp"
#include "core/transfer.hpp"
#include "core/workdir.hpp"
#include "core/zorbel.hpp"
#include "support/capture.hpp"
#include "support/graph.hpp"
#include "support/temp_workdir.hpp"

using namespace Zorbel;

namespace {

/// A source workspace with files a.md, notes/b.md and notes/deep/c.md, an abstract idea, and
/// links a.md-b.md and a.md-idea in L, a.md-c.md in M.
class ExportTest : public ::testing::Test {
 protected:
  ExportTest() : source({{"a.md", "alpha"}, {"notes/b.md", "beta"}, {"notes/deep/c.md", "gamma"}}) {
    cache[ORIGIN] = abstractRecord(ORIGIN);
    cache["a.md"] = fileRecord("a.md");
    // The cache key differs from the file path, so export must take each file's place from its
    // record, not from its name.
    cache["b.md"] = fileRecord("notes/b.md");
    cache["c.md"] = fileRecord("notes/deep/c.md");
    cache["notes"] = fileRecord("notes", true);
    cache["idea"] = abstractRecord("idea");
    graph.addLayer("L");
    graph.addLayer("M");
    graph.link("a.md", "b.md", "L");
    graph.link("a.md", "idea", "L");
    graph.link("a.md", "c.md", "M");
  }

  ResultCode exportNames(const NameSet& jotlets, const NameSet& layers, Report* report = nullptr) {
    return exportSelection(graph, cache, source.path(), target.path(), jotlets, layers, report);
  }

  // Only the loaded cache is checked here. lastRefresh and version are filled in by the load but
  // not looked at.
  NodeCache targetCache() {
    NodeCache loaded;
    FsTime lastRefresh = 0;
    std::string version;
    EXPECT_EQ(loadNodeCache(loaded, target.path(), lastRefresh, version), SUCCESS);
    return loaded;
  }

  Mpg targetGraph() {
    Mpg loaded;
    EXPECT_EQ(loadConnectome(loaded, target.path()), SUCCESS);
    return loaded;
  }

  TempWorkdir source;
  TempWorkdir target;
  NodeCache cache;
  Mpg graph;
};

std::set<std::string> namesOf(const NodeCache& cache) {
  std::set<std::string> names;
  for (const auto& [name, _] : cache) names.insert(name);
  return names;
}

}  // namespace

// Only a.md and b.md are selected, yet the target also holds origin, base and meta records. idea
// is not exported even though it is linked to a.md in L.
TEST_F(ExportTest, LinkedPairInARequestedLayerIsExportedBothWays) {
  ASSERT_EQ(exportNames({"a.md", "b.md"}, {"L"}), SUCCESS);
  EXPECT_EQ(namesOf(targetCache()),
            (std::set<std::string>{"origin", "base", "meta", "a.md", "b.md"}));
  Mpg exported = targetGraph();
  EXPECT_EQ(exported.layerNames(), (NameSet{"L"}));
  EXPECT_EQ(exported.neighbours("a.md", "L"), (NameSet{"b.md"}));
  EXPECT_EQ(exported.neighbours("b.md", "L"), (NameSet{"a.md"}));
  EXPECT_EQ(target.read("a.md"), "alpha");
  EXPECT_EQ(target.read("notes/b.md"), "beta");
}

TEST_F(ExportTest, LinksLeavingTheSelectionOrTheLayersAreNotExported) {
  struct Case {
    NameSet jotlets;
    NameSet layers;
    NameSet exportedLayers;
  };
  const Case cases[] = {
      {{"a.md"}, {"L", "M"}, {}},                     // no link has both ends exported
      {{"a.md", "c.md"}, {"L"}, {}},                  // their link is in a layer not asked for
      {{"a.md", "c.md"}, {"L", "M", "none"}, {"M"}},  // an unknown layer exports nothing
  };
  for (const auto& c : cases) {
    // Each case exports into its own new directory, since an already initialised target is
    // refused.
    TempWorkdir fresh;
    SCOPED_TRACE(c.jotlets.size());
    ASSERT_EQ(exportSelection(graph, cache, source.path(), fresh.path(), c.jotlets, c.layers),
              SUCCESS);
    Mpg exported;
    ASSERT_EQ(loadConnectome(exported, fresh.path()), SUCCESS);
    EXPECT_EQ(exported.layerNames(), c.exportedLayers);
    // b.md is never selected in these cases, so it must not be a member of L in any of them.
    EXPECT_FALSE(exported.isInLayer("b.md", "L"));
  }
}

TEST_F(ExportTest, ReservedNamesKeepTheTargetsOwnRecords) {
  // The source's ORIGIN points at a file. The target must still keep its own abstract record at
  // DATA_DIR / ORIGIN and copy no file for it.
  cache[ORIGIN] = fileRecord("somewhere/origin");
  ASSERT_EQ(exportNames({ORIGIN, "a.md"}, {"L"}), SUCCESS);
  NodeCache exported = targetCache();
  EXPECT_TRUE(exported.at(ORIGIN).abstract);
  EXPECT_EQ(exported.at(ORIGIN).path, DATA_DIR / ORIGIN);
  EXPECT_FALSE(target.exists("somewhere"));
}

TEST_F(ExportTest, AbstractJotletIsARecordWithoutFiles) {
  ASSERT_EQ(exportNames({"a.md", "idea"}, {"L"}), SUCCESS);
  NodeCache exported = targetCache();
  EXPECT_TRUE(exported.at("idea").abstract);
  EXPECT_EQ(exported.at("idea").path, DATA_DIR / "idea");
  // An exported abstract record gets a path under DATA_DIR, but no file is created there.
  EXPECT_FALSE(target.exists(DATA_DIR / "idea"));
  EXPECT_EQ(targetGraph().neighbours("idea", "L"), (NameSet{"a.md"}));
}

TEST_F(ExportTest, NestedFileLandsAtTheSameRelativePath) {
  ASSERT_EQ(exportNames({"c.md"}, {}), SUCCESS);
  EXPECT_EQ(target.read("notes/deep/c.md"), "gamma");
  EXPECT_EQ(targetCache().at("c.md").path, fs::path("notes/deep/c.md"));
}

// Selecting notes copies the files directly inside it, not notes/deep. Selecting b.md as well must
// not be reported as a clash.
TEST_F(ExportTest, FolderIsCopiedWithItsFilesButNotItsSubFolders) {
  Report report;
  ASSERT_EQ(exportNames({"notes", "b.md"}, {}, &report), SUCCESS);
  EXPECT_EQ(target.read("notes/b.md"), "beta");
  EXPECT_FALSE(target.exists("notes/deep"));
  // The folder and a file inside it are one copy, not a clash.
  EXPECT_TRUE(report.diagnostics.empty());
}

TEST_F(ExportTest, ExistingTargetFileIsKeptAndNoted) {
  target.add({"a.md", "already here"});
  Report report;
  // The export still succeeds, copying b.md and adding one diagnostic for the existing a.md.
  ASSERT_EQ(exportNames({"a.md", "b.md"}, {"L"}, &report), SUCCESS);
  EXPECT_EQ(target.read("a.md"), "already here");
  EXPECT_EQ(target.read("notes/b.md"), "beta");
  EXPECT_EQ(report.diagnostics,
            std::vector<std::string>{"skipped \"a.md\": it exists in the target"});
}

TEST_F(ExportTest, MissingSourcesAndUnknownNamesAreSkipped) {
  fs::remove(source / "a.md");
  Report report;
  // The record for a.md is still exported although its file is missing, while ghost is not in the
  // cache at all. A multiset is used because the order of the diagnostics is not fixed.
  ASSERT_EQ(exportNames({"a.md", "b.md", "ghost"}, {"L"}, &report), SUCCESS);
  EXPECT_EQ(namesOf(targetCache()),
            (std::set<std::string>{"origin", "base", "meta", "a.md", "b.md"}));
  EXPECT_FALSE(target.exists("a.md"));
  EXPECT_EQ(target.read("notes/b.md"), "beta");
  EXPECT_EQ(std::multiset<std::string>(report.diagnostics.begin(), report.diagnostics.end()),
            (std::multiset<std::string>{"skipped \"a.md\": it is missing in the source",
                                        "skipped \"ghost\": no such jotlet"}));
}

TEST_F(ExportTest, RecordReachingOutsideIsNotCopied) {
  // This record's path climbs out of the source directory, so the whole export must be refused
  // with REASON_NOT_BELOW.
  cache["escape"] = fileRecord("../escape");
  Report report;
  ASSERT_EQ(exportNames({"escape"}, {}, &report), REFUSED);
  EXPECT_EQ(report.failure, REASON_NOT_BELOW);
  EXPECT_FALSE(fs::exists(target.path().parent_path() / "escape"));
  // Refused before the target is made.
  EXPECT_FALSE(target.exists(NODE_CACHE_PATH));
}

TEST_F(ExportTest, InitialisedTargetIsRefusedAndUntouched) {
  ASSERT_EQ(initDataDir(target.path()), SUCCESS);
  std::string before = target.read(NODE_CACHE_PATH);
  // Capture collects what the call writes to stderr, which is compared below.
  Capture capture;
  EXPECT_EQ(exportNames({"a.md"}, {"L"}), ALREADY_EXISTS);
  EXPECT_EQ(capture.err(), "Directory is already initialized.: File exists\n");
  EXPECT_EQ(target.read(NODE_CACHE_PATH), before);
  EXPECT_FALSE(target.exists("a.md"));
}

TEST_F(ExportTest, MissingTargetFolderFailsAsInitialisationDoes) {
  Report report;
  Capture capture;
  // The target folder does not exist, so the data directory cannot be created and the export is
  // refused.
  EXPECT_EQ(
      exportSelection(graph, cache, source.path(), target / "missing", {"a.md"}, {"L"}, &report),
      REFUSED);
  EXPECT_EQ(capture.err(), "Unable to create the data directory.: No such file or directory\n");
  EXPECT_TRUE(report.failed());
}

TEST_F(ExportTest, ExportMapDispatchesOnTheType) {
  struct Case {
    int type;
    ResultCode code;
  };
  // Type 1 is not implemented, and the other types listed are not applicable. None of them may
  // initialise the target.
  const Case cases[] = {{1, NOT_IMPLEMENTED}, {-1, NOT_APPLICABLE}, {2, NOT_APPLICABLE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(exportMap(graph, cache, c.type, source.path(), target.path(), {"a.md"}, {"L"}),
              c.code);
    EXPECT_FALSE(isInitialized(target.path()));
  }
  // Type 0 runs last because it initialises the target, which the checks above need left
  // untouched.
  EXPECT_EQ(exportMap(graph, cache, 0, source.path(), target.path(), {"a.md"}, {"L"}), SUCCESS);
  EXPECT_TRUE(isInitialized(target.path()));
}

TEST(ImportMap, AnswersNotImplementedOrNotApplicableAndChangesNothing) {
  struct Case {
    int type;
    ResultCode code;
  };
  // Types 0 to 2 are not implemented yet, and any other type is not applicable. In every case the
  // graph's layers and the single cache record must be left as they were.
  const Case cases[] = {{0, NOT_IMPLEMENTED},
                        {1, NOT_IMPLEMENTED},
                        {2, NOT_IMPLEMENTED},
                        {3, NOT_APPLICABLE},
                        {-1, NOT_APPLICABLE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Mpg graph;
    graph.addLayer("L");
    graph.link("a", "b", "L");
    NodeCache cache;
    cache["a"] = abstractRecord("a");
    const Mpg graphBefore = graph;
    EXPECT_EQ(importMap(graph, cache, c.type, "/nowhere", {"L"}, "name"), c.code);
    EXPECT_EQ(graph.layers, graphBefore.layers);
    EXPECT_EQ(cache.size(), 1u);
  }
}
