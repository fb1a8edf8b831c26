#include "bench/generate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/store.hpp"

namespace Bench {

namespace {

constexpr int kMaxDepth = 6;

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
  std::mt19937_64 random(20251216);
  const std::size_t fanout = fanoutFor(files);
  for (std::size_t i = 0; i < files; ++i) {
    fs::path folder = dir / folderOf(random, fanout);
    fs::create_directories(folder, ec);
    if (ec) return false;
    const std::string number = std::to_string(i);
    if (!writeFile(folder / ("note-" + number + ".md"), "# Note " + number + "\n")) return false;
  }
  for (std::size_t i = 0; i < hiddenFiles; ++i) {
    char bucket[3];
    std::snprintf(bucket, sizeof bucket, "%02zx", i % 256);
    fs::path folder = dir / ".git" / "objects" / bucket;
    fs::create_directories(folder, ec);
    if (ec) return false;
    if (!writeFile(folder / ("object-" + std::to_string(i)), "blob\n")) return false;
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

  std::mt19937_64 random(11);
  // Each layer links a window of the names, wide enough for its share of links at about
  // five links per member, the way a mind-map is denser than the whole tree.
  const std::size_t perLayer = (links + layers - 1) / layers;
  std::size_t window = std::min(names.size(), std::max<std::size_t>(2, 2 * perLayer / 5 + 2));
  while (window < names.size() && window * (window - 1) / 2 < perLayer * 2) window *= 2;
  window = std::min(window, names.size());
  std::size_t made = 0;
  for (std::size_t l = 0; l < layers; ++l) {
    const std::string& layer = names[(l * 7919) % names.size()];
    nodeCache.at(layer).isLayer = true;
    connectome.addLayer(layer);
    Zorbel::Adjacency& adjacency = connectome.layers.at(layer);
    std::size_t start =
        std::uniform_int_distribution<std::size_t>(0, names.size() - window)(random);
    std::uniform_int_distribution<std::size_t> pick(start, start + window - 1);
    const std::size_t target = std::min(links, made + perLayer);
    const std::size_t possible = window * (window - 1) / 2;
    for (std::size_t inLayer = 0; made < target && inLayer < possible;) {
      const std::string& a = names[pick(random)];
      const std::string& b = names[pick(random)];
      if (a == b || adjacency[a].count(b)) continue;
      connectome.link(a, b, layer);
      ++made;
      ++inLayer;
    }
  }
  return connectome;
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
  for (const auto& [_, adjacency] : connectome.layers) {
    for (const auto& [member, linked] : adjacency) {
      ends += linked.size();
      selfLinks += linked.count(member);
    }
  }
  return (ends + selfLinks) / 2;
}

}  // namespace Bench
