#include "bench/generate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/store.hpp"

namespace Bench {

namespace {

constexpr int kMaxDepth = 6;
/// Files in each leaf folder of a generated tree.
constexpr std::size_t TREE_FOLDER_FILES = 100;

/// The folder path of file i: 1 to 6 levels, each folder named after its whole index path so
/// that no two folders share a name.
fs::path folderOf(std::mt19937_64& random, std::size_t fanout) {
  std::uniform_int_distribution<int> depth(1, kMaxDepth);
  std::uniform_int_distribution<std::size_t> branch(0, fanout - 1);
  fs::path folder;
  std::string name = "s";
  for (int level = 0, levels = depth(random); level < levels; ++level) {
    if (level > 0) name += '-';
    name += std::to_string(branch(random));
    folder /= name;
  }
  return folder;
}

/// Enough branches per level that a folder holds about sixteen files.
std::size_t fanoutFor(std::size_t files) {
  double folders = std::max(1.0, static_cast<double>(files) / 16.0);
  return std::max<std::size_t>(2, static_cast<std::size_t>(std::pow(folders, 1.0 / kMaxDepth)));
}

bool writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

/// The folder of leaf number f: three levels, ten leaves to a middle folder and ten middle
/// folders to a top one, each named after its whole index path so that no two share a name.
fs::path treeFolderOf(std::size_t leaf) {
  std::string top = "d";
  top += std::to_string(leaf / 100);
  std::string middle = top;
  middle += '-';
  middle += std::to_string(leaf / 10 % 10);
  std::string bottom = middle;
  bottom += '-';
  bottom += std::to_string(leaf % 10);
  return fs::path(top) / middle / bottom;
}

Zorbel::JotletEntry reserved(const std::string& name, bool isLayer) {
  Zorbel::JotletEntry entry;
  entry.isLayer = isLayer;
  entry.path = Zorbel::DATA_DIR / name;
  entry.name = name;
  return entry;
}

}  // namespace

bool generateTree(const fs::path& dir, std::size_t files, std::size_t hiddenFiles) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return false;
  // Files that exist already are kept, so a tree grows into a larger one of the same shape.
  fs::path folder;
  for (std::size_t i = 0; i < files; ++i) {
    if (i % TREE_FOLDER_FILES == 0) {
      folder = dir / treeFolderOf(i / TREE_FOLDER_FILES);
      fs::create_directories(folder, ec);
      if (ec) return false;
    }
    const std::string number = std::to_string(i);
    const fs::path file = folder / ("note-" + number + ".md");
    if (fs::exists(file, ec)) continue;
    if (!writeFile(file, "# Note " + number + "\n")) return false;
  }
  for (std::size_t i = 0; i < hiddenFiles; ++i) {
    char bucket[3];
    std::snprintf(bucket, sizeof bucket, "%02zx", i % 256);
    const fs::path hidden = dir / ".git" / "objects" / bucket;
    if (i < 256) fs::create_directories(hidden, ec);
    if (ec) return false;
    const fs::path file = hidden / ("object-" + std::to_string(i));
    if (fs::exists(file, ec)) continue;
    if (!writeFile(file, "blob\n")) return false;
  }
  if (Zorbel::isInitialized(dir)) return true;
  return Zorbel::initDataDir(dir) == Zorbel::SUCCESS;
}

Zorbel::NodeCache syntheticNodeCache(std::size_t records) {
  Zorbel::NodeCache cache;
  cache.reserve(records);
  for (const auto& [name, isLayer] :
       {std::pair{Zorbel::ORIGIN, false}, {Zorbel::BASE, true}, {Zorbel::META, true}}) {
    if (cache.size() < records) cache.emplace(name, reserved(name, isLayer));
  }
  std::mt19937_64 random(7);
  const std::size_t fanout = fanoutFor(records);
  for (std::size_t i = 0; cache.size() < records; ++i) {
    Zorbel::JotletEntry entry;
    entry.abstract = false;
    entry.isDirectory = i % 20 == 0;
    entry.name = entry.isDirectory ? "folder-" : "note-";
    entry.name += std::to_string(i);
    if (!entry.isDirectory) entry.name += ".md";
    entry.path = folderOf(random, fanout) / entry.name;
    cache.emplace(entry.name, std::move(entry));
  }
  return cache;
}

