/*
 * Exercises the stores of a data directory: initialising it, writing and reading the node-cache
 * file with its stamped header, and saving and loading the connectome folder, which holds one file
 * per layer. It also covers recovery from interrupted saves and the session load mode, which
 * defers folder flags and keeps layers as their bytes until they are used. Each test builds a
 * TempWorkdir tree, calls the store functions, and checks the results, the Report's diagnostics
 * and failure fields, and which files remain. Tests that need a failing write or an unreadable
 * file run through runWithFileSizeLimit or runUnprivileged and hand back an int.
 */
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
#include "support/temp_workdir.hpp"
#include "support/unprivileged.hpp"

using namespace Zorbel;

namespace {

using Lines = std::multiset<std::string>;

// A multiset ignores order but still counts two equal lines twice. The writers give records and
// layer lines no fixed order, so tests compare lines this way.
Lines lineSet(const std::vector<std::string>& lines) { return Lines(lines.begin(), lines.end()); }

/// The names in the data directory: what a save left beside the stores shows here.
std::set<std::string> dataDirEntries(const TempWorkdir& dir) {
  std::set<std::string> names;
  // Lists only the top level of the data directory. Save tests expect exactly "connectome",
  // "geometer" and "node-cache" here, so any leftover temporary, marker or lock name shows up as
  // an extra entry.
  for (const auto& entry : fs::directory_iterator(dir / DATA_DIR)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

/// The 16 stamp bytes the writer puts after "0.0,".
std::string stampBytes(FsTime stamp) {
  // The stamp is cast to an unsigned 128-bit integer, so shifting a negative stamp yields its
  // two's-complement bytes; for example, -1 gives sixteen 0xff bytes.
  __extension__ typedef unsigned __int128 Bits;
  std::string bytes;
  for (int i = 0; i < 16; ++i) {
    // Byte i holds bits 8i to 8i+7, least significant first. A stamp of 1 therefore gives "\x01"
    // followed by fifteen zero bytes.
    bytes += static_cast<char>(static_cast<unsigned char>(static_cast<Bits>(stamp) >> (8 * i)));
  }
  return bytes;
}

// The name is taken from the path's last part, so "docs/a.md" is stored under "a.md". That is also
// the key the loader files it under.
JotletEntry record(const std::string& path, bool abstract, bool isLayer = false,
                   bool isDirectory = false) {
  JotletEntry entry;
  entry.abstract = abstract;
  entry.isLayer = isLayer;
  entry.isDirectory = isDirectory;
  entry.path = path;
  entry.name = fs::path(path).filename().string();
  return entry;
}

/// A working directory with ".zorbel", an empty connectome folder and no node-cache file.
class StoreTest : public ::testing::Test {
 protected:
  // Only the two subfolders are listed, with ".zorbel" made as their parent. The data directory
  // therefore exists but holds no node-cache file until a test writes one.
  StoreTest() : dir({{".zorbel/connectome/", ""}, {".zorbel/geometer/", ""}}) {}

  /// Writes a node-cache file of the header (with a zero stamp) and the given text.
  void writeNodeCacheText(const std::string& records) {
    // The header is "0.0," plus the 16 stamp bytes and a line end, 21 bytes in all. The records
    // follow exactly as given, so a test may pass malformed or unterminated lines.
    dir.add({NODE_CACHE_PATH.string(), "0.0," + stampBytes(0) + "\n" + records});
  }

  NodeCache load(Report* report = nullptr) {
    NodeCache cache;
    FsTime lastRefresh = 0;
    std::string version;
    // Fails the current test unless the load succeeds. The files writeNodeCacheText makes carry
    // "0.0", so that version must equal NODE_CACHE_VERSION for these checks to pass.
    EXPECT_EQ(loadNodeCache(cache, dir.path(), lastRefresh, version, report), SUCCESS);
    EXPECT_EQ(version, NODE_CACHE_VERSION);
    return cache;
  }

  Mpg loadGraph(Report* report = nullptr) {
    Mpg graph;
    // Loads the connectome in the default mode. When given, report collects the loader's
    // diagnostics.
    EXPECT_EQ(loadConnectome(graph, dir.path(), report), SUCCESS);
    return graph;
  }

  // One temporary working directory per test, filled by the constructor above.
  TempWorkdir dir;
};

}  // namespace

// ---- initialisation ----

TEST(InitDataDir, FreshDirectoryGetsItsFoldersAndThreeReservedRecords) {
  TempWorkdir dir;
  EXPECT_EQ(initDataDir(dir.path()), SUCCESS);
  // A fresh directory must end up with the data directory, its two subfolders, an empty connectome
  // folder and the node-cache file.
  EXPECT_TRUE(fs::is_directory(dir / DATA_DIR));
  EXPECT_TRUE(fs::is_directory(dir / CONNECTOME_DIR));
  EXPECT_TRUE(fs::is_directory(dir / GEOMETER_DIR));
  EXPECT_TRUE(fs::is_empty(dir / CONNECTOME_DIR));

  std::string text = dir.read(NODE_CACHE_PATH);
  // Byte layout of the header: "0.0," is bytes 0 to 3, the stamp is bytes 4 to 19, and byte 20 is
  // the line end. Records start at 21.
  ASSERT_GE(text.size(), 21u);
  EXPECT_EQ(text.substr(0, 4), "0.0,");
  EXPECT_EQ(text[20], '\n');
  std::istringstream records(text.substr(21));
  std::vector<std::string> lines;
  for (std::string line; std::getline(records, line);) lines.push_back(line);
  // Three reserved records: origin with flag 1 (abstract), and base and meta with flag 3 (abstract
  // and layer).
  EXPECT_EQ(lineSet(lines), (Lines{".zorbel/origin,1", ".zorbel/base,3", ".zorbel/meta,3"}));
  // No temporary file is left beside the stores after a successful initialisation.
  EXPECT_FALSE(dir.exists(NODE_CACHE_TEMP_PATH));
}

// A second initialisation answers ALREADY_EXISTS. It writes its message and the system's reason to
// standard error only, and leaves the node-cache file byte for byte as it was.
TEST(InitDataDir, SecondInitIsRefusedOnStandardErrorAndChangesNothing) {
  TempWorkdir dir;
  ASSERT_EQ(initDataDir(dir.path()), SUCCESS);
  std::string before = dir.read(NODE_CACHE_PATH);
  Capture capture;
  EXPECT_EQ(initDataDir(dir.path()), ALREADY_EXISTS);
  EXPECT_EQ(capture.err(), "Directory is already initialized.: File exists\n");
  EXPECT_EQ(capture.out(), "");
  EXPECT_EQ(dir.read(NODE_CACHE_PATH), before);
}

TEST(InitDataDir, PlainFileNamedLikeTheDataDirCountsAsInitialised) {
  // Only the presence of the name counts: a plain file named ".zorbel" makes the directory
  // initialised, and initDataDir leaves that file's text alone.
  TempWorkdir dir({{".zorbel", "not a folder"}});
  EXPECT_TRUE(isInitialized(dir.path()));
  Capture capture;
  EXPECT_EQ(initDataDir(dir.path()), ALREADY_EXISTS);
  EXPECT_EQ(dir.read(".zorbel"), "not a folder");
}

TEST(InitDataDir, MissingWorkingDirectoryIsRefusedWithTheSystemReason) {
  TempWorkdir dir;
  Report report;
  Capture capture;
  // The working directory itself does not exist. The call is refused, names the data directory
  // path it failed on, and does not create the missing parent.
  EXPECT_EQ(initDataDir(dir / "nowhere", &report), REFUSED);
  EXPECT_EQ(capture.err(), "Unable to create the data directory.: No such file or directory\n");
  EXPECT_EQ(report.failedPath, dir / "nowhere" / DATA_DIR);
  EXPECT_FALSE(dir.exists("nowhere"));
}

TEST(InitDataDir, UnwritableNodeCacheLeavesNoHalfMadeDataDirectory) {
  // A working directory whose path is so long that its folders can still be made but the
  // node-cache file's path passes the system's limit of 4096 bytes.
  TempWorkdir dir;
  fs::path deep = dir.path();
  // Sizes are in bytes. deep is made exactly 4075 long, so deep/.zorbel/connectome comes to 4094
  // and still fits below the 4096-byte limit.
  const std::size_t wanted = 4075;
  while (deep.native().size() + 201 < wanted) deep /= std::string(200, 'd');
  // The loop stops with fewer than 201 bytes to go, and one last part fills the rest, one byte
  // going to its separator. Parts of at most 200 bytes stay under the 255-byte limit on a single
  // name.
  deep /= std::string(wanted - deep.native().size() - 1, 'e');
  ASSERT_EQ(deep.native().size(), wanted);
  fs::create_directories(deep);
  Report report;
  Capture capture;
  EXPECT_EQ(initDataDir(deep, &report), REFUSED);
  EXPECT_TRUE(report.failed());
  EXPECT_EQ(capture.err(), "Unable to create the data directory.: File name too long\n");
  // A failed initialisation must remove what it made: no ".zorbel" remains under deep.
  EXPECT_FALSE(fs::exists(deep / DATA_DIR));
}

TEST(IsInitialized, FollowsTheDataDirectoryWhateverItIs) {
  TempWorkdir dir({{"plain/", ""}, {"made/.zorbel/", ""}});
  // The answer depends only on whether ".zorbel" exists. It is false for a directory without one
  // and for a working directory that does not exist.
  EXPECT_FALSE(isInitialized(dir / "plain"));
  EXPECT_TRUE(isInitialized(dir / "made"));
  EXPECT_FALSE(isInitialized(dir / "missing"));
}

// ---- the node-cache file ----

TEST_F(StoreTest, NodeCacheRoundTripKeepsPathsAndFlags) {
  // The folder and the file exist on disk because a load takes isDirectory from the disk, not from
  // the file.
  dir.add({"docs/", ""});
  dir.add({"docs/a.md", "text"});
  NodeCache cache;
  // Three kinds of record: an abstract one, a file-backed folder that is a layer, and a plain
  // file.
  cache["origin"] = record(".zorbel/origin", true);
  cache["docs"] = record("docs", false, true, true);
  cache["a.md"] = record("docs/a.md", false);
  ASSERT_EQ(writeNodeCache(cache, dir.path(), 0), SUCCESS);

  NodeCache loaded = load();
  ASSERT_EQ(loaded.size(), 3u);
  for (const auto& [name, entry] : cache) {
    SCOPED_TRACE(name);
    const JotletEntry& back = loaded.at(name);
    EXPECT_EQ(back.name, name);
    EXPECT_EQ(back.path, entry.path);
    EXPECT_EQ(back.abstract, entry.abstract);
    EXPECT_EQ(back.isLayer, entry.isLayer);
    EXPECT_EQ(back.isDirectory, entry.isDirectory);
  }
  // Written flags are 1 for abstract, 2 for layer and 4 for directory. The folder layer "docs" is
  // therefore written as 6, and the plain file as 0.
  EXPECT_EQ(lineSet(dir.nodeCacheRecords(NODE_CACHE_PATH)),
            (Lines{".zorbel/origin,1", "docs,6", "docs/a.md,0"}));
}

TEST_F(StoreTest, StampIsSixteenBytesLeastSignificantFirst) {
  struct Case {
    FsTime stamp;
    std::string bytes;
  };
  // big has 0x0102 in its upper 64 bits and 0x0A2C in its lower 64 bits. Least significant first,
  // its bytes run 2c 0a, then six zeros, then 02 01, then six zeros.
  __extension__ FsTime big = (static_cast<FsTime>(0x0102) << 64) | 0x0A2C;
  const Case cases[] = {
      {0, std::string(16, '\0')},
      {1, std::string("\x01", 1) + std::string(15, '\0')},
      {-1, std::string(16, '\xff')},
      {big, std::string("\x2c\x0a", 2) + std::string(6, '\0') + std::string("\x02\x01", 2) +
                std::string(6, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    // Each case rewrites the file. An empty cache gives exactly the header and nothing after it.
    ASSERT_EQ(writeNodeCache({}, dir.path(), c.stamp), SUCCESS);
    EXPECT_EQ(dir.read(NODE_CACHE_PATH), "0.0," + c.bytes + "\n");
  }
}

TEST_F(StoreTest, StampHoldingLineBreakAndCommaDoesNotDisturbTheFirstRecord) {
  // Every byte of this stamp is either "\n" or ",".
  FsTime stamp = 0;
  // Each step shifts the stamp up one byte and ORs in ',' or '\n', so all 16 bytes are separators.
  // A reader that searched for the comma or the line end, instead of counting 16 bytes, would
  // split the header wrongly and damage the origin record.
  for (int i = 0; i < 16; ++i) stamp = (stamp << 8) | (i % 2 ? '\n' : ',');
  NodeCache cache;
  cache["origin"] = record(".zorbel/origin", true);
  ASSERT_EQ(writeNodeCache(cache, dir.path(), stamp), SUCCESS);
  Report report;
  NodeCache loaded = load(&report);
  EXPECT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(loaded.count("origin"));
  // No malformed-line diagnostic either: no part of the stamp is taken for a record line.
  EXPECT_TRUE(report.diagnostics.empty());
}

TEST_F(StoreTest, LoadedDirectoryBitComesFromTheDiskNotTheFile) {
  dir.add({"file.txt", "x"});
  dir.add({"folder/", ""});
  dir.add({"virtual/", ""});
  // The flags contradict the disk: file.txt is a file though flagged 4, and folder is a folder
  // though flagged 0. Flag 5 is abstract (1) plus 4.
  writeNodeCacheText("file.txt,4\nfolder,0\n.zorbel/virtual,5\n");
  // The abstract record's path is not on disk; one whose stored path is a folder stays abstract.
  dir.add({".zorbel/virtual/", ""});
  NodeCache loaded = load();
  EXPECT_FALSE(loaded.at("file.txt").isDirectory);
  EXPECT_TRUE(loaded.at("folder").isDirectory);
  // The abstract record is not a folder even though its stored path names one on disk, and the 4
  // in its flag does not make it a layer.
  EXPECT_FALSE(loaded.at("virtual").isDirectory);
  EXPECT_TRUE(loaded.at("virtual").abstract);
  EXPECT_FALSE(loaded.at("virtual").isLayer);
}

TEST_F(StoreTest, FlagBitsOneAndTwoAreReadFromNumbersOfAnyLength) {
  // Record e carries 7, so the 4 bit is set as well, with no effect on the other two flags. Record
  // f's number is far past any 64-bit integer, yet its line still loads instead of counting as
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
  writeNodeCacheText("one/notes.md,0\ntwo/notes.md,1\n");
  // Records are keyed by the last part of their path. The second "notes.md" loses, so the entry
  // keeps the first line's path and flag 0.
  NodeCache loaded = load();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded.at("notes.md").path, fs::path("one/notes.md"));
  EXPECT_FALSE(loaded.at("notes.md").abstract);
}

TEST_F(StoreTest, LoadingKeepsRecordsTheCacheAlreadyHeld) {
  // The file's "origin,0" is ignored because the cache already holds "origin". Loading adds only
  // names the cache lacks, so the held abstract entry keeps its ".zorbel/origin" path.
  writeNodeCacheText("origin,0\nnew,1\n");
  NodeCache cache;
  cache["origin"] = record(".zorbel/origin", true);
  FsTime lastRefresh = 0;
  std::string version;
  ASSERT_EQ(loadNodeCache(cache, dir.path(), lastRefresh, version), SUCCESS);
  EXPECT_EQ(cache.at("origin").path, fs::path(".zorbel/origin"));
  EXPECT_TRUE(cache.count("new"));
}

TEST_F(StoreTest, LinesTheWriterNeverProducesAreSkippedAndCounted) {
  // Seven lines are rejected: the empty line, one without a comma, an empty number, letters, a
  // minus sign, a leading space, and an empty path before ",3". Only the two well-formed lines
  // load.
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
  // All rejected lines share one summary diagnostic that gives their count, not one diagnostic per
  // line.
  EXPECT_EQ(report.diagnostics,
            std::vector<std::string>{"skipped 7 malformed lines in \".zorbel/node-cache\""});
}

TEST_F(StoreTest, RecordsReachingOutsideTheWorkingDirectoryAreSkipped) {
  // Four of the five records are refused: an absolute path, two that climb out with "..", and
  // "./here", which is counted with them. Only "inside/ok.md" loads.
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
  // lastRefresh must become the file's own modification time, not the stamp in its header, which
  // writeNodeCacheText left at 0.
  fs::file_time_type when = fs::last_write_time(dir / NODE_CACHE_PATH);
  NodeCache cache;
  FsTime lastRefresh = 0;
  std::string version;
  ASSERT_EQ(loadNodeCache(cache, dir.path(), lastRefresh, version), SUCCESS);
  EXPECT_TRUE(lastRefresh == toFsTime(when));
  EXPECT_EQ(version, "0.0");
}

TEST_F(StoreTest, EmptyNodeCacheFileGivesAnEmptyVersion) {
  dir.add({NODE_CACHE_PATH.string(), ""});
  NodeCache cache;
  FsTime lastRefresh = 0;
  // A zero-byte file is not refused. The load succeeds with no records, and version starts as
  // "unset" to show that it is overwritten with the empty string.
  std::string version = "unset";
  ASSERT_EQ(loadNodeCache(cache, dir.path(), lastRefresh, version), SUCCESS);
  EXPECT_EQ(version, "");
  EXPECT_TRUE(cache.empty());
}

TEST(LoadNodeCache, UninitialisedOrMissingFileIsRefusedAndChangesNothing) {
  TempWorkdir plain;
  TempWorkdir noFile({{".zorbel/connectome/", ""}});
  // Two refusals: a directory with no ".zorbel" at all, and a data directory without its
  // node-cache file. The starting values 42 and "unchanged" survive, showing that nothing was
  // assigned.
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
  // Only bits 1 and 2 are rebuilt. The directory bit is left out because loaded records take it
  // from the disk.
  return entry.path.native() + "," +
         std::to_string((entry.abstract ? 1 : 0) | (entry.isLayer ? 2 : 0));
}

std::set<std::string> recordTexts(const NodeCache& cache) {
  std::set<std::string> texts;
  // Collected into a set, so the loaded records compare without regard to the cache's order.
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
  // Each case gives only what follows "0.0," and the stamp. A last line without its line end still
  // loads, and a CRLF ending is stripped. A lone carriage return at the very end, or an empty
  // line, counts as one malformed line.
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
    // dir.add overwrites the node-cache file for each case, and a fresh report keeps each case's
    // diagnostics apart.
    dir.add({NODE_CACHE_PATH.string(), "0.0," + stampBytes(0) + c.afterStamp});
    Report report;
    const NodeCache loaded = load(&report);
    EXPECT_EQ(recordTexts(loaded), c.records);
    EXPECT_EQ(report.diagnostics, c.diagnostics);
  }
}

namespace {

// What one generated record must load as. isDirectory is true only for records whose folders the
// test creates.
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
  // The record lines without the header, in the order the load reads them.
  std::string body;
  // Folder paths, each ending in "/", that the test creates so those records load with isDirectory
  // set.
  std::vector<std::string> folders;
  // The first record read for each name, keyed by name: the one a correct load keeps.
  std::map<std::string, ExpectedRecord> records;
  // Lines with no comma or a non-numeric flag field.
  std::size_t malformed = 0;
  // Records whose path climbs out through "../up/".
  std::size_t unsafe = 0;
  // File-backed records under ".zorbel/connectome/".
  std::size_t inside = 0;
  // Abstract records whose name is ".zorbel".
  std::size_t unnamed = 0;
};

LargeNodeCache largeNodeCache(std::size_t count) {
  LargeNodeCache file;
  // Names are unique per index; index 12, for example, gives "n12.md".
  auto nameOf = [](std::size_t i) { return "n" + std::to_string(i) + ".md"; };
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = nameOf(i);
    ExpectedRecord record;
    record.abstract = i % 3 == 0;
    record.isLayer = i % 4 == 1;
    // Every third index is abstract under ".zorbel/", and the rest sit in ten folders picked by
    // the last digit. Index 5, for example, is a layer (5 mod 4 is 1) written "d5/n5.md".
    record.path = (record.abstract ? ".zorbel/" : "d" + std::to_string(i % 10) + "/") + name;
    // Some file-backed records name folders on the disk.
    if (!record.abstract && i % 50 == 2) {
      record.isDirectory = true;
      file.folders.push_back(record.path + "/");
    }
    const int flags = (record.abstract ? 1 : 0) | (record.isLayer ? 2 : 0);
    // Every ninth line ends in CRLF. Flags use bits 1 and 2 only, so index 5 is written
    // "d5/n5.md,2".
    file.body += record.path + "," + std::to_string(flags) + (i % 9 == 0 ? "\r\n" : "\n");
    file.records[name] = record;
    // Later records of a name read already lose: right after it and half the file on.
    if (i % 5 == 1) file.body += "again/" + name + ",3\n";
    // Index 2000 repeats the name of index 0 under "other/", so this duplicate comes 2000 records
    // after the record it must lose to.
    if (i % 5 == 0 && i >= count / 2) file.body += "other/" + nameOf(i - count / 2) + ",2\r\n";
    if (i % 7 == 0) {
      // Odd indices get a line with no comma and even ones a non-numeric flag field. Either way
      // one malformed line is counted; index 7, for example, adds "no comma".
      file.body += i % 2 ? "no comma\n" : "letters,abc\r\n";
      ++file.malformed;
    }
    if (i % 11 == 0) {
      // Climbs out of the working directory, so it is counted as outside.
      file.body += "../up/" + name + ",0\n";
      ++file.unsafe;
    }
    if (i % 13 == 0) {
      // A file-backed record inside the data directory, refused as such.
      file.body += ".zorbel/connectome/L" + std::to_string(i) + ",0\n";
      ++file.inside;
    }
    if (i % 17 == 0) {
      // An abstract record named ".zorbel", refused as a name that cannot be stored.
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
  // The four summaries must come in this fixed order, whatever order the skipped lines appear in.
  const std::vector<std::string> diagnostics = {
      "skipped " + std::to_string(file.malformed) + " malformed lines in \".zorbel/node-cache\"",
      "skipped " + std::to_string(file.unsafe) +
          " records with a path outside the working directory in \".zorbel/node-cache\"",
      "skipped " + std::to_string(file.inside) +
          " records of files inside \".zorbel\" in \".zorbel/node-cache\"",
      "skipped " + std::to_string(file.unnamed) +
          " records with a name that cannot be stored in \".zorbel/node-cache\""};

  // Both modes must load the same records; they differ only in the folder flags.
  for (LoadMode mode : {LoadMode::COMPLETE, LoadMode::SESSION}) {
    SCOPED_TRACE(mode == LoadMode::SESSION ? "session" : "complete");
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
      // In session mode, each file-backed record read from the file has folderPending set and
      // isDirectory still false. Abstract records, and the held entry the load did not read, are
      // already settled.
      const bool pending = mode == LoadMode::SESSION && !want.abstract && name != held;
      EXPECT_EQ(entry.folderPending, pending);
      EXPECT_EQ(entry.isDirectory, !pending && want.isDirectory);
    }
    // What the session leaves pending ends as the complete load has it.
    if (mode == LoadMode::SESSION) {
      // settleFolderFlags must then give each pending record the isDirectory that the complete
      // load computed.
      settleFolderFlags(cache, dir.path());
      for (const auto& [name, want] : expected) {
        EXPECT_EQ(cache.at(name).isDirectory, want.isDirectory) << name;
      }
    }
  }
}

TEST(ReadFormatVersion, ReadsUpToTheCommaAndSkipsTheStampByCount) {
  struct Case {
    std::string text;
    std::string version;
    std::string next;  // the line that follows the header
  };
  // The version is read up to the first comma, then exactly 16 stamp bytes and the line end are
  // skipped. Stamps made of line ends or commas therefore leave the next line intact. A header
  // without a comma is taken whole, as one line, for the version, and no stamp is skipped.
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
    // version starts as "before", so the empty case shows that it is cleared rather than left
    // alone.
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
  // The comma in "a,b" would break the line format, and "../escape" points outside the working
  // directory. Each is left out with one diagnostic, and the save still succeeds.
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
  // Two hundred records all at path "other", each "other,0\n" or 8 bytes, come to about 1600
  // bytes. That is past the 1024-byte limit set below, so the write stops part way.
  for (int i = 0; i < 200; ++i) cache["other" + std::to_string(i)] = record("other", false);
  // A write that fails part way, as on a full disk, must replace nothing.
  int code = runWithFileSizeLimit(1024, [&] {
    Report report;
    ResultCode written = writeNodeCache(cache, dir.path(), 0, &report);
    // The lambda answers 0 only if the write was refused, named the live file as the failing path
    // and gave a reason; that value becomes code.
    return written == REFUSED && report.failedPath == dir / NODE_CACHE_PATH &&
                   !report.failure.empty()
               ? 0
               : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dir.read(NODE_CACHE_PATH), before);
  // The earlier file is untouched, and no temporary is left in the data directory.
  EXPECT_EQ(dataDirEntries(dir), (std::set<std::string>{"connectome", "geometer", "node-cache"}));
}

TEST(WriteNodeCache, MissingDataDirectoryIsAFailure) {
  TempWorkdir dir;
  Report report;
  // Without ".zorbel" the write is refused, and the data directory is not created.
  EXPECT_EQ(writeNodeCache({}, dir.path(), 0, &report), REFUSED);
  EXPECT_TRUE(report.failed());
  EXPECT_FALSE(dir.exists(DATA_DIR));
}

// ---- files written piece by piece ----

TEST(TextOut, PassesEveryPieceOnInOrderWhateverItsSize) {
  TempWorkdir dir;
  const std::size_t capacity = TextOut::CAPACITY;
  std::string expected;
  const fs::path file = dir / "text";
  // A false value from writeFreshFileFrom means success. The callback feeds the same pieces to the
  // TextOut and to expected, so the file must equal expected byte for byte.
  ASSERT_FALSE(writeFreshFileFrom(
      file,
      [&](TextOut& out) {
        auto put = [&](const std::string& piece) {
          out += piece;
          expected += piece;
        };
        // Short pieces across several fills of the buffer, one character at a time across a
        // boundary, a piece of exactly the buffer's size, and longer ones into a part-filled
        // buffer and into an empty one.
        for (int i = 0; expected.size() < 2 * capacity + 77; ++i)
          put("line " + std::to_string(i) + "\n");
        // Half a buffer of single characters, added on top of a buffer the lines above left
        // part-filled, so one fill happens in the middle of this run.
        for (char c : std::string(capacity / 2, 'c')) {
          out += c;
          expected += c;
        }
        // A piece of exactly one buffer, a short one, two and a half buffers, an empty piece that
        // must add nothing, and then one byte short of a buffer.
        put(std::string(capacity, 'x'));
        put("between");
        put(std::string(capacity * 5 / 2, 'y'));
        out += "";
        put(std::string(capacity - 1, 'z'));
      },
      false));
  EXPECT_EQ(dir.read("text"), expected);
}

TEST(TextOut, AWriteFailingPartWayLeavesNoFile) {
  TempWorkdir dir;
  // The limit lets through a little more than one buffer, while the callback writes 100000 lines
  // of 15 bytes, about 1.5 MB, so the write must fail part way.
  int code = runWithFileSizeLimit(TextOut::CAPACITY + 1000, [&] {
    fs::path made;
    bool filledOnce = false;
    std::error_code ec = writeTempFileFrom(
        dir / "text",
        [&](TextOut& out) {
          // Toggled on each call, so it ends true only if the callback ran an odd number of times.
          filledOnce = !filledOnce;
          for (int i = 0; i < 100000; ++i) out += "a line of text\n";
        },
        made);
    // The error must be file_too_large, and the temporary whose path writeTempFileFrom put in made
    // must be gone.
    return ec == std::errc::file_too_large && filledOnce && !fs::exists(made) ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  // Nothing at all is left in the directory.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(StoreTest, LayerLongerThanTheWritersBufferRoundTrips) {
  Mpg graph;
  graph.addLayer("L");
  // 30000 members are linked to 31 hubs, so each hub's line lists nearly a thousand names and the
  // file exceeds two buffers.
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
  // Touching the map entry adds "lonely" as a member with no neighbours, something link does not
  // make.
  graph.layers.at("L")["lonely"];
  ASSERT_EQ(saveConnectome(graph, dir.path()), SUCCESS);

  // Four lines are expected: a bare "lonely", one line for each end of each link (a's single line
  // covers both its links), and nothing for d and e after unlink. The names on a's line have no
  // fixed order.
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
  // A bare name on a line gives no member on load, so "lonely" does not come back.
  EXPECT_FALSE(loaded.isInLayer("lonely", "L"));
  EXPECT_EQ(loaded.layerNames(), (NameSet{"L"}));
}

TEST_F(StoreTest, AOneWayArcIsWrittenOnTheLinesOfBothItsEndsAndNoted) {
  Mpg graph;
  graph.addLayer("L");
  graph.link("a", "b", "L");
  // Arcs that only one end holds, which only the loader's primitive makes.
  graph.addArc("a", "c", "L");
  // d to e is an arc only d holds, with no link beside it. Both one-way arcs get their reverse
  // line written.
  graph.addArc("d", "e", "L");
  Report report;
  ASSERT_EQ(saveConnectome(graph, dir.path(), &report), SUCCESS);

  std::multiset<std::string> lines = lineSet(dir.lines(CONNECTOME_DIR / "L"));
  EXPECT_TRUE(lines.count("c,a"));
  EXPECT_TRUE(lines.count("e,d"));
  // One note counts both arcs completed in the layer.
  EXPECT_EQ(report.diagnostics,
            (std::vector<std::string>{"completed 2 one-way links of layer \"L\""}));
  Mpg loaded = loadGraph();
  EXPECT_EQ(loaded.neighbours("c", "L"), (NameSet{"a"}));
  EXPECT_EQ(loaded.neighbours("e", "L"), (NameSet{"d"}));
  EXPECT_EQ(loaded.neighbours("a", "L"), (NameSet{"b", "c"}));
}

TEST_F(StoreTest, ALayerWithEveryLinkBothWaysIsWrittenWithoutANote) {
  Mpg graph;
  graph.addLayer("L");
  graph.link("a", "b", "L");
  // A self link and a link with a name over 16 bytes are both already two-way, so no note is made.
  // The three members give three lines.
  graph.link("a", "a", "L");
  graph.link("longer-than-sixteen-bytes", "b", "L");
  Report report;
  ASSERT_EQ(saveConnectome(graph, dir.path(), &report), SUCCESS);
  EXPECT_TRUE(report.diagnostics.empty());
  EXPECT_EQ(dir.lines(CONNECTOME_DIR / "L").size(), 3u);
}

TEST_F(StoreTest, EmptyLayerSavesAsEmptyFileAndLoadsAsEmptyLayer) {
  Mpg graph;
  graph.addLayer("empty");
  ASSERT_EQ(saveConnectome(graph, dir.path()), SUCCESS);
  // An empty layer still gets a zero-byte file, and loading it gives a layer with no members
  // rather than a missing layer.
  EXPECT_EQ(dir.read(CONNECTOME_DIR / "empty"), "");
  Mpg loaded = loadGraph();
  EXPECT_TRUE(loaded.hasLayer("empty"));
  EXPECT_TRUE(loaded.jotletsOf("empty").empty());
}

TEST_F(StoreTest, SaveLeavesExactlyOneFilePerLayer) {
  // A layer file with no matching layer in the graph must be gone after the save, leaving one file
  // per layer of the graph and nothing else.
  dir.add({(CONNECTOME_DIR / "removed").string(), "x,y\ny,x\n"});
  Mpg graph;
  graph.addLayer("kept");
  graph.addLayer("base");
  ASSERT_EQ(saveConnectome(graph, dir.path()), SUCCESS);
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir / CONNECTOME_DIR)) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"kept", "base"}));
}

