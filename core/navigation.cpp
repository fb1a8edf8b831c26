#include "core/navigation.hpp"

#include <vector>

#include "core/anchoring.hpp"
#include "core/layers.hpp"

namespace Zorbel {

ResultCode exploreSelection(const Mpg& connectome, NameSet& jotlets, NameSet& layermask) {
  // The layers do not change while exploring, so which of them are hidden is decided once.
  std::vector<std::pair<const std::string*, const Layer*>> explorable;
  explorable.reserve(connectome.layers.size());
  for (const auto& [name, layer] : connectome.layers) {
    if (!isHiddenPath(fs::path(name))) explorable.emplace_back(&name, &layer);
  }
  // Work through a copy, so that the jotlets added now are not explored in the same step.
  const NameSet from = jotlets;
  for (const auto& s : from) {
    // Everything hangs under "origin"; exploring from it would pull in the whole map.
    if (s == ORIGIN) continue;
    for (const auto& [name, layer] : explorable) {
      bool linked = false;
      layer->forEachNeighbour(s, [&](std::string_view neighbour) {
        // Looked up first: most neighbours are in the set already and need no node.
        if (!jotlets.contains(neighbour)) jotlets.emplace(neighbour);
        linked = true;
      });
      if (linked) layermask.insert(*name);
    }
  }
  return SUCCESS;
}

ResultCode growSelection(const Mpg& connectome, NameSet& jotlets, const NameSet& layermask) {
  std::vector<const Layer*> visible;
  for (const auto& layer : layermask) {
    if (const Layer* found = connectome.layers.read(layer)) visible.push_back(found);
  }
  const NameSet from = jotlets;
  for (const auto& s : from) {
    for (const Layer* layer : visible) {
      layer->forEachNeighbour(s, [&](std::string_view neighbour) {
        if (!jotlets.contains(neighbour)) jotlets.emplace(neighbour);
      });
    }
  }
  return SUCCESS;
}

ResultCode shrinkSelection(const Mpg&, const NameSet&, const NameSet&) { return NOT_IMPLEMENTED; }

ResultCode moveSelectionOut(const Mpg& connectome, NameSet& jotlets, NameSet& layermask) {
  NameSet outer;
  for (const auto& s : jotlets) {
    for (auto& layer : connectome.layersContaining(s)) outer.insert(std::move(layer));
  }
  NameSet outerMask;
  for (const auto& l : layermask) {
    for (auto& layer : connectome.layersContaining(l)) outerMask.insert(std::move(layer));
  }
  jotlets = std::move(outer);
  layermask = std::move(outerMask);
  return SUCCESS;
}

ResultCode moveSelectionIn(Mpg& connectome, NodeCache& nodeCache, NameSet& result,
                           NameSet& layermask, const NameSet& targets) {
  // A caller may hand the same set as result or layermask and targets; work from a copy.
  const NameSet into = targets;
  result.clear();
  for (const auto& t : into) {
    // Entering a jotlet that has no map of its own yet gives it an empty one.
    if (!connectome.hasLayer(t)) makeLayer(connectome, nodeCache, t);
    for (auto& member : connectome.jotletsOf(t)) result.insert(std::move(member));
  }
  layermask = into;
  return SUCCESS;
}

ResultCode subsploreSelection(const Mpg& connectome, NameSet& jotlets, NameSet& layermask) {
  NameSet picks;
  NameSet newMask = layermask;
  bool changed = false;
  for (const auto& s : jotlets) {
    if (!connectome.hasLayer(s)) continue;
    // A layer's entry points: what hangs under "origin" there, else under the layer's own
    // jotlet, else the whole layer.
    NameSet entries = connectome.neighbours(ORIGIN, s);
    if (entries.empty()) entries = connectome.neighbours(s, s);
    if (entries.empty()) entries = connectome.jotletsOf(s);
    if (entries.empty()) continue;
    picks.insert(entries.begin(), entries.end());
    newMask.insert(s);
    changed = true;
  }
  if (changed) {
    jotlets = std::move(picks);
    layermask = std::move(newMask);
  }
  return SUCCESS;
}

}  // namespace Zorbel
