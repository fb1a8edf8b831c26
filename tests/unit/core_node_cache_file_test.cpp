// The node-cache file: its lines, its header and stamp, and what a load skips.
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
#include "core/store.hpp"
#include "core/zorbel.hpp"
#include "support/capture.hpp"
#include "support/file_size_limit.hpp"
#include "support/graph.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_workdir.hpp"
#include "support/unprivileged.hpp"

using namespace Zorbel;

// ---- the node-cache file ----

TEST_F(StoreTest, NodeCacheRoundTripKeepsPathsAndFlags) {
  dir.add({"docs/", ""});
  dir.add({"docs/a.md", "text"});
  NodeCache cache;
  cache["origin"] = record(".zorbel/origin", true);
  cache["docs"] = record("docs", false, true, true);
  cache["a.md"] = record("docs/a.md", false);
  // A record is written as its path, a comma and flag bits: 1 for abstract, 2 for layer and 4 for
  // directory.
  ASSERT_EQ(writeNodeCache(cache, dir.path(), 0), SUCCESS);

  NodeCache loaded = load();
  ASSERT_EQ(loaded.size(), 3u);
  // Records are keyed by the last part of their path, so a.md comes back from docs/a.md. docs
  // loads as a directory because a folder of that name was made.
  for (const auto& [name, entry] : cache) {
    SCOPED_TRACE(name);
    const JotletEntry& back = loaded.at(name);
    EXPECT_EQ(back.name, name);
    EXPECT_EQ(back.path, entry.path);
    EXPECT_EQ(back.abstract, entry.abstract);
    EXPECT_EQ(back.isLayer, entry.isLayer);
    EXPECT_EQ(back.isDirectory, entry.isDirectory);
  }
  // Worked flags: origin is abstract only (1), docs is a layer and a directory (2 + 4 = 6), and
  // a.md has none (0).
  EXPECT_EQ(lineSet(dir.nodeCacheRecords(NODE_CACHE_PATH)),
            (Lines{".zorbel/origin,1", "docs,6", "docs/a.md,0"}));
}

