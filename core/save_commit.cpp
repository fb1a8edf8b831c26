// The all-or-nothing save of both stores: temporaries written and synced, a marker that says
// they are complete, the renames, and the recovery of a save cut short.
#include "core/save_commit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string_view>
#include <vector>

#include "core/connectome_files.hpp"
#include "core/files.hpp"
#include "core/node_cache_file.hpp"
#include "core/threads.hpp"

namespace Zorbel {

namespace {

/// The names a save gives its temporaries, each followed by "-" and a random suffix; the
/// fixed names of earlier versions are leftovers too.
constexpr std::string_view LEFTOVER_PREFIXES[] = {
    "node-cache.tmp", "connectome.tmp", "connectome.new",  "connectome.old",
    "layer.tmp",      "commit.tmp",     "history.txt.tmp",
};
constexpr std::string_view MARKER_HEADER = "zorbel-save";
constexpr std::string_view CONNECTOME_ASIDE_BASE = ".zorbel/connectome.old";

/// A temporary of ours as named in a marker: the base's file name, "-" and 16 hex digits.
bool isTempName(const std::string& name, const fs::path& base) {
  const std::string prefix = base.filename().native() + "-";
  if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  return name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

/// What a save leaves in the data directory while it commits: the complete temporaries and
/// their identities, so that a later start can finish the save or tell it never became one.
struct SaveMarker {
  std::string nodeTemp;  ///< file name inside DATA_DIR; empty when the node cache is not saved
  ino_t nodeInode = 0;
  off_t nodeSize = 0;
  std::string connectomeTemp;  ///< empty when the connectome is not saved
  ino_t connectomeInode = 0;
  std::string connectomeAside;  ///< where the old connectome goes without an exchange
};

std::string markerText(const SaveMarker& marker) {
  std::ostringstream out;
  out << MARKER_HEADER << '\n';
  if (!marker.nodeTemp.empty()) {
    out << "N " << marker.nodeTemp << ' ' << marker.nodeInode << ' ' << marker.nodeSize << '\n';
  }
  if (!marker.connectomeTemp.empty()) {
    out << "C " << marker.connectomeTemp << ' ' << marker.connectomeInode << ' '
        << marker.connectomeAside << '\n';
  }
  return out.str();
}

bool parseMarker(const std::string& text, SaveMarker& marker) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != MARKER_HEADER) return false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "N") {
      fields >> marker.nodeTemp >> marker.nodeInode >> marker.nodeSize;
      if (!fields || !isTempName(marker.nodeTemp, NODE_CACHE_TEMP_PATH)) return false;
    } else if (kind == "C") {
      fields >> marker.connectomeTemp >> marker.connectomeInode >> marker.connectomeAside;
      if (!fields || !isTempName(marker.connectomeTemp, CONNECTOME_TEMP_DIR) ||
          !isTempName(marker.connectomeAside, CONNECTOME_ASIDE_BASE)) {
        return false;
      }
    } else {
      return false;
    }
  }
  return !marker.nodeTemp.empty() || !marker.connectomeTemp.empty();
}

bool hasInode(const fs::path& path, ino_t inode, bool directory) {
  struct stat status;
  if (statNoFollow(path, status)) return false;
  return status.st_ino == inode && (directory ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode));
}

/// Puts the new connectome in place of the live one: an exchange in one step where the file
/// system can, else the live one is moved aside first (the marker covers the moment between).
std::error_code placeConnectome(const fs::path& workingDir, const SaveMarker& marker) {
  const fs::path dataDir = workingDir / DATA_DIR;
  return swapDirectoryIn(dataDir / marker.connectomeTemp, workingDir / CONNECTOME_DIR,
                         dataDir / marker.connectomeAside);
}

/// Carries out the renames a marker describes; each step already done is recognised by the
/// inode now at the live name, so this may run again after a crash at any point. Sets
/// changed once a live store was replaced.
std::error_code applyMarker(const fs::path& workingDir, const SaveMarker& marker, bool& changed,
                            fs::path& failed) {
  const fs::path dataDir = workingDir / DATA_DIR;
  changed = false;
  if (!marker.nodeTemp.empty()) {
    const fs::path live = workingDir / NODE_CACHE_PATH;
    if (!hasInode(live, marker.nodeInode, false)) {
      const fs::path temp = dataDir / marker.nodeTemp;
      if (::rename(temp.c_str(), live.c_str()) != 0) {
        failed = live;
        return lastError();
      }
    }
    changed = true;
  }
  if (!marker.connectomeTemp.empty()) {
    if (!hasInode(workingDir / CONNECTOME_DIR, marker.connectomeInode, true)) {
      std::error_code ec = placeConnectome(workingDir, marker);
      if (ec) {
        failed = workingDir / CONNECTOME_DIR;
        return ec;
      }
    }
    changed = true;
  }
  syncDirectory(dataDir);
  return {};
}