TEST_F(StoreTest, SaveClearsLeftoversOfAnInterruptedSave) {
  // Leftovers are planted at all four temporary names. The save removes every one and still writes
  // L.
  dir.add({(CONNECTOME_TEMP_DIR / "half").string(), "a,b\n"});
  dir.add({(CONNECTOME_NEW_DIR / "stale").string(), "a,b\n"});
  dir.add({(CONNECTOME_OLD_DIR / "older").string(), "a,b\n"});
  dir.add({LAYER_TEMP_PATH.string(), "a,b\n"});
  Mpg graph;
  graph.addLayer("L");
  ASSERT_EQ(saveConnectome(graph, dir.path()), SUCCESS);
  EXPECT_FALSE(dir.exists(CONNECTOME_TEMP_DIR));
  EXPECT_FALSE(dir.exists(CONNECTOME_NEW_DIR));
  EXPECT_FALSE(dir.exists(CONNECTOME_OLD_DIR));
  EXPECT_FALSE(dir.exists(LAYER_TEMP_PATH));
  EXPECT_EQ(loadGraph().layerNames(), (NameSet{"L"}));
}

TEST_F(StoreTest, SaveCreatesAMissingConnectomeDirectory) {
  // The connectome folder is deleted first, and the save must create it again.
  fs::remove(dir / CONNECTOME_DIR);
  Mpg graph;
  graph.addLayer("L");
  graph.link("a", "b", "L");
  ASSERT_EQ(saveConnectome(graph, dir.path()), SUCCESS);
  EXPECT_EQ(loadGraph().neighbours("a", "L"), (NameSet{"b"}));
}

