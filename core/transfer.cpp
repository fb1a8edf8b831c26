#include "core/transfer.hpp"

#include <unordered_set>

#include "core/store.hpp"

namespace Zorbel {

namespace {

void note(Report* report, std::string line) {
  if (report) report->note(std::move(line));
}

/// True when nothing at all is at the path, not even a dangling link.
bool isFree(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

/// The target files this export has copied so far.
using CopiedSet = std::unordered_set<std::string>;

/// Copies one file unless the target exists; false (with the failure in the report) when the
/// copy itself failed.
bool copyFileIfFree(const fs::path& from, const fs::path& to, const fs::path& shown,
                    CopiedSet& copied, Report* report) {
  if (!isFree(to)) {
    // A folder and a file inside it may both be exported; only a file that was there before
    // the export is worth a note.
    if (!copied.count(to.native())) {
      note(report, "skipped " + quotedPath(shown) + ": it exists in the target");
    }
    return true;
  }
  std::error_code ec;
  fs::copy_file(from, to, ec);
  if (ec) {
    if (report) report->fail(to, ec);
    return false;
  }
  copied.insert(to.native());
  return true;
}

/// The plain copy of the standard library, except that nothing in the target is replaced: a
/// file is copied, a folder is made with copies of the files directly inside it.
bool copyJotletFiles(const fs::path& sourceDir, const fs::path& targetDir, const fs::path& path,
                     CopiedSet& copied, Report* report) {
  const fs::path from = sourceDir / path;
  const fs::path to = targetDir / path;
  std::error_code ec;
  fs::file_status status = fs::status(from, ec);
  if (status.type() == fs::file_type::not_found) {
    note(report, "skipped " + quotedPath(path) + ": it is missing in the source");
    return true;
  }
  fs::create_directories(to.parent_path(), ec);
  if (ec) {
    if (report) report->fail(to.parent_path(), ec);
    return false;
  }
  if (fs::is_regular_file(status)) return copyFileIfFree(from, to, path, copied, report);
  if (!fs::is_directory(status)) {
    note(report, "skipped " + quotedPath(path) + ": it is neither a file nor a folder");
    return true;
  }
  fs::create_directory(to, from, ec);
  if (ec) {
    if (report) report->fail(to, ec);
    return false;
  }
  bool done = true;
  fs::directory_iterator entries(from, ec);
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    std::error_code kind;
    if (!entries->is_regular_file(kind)) continue;
    const fs::path name = entries->path().filename();
    done = copyFileIfFree(entries->path(), to / name, path / name, copied, report) && done;
  }
  if (ec) {
    if (report) report->fail(from, ec);
    return false;
  }
  return done;
}

}  // namespace

ResultCode exportMap(const Mpg& connectome, const NodeCache& nodeCache, int type,
                     const fs::path& sourceDir, const fs::path& targetDir, const NameSet& jotlets,
                     const NameSet& layers, Report* report) {
  switch (type) {
    case 0:
      return exportSelection(connectome, nodeCache, sourceDir, targetDir, jotlets, layers, report);
    case 1:
      return NOT_IMPLEMENTED;
    default:
      return NOT_APPLICABLE;
  }
}

ResultCode importMap(Mpg& /*connectome*/, NodeCache& /*nodeCache*/, int type,
                     const fs::path& /*source*/, const NameSet& /*layers*/,
                     const std::string& /*name*/) {
  return type >= 0 && type <= 2 ? NOT_IMPLEMENTED : NOT_APPLICABLE;
}

ResultCode exportSelection(const Mpg& connectome, const NodeCache& nodeCache,
                           const fs::path& sourceDir, const fs::path& targetDir,
                           const NameSet& jotlets, const NameSet& layers, Report* report) {
  ResultCode code = initDataDir(targetDir, report);
  if (code != SUCCESS) return code;

  NodeCache targetCache;
  FsTime lastRefresh = 0;
  std::string version;
  code = loadNodeCache(targetCache, targetDir, lastRefresh, version, report);
  if (code != SUCCESS) return code;

  NameSet known;
  for (const auto& name : jotlets) {
    auto found = nodeCache.find(name);
    if (found == nodeCache.end()) {
      note(report, "skipped " + quotedText(name) + ": no such jotlet");
      continue;
    }
    known.insert(name);
    // The reserved records the target made for itself stay as they are.
    targetCache.try_emplace(name, found->second);
  }
  code = writeNodeCache(targetCache, targetDir, fsNow(), report);
  if (code != SUCCESS) return code;

  Mpg exported;
  for (const auto& layer : layers) {
    for (const auto& name : known) {
      for (const auto& linked : connectome.neighbours(name, layer)) {
        if (!known.count(linked)) continue;
        exported.addLayer(layer);
        exported.link(name, linked, layer);
      }
    }
  }
  code = saveConnectome(exported, targetDir, report);
  if (code != SUCCESS) return code;

  bool done = true;
  CopiedSet copied;
  for (const auto& name : known) {
    const JotletEntry& entry = nodeCache.at(name);
    if (entry.abstract) continue;
    // The path is joined to both directories, so it must stay inside them.
    if (!isStorableRelativePath(entry.path)) {
      note(report, "skipped " + quotedPath(entry.path) + ": its path cannot be exported");
      continue;
    }
    done = copyJotletFiles(sourceDir, targetDir, entry.path, copied, report) && done;
  }
  return done ? SUCCESS : REFUSED;
}

}  // namespace Zorbel