/// After the renames: the marker goes, then the previous connectome.
void finishMarker(const fs::path& workingDir, const SaveMarker& marker) {
  const fs::path dataDir = workingDir / DATA_DIR;
  ::unlink((workingDir / SAVE_MARKER_PATH).c_str());
  syncDirectory(dataDir);
  // After an exchange the temporary's name holds the previous connectome.
  if (!marker.connectomeTemp.empty()) {
    removeOwnLeftover(dataDir / marker.connectomeTemp);
    removeOwnLeftover(dataDir / marker.connectomeAside);
  }
}

void discardTemporaries(const fs::path& workingDir, const SaveMarker& marker) {
  const fs::path dataDir = workingDir / DATA_DIR;
  if (!marker.nodeTemp.empty()) removeOwnLeftover(dataDir / marker.nodeTemp);
  if (!marker.connectomeTemp.empty()) removeOwnLeftover(dataDir / marker.connectomeTemp);
}

/// Removes what interrupted saves left in the data directory; only files and folders of ours.
/// Nothing goes while a marker is still there: its temporaries may be all that holds the
/// newer pair.
void clearLeftovers(const fs::path& workingDir) {
  const fs::path dataDir = workingDir / DATA_DIR;
  struct stat marker;
  if (!statNoFollow(workingDir / SAVE_MARKER_PATH, marker)) return;
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(dataDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    for (std::string_view prefix : LEFTOVER_PREFIXES) {
      if (name.compare(0, prefix.size(), prefix) == 0) {
        found.push_back(it->path());
        break;
      }
    }
  }
  for (const auto& path : found) removeOwnLeftover(path);
}

/// Writes the node cache into a fresh temporary of the data directory, unsynced: the one sync
/// of the file system that completes the new connectome, beside it in the data directory,
/// makes it durable too, before the marker is written.
std::error_code prepareNodeCache(const fs::path& workingDir, const NodeCache& nodeCache,
                                 FsTime stamp, SaveMarker& marker, ReportTo report) {
  fs::path made;
  std::error_code ec = writeTempFileFrom(
      workingDir / NODE_CACHE_TEMP_PATH,
      [&](TextOut& out) { nodeCacheText(out, nodeCache, stamp, report); }, made, false);
  if (ec) return ec;
  marker.nodeTemp = made.filename().native();
  struct stat status;
  ec = statNoFollow(made, status);
  if (ec) {
    ::unlink(made.c_str());
    marker.nodeTemp.clear();
    return ec;
  }
  marker.nodeInode = status.st_ino;
  marker.nodeSize = status.st_size;
  return {};
}

/// Writes every layer into a fresh temporary folder of the data directory and syncs it.
std::error_code prepareConnectome(const Mpg& connectome, const fs::path& workingDir,
                                  SaveMarker& marker, fs::path& failed, ReportTo report) {
  const fs::path dataDir = workingDir / DATA_DIR;
  fs::path dir;
  std::error_code ec;
  for (int attempt = 0; attempt < 4; ++attempt) {
    dir = workingDir / CONNECTOME_TEMP_DIR;
    dir += "-" + randomSuffix();
    // mkdir never follows a link at the name: anything there makes it fail.
    if (::mkdir(dir.c_str(), 0777) == 0) {
      ec.clear();
      break;
    }
    ec = lastError();
    if (errno != EEXIST) break;
  }
  if (ec) {
    failed = workingDir / CONNECTOME_DIR;
    return ec;
  }
  marker.connectomeTemp = dir.filename().native();
  auto giveUp = [&](const fs::path& path, std::error_code error) {
    failed = path;
    removeOwnLeftover(dir);
    marker.connectomeTemp.clear();
    return error;
  };
  // One sync of the file system for the whole folder (and a node-cache temporary written
  // before it): a sync per layer file would make the save of a connectome with many small
  // layers cost a disk flush per layer.
  std::vector<std::string> names;
  names.reserve(connectome.layers.size());
  connectome.layers.forEachName([&](const std::string& name) {
    if (layerIsStorable(name, report)) names.push_back(name);
  });
  // A layer untouched since it was read goes back as the bytes it was read from: as a second
  // name of its live file while that still holds them, which writes nothing and leaves nothing
  // to free when the old connectome goes. Each such check is a link, a read and a comparison,
  // independent of the others, so a few threads share them.
  const fs::path live = workingDir / CONNECTOME_DIR;
  std::vector<const std::string*> stored(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    stored[i] = connectome.layers.storedBytes(names[i]);
  }
  std::vector<char> linked(names.size(), 0);
  onFewThreads(names.size(), [&](std::size_t i) {
    if (stored[i]) linked[i] = linkIfHolding(live / names[i], dir / names[i], *stored[i]);
  });
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (linked[i]) continue;
    const std::string& layer = names[i];
    if (stored[i]) {
      ec = writeFreshFile(dir / layer, *stored[i], false);
    } else {
      const Adjacency& adjacency = connectome.layers.at(layer);
      ec = writeFreshFileFrom(
          dir / layer, [&](TextOut& out) { layerText(out, adjacency, layer, report); }, false);
    }
    if (ec) return giveUp(workingDir / CONNECTOME_DIR / layer, ec);
  }
  ec = syncFileSystemOf(dir);
  if (ec) return giveUp(workingDir / CONNECTOME_DIR, ec);
  struct stat status;
  ec = statNoFollow(dir, status);
  if (ec) return giveUp(workingDir / CONNECTOME_DIR, ec);
  marker.connectomeInode = status.st_ino;
  fs::path aside = workingDir / CONNECTOME_ASIDE_BASE;
  aside += "-" + randomSuffix();
  marker.connectomeAside = aside.filename().native();
  return {};
}

