#include "core/refresh.hpp"

#include <system_error>
#include <utility>

#include "core/store.hpp"

namespace Zorbel {

namespace {

// A path that cannot even be tested (no permission on a folder above it) may still be there,
// so only a certain "not found" counts as absent.
bool mayExist(const fs::path& full) {
  std::error_code ec;
  return fs::status(full, ec).type() != fs::file_type::not_found;
}

// The folder flags of records whose flag the loader left pending, as the scan learnt them.
using FolderFlags = std::vector<std::pair<std::string, bool>>;

// Records found at their recorded path by the scan exist and need no test of their own, unless
// they were seen only through a link (given in seenThroughLinks). The status taken of the
// others also settles their pending folder flags, when flags is given.
void collectMissing(Refresher& reporter, const NodeCache& nodeCache, const fs::path& workingDir,
                    const std::vector<fs::path>& skippedFolders, const NameSet* seenThroughLinks,
                    FolderFlags* flags) {
  NameSet missing;
  for (const auto& [name, entry] : nodeCache) {
    if (entry.abstract) continue;
    if (seenThroughLinks && reporter.modified.count(name) && !seenThroughLinks->count(name)) {
      continue;
    }
    const bool settle = flags && entry.folderPending;
    // What lies below a folder that could not be read is unknown, not gone: reporting it
    // missing would invite deleting it.
    if (liesBelowSkipped(entry.path, skippedFolders)) {
      if (settle) {
        std::error_code ec;
        flags->emplace_back(name, fs::is_directory(workingDir / entry.path, ec));
      }
      continue;
    }
    std::error_code ec;
    const fs::file_type type = fs::status(workingDir / entry.path, ec).type();
    if (settle) flags->emplace_back(name, type == fs::file_type::directory);
    // A path that cannot even be tested (no permission on a folder above it) may still be
    // there, so only a certain "not found" counts as absent.
    if (type == fs::file_type::not_found) missing.insert(name);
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

// The file name of a '/'-separated relative path.
std::string_view lastComponent(std::string_view relative) {
  const auto slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

bool samePath(const fs::path& recorded, std::string_view listed) {
  // The text test settles the usual case without taking the path apart.
  return recorded.native() == listed || recorded == fs::path(listed);
}

// Fills the reporter's containers; with a listing, also keeps what "base" is rebuilt from.
ResultCode scan(Refresher& reporter, const NodeCache& nodeCache, const fs::path& workingDir,
                Report* report, BaseListing* listing, FolderFlags* flags) {
  TreeWalk walk;
  // Names found at their recorded path through a link: a dangling link does not prove that
  // the path exists, so these are tested for missing like the rest.
  NameSet seenThroughLinks;
  std::vector<std::pair<std::string, fs::path>> elsewhere;
  const ResultCode listed = walkWorkingTree(
      workingDir,
      [&](const TreeEntry& entry) {
        if (listing) listing->push_back({std::string(entry.name), entry.parent, entry.isDirectory});
        std::string name(lastComponent(entry.resolved));
        auto record = nodeCache.find(name);
        if (record == nodeCache.end()) {
          reporter.untracked.try_emplace(std::move(name), entry.resolved);
        } else if (samePath(record->second.path, entry.resolved)) {
          // The entry is the record's own file or folder, and the listing gave its type.
          if (flags && record->second.folderPending) flags->emplace_back(name, entry.isDirectory);
          if (entry.isLink) seenThroughLinks.insert(name);
          reporter.modified.insert(std::move(name));
        } else {
          elsewhere.emplace_back(std::move(name), entry.resolved);
        }
      },
      walk, report);
  if (listed != SUCCESS) {
    clearFindings(reporter);
    if (listing) listing->clear();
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
  collectMissing(reporter, nodeCache, workingDir, walk.skippedFolders, &seenThroughLinks, flags);
  return SUCCESS;
}

// The listing without the entries whose records the reporter deleted (a dangling link that the
// user chose to delete is still listed); what lay below such an entry hangs from the nearest
// folder that stays, so that "base" holds no member without a record.
BaseListing withoutDeleted(BaseListing listing, const NameSet& deleted) {
  std::vector<std::size_t> keptIndex(listing.size(), NO_PARENT);
  BaseListing kept;
  kept.reserve(listing.size());
  for (std::size_t i = 0; i < listing.size(); ++i) {
    BaseEntry& entry = listing[i];
    // Folders are listed before what they hold, so the parent's place is known by now.
    const std::size_t parent = entry.parent == NO_PARENT ? NO_PARENT : keptIndex[entry.parent];
    if (deleted.count(entry.name)) {
      keptIndex[i] = parent;
      continue;
    }
    keptIndex[i] = kept.size();
    entry.parent = parent;
    kept.push_back(std::move(entry));
  }
  return kept;
}

}  // namespace

void findMissingFiles(Refresher& reporter, const NodeCache& nodeCache, const fs::path& workingDir,
                      const std::vector<fs::path>& skippedFolders) {
  collectMissing(reporter, nodeCache, workingDir, skippedFolders, nullptr, nullptr);
}

ResultCode scanWorkingTree(Refresher& reporter, const NodeCache& nodeCache,
                           const fs::path& workingDir, Report* report) {
  return scan(reporter, nodeCache, workingDir, report, nullptr, nullptr);
}

ResultCode refreshWorkspace(Mpg& connectome, NodeCache& nodeCache, const fs::path& workingDir,
                            FsTime /*previousStamp*/, FsTime& newStamp, Refresher& reporter,
                            Report* report) {
  BaseListing listing;
  FolderFlags flags;
  if (scan(reporter, nodeCache, workingDir, report, &listing, &flags) != SUCCESS) {
    // What the session's loader left to this refresh is done now, as a complete load would
    // have done it: the session goes on with the state that was stored.
    settleFolderFlags(nodeCache, workingDir);
    return REFUSED;
  }
  for (const auto& [name, isDirectory] : flags) {
    JotletEntry& entry = nodeCache.at(name);
    entry.isDirectory = isDirectory;
    entry.folderPending = false;
  }
  // A record the scan could not place (none is known) is settled from the disk.
  settleFolderFlags(nodeCache, workingDir);
  for (const auto& [name, path] : reporter.moved) {
    JotletEntry& entry = nodeCache.at(name);
    entry.path = path;
    entry.abstract = false;
  }
  nodeCache.reserve(nodeCache.size() + reporter.untracked.size());
  for (const auto& [name, path] : reporter.untracked) {
    // The folder flag stays false: the node-cache loader recomputes it from the disk.
    nodeCache[name] = JotletEntry{false, false, false, false, path, name};
  }
  newStamp = fsNow();
  const NameSet missing = reporter.missing;  // the reporter may empty it
  reporter.handleMissing();
  NameSet deleted;
  for (const auto& name : missing) {
    if (!nodeCache.count(name)) deleted.insert(name);
  }
  reporter.reportModified();
  reporter.reportUpdatedPaths();
  reporter.reportUntracked();
  // "base" is rebuilt from the scan's own listing rather than a second one: the same tree, at
  // half the cost. Only the missing records can have gone since, and their entries go with them.
  if (deleted.empty()) {
    rebuildBaseFromListing(connectome, nodeCache, listing);
  } else {
    rebuildBaseFromListing(connectome, nodeCache, withoutDeleted(std::move(listing), deleted));
  }
  rebuildMetaLayer(connectome);
  return SUCCESS;
}

}  // namespace Zorbel
