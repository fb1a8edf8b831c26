#include "core/layers.hpp"

#include "core/anchoring.hpp"
#include "core/special_layers.hpp"

namespace Zorbel {

ResultCode makeLayer(Mpg& connectome, NodeCache& nodeCache, const std::string& name) {
  if (connectome.hasLayer(name)) return REFUSED;
  connectome.addLayer(name);
  auto [found, added] = nodeCache.try_emplace(name);
  JotletEntry& entry = found->second;
  if (added) {
    entry.abstract = true;
    entry.isDirectory = false;
    entry.path = DATA_DIR / name;
    entry.name = name;
  }
  entry.isLayer = true;
  rebuildMetaLayer(connectome);
  return SUCCESS;
}

namespace {

// "base" and "meta" are rebuilt, not dissolved: their former members would be anchored into a
// layer that no longer exists.
bool isRebuiltLayer(const std::string& name) { return name == BASE || name == META; }

}  // namespace

ResultCode dissolveLayer(Mpg& connectome, NodeCache& nodeCache, const std::string& name) {
  if (isRebuiltLayer(name)) return REFUSED;
  const NameSet members = connectome.jotletsOf(name);
  connectome.removeLayer(name);
  JotletEntry& entry = nodeCache.at(name);
  entry.isLayer = false;
  const NameSet containing = connectome.layersContaining(name);
  // The anchor itself stays wherever it is, or nothing would be left to anchor to.
  if (name != ORIGIN && containing.size() == 2 && containing.count(BASE) &&
      containing.count(META) && entry.abstract) {
    // An abstract jotlet that only the special layers hold is there because of its layer;
    // the next rebuild of "base" places it again.
    connectome.eraseJotlet(name);
  }
  for (const auto& member : members) anchorToOrigin(connectome, member, name);
  return SUCCESS;
}

ResultCode dissolveLayers(Mpg& connectome, NodeCache& nodeCache, const NameSet& names) {
  // Refused before any change, so that a refusal never leaves half the set dissolved.
  for (const auto& name : names) {
    if (isRebuiltLayer(name)) return REFUSED;
  }
  for (const auto& name : names) dissolveLayer(connectome, nodeCache, name);
  return SUCCESS;
}

ResultCode layersContainingAny(const Mpg& connectome, const NameSet& jotlets, NameSet& out) {
  out.clear();
  for (const auto& jotlet : jotlets) out.merge(connectome.layersContaining(jotlet));
  return SUCCESS;
}

}  // namespace Zorbel
