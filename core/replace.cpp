#include "core/replace.hpp"

#include "core/edits.hpp"
#include "core/files.hpp"

namespace Zorbel {

namespace {

// While the connectome is nothing but the folder tree and "meta", replacing only moves links:
// the old jotlet is dropped only once some layer of the user's own exists.
bool mayDropReplaced(const Mpg& connectome) {
  for (const auto& [layer, _] : connectome.layers) {
    if (layer != BASE && layer != META) return true;
  }
  return false;
}

}  // namespace

ResultCode replaceJotlet(Mpg& connectome, NodeCache& nodeCache, const std::string& oldName,
                         const std::string& newName, const NameSet& shown, const NameSet& layers,
                         const fs::path& workingDir, Report* report) {
  // The anchor and the special layers' jotlets hold the map together; replacing them would drop
  // them from the node cache and from every layer.
  if (isReservedName(oldName)) return REFUSED;
  // The new name may become the old file's name beside it: a name that is no single component
  // ("..", "a/b", empty) would move the file elsewhere, out of the working directory even.
  if (!isStorableName(newName)) {
    if (report != nullptr) report->fail(fs::path(newName), unstorableReason(newName));
    return REFUSED;
  }
  // Own copies: the caller's sets may be parts of the state this changes.
  const NameSet shownJotlets = shown;
  const NameSet visibleLayers = layers;

  if (!nodeCache.count(newName)) newJotlet(connectome, nodeCache, newName);
  if (ResultCode code = relinkReplaced(connectome, shownJotlets, visibleLayers, oldName, newName)) {
    return code;
  }
  if (ResultCode code = unlinkReplaced(connectome, shownJotlets, visibleLayers, {oldName})) {
    return code;
  }

  // The visible part of the old jotlet's own layer is carried into a layer of the new one.
  if (visibleLayers.count(oldName)) {
    connectome.addLayer(newName);
    for (const auto& m : shownJotlets) {
      for (const auto& n : connectome.neighbours(m, oldName)) {
        if (shownJotlets.count(n)) connectome.link(m, n, newName);
      }
    }
  }

  const JotletEntry& oldEntry = nodeCache.at(oldName);
  const bool oldAbstract = oldEntry.abstract;
  const bool oldHasLayer = connectome.hasLayer(oldName);
  const bool mayDrop = mayDropReplaced(connectome);
  const JotletEntry& newEntry = nodeCache.at(newName);
  const bool newTakesFile = newEntry.abstract && !newEntry.isLayer;
  if (oldHasLayer || !mayDrop) return SUCCESS;
  if (!oldAbstract) {
    // A file-backed old jotlet stays unless its file can pass to a new name that has none.
    if (!newTakesFile) return SUCCESS;
    const fs::path from = workingDir / oldEntry.path;
    const fs::path to = workingDir / oldEntry.path.parent_path() / newName;
    if (std::error_code error = moveWithoutReplacing(from, to)) {
      // The old jotlet keeps its file and the links it has left.
      if (report != nullptr) {
        report->fail(error == std::errc::file_exists ? to : from, error);
      }
      return REFUSED;
    }
  }
  nodeCache.erase(oldName);
  connectome.eraseJotlet(oldName);
  return SUCCESS;
}

ResultCode relinkReplaced(Mpg& connectome, const NameSet& shown, const NameSet& layers,
                          const std::string& oldName, const std::string& newName) {
  if (oldName == newName) return INCOMPATIBLE;
  for (const auto& layer : layers) {
    if (layer == newName) return VISIBLE_LAYER;
    // The old jotlet's own layer is carried over whole afterwards, not relinked.
    if (layer == oldName) continue;
    for (const auto& n : connectome.neighbours(oldName, layer)) {
      if (shown.count(n)) connectome.link(newName, n, layer);
    }
  }
  return SUCCESS;
}

ResultCode unlinkReplaced(Mpg& connectome, const NameSet& shown, const NameSet& layers,
                          const NameSet& replaced) {
  for (const auto& o : replaced) {
    for (const auto& s : shown) {
      for (const auto& layer : layers) {
        // Two members that are not linked lose nothing, but one left without links leaves.
        if (!connectome.isInLayer(o, layer) || !connectome.isInLayer(s, layer)) continue;
        if (ResultCode code = connectome.unlink(o, s, layer)) return code;
      }
    }
  }
  return SUCCESS;
}

}  // namespace Zorbel
