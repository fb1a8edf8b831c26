#include "core/refresh.hpp"

#include <system_error>

namespace Zorbel {

namespace {

// A path that cannot even be tested (no permission on a folder above it) may still be there,
// so only a certain "not found" counts as absent.
bool mayExist(const fs::path& full) {
  std::error_code ec;
  return fs::status(full, ec).type() != fs::file_type::not_found;
}

void collectMissing(Refresher& reporter, const NodeCache& nodeCache, const fs::path& workingDir,
                    const std::vector<fs::path>& skippedFolders, const NameSet* present) {
  NameSet missing;
  for (const auto& [name, entry] : nodeCache) {
    if (entry.abstract) continue;
    if (present && present->count(name)) continue;
    // What lies below a folder that could not be read is unknown, not gone: reporting it
    // missing would invite deleting it.
    if (liesBelowSkipped(entry.path, skippedFolders)) continue;
    if (!mayExist(workingDir / entry.path)) missing.insert(name);
  }
  for (const auto& [name, _] : reporter.moved) missing.erase(name);
  reporter.missing = std::move(missing);
}

void clearFindings(Refresher& reporter) {
  reporter.moved.clear();
  reporter.clashing.clear();
  reporter.untracked.clear();
  reporter.missing.clear();
  reporter.modified.clear();
  reporter.untrackable.clear();
}

ResultCode scan(Refresher& reporter, const NodeCache& nodeCache, const fs::path& workingDir,
                Report* report) {
  TreeWalk walk;
  // Names found at their recorded path through a link: a dangling link does not prove that
  // the path exists, so these are tested for missing like the rest.
  NameSet seenThroughLinks;
  std::vector<std::pair<std::string, fs::path>> elsewhere;
  const ResultCode listed = walkWorkingTree(
      workingDir,
      [&](const TreeEntry& entry) {
        std::string name = entry.resolved.filename().string();
        auto record = nodeCache.find(name);
        if (record == nodeCache.end()) {
          reporter.untracked.try_emplace(std::move(name), entry.resolved);
        } else if (record->second.path == entry.resolved) {
          if (entry.isLink) seenThroughLinks.insert(name);
          reporter.modified.insert(std::move(name));
        } else {
          elsewhere.emplace_back(std::move(name), entry.resolved);
        }
      },
      walk, report);
  if (listed != SUCCESS) {
    clearFindings(reporter);
    return REFUSED;
  }
  // Decided after the walk, in listing order, once every unreadable folder is known.
  for (auto& [name, path] : elsewhere) {
    const JotletEntry& record = nodeCache.at(name);
    if (reporter.moved.count(name) || liesBelowSkipped(record.path, walk.skippedFolders) ||
        mayExist(workingDir / record.path)) {
      reporter.clashing.try_emplace(name, std::move(path));
    } else {
      reporter.moved.emplace(name, std::move(path));
    }
  }
  reporter.untrackable = std::move(walk.untrackable);

  NameSet present;
  for (const auto& name : reporter.modified) {
    if (!seenThroughLinks.count(name)) present.insert(name);
  }
  collectMissing(reporter, nodeCache, workingDir, walk.skippedFolders, &present);
  return SUCCESS;
}

}  // namespace

void findMissingFiles(Refresher& reporter, const NodeCache& nodeCache, const fs::path& workingDir,
                      const std::vector<fs::path>& skippedFolders) {
  collectMissing(reporter, nodeCache, workingDir, skippedFolders, nullptr);
}

ResultCode scanWorkingTree(Refresher& reporter, const NodeCache& nodeCache,
                           const fs::path& workingDir, Report* report) {
  return scan(reporter, nodeCache, workingDir, report);
}

ResultCode refreshWorkspace(Mpg& connectome, NodeCache& nodeCache, const fs::path& workingDir,
                            FsTime /*previousStamp*/, FsTime& newStamp, Refresher& reporter,
                            Report* report) {
  if (scan(reporter, nodeCache, workingDir, report) != SUCCESS) return REFUSED;
  for (const auto& [name, path] : reporter.moved) {
    JotletEntry& entry = nodeCache.at(name);
    entry.path = path;
    entry.abstract = false;
  }
  for (const auto& [name, path] : reporter.untracked) {
    // The folder flag stays false: the node-cache loader recomputes it from the disk.
    nodeCache[name] = JotletEntry{false, false, false, path, name};
  }
  newStamp = fsNow();
  reporter.handleMissing();
  reporter.reportModified();
  reporter.reportUpdatedPaths();
  reporter.reportUntracked();
  // The scan has already reported unreadable folders and left-out entries; only a failure of
  // this second listing is news.
  Report rebuild;
  const ResultCode rebuilt = rebuildBaseLayer(connectome, nodeCache, workingDir, &rebuild);
  if (report && rebuild.failed()) report->fail(rebuild.failedPath, rebuild.failure);
  rebuildMetaLayer(connectome);
  return rebuilt == SUCCESS ? SUCCESS : REFUSED;
}

}  // namespace Zorbel