TEST_F(StoreTest, StampIsSixteenBytesLeastSignificantFirst) {
  struct Case {
    FsTime stamp;
    std::string bytes;
  };
  // 0x0A2C fills bytes 0 and 1 and 0x0102 fills bytes 8 and 9. __extension__ keeps pedantic builds
  // quiet about the wide integer type.
  __extension__ FsTime big = (static_cast<FsTime>(0x0102) << 64) | 0x0A2C;
  // The stamp is written least significant byte first: 1 gives 01 then fifteen zero bytes, and -1
  // gives sixteen 0xff bytes.
  const Case cases[] = {
      {0, std::string(16, '\0')},
      {1, std::string("\x01", 1) + std::string(15, '\0')},
      {-1, std::string(16, '\xff')},
      {big, std::string("\x2c\x0a", 2) + std::string(6, '\0') + std::string("\x02\x01", 2) +
                std::string(6, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    ASSERT_EQ(writeNodeCache({}, dir.path(), c.stamp), SUCCESS);
    // With no records, the file is only the header: version, comma, sixteen stamp bytes and a line
    // end.
    EXPECT_EQ(dir.read(NODE_CACHE_PATH), "0.0," + c.bytes + "\n");
  }
}

TEST_F(StoreTest, StampHoldingLineBreakAndCommaDoesNotDisturbTheFirstRecord) {
  // Every byte of this stamp is either "\n" or ",".
  FsTime stamp = 0;
  // This alternates comma and line break over all sixteen bytes. A reader that looked for either
  // inside the stamp would cut the header short and read the rest as a bad record.
  for (int i = 0; i < 16; ++i) stamp = (stamp << 8) | (i % 2 ? '\n' : ',');
  NodeCache cache;
  cache["origin"] = record(".zorbel/origin", true);
  ASSERT_EQ(writeNodeCache(cache, dir.path(), stamp), SUCCESS);
  Report report;
  NodeCache loaded = load(&report);
  EXPECT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(loaded.count("origin"));
  // No diagnostic means no stamp byte was taken as a line of its own.
  EXPECT_TRUE(report.diagnostics.empty());
}

TEST_F(StoreTest, LoadedDirectoryBitComesFromTheDiskNotTheFile) {
  dir.add({"file.txt", "x"});
  dir.add({"folder/", ""});
  dir.add({"virtual/", ""});
  // file.txt carries flag 4 and folder does not, yet the load goes by the disk. virtual has flags
  // 5: abstract plus the directory bit.
  writeNodeCacheText("file.txt,4\nfolder,0\n.zorbel/virtual,5\n");
  // The abstract record's path is not on disk; one whose stored path is a folder stays abstract.
  dir.add({".zorbel/virtual/", ""});
  // The abstract record keeps isDirectory false although a folder now sits at its stored path. Its
  // isLayer is false because bit 2 of 5 is unset.
  NodeCache loaded = load();
  EXPECT_FALSE(loaded.at("file.txt").isDirectory);
  EXPECT_TRUE(loaded.at("folder").isDirectory);
  EXPECT_FALSE(loaded.at("virtual").isDirectory);
  EXPECT_TRUE(loaded.at("virtual").abstract);
  EXPECT_FALSE(loaded.at("virtual").isLayer);
}

TEST_F(StoreTest, FlagBitsOneAndTwoAreReadFromNumbersOfAnyLength) {
  // A number too long for any built-in integer is still read for its low bits and not counted as
  // malformed.
  writeNodeCacheText("a,3\nb,2\nc,1\nd,0\ne,7\nf,99999999999999999999999999\n");
  NodeCache loaded = load();
  struct Case {
    const char* name;
    bool abstract;
    bool isLayer;
  };
  // 99...99 ends in 99, and 99 mod 4 is 3.
  const Case cases[] = {{"a", true, true},   {"b", false, true}, {"c", true, false},
                        {"d", false, false}, {"e", true, true},  {"f", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loaded.at(c.name).abstract, c.abstract);
    EXPECT_EQ(loaded.at(c.name).isLayer, c.isLayer);
  }
}

TEST_F(StoreTest, TwoPathsEndingInTheSameNameLoadAsTheFirst) {
  // Both paths end in notes.md, the load key, so the first line wins and the second changes
  // nothing.
  writeNodeCacheText("one/notes.md,0\ntwo/notes.md,1\n");
  NodeCache loaded = load();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded.at("notes.md").path, fs::path("one/notes.md"));
  EXPECT_FALSE(loaded.at("notes.md").abstract);
}

TEST_F(StoreTest, LoadingKeepsRecordsTheCacheAlreadyHeld) {
  writeNodeCacheText("origin,0\nnew,1\n");
  NodeCache cache;
  cache["origin"] = record(".zorbel/origin", true);
  FsTime lastRefresh = 0;
  std::string version;
  // The file's origin,0 does not replace the origin the cache already held, while names new to the
  // cache are added.
  ASSERT_EQ(loadNodeCache(cache, dir.path(), lastRefresh, version), SUCCESS);
  EXPECT_EQ(cache.at("origin").path, fs::path(".zorbel/origin"));
  EXPECT_TRUE(cache.count("new"));
}

TEST_F(StoreTest, LinesTheWriterNeverProducesAreSkippedAndCounted) {
  // Seven lines are skipped: empty, no comma, nothing after the comma, letters, a sign, a leading
  // space and an empty path. They are reported as one count.
  writeNodeCacheText(
      "good,1\n"
      "\n"
      "no comma\n"
      "no number,\n"
      "letters,abc\n"
      "signed,-1\n"
      "spaced, 1\n"
      ",3\n"
      "also good,0\n");
  Report report;
  NodeCache loaded = load(&report);
  EXPECT_EQ(loaded.size(), 2u);
  EXPECT_TRUE(loaded.count("good"));
  EXPECT_TRUE(loaded.count("also good"));
  EXPECT_EQ(report.diagnostics,
            std::vector<std::string>{"skipped 7 malformed lines in \".zorbel/node-cache\""});
}

TEST_F(StoreTest, RecordsReachingOutsideTheWorkingDirectoryAreSkipped) {
  writeNodeCacheText("/etc/passwd,0\n../outside.md,0\nnotes/../../x,0\n./here,0\ninside/ok.md,0\n");
  Report report;
  NodeCache loaded = load(&report);
  EXPECT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(loaded.count("ok.md"));
  EXPECT_EQ(report.diagnostics,
            std::vector<std::string>{"skipped 4 records with a path outside the working directory "
                                     "in \".zorbel/node-cache\""});
}

TEST_F(StoreTest, RecordsNamedAfterTheDataDirectoryAreSkipped) {
  // The writer leaves such a name out, so loading it would lose it at the next save unseen.
  writeNodeCacheText(".zorbel,1\nnotes/.zorbel,0\nkept,1\n");
  Report report;
  NodeCache loaded = load(&report);
  EXPECT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(loaded.count("kept"));
  EXPECT_EQ(report.diagnostics,
            std::vector<std::string>{"skipped 2 records with a name that cannot be stored in "
                                     "\".zorbel/node-cache\""});
}

TEST_F(StoreTest, LoadSetsLastRefreshToTheFileTimeAndReadsTheVersion) {
  writeNodeCacheText("");
  // The file's own modification time is what the load must report as the last refresh.
  fs::file_time_type when = fs::last_write_time(dir / NODE_CACHE_PATH);
  NodeCache cache;
  FsTime lastRefresh = 0;
  std::string version;
  ASSERT_EQ(loadNodeCache(cache, dir.path(), lastRefresh, version), SUCCESS);
  // The comparison is made with == inside EXPECT_TRUE, so gtest needs no printer for FsTime.
  EXPECT_TRUE(lastRefresh == toFsTime(when));
  EXPECT_EQ(version, "0.0");
}

TEST_F(StoreTest, BothWritersGiveTheFileItsStampAsTimeSoTheLoadReadsItBack) {
  // What the next start takes for the time of the last refresh is that refresh's stamp, not
  // the time of the save, which may come much later.
  const FsTime stamps[] = {FsTime{1'700'000'000'123'456'789}, FsTime{-1'500'000'001}};
  // saveStores with an empty cache and graph writes the node-cache file as well, under the same
  // stamp rule.
  const std::function<ResultCode(FsTime)> writers[] = {
      [&](FsTime stamp) { return writeNodeCache({}, dir.path(), stamp); },
      [&](FsTime stamp) { return saveStores({}, Mpg(), dir.path(), stamp); },
  };
  // The loop is indexed so the trace can name which writer failed.
  for (std::size_t writer = 0; writer < std::size(writers); ++writer) {
    for (const FsTime stamp : stamps) {
      SCOPED_TRACE(testing::Message()
                   << "writer " << writer << ", stamp " << static_cast<long long>(stamp));
      ASSERT_EQ(writers[writer](stamp), SUCCESS);
      NodeCache cache;
      FsTime lastRefresh = 0;
      std::string version;
      ASSERT_EQ(loadNodeCache(cache, dir.path(), lastRefresh, version), SUCCESS);
      EXPECT_TRUE(lastRefresh == stamp);
    }
  }
}

TEST_F(StoreTest, EmptyNodeCacheFileGivesAnEmptyVersion) {
  // A present but empty file loads as success, with no version and no records.
  dir.add({NODE_CACHE_PATH.string(), ""});
  NodeCache cache;
  FsTime lastRefresh = 0;
  std::string version = "unset";
  ASSERT_EQ(loadNodeCache(cache, dir.path(), lastRefresh, version), SUCCESS);
  EXPECT_EQ(version, "");
  EXPECT_TRUE(cache.empty());
}

// Both an uninitialised directory and a data directory without the file are refused, and every
// output keeps its incoming value.
TEST(LoadNodeCache, UninitialisedOrMissingFileIsRefusedAndChangesNothing) {
  TempWorkdir plain;
  TempWorkdir noFile({{".zorbel/connectome/", ""}});
  for (const TempWorkdir* dir : {&plain, &noFile}) {
    SCOPED_TRACE(dir->path());
    NodeCache cache;
    FsTime lastRefresh = 42;
    std::string version = "unchanged";
    EXPECT_EQ(loadNodeCache(cache, dir->path(), lastRefresh, version), REFUSED);
    EXPECT_TRUE(cache.empty());
    EXPECT_TRUE(lastRefresh == 42);
    EXPECT_EQ(version, "unchanged");
  }
}

namespace {

/// Flags and path of a loaded record as one text, as the file writes them ("docs/a.md,2").
std::string recordText(const JotletEntry& entry) {
  // Bit 4 is left out, since the load settles the directory bit from disk.
  return entry.path.native() + "," +
         std::to_string((entry.abstract ? 1 : 0) | (entry.isLayer ? 2 : 0));
}

// A set, so comparisons ignore the cache's order.
std::set<std::string> recordTexts(const NodeCache& cache) {
  std::set<std::string> texts;
  for (const auto& [name, entry] : cache) texts.insert(recordText(entry));
  return texts;
}

}  // namespace

TEST_F(StoreTest, RecordsLoadTheSameWhereverAndHoweverTheTextEnds) {
  struct Case {
    const char* label;
    std::string afterStamp;
    std::set<std::string> records;
    std::vector<std::string> diagnostics;
  };
  const std::string oneMalformed = "skipped 1 malformed line in \".zorbel/node-cache\"";
  // CRLF ends and a last line with no end are both accepted. A last line ending in a lone carriage
  // return is dropped as one malformed line, and so is a trailing empty line.
  const Case cases[] = {
      {"header without a line end", "", {}, {}},
      {"nothing after the header", "\n", {}, {}},
      {"one line", "\na,1\n", {"a,1"}, {}},
      {"one line without a line end", "\nd/a,2", {"d/a,2"}, {}},
      {"Windows line ends throughout", "\r\nd/a,0\r\nb,3\r\n", {"d/a,0", "b,3"}, {}},
      {"Windows lines, the last without a line end",
       "\na,1\r\nb,0\r\nc,1",
       {"a,1", "b,0", "c,1"},
       {}},
      {"last line ending in a lone carriage return", "\na,1\nb,0\r", {"a,1"}, {oneMalformed}},
      {"empty last line", "\na,1\n\n", {"a,1"}, {oneMalformed}},
      {"only an empty line", "\n\n", {}, {oneMalformed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row writes a fresh file: version 0.0, a zero stamp, then the row's own text.
    dir.add({NODE_CACHE_PATH.string(), "0.0," + stampBytes(0) + c.afterStamp});
    Report report;
    const NodeCache loaded = load(&report);
    EXPECT_EQ(recordTexts(loaded), c.records);
    EXPECT_EQ(report.diagnostics, c.diagnostics);
  }
}

namespace {

// What one name should load as, with the path kept as text.
struct ExpectedRecord {
  std::string path;
  bool abstract = false;
  bool isLayer = false;
  bool isDirectory = false;
};

/// A node-cache file of thousands of records with every kind of line spread over it: a load
/// that adds its records in batches, or looks ahead, must give what a line-by-line reading
/// gives.
struct LargeNodeCache {
  std::string body;
  // Folders, each ending in a slash, that the test makes on disk so that matching records load as
  // directories.
  std::vector<std::string> folders;
  // The winning record for each name: the first well-formed line bearing it.
  std::map<std::string, ExpectedRecord> records;
  // This and the next three fields count the lines each skip rule must report: malformed lines,
  // climbing paths, file-backed paths inside .zorbel, and paths whose last part is .zorbel.
  std::size_t malformed = 0;
  std::size_t unsafe = 0;
  std::size_t inside = 0;
  std::size_t unnamed = 0;
};

// Record i is abstract under .zorbel/ when i is a multiple of 3, otherwise it goes under d0 to d9,
// and it is a layer when i mod 4 is 1. For i = 1 this gives d1/n1.md,2, followed by again/n1.md,3,
// which must lose.
LargeNodeCache largeNodeCache(std::size_t count) {
  LargeNodeCache file;
  auto nameOf = [](std::size_t i) { return "n" + std::to_string(i) + ".md"; };
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = nameOf(i);
    ExpectedRecord record;
    record.abstract = i % 3 == 0;
    record.isLayer = i % 4 == 1;
    record.path = (record.abstract ? ".zorbel/" : "d" + std::to_string(i % 10) + "/") + name;
    // Some file-backed records name folders on the disk.
    if (!record.abstract && i % 50 == 2) {
      // Only non-abstract i with i mod 50 equal to 2 get a folder, such as 2 and 52; 102 is
      // abstract and gets none.
      record.isDirectory = true;
      file.folders.push_back(record.path + "/");
    }
    const int flags = (record.abstract ? 1 : 0) | (record.isLayer ? 2 : 0);
    // Every ninth record ends in CRLF, mixing line ends through the file.
    file.body += record.path + "," + std::to_string(flags) + (i % 9 == 0 ? "\r\n" : "\n");
    file.records[name] = record;
    // Later records of a name read already lose: right after it and half the file on.
    if (i % 5 == 1) file.body += "again/" + name + ",3\n";
    // For i from count/2 on, every fifth adds a layer-flagged line for a name first seen count/2
    // records earlier.
    if (i % 5 == 0 && i >= count / 2) file.body += "other/" + nameOf(i - count / 2) + ",2\r\n";
    if (i % 7 == 0) {
      file.body += i % 2 ? "no comma\n" : "letters,abc\r\n";
      ++file.malformed;
    }
    if (i % 11 == 0) {
      file.body += "../up/" + name + ",0\n";
      ++file.unsafe;
    }
    if (i % 13 == 0) {
      // These lines are file-backed (flags 0) inside the data directory, unlike the abstract
      // .zorbel/ records, so they must be skipped.
      file.body += ".zorbel/connectome/L" + std::to_string(i) + ",0\n";
      ++file.inside;
    }
    if (i % 17 == 0) {
      // Their last part is .zorbel, so each is skipped as a name that cannot be stored.
      file.body += "d" + std::to_string(i) + "/.zorbel,1\n";
      ++file.unnamed;
    }
  }
  return file;
}

}  // namespace

TEST_F(StoreTest, LargeFileLoadsAsReadLineByLineInEitherMode) {
  constexpr std::size_t COUNT = 4000;
  const LargeNodeCache file = largeNodeCache(COUNT);
  writeNodeCacheText(file.body);
  for (const std::string& folder : file.folders) dir.add({folder, ""});
  // A record the cache held before the load keeps its place against the file's.
  const std::string held = "n" + std::to_string(COUNT - 7) + ".md";
  std::map<std::string, ExpectedRecord> expected = file.records;
  expected[held] = {"held/" + held, false, true, false};
  // Losing duplicates are not reported; each skip rule gives one summary line, in this order.
  const std::vector<std::string> diagnostics = {
      "skipped " + std::to_string(file.malformed) + " malformed lines in \".zorbel/node-cache\"",
      "skipped " + std::to_string(file.unsafe) +
          " records with a path outside the working directory in \".zorbel/node-cache\"",
      "skipped " + std::to_string(file.inside) +
          " records of files inside \".zorbel\" in \".zorbel/node-cache\"",
      "skipped " + std::to_string(file.unnamed) +
          " records with a name that cannot be stored in \".zorbel/node-cache\""};

  // FROM_DISK settles the directory bit during the load. LEFT_TO_FIRST_REFRESH leaves it false on
  // file-backed records for settleFolderFlags.
  for (FolderFlags mode : {FolderFlags::FROM_DISK, FolderFlags::LEFT_TO_FIRST_REFRESH}) {
    const bool left = mode == FolderFlags::LEFT_TO_FIRST_REFRESH;
    SCOPED_TRACE(left ? "session" : "complete");
    NodeCache cache;
    cache[held] = record("held/" + held, false, true);
    FsTime lastRefresh = 0;
    std::string version;
    Report report;
    ASSERT_EQ(loadNodeCache(cache, dir.path(), lastRefresh, version, &report, mode), SUCCESS);
    EXPECT_EQ(version, NODE_CACHE_VERSION);
    EXPECT_EQ(report.diagnostics, diagnostics);
    ASSERT_EQ(cache.size(), expected.size());
    for (const auto& [name, want] : expected) {
      SCOPED_TRACE(name);
      auto found = cache.find(name);
      ASSERT_NE(found, cache.end());
      const JotletEntry& entry = found->second;
      EXPECT_EQ(entry.name, name);
      EXPECT_EQ(entry.path.native(), want.path);
      EXPECT_EQ(entry.abstract, want.abstract);
      EXPECT_EQ(entry.isLayer, want.isLayer);
      // What the load leaves to the first refresh stays false until that settles it.
      const bool pending = left && !want.abstract && name != held;
      EXPECT_EQ(entry.isDirectory, !pending && want.isDirectory);
    }
    // What the session leaves to its first refresh ends as the complete load has it.
    if (left) {
      // After settling, the deferred mode must match the complete load record by record.
      settleFolderFlags(cache, dir.path());
      for (const auto& [name, want] : expected) {
        EXPECT_EQ(cache.at(name).isDirectory, want.isDirectory) << name;
      }
    }
  }
}

// The version ends at the first comma or line end. After a comma, exactly sixteen stamp bytes and
// the line end are skipped whatever they hold. Without a comma, the whole line is the version.
TEST(ReadFormatVersion, ReadsUpToTheCommaAndSkipsTheStampByCount) {
  struct Case {
    std::string text;
    std::string version;
    std::string next;  // the line that follows the header
  };
  const Case cases[] = {
      {"0.0," + stampBytes(0) + "\nrest", "0.0", "rest"},
      {"0.0," + std::string(16, '\n') + "\nrest", "0.0", "rest"},
      {"0.0," + std::string(16, ',') + "\nrest", "0.0", "rest"},
      {"1.5\nrest", "1.5", "rest"},
      {"no stamp", "no stamp", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    std::istringstream in(c.text);
    std::string version = "before";
    readFormatVersion(in, version);
    EXPECT_EQ(version, c.version);
    std::string next;
    std::getline(in, next);
    EXPECT_EQ(next, c.next);
  }
}

TEST_F(StoreTest, WriterLeavesOutRecordsTheFormatCannotHold) {
  NodeCache cache;
  // A comma would split the record, and ../escape climbs out. Each is left out with its own
  // diagnostic, yet the write succeeds.
  cache["a,b"] = record("a,b", false);
  cache["escape"] = record("../escape", false);
  cache["fine"] = record("notes/fine", false);
  Report report;
  ASSERT_EQ(writeNodeCache(cache, dir.path(), 0, &report), SUCCESS);
  EXPECT_EQ(report.diagnostics.size(), 2u);
  NodeCache loaded = load();
  EXPECT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(loaded.count("fine"));
}

TEST_F(StoreTest, FailedNodeCacheWriteKeepsThePreviousFile) {
  writeNodeCacheText("kept,0\n");
  std::string before = dir.read(NODE_CACHE_PATH);
  NodeCache cache;
  // 200 lines of other,0 come to 1,600 bytes, past the 1,024-byte limit, so the write fails part
  // way.
  for (int i = 0; i < 200; ++i) cache["other" + std::to_string(i)] = record("other", false);
  // A write that fails part way, as on a full disk, must replace nothing.
  int code = runWithFileSizeLimit(1024, [&] {
    Report report;
    ResultCode written = writeNodeCache(cache, dir.path(), 0, &report);
    return written == REFUSED && report.failedPath == dir / NODE_CACHE_PATH &&
                   !report.failure.empty()
               ? 0
               : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dir.read(NODE_CACHE_PATH), before);
  // The data directory holds nothing beyond its three usual entries.
  EXPECT_EQ(dataDirEntries(dir), (std::set<std::string>{"connectome", "geometer", "node-cache"}));
}

TEST(WriteNodeCache, MissingDataDirectoryIsAFailure) {
  TempWorkdir dir;
  Report report;
  // The writer does not create .zorbel when it is absent, and reports a failure instead.
  EXPECT_EQ(writeNodeCache({}, dir.path(), 0, &report), REFUSED);
  EXPECT_TRUE(report.failed());
  EXPECT_FALSE(dir.exists(DATA_DIR));
}

TEST_F(StoreTest, FileBackedRecordsInsideTheDataDirectoryAreSkipped) {
  // File-backed paths at or below .zorbel are skipped, and the directory bit alone (4) does not
  // make one abstract. Abstract origin and L load, and names that merely begin with .zorbel are
  // kept.
  writeNodeCacheText(
      ".zorbel,0\n.zorbel/node-cache,0\n.zorbel/connectome/L,4\n.zorbel/origin,1\n"
      ".zorbel/L,3\n.zorbelish,0\nkeep/.zorbelx,0\n");
  Report report;
  NodeCache cache = load(&report);
  // .zorbel,0 counts here as inside the data directory, not under the unstorable-name rule.
  EXPECT_EQ(cache.size(), 4u);
  for (const char* name : {"origin", "L", ".zorbelish", ".zorbelx"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(cache.count(name));
  }
  EXPECT_EQ(report.diagnostics,
            std::vector<std::string>{
                "skipped 3 records of files inside \".zorbel\" in \".zorbel/node-cache\""});
}