TEST_F(StoreTest, UnreadableLayerFileFailsTheLoadInsteadOfLoadingAnEmptyLayer) {
  dir.add({(CONNECTOME_DIR / "L").string(), "a,b\nb,a\n"});
  // The tree is opened so another user may reach it, and the layer file alone gets mode 0, so only
  // reading that file fails.
  openToEveryone(dir.path());
  ASSERT_EQ(::chmod((dir / CONNECTOME_DIR / "L").c_str(), 0), 0);
  // Root reads any file, so the load runs as an ordinary user.
  EXPECT_EQ(runUnprivileged([&] {
              Mpg graph;
              Report report;
              // An empty layer L would be written over the file's links at the next save.
              EXPECT_EQ(loadConnectome(graph, dir.path(), &report), REFUSED);
              // failedPath here is relative to the working directory.
              EXPECT_EQ(report.failedPath, CONNECTOME_DIR / "L");
              EXPECT_FALSE(report.failure.empty());
            }),
            0);
}

TEST_F(StoreTest, FailedConnectomeSaveKeepsThePreviousLayersAndAnswersRefused) {
  dir.add({(CONNECTOME_DIR / "L").string(), "a,b\nb,a\n"});
  Mpg graph;
  graph.addLayer("L");
  graph.addLayer("M");
  // A data directory its user may not write to: nothing of the new connectome can be made.
  openToEveryone(dir.path());
  fs::permissions(dir / DATA_DIR, fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_EQ(runUnprivileged([&] {
              Report report;
              EXPECT_EQ(saveConnectome(graph, dir.path(), &report), REFUSED);
              EXPECT_TRUE(report.failed());
              EXPECT_FALSE(report.failure.empty());
            }),
            0);
  fs::permissions(dir / DATA_DIR, fs::perms::owner_write, fs::perm_options::add);
  // The old L keeps its two lines, M is not created, and neither a temporary nor a new copy is
  // left.
  EXPECT_EQ(lineSet(dir.lines(CONNECTOME_DIR / "L")), (Lines{"a,b", "b,a"}));
  EXPECT_FALSE(dir.exists(CONNECTOME_DIR / "M"));
  EXPECT_FALSE(dir.exists(CONNECTOME_TEMP_DIR));
  EXPECT_FALSE(dir.exists(CONNECTOME_NEW_DIR));
}

TEST(SaveConnectome, MissingDataDirectoryIsAFailure) {
  TempWorkdir dir;
  Mpg graph;
  graph.addLayer("L");
  Report report;
  // Without ".zorbel" the connectome save is refused, with a failure recorded.
  EXPECT_EQ(saveConnectome(graph, dir.path(), &report), REFUSED);
  EXPECT_TRUE(report.failed());
}

TEST_F(StoreTest, SaveLeavesOutNamesTheFormatCannotHold) {
  Mpg graph;
  graph.addLayer("a,b");
  graph.addLayer("L");
  // A layer named with a comma and a member named with a comma cannot be held in the format. Each
  // is dropped with one diagnostic, and x keeps only its link to y.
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

TEST_F(StoreTest, WriteConnectomeLayerReplacesOneFile) {
  dir.add({(CONNECTOME_DIR / "L").string(), "old,line\n"});
  Mpg graph;
  graph.addLayer("L");
  graph.link("a", "b", "L");
  // Only L's file is rewritten from the graph; its old line is replaced and its temporary removed.
  ASSERT_EQ(writeConnectomeLayer(graph, dir.path(), "L"), SUCCESS);
  EXPECT_EQ(lineSet(dir.lines(CONNECTOME_DIR / "L")), (Lines{"a,b", "b,a"}));
  EXPECT_FALSE(dir.exists(LAYER_TEMP_PATH));
}

TEST_F(StoreTest, WriteConnectomeLayerWithoutItsDirectoryFailsAndLeavesNoTemporaryFile) {
  fs::remove(dir / CONNECTOME_DIR);
  Mpg graph;
  graph.addLayer("L");
  Report report;
  EXPECT_EQ(writeConnectomeLayer(graph, dir.path(), "L", &report), REFUSED);
  // Without the connectome folder the single-layer write is refused, naming the layer file's full
  // path, and no temporary is left.
  EXPECT_EQ(report.failedPath, dir / CONNECTOME_DIR / "L");
  EXPECT_FALSE(dir.exists(LAYER_TEMP_PATH));
}

TEST(ParseConnectomeLine, FieldsBecomeArcsFromTheFirstNonEmptyField) {
  struct Case {
    std::string line;
    std::unordered_map<std::string, NameSet> members;
  };
  // The first non-empty field is the source and every later field a target, except a trailing
  // empty one. So "a,,b" links a to "" and b, "a,b," links only b, and ",a,b" starts from a. A
  // line with no target, such as "a" or "a,", adds no member, and every target gets an entry even
  // with no arcs of its own.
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

TEST_F(StoreTest, LoadingALayerThatIsLoadedAlreadyReadsNothing) {
  dir.add({(CONNECTOME_DIR / "L").string(), "a,b\nb,a\n"});
  Mpg graph;
  graph.addLayer("L");
  graph.link("x", "y", "L");
  // L is already in the graph, so the call answers MISSING_LAYER and reads nothing from the file.
  // x and y stay L's only members.
  EXPECT_EQ(loadConnectomeLayer(graph, dir / CONNECTOME_DIR / "L"), MISSING_LAYER);
  EXPECT_EQ(graph.jotletsOf("L"), (NameSet{"x", "y"}));
  // The whole load goes on past such a file.
  dir.add({(CONNECTOME_DIR / "M").string(), "m,n\nn,m\n"});
  // A whole load that meets such a file still succeeds and adds the new layer M beside the held L.
  EXPECT_EQ(loadConnectome(graph, dir.path()), SUCCESS);
  EXPECT_EQ(graph.neighbours("m", "M"), (NameSet{"n"}));
  EXPECT_EQ(graph.jotletsOf("L"), (NameSet{"x", "y"}));
}

TEST_F(StoreTest, OneWayArcsOfAHandEditedLayerAreCompleted) {
  // c to a has no line back from a, so the loader adds the reverse arc and reports one completed
  // link, naming the file.
  dir.add({(CONNECTOME_DIR / "L").string(), "a,b\nb,a\nc,a\n"});
  Report report;
  Mpg loaded = loadGraph(&report);
  EXPECT_EQ(loaded.neighbours("a", "L"), (NameSet{"b", "c"}));
  EXPECT_EQ(loaded.neighbours("c", "L"), (NameSet{"a"}));
  EXPECT_EQ(report.diagnostics,
            std::vector<std::string>{"completed 1 one-way link in \".zorbel/connectome/L\""});
}

TEST_F(StoreTest, LoaderSkipsEntriesThatAreNotLayerFiles) {
  dir.add({(CONNECTOME_DIR / "L").string(), "a,b\nb,a\n"});
  dir.add({(CONNECTOME_DIR / "folder/inside").string(), "x,y\n"});
  dir.add({(CONNECTOME_DIR / "odd,name").string(), "x,y\n"});
  // Three entries are not layer files: a subfolder, a name with a comma, and a symbolic link to L.
  // One summary counts them, and only L loads.
  fs::create_symlink(dir / CONNECTOME_DIR / "L", dir / CONNECTOME_DIR / "alias");
  Report report;
  Mpg loaded = loadGraph(&report);
  EXPECT_EQ(loaded.layerNames(), (NameSet{"L"}));
  EXPECT_EQ(report.diagnostics,
            std::vector<std::string>{
                "skipped 3 entries of \".zorbel/connectome\" that are not layer files"});
}

TEST_F(StoreTest, LoaderIgnoresTemporaryFilesBesideTheStores) {
  dir.add({(CONNECTOME_DIR / "L").string(), "a,b\nb,a\n"});
  dir.add({(CONNECTOME_TEMP_DIR / "half").string(), "x,y\n"});
  dir.add({(CONNECTOME_NEW_DIR / "L").string(), "x,y\n"});
  // Temporary names beside the connectome folder are ignored without any diagnostic. L loads from
  // the live folder, not from the new copy that has the same layer name.
  dir.add({LAYER_TEMP_PATH.string(), "x,y\n"});
  Report report;
  Mpg loaded = loadGraph(&report);
  EXPECT_EQ(loaded.layerNames(), (NameSet{"L"}));
  EXPECT_EQ(loaded.jotletsOf("L"), (NameSet{"a", "b"}));
  EXPECT_TRUE(report.diagnostics.empty());
}

TEST(LoadConnectome, UninitialisedOrWithoutConnectomeIsRefused) {
  TempWorkdir plain;
  TempWorkdir noConnectome({{".zorbel/node-cache", "0.0,"}});
  // Three refusals: no data directory, a data directory with only a node-cache file, and one with
  // only a half-made temporary copy, which is not restored. The graph stays empty each time.
  TempWorkdir onlyHalfSave({{".zorbel/connectome.tmp/L", "a,b\n"}});
  for (const TempWorkdir* dir : {&plain, &noConnectome, &onlyHalfSave}) {
    SCOPED_TRACE(dir->path());
    Mpg graph;
    EXPECT_EQ(loadConnectome(graph, dir->path()), REFUSED);
    EXPECT_TRUE(graph.layers.empty());
  }
}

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
    // No live connectome folder is made here. Each copy holds one layer named after the copy, such
    // as ".zorbel/connectome.new/connectome.new", so the loaded layer's name shows which copy was
    // used.
    TempWorkdir dir({{".zorbel/geometer/", ""}});
    for (const auto& copy : c.copies) {
      dir.add({(copy / copy.filename()).string(), "a,b\nb,a\n"});
    }
    Mpg graph;
    Report report;
    ASSERT_EQ(loadConnectome(graph, dir.path(), &report), SUCCESS);
    EXPECT_EQ(graph.layerNames(), (NameSet{c.expected}));
    // The chosen copy becomes the live connectome folder, and the restore is reported once.
    EXPECT_TRUE(fs::is_directory(dir / CONNECTOME_DIR));
    EXPECT_EQ(report.diagnostics,
              std::vector<std::string>{"restored \".zorbel/connectome\" from \".zorbel/" +
                                       c.expected + "\""});
  }
}

TEST(ReplaceDirectory, PutsTheFreshCopyInPlaceWithOrWithoutExchange) {
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange);
    TempWorkdir dir({{"fresh/new", "n"}, {"live/old", "o"}, {"aside/stale", "s"}});
    // A false value means success. In both modes the fresh folder ends up at the live name, the
    // old contents are gone, and neither the fresh nor the aside name remains.
    EXPECT_FALSE(replaceDirectory(dir / "fresh", dir / "live", dir / "aside", exchange));
    EXPECT_TRUE(dir.exists("live/new"));
    EXPECT_FALSE(dir.exists("live/old"));
    EXPECT_FALSE(dir.exists("fresh"));
    EXPECT_FALSE(dir.exists("aside"));
  }
}

