#include "core/group_ops.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string_view>

#include "core/anchoring.hpp"
#include "core/edits.hpp"
#include "core/layers.hpp"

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

// The error of the stream call that just failed, as the system described it.
std::error_code lastError() {
  return errno != 0 ? std::error_code(errno, std::generic_category())
                    : std::make_error_code(std::errc::io_error);
}

std::error_code readWholeFile(const fs::path& path, std::string& content) {
  std::error_code error;
  // A folder opens like a file on this platform but cannot be read as one.
  if (fs::is_directory(path, error)) return std::make_error_code(std::errc::is_a_directory);
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return lastError();
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return lastError();
  return {};
}

std::error_code appendToFile(const fs::path& path, const std::string& text) {
  std::error_code error;
  if (fs::is_directory(path, error)) return std::make_error_code(std::errc::is_a_directory);
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out.is_open()) return lastError();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) return lastError();
  out.close();
  if (out.fail()) return lastError();
  return {};
}

}  // namespace

ResultCode mergeJotlets(Mpg& connectome, NodeCache& nodeCache, const NameSet& names,
                        const std::string& target, const fs::path& workingDir, Report* report) {
  if (names.count(target)) return INCOMPATIBLE;
  bool anyFileBacked = false;
  for (const auto& name : names) {
    if (isReservedName(name)) return NOT_APPLICABLE;
    auto found = nodeCache.find(name);
    if (found == nodeCache.end()) return UNKNOWN_JOTLET;
    if (found->second.abstract) continue;
    if (!isMergeableKind(found->second.path)) return REFUSED;
    anyFileBacked = true;
  }

  // The names' files are deleted at the end, so their text must be safely in the target's file
  // before anything changes: read every one first, and write the whole text at once.
  if (anyFileBacked) {
    auto known = nodeCache.find(target);
    const bool targetHasFile = known != nodeCache.end() && !known->second.abstract;
    // An abstract target gets a file of its name at the top of the working directory; a name
    // that is no single component would put that file somewhere else.
    if (!targetHasFile && !isStorableName(target)) {
      if (report != nullptr) report->fail(fs::path(target), unstorableReason(target));
      return REFUSED;
    }
    const fs::path targetFile =
        targetHasFile ? workingDir / known->second.path : workingDir / target;

    std::string text = "\n\n";
    for (const auto& name : names) {
      const JotletEntry& entry = nodeCache.at(name);
      if (!entry.abstract) {
        std::string content;
        const fs::path source = workingDir / entry.path;
        if (std::error_code error = readWholeFile(source, content)) {
          if (report != nullptr) report->fail(source, error);
          return REFUSED;
        }
        text += content;
      }
      text += "\n\n";
    }
    if (std::error_code error = appendToFile(targetFile, text)) {
      if (report != nullptr) report->fail(targetFile, error);
      return REFUSED;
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
                        const fs::path& workingDir, Report* report) {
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
    const JotletEntry& entry = nodeCache.at(s);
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
