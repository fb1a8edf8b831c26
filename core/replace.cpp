#include "core/replace.hpp"

#include "core/edits.hpp"
#include "core/workdir.hpp"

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

// Refuses before any change a replacement whose move of the old file to the new name could not
// be made: the old file is reached through a link or a hidden folder, or the new name is hidden.
ResultCode checkFileMove(const Mpg& connectome, const NodeCache& nodeCache,
                         const std::string& oldName, const std::string& newName,
                         const NameSet& visibleLayers, const fs::path& workingDir,
                         ReportTo report) {
  const JotletEntry& oldEntry = nodeCache.at(oldName);
  if (oldEntry.abstract || connectome.hasLayer(oldName) || oldName == newName) return SUCCESS;
  // The carried layer of the new name alone makes the drop condition hold.
  if (!mayDropReplaced(connectome) && !visibleLayers.count(oldName)) return SUCCESS;
  auto known = nodeCache.find(newName);
  if (known != nodeCache.end() && (!known->second.abstract || known->second.isLayer)) {
    return SUCCESS;
  }
  const fs::path target = oldEntry.path.parent_path() / newName;
  if (isHiddenName(newName)) return report.refuse(workingDir / target, REASON_HIDDEN);
  WorkEntry entry = reachWorkEntry(workingDir, oldEntry.path);
  if (entry.refused()) return report.refuse(workingDir / oldEntry.path, entry.refusal);
  return SUCCESS;
}

}  // namespace

ResultCode replaceJotlet(Mpg& connectome, NodeCache& nodeCache, const std::string& oldName,
                         const std::string& newName, const NameSet& shown, const NameSet& layers,
                         const fs::path& workingDir, ReportTo report) {
  // The anchor and the special layers' jotlets hold the map together; replacing them would drop
  // them from the node cache and from every layer.
  if (isReservedName(oldName)) return REFUSED;
  // The new name may become the old file's name beside it: a name that is no single component
  // ("..", "a/b", empty) would move the file elsewhere, out of the working directory even.
  if (!isStorableName(newName)) return report.refuse(fs::path(newName), unstorableReason(newName));
  // Own copies: the caller's sets may be parts of the state this changes.
  const NameSet shownJotlets = shown;
  const NameSet visibleLayers = layers;

  // Whether the old file will pass to the new name is known before anything changes, so that
  // a path that may not be used refuses the whole replacement.
  if (ResultCode code = checkFileMove(connectome, nodeCache, oldName, newName, visibleLayers,
                                      workingDir, report)) {
    return code;
  }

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

  const JotletEntry& oldEntry = std::as_const(nodeCache).at(oldName);
  const bool oldAbstract = oldEntry.abstract;
  const bool oldHasLayer = connectome.hasLayer(oldName);
  const bool mayDrop = mayDropReplaced(connectome);
  const JotletEntry& newEntry = std::as_const(nodeCache).at(newName);
  const bool newTakesFile = newEntry.abstract && !newEntry.isLayer;
  if (oldHasLayer || !mayDrop) return SUCCESS;
  if (!oldAbstract) {
    // A file-backed old jotlet stays unless its file can pass to a new name that has none.
    if (!newTakesFile) return SUCCESS;
    // The old jotlet keeps its file and the links it has left when the move fails.
    if (renameWorkEntry(workingDir, oldEntry.path, newName, report) != SUCCESS) return REFUSED;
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