TEST(ReplaceDirectory, MissingLiveDirectoryIsSimplyRenamed) {
  TempWorkdir dir({{"fresh/new", "n"}});
  // With no live folder to set aside, the fresh folder simply takes the live name.
  EXPECT_FALSE(replaceDirectory(dir / "fresh", dir / "live", dir / "aside"));
  EXPECT_EQ(dir.read("live/new"), "n");
}

TEST(ReplaceDirectory, MissingFreshCopyIsAnErrorAndKeepsTheLiveOne) {
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange);
    TempWorkdir dir({{"live/old", "o"}});
    // A missing fresh folder gives a true value, and the live folder keeps its file.
    EXPECT_TRUE(replaceDirectory(dir / "fresh", dir / "live", dir / "aside", exchange));
    EXPECT_EQ(dir.read("live/old"), "o");
  }
}

// ---- loading for the start-up refresh ----

namespace {

// Every kind of record whose folder flag a load computes: at its path (file, folder, a folder
// reached through a link), inside a hidden folder the walk never lists, below a linked folder
// the walk does not descend into, moved away, missing, and abstract.
class LoadForRefresh : public StoreTest {
 protected:
  // "top" links to deep/shared and "linked" links to real. "old/wandered" no longer exists but
  // "new/wandered" does, and "gone.md" exists nowhere. The flags 4 on three records and 5 on idea
  // are only what the file claims.
  void SetUp() override {
    dir.add({"folder/", ""});
    dir.add({"file.md", "f"});
    dir.add({"deep/shared/", ""});
    fs::create_directory_symlink("deep/shared", dir / "top");
    dir.add({".hidden/kept/", ""});
    dir.add({"real/inner/", ""});
    fs::create_directory_symlink("real", dir / "linked");
    dir.add({"new/wandered/", ""});
    writeNodeCacheText(
        "folder,0\nfile.md,4\ndeep/shared,0\n.hidden/kept,0\nlinked/inner,0\nreal,0\n"
        "old/wandered,4\ngone.md,4\n.zorbel/idea,5\n.zorbel/origin,1\n.zorbel/base,3\n");
  }

