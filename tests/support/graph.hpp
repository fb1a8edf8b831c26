// Small builders and readers of the model for unit tests: records, links and layers compared
// as sorted sets, so that no test depends on hash order.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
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
  const Zorbel::Layer* found = connectome.layers.read(layer);
  if (!found) return links;
  found->forEachMemberLinks([&](std::string_view member, const Zorbel::Neighbours& linked) {
    linked.forEach([&](std::string_view other) {
      links.insert(std::minmax(std::string(member), std::string(other)));
    });
  });
  return links;
}

/// Makes the name a member of an existing layer without links, as a hand-made layer file or a
/// clean-up can leave one: the layer is put in place again with the member added.
inline void addMemberWithoutLinks(Zorbel::Mpg& connectome, const std::string& layer,
                                  const std::string& name) {
  Zorbel::Adjacency links = connectome.layers.at(layer).toAdjacency();
  links.try_emplace(name);
  connectome.layers.put(layer, links);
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