/// Makes the prepared temporaries the live stores as one step a crash can see: the marker
/// is written once they are complete, and from then on the next start completes the save.
ResultCode commitPrepared(const fs::path& workingDir, const SaveMarker& marker, ReportTo report) {
  std::error_code ec = replaceFileSafely(workingDir / SAVE_MARKER_PATH, markerText(marker));
  if (ec) {
    report.fail(workingDir / SAVE_MARKER_PATH, ec);
    discardTemporaries(workingDir, marker);
    return REFUSED;
  }
  bool changed = false;
  fs::path failed;
  ec = applyMarker(workingDir, marker, changed, failed);
  if (ec) {
    report.fail(failed, ec);
    if (!changed) {
      // Nothing live was touched: the save simply did not happen.
      ::unlink((workingDir / SAVE_MARKER_PATH).c_str());
      discardTemporaries(workingDir, marker);
    }
    // Otherwise the marker stays, and the next load or save completes the pair.
    return REFUSED;
  }
  finishMarker(workingDir, marker);
  return SUCCESS;
}

}  // namespace

void recoverStores(const fs::path& workingDir, ReportTo report) {
  const fs::path file = workingDir / SAVE_MARKER_PATH;
  std::string text;
  std::error_code ec = readRegularFile(file, text);
  if (ec == std::errc::no_such_file_or_directory) return;
  SaveMarker marker;
  if (ec || !parseMarker(text, marker)) {
    report.note("ignored " + quotedPath(SAVE_MARKER_PATH) + ": " +
                (ec ? ec.message() : std::string("not a save marker")));
    // A planted link is removed itself, never followed.
    if (!ec || ec == makeError(FileRefusal::SYMBOLIC_LINK)) ::unlink(file.c_str());
    return;
  }
  const fs::path dataDir = workingDir / DATA_DIR;
  // Each part must be either in place already or complete under its temporary name;
  // otherwise the marker did not come from a complete save and is ignored.
  bool complete = true;
  if (!marker.nodeTemp.empty() &&
      !hasInode(workingDir / NODE_CACHE_PATH, marker.nodeInode, false)) {
    struct stat status;
    complete = !statNoFollow(dataDir / marker.nodeTemp, status) && S_ISREG(status.st_mode) &&
               status.st_ino == marker.nodeInode && status.st_size == marker.nodeSize;
  }
  if (complete && !marker.connectomeTemp.empty() &&
      !hasInode(workingDir / CONNECTOME_DIR, marker.connectomeInode, true)) {
    complete = hasInode(dataDir / marker.connectomeTemp, marker.connectomeInode, true);
  }
  if (!complete) {
    report.note("ignored an interrupted save whose files are incomplete");
    ::unlink(file.c_str());
    discardTemporaries(workingDir, marker);
    return;
  }
  bool changed = false;
  fs::path failed;
  ec = applyMarker(workingDir, marker, changed, failed);
  if (ec) {
    report.fail(failed, ec);
    return;
  }
  finishMarker(workingDir, marker);
  report.note("completed an interrupted save of the stores");
}

ResultCode saveStores(const NodeCache& nodeCache, const Mpg& connectome, const fs::path& workingDir,
                      FsTime stamp, ReportTo report) {
  // An earlier save interrupted after its marker is finished first: it is the newer pair.
  recoverStores(workingDir, report);
  clearLeftovers(workingDir);
  SaveMarker marker;
  std::error_code ec = prepareNodeCache(workingDir, nodeCache, stamp, marker, report);
  if (ec) {
    report.fail(workingDir / NODE_CACHE_PATH, ec);
    return REFUSED;
  }
  fs::path failed;
  ec = prepareConnectome(connectome, workingDir, marker, failed, report);
  if (ec) {
    report.fail(failed, ec);
    discardTemporaries(workingDir, marker);
    return REFUSED;
  }
  return commitPrepared(workingDir, marker, report);
}

ResultCode saveConnectome(const Mpg& connectome, const fs::path& workingDir, ReportTo report) {
  recoverStores(workingDir, report);
  clearLeftovers(workingDir);
  SaveMarker marker;
  fs::path failed;
  std::error_code ec = prepareConnectome(connectome, workingDir, marker, failed, report);
  if (ec) {
    report.fail(failed, ec);
    return REFUSED;
  }
  return commitPrepared(workingDir, marker, report);
}

}  // namespace Zorbel