  NodeCache loadFor(LoadMode mode, Mpg& graph, Report* report = nullptr) {
    NodeCache cache;
    FsTime lastRefresh = 0;
    std::string version;
    // Loads both stores in the given mode and checks that each succeeds; the graph is filled
    // through the reference.
    EXPECT_EQ(loadNodeCache(cache, dir.path(), lastRefresh, version, report, mode), SUCCESS);
    EXPECT_EQ(loadConnectome(graph, dir.path(), report, mode), SUCCESS);
    return cache;
  }
};

// A Refresher whose four report hooks do nothing, so a refresh runs silently.
struct SilentRefresher : Refresher {
  void handleMissing() override {}
  void reportModified() override {}
  void reportUpdatedPaths() override {}
  void reportUntracked() override {}
};

// Maps each record's name to its isDirectory, so two loads compare as one map.
std::map<std::string, bool> folderFlags(const NodeCache& cache) {
  std::map<std::string, bool> flags;
  for (const auto& [name, entry] : cache) flags[name] = entry.isDirectory;
  return flags;
}

}  // namespace

TEST_F(LoadForRefresh, FolderFlagsLeftToTheRefreshEndAsACompleteLoadComputesThem) {
  Mpg completeGraph;
  const NodeCache complete = loadFor(LoadMode::COMPLETE, completeGraph);
  Mpg graph;
  NodeCache cache = loadFor(LoadMode::SESSION, graph);
  for (const auto& [name, entry] : cache) {
    SCOPED_TRACE(name);
    // Right after a session load, every file-backed record is pending and none is a folder yet.
    EXPECT_EQ(entry.folderPending, !entry.abstract);
    EXPECT_FALSE(entry.isDirectory);
  }
  // The complete load's answers. Folders at their path, or reached through a link, are true; these
  // include "kept" in a hidden folder and "inner" through the linked folder. Missing, moved and
  // abstract records are false.
  const std::map<std::string, bool> expected{
      {"folder", true}, {"file.md", false}, {"shared", true},    {"kept", true},
      {"inner", true},  {"real", true},     {"wandered", false}, {"gone.md", false},
      {"idea", false},  {"origin", false},  {"base", false}};
  EXPECT_EQ(folderFlags(complete), expected);

  SilentRefresher reporter;
  FsTime stamp = 0;
  // The start-up refresh must settle every pending flag to these values and clear folderPending.
  ASSERT_EQ(refreshWorkspace(graph, cache, dir.path(), 0, stamp, reporter), SUCCESS);
  for (const auto& name : {"folder", "file.md", "shared", "kept", "inner", "real", "wandered",
                           "gone.md", "idea", "origin", "base"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(cache.at(name).isDirectory, expected.at(name));
    EXPECT_FALSE(cache.at(name).folderPending);
  }
  // The moved record took its new path; its flag is the one of its old, vanished path.
  EXPECT_EQ(cache.at("wandered").path, fs::path("new/wandered"));
}

TEST_F(LoadForRefresh, LaterRefreshesLeaveTheFolderFlagsAlone) {
  Mpg graph;
  NodeCache cache = loadFor(LoadMode::SESSION, graph);
  SilentRefresher first;
  FsTime stamp = 0;
  ASSERT_EQ(refreshWorkspace(graph, cache, dir.path(), 0, stamp, first), SUCCESS);
  // A new folder keeps the false flag of an untracked record until the next load, and a
  // tracked folder keeps its flag, however often the session refreshes.
  dir.add({"later/", ""});
  SilentRefresher second;
  // Two more refreshes follow the first. "later", found as untracked, keeps isDirectory false
  // though it is a folder.
  ASSERT_EQ(refreshWorkspace(graph, cache, dir.path(), 0, stamp, second), SUCCESS);
  SilentRefresher third;
  ASSERT_EQ(refreshWorkspace(graph, cache, dir.path(), 0, stamp, third), SUCCESS);
  EXPECT_FALSE(cache.at("later").isDirectory);
  EXPECT_TRUE(cache.at("folder").isDirectory);
}

TEST_F(LoadForRefresh, StoredBaseIsRebuiltWithoutBeingParsed) {
  // The stored base holds a link to "stale", a name that no record has.
  dir.add({(CONNECTOME_DIR / BASE).string(), "stale,origin\norigin,stale\n"});
  Mpg graph;
  NodeCache cache = loadFor(LoadMode::SESSION, graph);
  // In session mode the stored base stays unparsed, and it is the only layer.
  EXPECT_TRUE(graph.layers.isUnparsed(BASE));
  EXPECT_EQ(graph.layerNames(), (NameSet{BASE}));
  SilentRefresher reporter;
  FsTime stamp = 0;
  ASSERT_EQ(refreshWorkspace(graph, cache, dir.path(), 0, stamp, reporter), SUCCESS);
  // The refresh builds base anew: "stale" is gone, and "folder" hangs under origin.
  EXPECT_FALSE(graph.isInLayer("stale", BASE));
  EXPECT_TRUE(graph.neighbours("folder", BASE).count(ORIGIN));
  // What is kept to be written back is the rebuilt layer, never the stale one.
  const std::string* bytes = graph.layers.storedBytes(BASE);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes->find("stale"), std::string::npos);
}

