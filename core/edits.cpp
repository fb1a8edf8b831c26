#include "core/edits.hpp"

#include "core/anchoring.hpp"
#include "core/workdir.hpp"

namespace Zorbel {

ResultCode deleteJotlet(Mpg& connectome, NodeCache& nodeCache, const std::string& jotlet,
                        const fs::path& workingDir, ReportTo report) {
  if (isReservedName(jotlet)) return REFUSED;
  JotletEntry& entry = nodeCache.at(jotlet);
  // A path that has gone already is no error: the refresh reporter deletes jotlets whose files
  // went missing. A path that reaches through a link or into a hidden folder is refused.
  if (!entry.abstract && removeWorkEntry(workingDir, entry.path, report) != SUCCESS) {
    return REFUSED;
  }
  for (const auto& layer : connectome.layerNames()) {
    if (layer != jotlet) connectome.removeFromLayer(jotlet, layer);
  }
  if (connectome.hasLayer(jotlet)) {
    // Its own layer keeps the jotlet alive as an abstract one.
    entry.abstract = true;
    linkJotlets(connectome, jotlet, ORIGIN, BASE);
  } else {
    nodeCache.erase(jotlet);
  }
  return SUCCESS;
}

ResultCode linkJotlets(Mpg& connectome, const std::string& first, const std::string& second,
                       const std::string& layer) {
  if (!connectome.hasJotlet(first)) return UNKNOWN_JOTLET;
  if (!connectome.hasJotlet(second)) return UNKNOWN_JOTLET;
  if (!connectome.hasLayer(layer)) return MISSING_LAYER;
  return connectome.link(first, second, layer) == SUCCESS ? SUCCESS : REFUSED;
}

ResultCode newJotlet(Mpg& connectome, NodeCache& nodeCache, const std::string& name) {
  if (!ensureJotlet(nodeCache, name)) return SUCCESS;
  if (!connectome.hasLayer(BASE)) return MISSING_LAYER;
  connectome.link(ORIGIN, name, BASE);
  return SUCCESS;
}

ResultCode renameJotlet(Mpg& connectome, NodeCache& nodeCache, const std::string& oldName,
                        const std::string& newName, const fs::path& workingDir, ReportTo report) {
  // The anchor and the special layers keep their names: everything else relies on them.
  if (isReservedName(oldName) || isReservedName(newName)) return REFUSED;
  // The new name becomes a path component beside the old file: a slash or ".." would move the
  // file elsewhere, even out of the working directory.
  if (!isStorableName(newName)) return REFUSED;
  auto found = nodeCache.find(oldName);
  if (found == nodeCache.end() || nodeCache.count(newName)) return REFUSED;

  JotletEntry renamed = found->second;
  const fs::path newPath = renamed.path.parent_path() / newName;
  // A hidden name may stay abstract, but the file of a jotlet is never renamed onto one.
  if (!renamed.abstract && renameWorkEntry(workingDir, renamed.path, newName, report) != SUCCESS) {
    return REFUSED;
  }
  renamed.name = newName;
  renamed.path = newPath;
  nodeCache.erase(found);
  nodeCache.emplace(newName, std::move(renamed));

  const bool hadLayer = connectome.hasLayer(oldName);
  if (hadLayer) {
    connectome.addLayer(newName);
    copyLayerAs(connectome, oldName, newName);
  }
  copyJotletLinks(connectome, oldName, newName);
  if (hadLayer) connectome.removeLayer(oldName);
  connectome.eraseJotlet(oldName);
  return SUCCESS;
}

ResultCode unlinkJotlets(Mpg& connectome, const std::string& first, const std::string& second,
                         const std::string& layer) {
  if (!connectome.hasLayer(layer)) return MISSING_LAYER;
  if (!connectome.isInLayer(first, layer)) return UNKNOWN_JOTLET;
  if (!connectome.isInLayer(second, layer)) return UNKNOWN_JOTLET;
  connectome.unlink(first, second, layer);
  if (anchorToOrigin(connectome, first, layer) != SUCCESS) return REFUSED;
  if (anchorToOrigin(connectome, second, layer) != SUCCESS) return REFUSED;
  return SUCCESS;
}

}  // namespace Zorbel
