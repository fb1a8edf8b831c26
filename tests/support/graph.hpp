// Small builders and readers of the model for unit tests: records, links and layers compared
// as sorted sets, so that no test depends on hash order.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/zorbel.hpp"

/// The links of a layer, each once, its two ends in byte order.
using Links = std::set<std::pair<std::string, std::string>>;

/// Links each pair in the layer, creating the layer first.
inline void linkAll(Zorbel::Mpg& connectome, const std::string& layer, const Links& pairs) {
  connectome.addLayer(layer);
  for (const auto& [a, b] : pairs) connectome.link(a, b, layer);
}

/// The layer's links; empty when there is no such layer.
inline Links linksOf(const Zorbel::Mpg& connectome, const std::string& layer) {
  Links links;
  auto found = connectome.layers.find(layer);
  if (found == connectome.layers.end()) return links;
  for (const auto& [member, linked] : found->second) {
    for (const auto& other : linked) links.insert(std::minmax(member, other));
  }
  return links;
}

/// One link of a layer, for building graphs from a table.
struct LayerLink {
  std::string layer, a, b;
};

/// A connectome holding the links (their layers made on the way) and some empty layers.
inline Zorbel::Mpg graphOf(const std::vector<LayerLink>& links,
                           const std::vector<std::string>& emptyLayers = {}) {
  Zorbel::Mpg connectome;
  for (const auto& layer : emptyLayers) connectome.addLayer(layer);
  for (const auto& link : links) {
    connectome.addLayer(link.layer);
    connectome.link(link.a, link.b, link.layer);
  }
  return connectome;
}

/// The record of a file (or folder) at a path relative to the working directory.
inline Zorbel::JotletEntry fileRecord(const std::string& path, bool isDirectory = false) {
  Zorbel::JotletEntry entry;
  entry.abstract = false;
  entry.isDirectory = isDirectory;
  entry.path = path;
  entry.name = Zorbel::fs::path(path).filename().string();
  return entry;
}

/// The record of an abstract jotlet, which lives in the data directory.
inline Zorbel::JotletEntry abstractRecord(const std::string& name, bool isLayer = false) {
  Zorbel::JotletEntry entry;
  entry.isLayer = isLayer;
  entry.path = Zorbel::DATA_DIR / name;
  entry.name = name;
  return entry;
}