TEST_F(LoadForRefresh, StartUpRefreshAnchorsAndNestsFromStoredLayersWithoutParsingThem) {
  // Two top-level layers, a layer nested in one of them, and abstract records that only the
  // layers place.
  writeNodeCacheText(
      "folder,0\nfile.md,0\n.zorbel/origin,1\n.zorbel/base,3\n.zorbel/topic,3\n"
      ".zorbel/other,3\n.zorbel/sub,3\n.zorbel/idea,1\n.zorbel/lone,1\n");
  // topic holds sub, idea and file.md; other holds idea, folder and file.md; sub holds idea and
  // file.md. sub appears inside topic, so it nests there rather than sitting at the top.
  dir.add({(CONNECTOME_DIR / "topic").string(), "sub,idea\nidea,sub,file.md\nfile.md,idea\n"});
  dir.add(
      {(CONNECTOME_DIR / "other").string(), "idea,folder\nfolder,idea,file.md\nfile.md,folder\n"});
  dir.add({(CONNECTOME_DIR / "sub").string(), "idea,file.md\nfile.md,idea\n"});
  // Runs a load in the given mode, then the start-up refresh, on a fresh graph, and returns the
  // graph.
  auto startUp = [&](LoadMode mode) {
    Mpg graph;
    NodeCache cache = loadFor(mode, graph);
    SilentRefresher reporter;
    FsTime stamp = 0;
    EXPECT_EQ(refreshWorkspace(graph, cache, dir.path(), 0, stamp, reporter), SUCCESS);
    return graph;
  };
  Mpg session = startUp(LoadMode::SESSION);
  for (const auto& layer : {"topic", "other", "sub"}) {
    SCOPED_TRACE(layer);
    // After the session refresh, none of the three stored layers has been parsed.
    EXPECT_TRUE(session.layers.isUnparsed(layer));
  }
  const Mpg complete = startUp(LoadMode::COMPLETE);
  // The base built from unparsed layers matches the complete one, and meta links only to the two
  // top-level layers, not to sub.
  EXPECT_EQ(linksOf(session, BASE), linksOf(complete, BASE));
  EXPECT_EQ(linksOf(session, META), (Links{{META, "other"}, {META, "topic"}}));
  // Linked to "file.md" in all three layers, "idea" hangs under it; "lone" is in none.
  EXPECT_EQ(session.neighbours("idea", BASE), (NameSet{"file.md"}));
  EXPECT_EQ(session.neighbours("lone", BASE), (NameSet{ORIGIN}));
  EXPECT_EQ(session.layers, complete.layers);
}

TEST_F(LoadForRefresh, FailedRefreshLeavesTheStoredBaseAndNoPendingFlag) {
  dir.add({(CONNECTOME_DIR / BASE).string(), "stale,origin\norigin,stale\n"});
  Mpg graph;
  NodeCache cache = loadFor(LoadMode::SESSION, graph);
  SilentRefresher reporter;
  FsTime stamp = 0;
  Report report;
  // Refreshing a working directory that does not exist is refused.
  EXPECT_EQ(refreshWorkspace(graph, cache, dir / "gone", 0, stamp, reporter, &report), REFUSED);
  // The two lines of the stored base still form its one link, and no record is left pending after
  // the refused refresh.
  EXPECT_EQ(linksOf(graph, BASE), (Links{{"origin", "stale"}}));
  for (const auto& [name, entry] : cache) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(entry.folderPending);
  }
}

// ---- layers kept as their bytes until used ----

namespace {

/// A layer file's lines, each as its first field and the set of the others: the order of the
/// lines and of the names on a line carries no meaning.
std::multiset<std::pair<std::string, std::set<std::string>>> layerLines(const std::string& text) {
  std::multiset<std::pair<std::string, std::set<std::string>>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string source;
    // The first field is read up to the first comma, and the rest go into a set, so "a,c,b" and
    // "a,b,c" compare equal.
    std::getline(fields, source, ',');
    std::set<std::string> others;
    for (std::string field; std::getline(fields, field, ',');) others.insert(field);
    lines.emplace(source, others);
  }
  return lines;
}

/// Every stored file of a data directory: the node-cache records as a set of lines, and each
/// layer file's lines.
struct StoredFiles {
  // The node-cache records as written, order ignored.
  std::set<std::string> records;
  // Each layer file's name, mapped to its lines as layerLines gives them.
  std::map<std::string, std::multiset<std::pair<std::string, std::set<std::string>>>> layers;
  // Defaulted equality compares both fields.
  bool operator==(const StoredFiles&) const = default;
};

StoredFiles storedFiles(const TempWorkdir& dir) {
  StoredFiles files;
  const auto records = dir.nodeCacheRecords(NODE_CACHE_PATH);
  files.records.insert(records.begin(), records.end());
  // Reads every entry of the live connectome folder, so a layer file missing from one save, or
  // extra in it, shows up.
  for (const auto& entry : fs::directory_iterator(dir / CONNECTOME_DIR)) {
    files.layers[entry.path().filename().string()] =
        layerLines(dir.read(CONNECTOME_DIR / entry.path().filename()));
  }
  return files;
}

}  // namespace

TEST_F(StoreTest, LayerInTheWritersFormIsReadLateAndAnswersAsAParsedOne) {
  // L in the writer's form: one line per member, listing all its neighbours, with d linked to
  // itself.
  const std::string text = "b,a\na,c,b\nc,a\nd,d\n";
  dir.add({(CONNECTOME_DIR / "L").string(), text});
  Mpg graph;
  ASSERT_EQ(loadConnectome(graph, dir.path(), nullptr, LoadMode::SESSION), SUCCESS);
  ASSERT_TRUE(graph.layers.isUnparsed("L"));
  // Questions about names the layer does not hold are answered without parsing it.
  EXPECT_FALSE(graph.isInLayer("z", "L"));
  EXPECT_TRUE(graph.neighbours("z", "L").empty());
  EXPECT_TRUE(graph.layersContaining("z").empty());
  EXPECT_FALSE(graph.hasJotlet("z"));
  // Erasing an absent name succeeds and does not parse L.
  EXPECT_EQ(graph.eraseJotlet("z"), SUCCESS);
  EXPECT_TRUE(graph.layers.isUnparsed("L"));
  // Questions about members are answered from their lines, still without parsing.
  EXPECT_EQ(graph.neighbours("a", "L"), (NameSet{"b", "c"}));
  EXPECT_EQ(graph.neighbours("d", "L"), (NameSet{"d"}));
  EXPECT_TRUE(graph.isInLayer("d", "L"));
  EXPECT_EQ(graph.layersContaining("c"), (NameSet{"L"}));
  EXPECT_TRUE(graph.hasJotlet("b"));
  // The member lists come from the first field of each line.
  EXPECT_EQ(graph.jotletsOf("L"), (NameSet{"a", "b", "c", "d"}));
  EXPECT_EQ(graph.allJotlets(), (NameSet{"a", "b", "c", "d"}));
  EXPECT_EQ(graph.linksByLayer("a").at("L"), (NameSet{"b", "c"}));
  EXPECT_TRUE(graph.layers.isUnparsed("L"));
  // A change parses it first.
  EXPECT_EQ(graph.removeFromLayer("d", "L"), SUCCESS);
  EXPECT_FALSE(graph.layers.isUnparsed("L"));
  EXPECT_FALSE(graph.isInLayer("d", "L"));
  // Putting d's self link back makes the graph equal to a complete load of the same file.
  graph.link("d", "d", "L");
  EXPECT_EQ(graph.layers, loadGraph().layers);
}

TEST_F(StoreTest, UntouchedLayerIsWrittenBackByteForByteAndAChangedOneFromMemory) {
  const std::string text = "b,a\na,c,b\nc,a\n";
  dir.add({(CONNECTOME_DIR / "L").string(), text});
  dir.add({(CONNECTOME_DIR / "M").string(), "x,y\ny,x\n"});
  Mpg graph;
  ASSERT_EQ(loadConnectome(graph, dir.path(), nullptr, LoadMode::SESSION), SUCCESS);
  // M is queried but not changed, so it is still held as its bytes.
  EXPECT_EQ(graph.neighbours("x", "M"), (NameSet{"y"}));  // read, not changed
  graph.link("a", "d", "L");
  ASSERT_EQ(saveConnectome(graph, dir.path()), SUCCESS);
  // M is written back as its loaded bytes, while L, which changed, is written from memory with d
  // added.
  EXPECT_EQ(dir.read(CONNECTOME_DIR / "M"), "x,y\ny,x\n");
  EXPECT_EQ(layerLines(dir.read(CONNECTOME_DIR / "L")), layerLines("a,b,c,d\nb,a\nc,a\nd,a\n"));
  // One layer alone: the same rule.
  ASSERT_EQ(writeConnectomeLayer(graph, dir.path(), "M"), SUCCESS);
  EXPECT_EQ(dir.read(CONNECTOME_DIR / "M"), "x,y\ny,x\n");
}

