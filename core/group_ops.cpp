#include "core/group_ops.hpp"

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "core/anchoring.hpp"
#include "core/edits.hpp"
#include "core/files.hpp"
#include "core/layers.hpp"
#include "core/workdir.hpp"

namespace Zorbel {

namespace {

// Only text files are merged. The kind is the text after the last '.' of the whole recorded
// path, folders included, so "README" and "v1.2/notes" are not text but "scratch." is.
bool isMergeableKind(const fs::path& path) {
  const std::string text = path.string();
  const auto dot = text.rfind('.');
  const std::string_view kind =
      dot == std::string::npos ? std::string_view(text) : std::string_view(text).substr(dot + 1);
  return kind == "md" || kind == "txt" || kind.empty();
}

// Takes back a failed append: the target keeps its old length, or goes when it was made.
void undoAppend(const fs::path& workingDir, const fs::path& targetPath, WorkFile& targetFile) {
  if (targetFile.created) {
    removeMadeFile(workingDir, targetPath, targetFile);
  } else {
    (void)::ftruncate(targetFile.fd.get(), targetFile.size);
  }
}

// Appends "\n\n" and each name's text followed by "\n\n" to the target's file, made when
// missing. 0, or 9 with nothing written (or what was written taken back).
ResultCode appendMergedText(const NodeCache& nodeCache, const NameSet& names,
                            const std::string& target, const fs::path& workingDir,
                            ReportTo report) {
  auto known = nodeCache.find(target);
  const bool targetHasFile = known != nodeCache.end() && !known->second.abstract;
  // An abstract target gets a file of its name at the top of the working directory; a name
  // that is no single component would put that file somewhere else, and a hidden one would
  // never be tracked.
  if (!targetHasFile) {
    if (!isStorableName(target))
      return report.refuse(workingDir / target, unstorableReason(target));
    if (isHiddenName(target)) return report.refuse(workingDir / target, REASON_HIDDEN);
  }
  const fs::path targetPath = targetHasFile ? fs::path(known->second.path) : fs::path(target);

  std::vector<WorkFile> sources;
  std::vector<const JotletEntry*> order;
  for (const auto& name : names) {
    const JotletEntry& entry = nodeCache.at(name);
    order.push_back(&entry);
    if (entry.abstract) continue;
    // Appending to one of the names would write into a file that the purge then deletes.
    if (entry.path.lexically_normal() == targetPath.lexically_normal()) {
      return report.refuse(workingDir / targetPath, REASON_MERGED_INTO_ITSELF);
    }
    WorkFile source;
    if (ResultCode code = openWorkFileForReading(workingDir, entry.path, source, report)) {
      return code;
    }
    sources.push_back(std::move(source));
  }
  WorkFile targetFile;
  if (ResultCode code = openWorkFileForAppending(workingDir, targetPath, targetFile, report)) {
    return code;
  }
  for (const auto& source : sources) {
    // A hard link, or a path that names the same file another way.
    if (source.device == targetFile.device && source.inode == targetFile.inode) {
      return report.refuse(workingDir / targetPath, REASON_MERGED_INTO_ITSELF);
    }
  }

  constexpr std::string_view SEPARATOR = "\n\n";
  const int out = targetFile.fd.get();
  std::error_code error = writeAll(out, SEPARATOR);
  auto source = sources.begin();
  for (const JotletEntry* entry : order) {
    if (error) break;
    if (!entry->abstract) {
      bool readFailed = false;
      error = copyAll(source->fd.get(), out, readFailed);
      if (error && readFailed) {
        undoAppend(workingDir, targetPath, targetFile);
        return report.refuse(workingDir / entry->path, error.message());
      }
      ++source;
    }
    if (!error) error = writeAll(out, SEPARATOR);
  }
  // A full disk may only show when the data is flushed.
  if (!error && ::fsync(targetFile.fd.get()) != 0 && errno != EINVAL) {
    error = lastError();
  }
  if (error) {
    undoAppend(workingDir, targetPath, targetFile);
    return report.refuse(workingDir / targetPath, error.message());
  }
  return SUCCESS;
}

}  // namespace

ResultCode mergeJotlets(Mpg& connectome, NodeCache& nodeCache, const NameSet& names,
                        const std::string& target, const fs::path& workingDir, ReportTo report) {
  if (names.count(target)) return INCOMPATIBLE;
  bool anyFileBacked = false;
  for (const auto& name : names) {
    if (isReservedName(name)) return NOT_APPLICABLE;
    auto found = std::as_const(nodeCache).find(name);
    if (found == nodeCache.end()) return UNKNOWN_JOTLET;
    if (found->second.abstract) continue;
    if (!isMergeableKind(found->second.path)) return REFUSED;
    anyFileBacked = true;
  }

  // The names' files are deleted at the end, so their text must be safely in the target's file
  // before anything changes: every file is opened (none through a link, none that is not a
  // regular file) before the first byte is written, and a failure cuts the target back.
  if (anyFileBacked) {
    if (ResultCode code = appendMergedText(nodeCache, names, target, workingDir, report)) {
      return code;
    }
  }

  ensureJotlet(nodeCache, target);
  for (const auto& name : names) copyJotletLinks(connectome, name, target);
  connectome.addLayer(target);
  for (const auto& name : names) {
    if (connectome.hasLayer(name)) copyLayerAs(connectome, name, target);
  }
  // The text is appended but a source that cannot be removed is still there: say so.
  return purgeJotlets(connectome, nodeCache, names, workingDir, report);
}

ResultCode purgeJotlets(Mpg& connectome, NodeCache& nodeCache, const NameSet& names,
                        const fs::path& workingDir, ReportTo report) {
  if (ResultCode code = dissolveLayers(connectome, nodeCache, names)) return code;
  for (const auto& name : names) {
    if (ResultCode code = deleteJotlet(connectome, nodeCache, name, workingDir, report)) {
      return code;
    }
  }
  return SUCCESS;
}

ResultCode isolateJotlets(Mpg& connectome, const NameSet& names, const NameSet& layers) {
  for (const auto& s : names) {
    for (const auto& layer : layers) {
      for (const auto& n : connectome.neighbours(s, layer)) {
        if (!names.count(n)) connectome.unlink(s, n, layer);
      }
    }
  }
  return SUCCESS;
}

ResultCode removeJotlets(Mpg& connectome, NodeCache& nodeCache, const NameSet& names,
                         const NameSet& layers) {
  for (const auto& s : names) {
    for (const auto& layer : layers) {
      // The layermask may still name a layer that was dissolved since.
      if (connectome.hasLayer(layer)) connectome.removeFromLayer(s, layer);
    }
  }
  for (const auto& s : names) {
    bool elsewhere = false;
    for (const auto& layer : connectome.layersContaining(s)) {
      if (layer != BASE && layer != META) elsewhere = true;
    }
    if (elsewhere) continue;
    const JotletEntry& entry = std::as_const(nodeCache).at(s);
    if (connectome.hasLayer(s) || !entry.abstract) {
      // Without "base" (dissolved or renamed until the next refresh) there is nowhere to anchor;
      // the record stays and the next rebuild of "base" places it.
      if (connectome.hasLayer(BASE)) connectome.link(s, ORIGIN, BASE);
    } else if (!isReservedName(s)) {
      // An abstract jotlet in no map is forgotten; the reserved ones are never forgotten, since
      // everything else is anchored to them.
      nodeCache.erase(s);
    }
  }
  return SUCCESS;
}

ResultCode transferSelection() { return NOT_IMPLEMENTED; }

}  // namespace Zorbel
