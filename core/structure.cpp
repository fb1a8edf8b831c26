#include "core/structure.hpp"

#include "core/anchoring.hpp"
#include "core/edits.hpp"
#include "core/layers.hpp"

namespace Zorbel {

ResultCode chainJotlets(Mpg& connectome, NodeCache& nodeCache,
                        const std::vector<std::string>& names, const std::string& layer) {
  if (!connectome.hasLayer(layer)) return MISSING_LAYER;
  std::string previous;
  for (const auto& name : names) {
    // Two blanks on the command line give an empty word: it breaks the chain there, but a
    // jotlet without a name could never be stored, so none is made for it.
    if (name.empty()) {
      previous.clear();
      continue;
    }
    ensureJotlet(nodeCache, name);
    if (!previous.empty()) connectome.link(previous, name, layer);
    previous = name;
  }
  return SUCCESS;
}

ResultCode starJotlets(Mpg& connectome, NodeCache& nodeCache, const std::string& centre,
                       const NameSet& leaves, const std::string& layer) {
  if (!connectome.hasLayer(layer)) return MISSING_LAYER;
  ensureJotlet(nodeCache, centre);
  for (const auto& leaf : leaves) {
    // An empty word names no jotlet that could be stored.
    if (leaf.empty()) continue;
    ensureJotlet(nodeCache, leaf);
    connectome.link(centre, leaf, layer);
  }
  return SUCCESS;
}

ResultCode projectSelection(Mpg& connectome, NodeCache& nodeCache, const NameSet& selection,
                            const NameSet& layers, const std::string& target) {
  if (!connectome.hasLayer(target)) makeLayer(connectome, nodeCache, target);
  for (const auto& s : selection) {
    for (const auto& layer : layers) {
      // The target is never its own source, even when it is visible.
      if (layer == target || !connectome.isInLayer(s, layer)) continue;
      for (const auto& n : connectome.neighbours(s, layer)) {
        if (selection.count(n)) connectome.link(s, n, target);
      }
    }
  }
  return SUCCESS;
}

ResultCode flattenSelection(Mpg& connectome, NodeCache& nodeCache, const NameSet& selection,
                            const NameSet& layers, const std::string& target) {
  if (!connectome.hasLayer(target)) makeLayer(connectome, nodeCache, target);
  for (const auto& s : selection) {
    for (const auto& layer : layers) {
      if (layer == target) continue;
      for (const auto& n : connectome.neighbours(s, layer)) {
        if (!selection.count(n)) continue;
        unlinkJotlets(connectome, s, n, layer);
        // Unlinking re-anchors a jotlet left without links; should that fail (no "base"), the
        // jotlet is in no layer and the validating link refuses it. The target exists, so the
        // link is made directly then rather than lost.
        if (linkJotlets(connectome, s, n, target) != SUCCESS) connectome.link(s, n, target);
      }
    }
  }
  return SUCCESS;
}

}  // namespace Zorbel