TEST_F(StoreTest, LayerParsedLateAfterItsFileChangedGivesTheLoadedState) {
  dir.add({(CONNECTOME_DIR / "L").string(), "a,b\nb,a\n"});
  Mpg graph;
  ASSERT_EQ(loadConnectome(graph, dir.path(), nullptr, LoadMode::SESSION), SUCCESS);
  // The file is rewritten and then removed before L is first used. The links therefore come from
  // the bytes held since the load, and the save writes those bytes back.
  dir.add({(CONNECTOME_DIR / "L").string(), "a,z\nz,a\n"});
  fs::remove(dir / CONNECTOME_DIR / "L");
  EXPECT_EQ(linksOf(graph, "L"), (Links{{"a", "b"}}));
  ASSERT_EQ(saveConnectome(graph, dir.path()), SUCCESS);
  EXPECT_EQ(dir.read(CONNECTOME_DIR / "L"), "a,b\nb,a\n");
}

TEST_F(StoreTest, UntouchedLayerIsSavedAsLoadedWhateverItsLiveFileBecameMeanwhile) {
  const std::string loaded = "a,b\nb,a\n";
  const fs::path layer = CONNECTOME_DIR / "L";
  // What happens at the live layer's name between the load and the save.
  struct Case {
    std::string what;
    std::function<void(const TempWorkdir& dir, const TempWorkdir& outside)> change;
  };
  // Rewrites a file in place through a truncating stream, so the file keeps its inode.
  auto rewriteInPlace = [](const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  };
  // Each case changes what sits at the layer's name after the load: its contents in place, its
  // size, its kind, or a link or second name shared with a file outside.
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
    // Each case gets a fresh working directory and a separate outside directory, both holding the
    // loaded text.
    TempWorkdir work{{layer.string(), loaded}, {".zorbel/geometer/", ""}};
    TempWorkdir outside{{"same", loaded}};
    Mpg graph;
    ASSERT_EQ(loadConnectome(graph, work.path(), nullptr, LoadMode::SESSION), SUCCESS);
    // The session load must have kept L as its bytes, or the case would test nothing.
    ASSERT_TRUE(graph.layers.storedBytes("L"));
    c.change(work, outside);
    NodeCache cache;
    cache["origin"] = record(".zorbel/origin", true);
    ASSERT_EQ(saveStores(cache, graph, work.path(), 0), SUCCESS);
    // Whatever the change was, saveStores leaves a regular file at the layer's name holding the
    // loaded bytes.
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
    // The change to L is written from memory, and the outside file still holds the loaded text.
    EXPECT_EQ(layerLines(work.read(layer)), layerLines("a,b,c\nb,a\nc,a\n"));
    EXPECT_EQ(outside.read("same"), loaded);
  }
}

TEST_F(StoreTest, ManyUntouchedLayersAreSavedAsLoadedWhileSomeFilesChangedMeanwhile) {
  // Enough layers for their files to be checked on several threads.
  constexpr int LAYERS = 70;
  // Layer i has two lines; i = 4, for example, gives "a4,b\nb,a4\n".
  auto text = [](int i) { return "a" + std::to_string(i) + ",b\nb,a" + std::to_string(i) + "\n"; };
  auto name = [](int i) { return "L" + std::to_string(i); };
  for (int i = 0; i < LAYERS; ++i) dir.add({(CONNECTOME_DIR / name(i)).string(), text(i)});
  Mpg graph;
  ASSERT_EQ(loadConnectome(graph, dir.path(), nullptr, LoadMode::SESSION), SUCCESS);
  // Every third layer is rewritten at the same size with its first "a" turned into "x", and every
  // fifth, starting at 1, is removed. Layer 2 falls in neither group and is the one changed in
  // memory.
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
      // Every other layer is saved as loaded, whatever happened to its file.
      EXPECT_EQ(saved, text(i));
    }
  }
  EXPECT_EQ(dataDirEntries(dir), (std::set<std::string>{"connectome", "geometer", "node-cache"}));
}