namespace {

/// Fills each of the layers with its share of links links, each between two distinct names of
/// a window of the sorted names, wide enough for about five links per member: a mind-map is
/// denser than the whole tree. Answers, per layer, one name it links.
std::vector<std::string> linkWindows(Zorbel::Mpg& connectome, const std::vector<std::string>& names,
                                     const std::vector<std::string>& layers, std::size_t links) {
  std::mt19937_64 random(11);
  const std::size_t perLayer = (links + layers.size() - 1) / layers.size();
  std::size_t window = std::min(names.size(), std::max<std::size_t>(2, 2 * perLayer / 5 + 2));
  while (window < names.size() && window * (window - 1) / 2 < perLayer * 2) window *= 2;
  window = std::min(window, names.size());
  std::vector<std::string> members;
  std::size_t made = 0;
  for (const auto& layer : layers) {
    connectome.addLayer(layer);
    std::size_t start =
        std::uniform_int_distribution<std::size_t>(0, names.size() - window)(random);
    std::uniform_int_distribution<std::size_t> pick(start, start + window - 1);
    members.push_back(names[start]);
    // Pairs of name indices, smaller first: the links made in this layer.
    std::unordered_set<std::uint64_t> linked;
    const std::size_t target = std::min(links, made + perLayer);
    const std::size_t possible = window * (window - 1) / 2;
    for (std::size_t inLayer = 0; made < target && inLayer < possible;) {
      std::size_t a = pick(random);
      std::size_t b = pick(random);
      if (a == b) continue;
      if (a > b) std::swap(a, b);
      if (!linked.insert(static_cast<std::uint64_t>(a) * names.size() + b).second) continue;
      connectome.link(names[a], names[b], layer);
      ++made;
      ++inLayer;
    }
  }
  return members;
}

}  // namespace

Zorbel::Mpg syntheticConnectome(Zorbel::NodeCache& nodeCache, std::size_t layers,
                                std::size_t links) {
  std::vector<std::string> names;
  names.reserve(nodeCache.size());
  for (const auto& [name, _] : nodeCache) {
    if (name != Zorbel::ORIGIN && name != Zorbel::BASE && name != Zorbel::META)
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  Zorbel::Mpg connectome;
  if (names.size() < 2 || layers == 0) return connectome;
  std::vector<std::string> layerNames;
  for (std::size_t l = 0; l < layers; ++l) {
    const std::string& layer = names[(l * 7919) % names.size()];
    nodeCache.at(layer).isLayer = true;
    layerNames.push_back(layer);
  }
  linkWindows(connectome, names, layerNames, links);
  return connectome;
}

bool generateMap(const fs::path& dir, std::size_t layers, std::size_t links) {
  Zorbel::NodeCache cache;
  Zorbel::FsTime stamp = 0;
  std::string version;
  Zorbel::Mpg connectome;
  if (Zorbel::loadNodeCache(cache, dir, stamp, version) != Zorbel::SUCCESS ||
      Zorbel::loadConnectome(connectome, dir) != Zorbel::SUCCESS) {
    return false;
  }
  std::vector<std::string> names;
  names.reserve(cache.size());
  for (const auto& [name, entry] : cache) {
    if (!entry.abstract) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  if (names.size() < 2 || layers == 0) return false;
  std::vector<std::string> topics;
  for (std::size_t l = 0; l < layers; ++l) {
    std::string name = "topic-" + std::to_string(l);
    Zorbel::JotletEntry& entry = cache[name];
    entry = reserved(name, true);
    topics.push_back(std::move(name));
  }
  // Every topic but the first hangs in its parent's layer, ten to a parent, so the map nests
  // and "meta" has one top-level layer to copy.
  const std::size_t nesting = layers - 1;
  const std::vector<std::string> members =
      linkWindows(connectome, names, topics, links - std::min(links, nesting));
  for (std::size_t l = 1; l < layers; ++l) {
    const std::size_t parent = (l - 1) / 10;
    connectome.link(topics[l], members[parent], topics[parent]);
  }
  return Zorbel::writeNodeCache(cache, dir, stamp) == Zorbel::SUCCESS &&
         Zorbel::saveConnectome(connectome, dir) == Zorbel::SUCCESS;
}

bool generateStore(const fs::path& dir, std::size_t records, std::size_t layers,
                   std::size_t links) {
  std::error_code ec;
  fs::create_directories(dir / Zorbel::CONNECTOME_DIR, ec);
  if (ec) return false;
  fs::create_directories(dir / Zorbel::GEOMETER_DIR, ec);
  if (ec) return false;
  Zorbel::NodeCache cache = syntheticNodeCache(records);
  Zorbel::Mpg connectome = syntheticConnectome(cache, layers, links);
  return Zorbel::writeNodeCache(cache, dir, Zorbel::fsNow()) == Zorbel::SUCCESS &&
         Zorbel::saveConnectome(connectome, dir) == Zorbel::SUCCESS;
}

std::size_t countLinks(const Zorbel::Mpg& connectome) {
  std::size_t ends = 0;
  std::size_t selfLinks = 0;
  for (const auto& [_, layer] : connectome.layers) {
    layer.forEachMemberLinks([&](std::string_view member, const Zorbel::Neighbours& linked) {
      ends += linked.size();
      linked.forEach([&](std::string_view other) { selfLinks += other == member; });
    });
  }
  return (ends + selfLinks) / 2;
}

}  // namespace Bench
