// Fixtures shared by the tests of the stores: a data directory to fill, and the stored files
// read back as sets of lines.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/store.hpp"
#include "core/zorbel.hpp"
#include "support/temp_workdir.hpp"

namespace Zorbel {

using Lines = std::multiset<std::string>;

inline Lines lineSet(const std::vector<std::string>& lines) {
  return Lines(lines.begin(), lines.end());
}

/// The names in the data directory: what a save left beside the stores shows here.
inline std::set<std::string> dataDirEntries(const TempWorkdir& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / DATA_DIR)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

/// The 16 stamp bytes the writer puts after "0.0,".
inline std::string stampBytes(FsTime stamp) {
  __extension__ typedef unsigned __int128 Bits;
  std::string bytes;
  for (int i = 0; i < 16; ++i) {
    bytes += static_cast<char>(static_cast<unsigned char>(static_cast<Bits>(stamp) >> (8 * i)));
  }
  return bytes;
}

/// The stamp a node-cache file holds: the 16 bytes after its "0.0,", least significant first.
inline FsTime stampOf(const std::string& nodeCache) {
  __extension__ typedef unsigned __int128 Bits;
  Bits stamp = 0;
  for (std::size_t i = 16; i-- > 0;) {
    stamp = stamp << 8 | static_cast<unsigned char>(nodeCache.at(4 + i));
  }
  return static_cast<FsTime>(stamp);
}

inline JotletEntry record(const std::string& path, bool abstract, bool isLayer = false,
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
  StoreTest() : dir({{".zorbel/connectome/", ""}, {".zorbel/geometer/", ""}}) {}

  /// Writes a node-cache file of the header (with a zero stamp) and the given text.
  void writeNodeCacheText(const std::string& records) {
    dir.add({NODE_CACHE_PATH.string(), "0.0," + stampBytes(0) + "\n" + records});
  }

  NodeCache load(Report* report = nullptr) {
    NodeCache cache;
    FsTime lastRefresh = 0;
    std::string version;
    EXPECT_EQ(loadNodeCache(cache, dir.path(), lastRefresh, version, report), SUCCESS);
    EXPECT_EQ(version, NODE_CACHE_VERSION);
    return cache;
  }

  Mpg loadGraph(Report* report = nullptr) {
    Mpg graph;
    EXPECT_EQ(loadConnectome(graph, dir.path(), report), SUCCESS);
    return graph;
  }

  TempWorkdir dir;
};

/// A layer file's lines, each as its first field and the others: the order of the lines and of
/// the names on a line carries no meaning, but a name written twice on a line shows.
using LayerLines = std::multiset<std::pair<std::string, std::multiset<std::string>>>;

inline LayerLines layerLines(const std::string& text) {
  LayerLines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string source;
    std::getline(fields, source, ',');
    std::multiset<std::string> others;
    for (std::string field; std::getline(fields, field, ',');) others.insert(field);
    lines.emplace(source, others);
  }
  return lines;
}

/// Every stored file of a data directory: the node-cache records as a set of lines, and each
/// layer file's lines.
struct StoredFiles {
  std::set<std::string> records;
  std::map<std::string, LayerLines> layers;
  bool operator==(const StoredFiles&) const = default;
};

inline StoredFiles storedFiles(const TempWorkdir& dir) {
  StoredFiles files;
  const auto records = dir.nodeCacheRecords(NODE_CACHE_PATH);
  files.records.insert(records.begin(), records.end());
  for (const auto& entry : fs::directory_iterator(dir / CONNECTOME_DIR)) {
    files.layers[entry.path().filename().string()] =
        layerLines(dir.read(CONNECTOME_DIR / entry.path().filename()));
  }
  return files;
}

}  // namespace Zorbel