TEST_F(StoreTest, HandMadeLayerFilesGiveTheSameLayersAndSavesAsACompleteLoad) {
  struct Case {
    std::string what, text;
  };
  // Each text is one a person could write by hand. The session load must give the same
  // diagnostics, members and links as the complete load, and both saves must give the same lines.
  const std::vector<Case> cases{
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
    // Two copies of the same tree, so each load and save works on its own files.
    TempWorkdir complete{{".zorbel/connectome/L", c.text}, {".zorbel/geometer/", ""}};
    TempWorkdir session{{".zorbel/connectome/L", c.text}, {".zorbel/geometer/", ""}};
    Mpg completeGraph;
    Report completeReport;
    ASSERT_EQ(loadConnectome(completeGraph, complete.path(), &completeReport), SUCCESS);
    Mpg sessionGraph;
    Report sessionReport;
    ASSERT_EQ(loadConnectome(sessionGraph, session.path(), &sessionReport, LoadMode::SESSION),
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

TEST_F(LoadForRefresh, SavedStoresAreTheSameAsAfterACompleteLoad) {
  // A hand-made map with every kind of record (the fixture's) and layers of every kind: in the
  // writer's form, hand-made, empty, named after a file-backed folder, holding another layer's
  // name, and a generated one of many links.
  dir.add({(CONNECTOME_DIR / "idea").string(), "folder,file.md\nfile.md,folder\n"});
  dir.add({(CONNECTOME_DIR / "folder").string(), "idea,kept\nkept,idea,shared\nshared,kept\n"});
  dir.add({(CONNECTOME_DIR / "odd").string(), "a,b\nc\n,d,e\n"});
  dir.add({(CONNECTOME_DIR / "empty").string(), ""});
  dir.add({(CONNECTOME_DIR / META).string(), "meta,idea\nidea,meta\n"});
  std::string generated;
  std::map<std::string, std::set<std::string>> links;
  // 400 index pairs over the names n0 to n96, with each link recorded on both ends, so the
  // generated file is already two-way. The sets drop repeated pairs.
  for (int i = 0; i < 400; ++i) {
    const std::string a = "n" + std::to_string(i % 97);
    const std::string b = "n" + std::to_string((i * 31 + 7) % 89);
    links[a].insert(b);
    links[b].insert(a);
  }
  for (const auto& [member, others] : links) {
    generated += member;
    for (const auto& other : others) generated += "," + other;
    generated += "\n";
  }
  dir.add({(CONNECTOME_DIR / "many").string(), generated});

  // The same stores over the same tree, twice: one loaded completely, one for the session.
  TempWorkdir twin;
  // copy_symlinks keeps links as links, so both trees have the same "top" and "linked".
  fs::copy(dir.path(), twin.path(),
           fs::copy_options::recursive | fs::copy_options::copy_symlinks |
               fs::copy_options::overwrite_existing);
  // The full start-up: both loads, a refresh, then both stores written and read back.
  auto saveAfterStartUp = [](const TempWorkdir& where, LoadMode mode) {
    NodeCache cache;
    FsTime lastRefresh = 0;
    std::string version;
    EXPECT_EQ(loadNodeCache(cache, where.path(), lastRefresh, version, nullptr, mode), SUCCESS);
    Mpg graph;
    EXPECT_EQ(loadConnectome(graph, where.path(), nullptr, mode), SUCCESS);
    SilentRefresher reporter;
    FsTime stamp = 0;
    EXPECT_EQ(refreshWorkspace(graph, cache, where.path(), 0, stamp, reporter), SUCCESS);
    EXPECT_EQ(writeNodeCache(cache, where.path(), stamp), SUCCESS);
    EXPECT_EQ(saveConnectome(graph, where.path()), SUCCESS);
    return storedFiles(where);
  };
  const StoredFiles complete = saveAfterStartUp(twin, LoadMode::COMPLETE);
  const StoredFiles session = saveAfterStartUp(dir, LoadMode::SESSION);
  EXPECT_EQ(session.records, complete.records);
  EXPECT_EQ(session.layers, complete.layers);
  // The generated layer's content survives unchanged.
  EXPECT_EQ(session.layers.at("many"), layerLines(generated));
}

// ---- hand-edited and planted files ----

TEST_F(StoreTest, WindowsLineEndsReadAsPlainLineEndsInBothStores) {
  writeNodeCacheText(".zorbel/origin,1\r\nnotes/a.md,0\r\n.zorbel/L,3\r\n");
  // Node-cache and layer lines end in CRLF, and the layer file ends with an empty CRLF line.
  dir.add({(CONNECTOME_DIR / "L").string(), "a.md,origin\r\norigin,a.md\r\n\r\n"});
  Report report;
  NodeCache cache = load(&report);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.at("a.md").path, fs::path("notes/a.md"));
  EXPECT_TRUE(cache.at("L").isLayer);
  Mpg graph = loadGraph(&report);
  EXPECT_EQ(graph.jotletsOf("L"), (NameSet{"a.md", "origin"}));
  EXPECT_EQ(graph.neighbours("a.md", "L"), (NameSet{"origin"}));
  // One report serves both loads. Neither the line ends nor the empty last layer line cause a
  // diagnostic.
  EXPECT_TRUE(report.diagnostics.empty());
}

TEST_F(StoreTest, ACarriageReturnNotBeforeALineEndStaysInTheName) {
  // The carriage return sits inside the first field, so the member is named "a\rb".
  dir.add({(CONNECTOME_DIR / "L").string(), "a\rb,c"});
  Mpg graph = loadGraph();
  EXPECT_EQ(graph.jotletsOf("L"), (NameSet{"a\rb", "c"}));
}

TEST_F(StoreTest, FileBackedRecordsInsideTheDataDirectoryAreSkipped) {
  // Three file-backed records lie in the data directory: ".zorbel" itself, its node-cache and a
  // layer file. The abstract ".zorbel/origin" and ".zorbel/L" stay, while ".zorbelish" and
  // "keep/.zorbelx" only look alike. A file-backed ".zorbel" is counted here, not among the names
  // that cannot be stored.
  writeNodeCacheText(
      ".zorbel,0\n.zorbel/node-cache,0\n.zorbel/connectome/L,4\n.zorbel/origin,1\n"
      ".zorbel/L,3\n.zorbelish,0\nkeep/.zorbelx,0\n");
  Report report;
  NodeCache cache = load(&report);
  EXPECT_EQ(cache.size(), 4u);
  for (const char* name : {"origin", "L", ".zorbelish", ".zorbelx"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(cache.count(name));
  }
  EXPECT_EQ(report.diagnostics,
            std::vector<std::string>{
                "skipped 3 records of files inside \".zorbel\" in \".zorbel/node-cache\""});
}

TEST_F(StoreTest, StoresThatAreLinksOrPipesAreRefusedWithTheReason) {
  // An outside file for a link at the node-cache name to point at.
  TempWorkdir outside({{"victim", "0.0,\n"}});
  struct Case {
    std::string name;
    bool pipe;
    std::string reason;
  };
  // Each kind gets its exact reason: a symbolic link, or a named pipe, which is not a regular
  // file.
  const Case cases[] = {{"link", false, "is a symbolic link"},
                        {"pipe", true, "not a regular file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The node-cache name is cleared each round, so each case meets only its own kind.
    fs::remove(dir / NODE_CACHE_PATH);
    if (c.pipe) {
      ASSERT_EQ(::mkfifo((dir / NODE_CACHE_PATH).c_str(), 0600), 0);
    } else {
      fs::create_symlink(outside / "victim", dir / NODE_CACHE_PATH);
    }
    NodeCache cache;
    FsTime lastRefresh = 0;
    std::string version;
    Report report;
    EXPECT_EQ(loadNodeCache(cache, dir.path(), lastRefresh, version, &report), REFUSED);
    EXPECT_EQ(report.failedPath, dir / NODE_CACHE_PATH);
    EXPECT_EQ(report.failure, c.reason);
  }
  // The same rule holds for the connectome folder: a link to a folder outside is refused.
  fs::remove(dir / NODE_CACHE_PATH);
  fs::remove(dir / CONNECTOME_DIR);
  fs::create_symlink(outside.path(), dir / CONNECTOME_DIR);
  Mpg graph;
  Report report;
  EXPECT_EQ(loadConnectome(graph, dir.path(), &report), REFUSED);
  EXPECT_EQ(report.failure, "is a symbolic link");
}

TEST(DataDirProblem, OnlyARealFolderOfThisUserIsUsable) {
  TempWorkdir real({{".zorbel/", ""}});
  // An empty answer means the directory is usable; otherwise the answer says what is wrong.
  EXPECT_EQ(dataDirProblem(real.path()), "");
  TempWorkdir file({{".zorbel", "x"}});
  EXPECT_EQ(dataDirProblem(file.path()), "it is not a folder");
  TempWorkdir link;
  fs::create_symlink(real / ".zorbel", link / ".zorbel");
  EXPECT_EQ(dataDirProblem(link.path()), "it is a symbolic link");
}

TEST(LockDataDir, ASecondHolderIsRefusedAndToldWhoHoldsIt) {
  TempWorkdir dir({{".zorbel/", ""}});
  DataDirLock first;
  long holder = -1;
  ASSERT_EQ(lockDataDir(dir.path(), first, holder), SUCCESS);
  EXPECT_TRUE(first.held());
  // The lock file holds the holder's process id followed by a line end.
  EXPECT_EQ(dir.read(LOCK_PATH), std::to_string(::getpid()) + "\n");
  DataDirLock second;
  Report report;
  // A second lock in the same process is refused and told the first holder's id. The refusal is
  // not recorded as a failure in the report.
  EXPECT_EQ(lockDataDir(dir.path(), second, holder, &report), REFUSED);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(holder, ::getpid());
  EXPECT_FALSE(report.failed());
  first = DataDirLock();  // released
  // With the first lock released, the second attempt succeeds.
  EXPECT_EQ(lockDataDir(dir.path(), second, holder), SUCCESS);
}

TEST(LockDataDir, ALinkAtTheLockFileIsRefusedAndItsTargetUntouched) {
  TempWorkdir outside({{"victim", "precious"}});
  TempWorkdir dir({{".zorbel/", ""}});
  // A link stands at the lock file's name. lockDataDir refuses it, and the outside file keeps its
  // text.
  fs::create_symlink(outside / "victim", dir / LOCK_PATH);
  DataDirLock lock;
  long holder = 0;
  Report report;
  EXPECT_EQ(lockDataDir(dir.path(), lock, holder, &report), REFUSED);
  EXPECT_EQ(report.failure, "is a symbolic link");
  EXPECT_EQ(outside.read("victim"), "precious");
}

TEST_F(StoreTest, SaveLeavesOnlyTheStoresAndRemovesLinksItMeetsNeverTheirTargets) {
  TempWorkdir outside({{"victim", "precious"}, {"folder/inside", "kept"}});
  for (const char* name : {"node-cache.tmp", "connectome.tmp", "connectome.old", "commit.tmp"}) {
    // Links to an outside folder stand at four temporary names, and a further link stands at the
    // node-cache name.
    fs::create_symlink(outside / "folder", dir / DATA_DIR / name);
  }
  fs::create_symlink(outside / "victim", dir / NODE_CACHE_PATH);
  NodeCache cache;
  cache["origin"] = record(".zorbel/origin", true);
  Mpg graph;
  graph.addLayer("L");
  graph.link("a", "b", "L");
  ASSERT_EQ(saveStores(cache, graph, dir.path(), 0), SUCCESS);
  EXPECT_EQ(outside.read("victim"), "precious");
  EXPECT_EQ(outside.read("folder/inside"), "kept");
  // The node-cache link is replaced by a regular file, while its target stays unchanged.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / NODE_CACHE_PATH)));
  // Links of someone else's making are left where they are, but never written through.
  EXPECT_EQ(dataDirEntries(dir),
            (std::set<std::string>{"connectome", "geometer", "node-cache", "node-cache.tmp",
                                   "connectome.tmp", "connectome.old", "commit.tmp"}));
  EXPECT_EQ(load().size(), 1u);
  EXPECT_EQ(loadGraph().jotletsOf("L"), (NameSet{"a", "b"}));
}

TEST_F(StoreTest, AMarkerThatDoesNotDescribeACompleteSaveIsIgnored) {
  writeNodeCacheText("kept,0\n");
  dir.add({(CONNECTOME_DIR / "L").string(), "a,b\n"});
  // Three markers that do not describe a complete save: unreadable text, one naming a temporary
  // that does not exist, and one whose name climbs out with "..".
  const std::string texts[] = {
      "garbage\n",
      "zorbel-save\nN node-cache.tmp-0123456789abcdef 1 10\n",
      "zorbel-save\nN ../../victim 1 10\n",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    dir.add({SAVE_MARKER_PATH.string(), text});
    Report report;
    // Each load ignores the marker, deletes it, notes it once, and reads the live stores.
    NodeCache cache = load(&report);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.count("kept"));
    EXPECT_FALSE(dir.exists(SAVE_MARKER_PATH));
    EXPECT_EQ(report.diagnostics.size(), 1u);
    EXPECT_EQ(loadGraph().jotletsOf("L"), (NameSet{"a", "b"}));
  }
}

// A save cut short once its marker was written: the temporaries and the marker are made here,
// and the live stores put into each state a kill can leave them in.
TEST(RecoverStores, ASaveCutShortAfterItsMarkerIsCompletedAtTheNextLoad) {
  // The four states a kill can leave between the renames of a save, in the order the save makes
  // them.
  enum Step { NOTHING_RENAMED, NODE_CACHE_RENAMED, CONNECTOME_ASIDE, BOTH_RENAMED };
  const std::string header = "0.0," + stampBytes(0) + "\n";
  // Temporary and aside names as the marker lists them. The live stores hold "old", and the
  // temporaries hold "new".
  const std::string nodeTemp = "node-cache.tmp-0000000000000001";
  const std::string connectomeTemp = "connectome.tmp-0000000000000002";
  const std::string aside = "connectome.old-0000000000000003";
  for (Step step : {NOTHING_RENAMED, NODE_CACHE_RENAMED, CONNECTOME_ASIDE, BOTH_RENAMED}) {
    SCOPED_TRACE(step);
    TempWorkdir dir({{".zorbel/geometer/", ""},
                     {NODE_CACHE_PATH.string(), header + "old,0\n"},
                     {".zorbel/connectome/L", "old,x\nx,old\n"},
                     {".zorbel/" + nodeTemp, header + "new,0\n"},
                     {".zorbel/" + connectomeTemp + "/L", "new,y\ny,new\n"}});
    const fs::path data = dir / DATA_DIR;
    struct stat node, connectome;
    // The marker records each temporary's inode, plus the node-cache temporary's size, taken here
    // from the files just made.
    ASSERT_EQ(::stat((data / nodeTemp).c_str(), &node), 0);
    ASSERT_EQ(::stat((data / connectomeTemp).c_str(), &connectome), 0);
    // The marker text: a first line, then an N line for the node cache with its name, inode and
    // size, then a C line for the connectome with its name, inode and the aside name.
    dir.add({SAVE_MARKER_PATH.string(),
             "zorbel-save\nN " + nodeTemp + " " + std::to_string(node.st_ino) + " " +
                 std::to_string(node.st_size) + "\nC " + connectomeTemp + " " +
                 std::to_string(connectome.st_ino) + " " + aside + "\n"});
    // Performs the renames up to the chosen step: the node cache into place, the live connectome
    // set aside, then the new connectome moved in.
    if (step != NOTHING_RENAMED) fs::rename(data / nodeTemp, dir / NODE_CACHE_PATH);
    if (step == CONNECTOME_ASIDE || step == BOTH_RENAMED) {
      fs::rename(dir / CONNECTOME_DIR, data / aside);
    }
    if (step == BOTH_RENAMED) fs::rename(data / connectomeTemp, dir / CONNECTOME_DIR);

    NodeCache cache;
    FsTime lastRefresh = 0;
    std::string version;
    Report report;
    // In every state the load finishes the save: "new" wins in both stores, one note is made, and
    // only the three store entries remain.
    ASSERT_EQ(loadNodeCache(cache, dir.path(), lastRefresh, version, &report), SUCCESS);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.count("new"));
    Mpg graph;
    ASSERT_EQ(loadConnectome(graph, dir.path(), &report), SUCCESS);
    EXPECT_EQ(graph.jotletsOf("L"), (NameSet{"new", "y"}));
    EXPECT_EQ(report.diagnostics,
              std::vector<std::string>{"completed an interrupted save of the stores"});
    EXPECT_EQ(dataDirEntries(dir), (std::set<std::string>{"connectome", "geometer", "node-cache"}));
  }
}
