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
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/node_cache_file.hpp"
#include "core/threads.hpp"

namespace Zorbel {

namespace {

/// The names a save gives its temporaries, each followed by "-" and a random suffix; the
/// fixed names of earlier versions are leftovers too.
const std::vector<std::string>& leftoverPrefixes() {
  static const std::vector<std::string> prefixes = {
      NODE_CACHE_TEMP_PATH.filename().native(),      NODE_CACHE_OLD_PATH.filename().native(),
      CONNECTOME_TEMP_DIR.filename().native(),       CONNECTOME_NEW_DIR.filename().native(),
      CONNECTOME_OLD_DIR.filename().native(),        LAYER_TEMP_PATH.filename().native(),
      SAVE_MARKER_PATH.filename().native() + ".tmp", "history.txt.tmp",
      LOCK_PATH.filename().native() + ".tmp",
  };
  return prefixes;
}
constexpr std::string_view MARKER_HEADER = "zorbel-save";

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
          !isTempName(marker.connectomeAside, CONNECTOME_OLD_DIR)) {
        return false;
      }
    } else {
      return false;
    }
  }
  return !marker.nodeTemp.empty() || !marker.connectomeTemp.empty();
}

/// Whether the entry at path is the one of that inode (and kind); an error when the file
/// system cannot tell, since guessing either way could undo a step or skip one.
std::error_code isInPlace(const fs::path& path, ino_t inode, bool directory, bool& inPlace) {
  inPlace = false;
  struct stat status;
  if (std::error_code ec = statNoFollow(path, status)) {
    return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
  }
  inPlace =
      status.st_ino == inode && (directory ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode));
  return {};
}

/// Carries out the renames a marker describes, at the next start or before the next save;
/// each step already done is recognised by the inode now at the live name, so this may run
/// again after a crash or a failure at any point.
std::error_code applyMarker(const fs::path& workingDir, const SaveMarker& marker,
                            fs::path& failed) {
  const fs::path dataDir = workingDir / DATA_DIR;
  bool inPlace = false;
  if (!marker.nodeTemp.empty()) {
    failed = workingDir / NODE_CACHE_PATH;
    if (std::error_code ec = isInPlace(failed, marker.nodeInode, false, inPlace)) return ec;
    // A plain rename: run again after it was done, it finds no temporary and fails, where an
    // exchange would put the previous node cache back.
    if (!inPlace && fileRename((dataDir / marker.nodeTemp).c_str(), failed.c_str()) != 0) {
      return lastError();
    }
  }
  if (!marker.connectomeTemp.empty()) {
    failed = workingDir / CONNECTOME_DIR;
    if (std::error_code ec = isInPlace(failed, marker.connectomeInode, true, inPlace)) return ec;
    Swap swap;
    if (!inPlace) {
      if (std::error_code ec = swapIn(dataDir / marker.connectomeTemp, failed,
                                      dataDir / marker.connectomeAside, swap)) {
        return ec;
      }
    }
  }
  failed.clear();
  syncDirectory(dataDir);
  return {};
}

/// Removes what an exchange left under a name of ours: the previous store, or whatever was
/// planted at the store's name. A link is removed itself, never followed; a folder only when
/// it is ours.
void removeExchanged(const fs::path& path) {
  struct stat status;
  if (statNoFollow(path, status)) return;
  if (S_ISDIR(status.st_mode)) {
    removeOwnLeftover(path);
  } else {
    fileUnlink(path.c_str());
  }
}

/// What a save leaves once its stores are in place: the previous copies, under the names of
/// the temporaries after an exchange or under the names set aside for them otherwise.
void removePreviousCopies(const fs::path& workingDir, const SaveMarker& marker,
                          const fs::path& nodeAside) {
  const fs::path dataDir = workingDir / DATA_DIR;
  if (!marker.nodeTemp.empty()) removeExchanged(dataDir / marker.nodeTemp);
  if (!nodeAside.empty()) removeExchanged(nodeAside);
  if (!marker.connectomeTemp.empty()) {
    removeExchanged(dataDir / marker.connectomeTemp);
    removeExchanged(dataDir / marker.connectomeAside);
  }
}

void discardTemporaries(const fs::path& workingDir, const SaveMarker& marker) {
  const fs::path dataDir = workingDir / DATA_DIR;
  if (!marker.nodeTemp.empty()) removeOwnLeftover(dataDir / marker.nodeTemp);
  if (!marker.connectomeTemp.empty()) removeOwnLeftover(dataDir / marker.connectomeTemp);
}

/// Removes the marker; an error when it stays.
std::error_code removeMarker(const fs::path& workingDir) {
  if (fileUnlink((workingDir / SAVE_MARKER_PATH).c_str()) != 0) return lastError();
  syncDirectory(workingDir / DATA_DIR);
  return {};
}

/// Removes what interrupted saves left in the data directory; only files and folders of ours.
/// Nothing goes while a marker is still there (its temporaries may be all that holds the
/// newer pair), nor while the connectome is missing (an earlier version's copy beside it may
/// be all that holds it).
void clearLeftovers(const fs::path& workingDir) {
  const fs::path dataDir = workingDir / DATA_DIR;
  struct stat status;
  if (!statNoFollow(workingDir / SAVE_MARKER_PATH, status)) return;
  if (statNoFollow(workingDir / CONNECTOME_DIR, status)) return;
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(dataDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    for (const std::string& prefix : leftoverPrefixes()) {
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
  setStampTime(made, stamp);
  marker.nodeTemp = made.filename().native();
  struct stat status;
  ec = statNoFollow(made, status);
  if (ec) {
    fileUnlink(made.c_str());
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
  std::error_code ec =
      makeUnderRandomName(workingDir / CONNECTOME_TEMP_DIR, "-", dir, [](const fs::path& path) {
        // mkdir never follows a link at the name: anything there makes it fail.
        return fileMakeDir(path.c_str(), 0777) == 0 ? std::error_code() : lastError();
      });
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
  // A layer untouched since it was read goes back as the bytes it was read from: as a hard link
  // to its live file while that still holds them, which writes nothing and leaves nothing to
  // free when the old connectome goes. Each such check is a link, a read and a comparison,
  // independent of the others, so a few threads share them.
  const fs::path live = workingDir / CONNECTOME_DIR;
  std::vector<const std::string*> stored(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    stored[i] = connectome.layers.fileBytes(names[i]);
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
      const Layer& links = connectome.layers.at(layer);
      ec = writeFreshFileFrom(
          dir / layer, [&](TextOut& out) { layerText(out, links, layer, report); }, false);
    }
    if (ec) return giveUp(workingDir / CONNECTOME_DIR / layer, ec);
  }
  ec = syncFileSystemOf(dir);
  if (ec) return giveUp(workingDir / CONNECTOME_DIR, ec);
  struct stat status;
  ec = statNoFollow(dir, status);
  if (ec) return giveUp(workingDir / CONNECTOME_DIR, ec);
  marker.connectomeInode = status.st_ino;
  fs::path aside = workingDir / CONNECTOME_OLD_DIR;
  aside += "-" + randomSuffix();
  marker.connectomeAside = aside.filename().native();
  return {};
}

/// Takes back the replacements a commit made, the last first. FAILED when the stores are as
/// they were and the marker is gone; PENDING when either could not be done: the marker then
/// stays with its temporaries, and the next start completes the save from where this left it.
SaveOutcome takeBack(const fs::path& workingDir, const SaveMarker& marker,
                     const std::vector<Swap>& done, ReportTo report) {
  for (auto swap = done.rbegin(); swap != done.rend(); ++swap) {
    if (std::error_code ec = undoSwap(*swap)) {
      report.note("could not take back the replacement of " + quotedPath(swap->live) + ": " +
                  ec.message());
      return SaveOutcome::PENDING;
    }
  }
  syncDirectory(workingDir / DATA_DIR);
  if (std::error_code ec = removeMarker(workingDir)) {
    report.note("could not remove " + quotedPath(SAVE_MARKER_PATH) + ": " + ec.message());
    return SaveOutcome::PENDING;
  }
  discardTemporaries(workingDir, marker);
  return SaveOutcome::FAILED;
}

/// Makes the prepared temporaries the live stores as one step a crash can see: the marker is
/// written once they are complete, and from then on a crash leaves the save to the next start,
/// while a step that fails is taken back.
SaveOutcome commitPrepared(const fs::path& workingDir, const SaveMarker& marker, ReportTo report) {
  const fs::path dataDir = workingDir / DATA_DIR;
  std::error_code ec = replaceFileSafely(workingDir / SAVE_MARKER_PATH, markerText(marker));
  if (ec) {
    report.fail(workingDir / SAVE_MARKER_PATH, ec);
    discardTemporaries(workingDir, marker);
    return SaveOutcome::FAILED;
  }
  std::vector<Swap> done;
  fs::path nodeAside;
  auto place = [&](const fs::path& fresh, const fs::path& live, const fs::path& aside) {
    Swap swap;
    ec = swapIn(fresh, live, aside, swap);
    if (swap.how != Swap::NONE) done.push_back(swap);
    if (ec) report.fail(live, ec);
    return !ec;
  };
  // The node cache is exchanged too rather than renamed over, so that it can be taken back.
  if (!marker.nodeTemp.empty()) {
    nodeAside = workingDir / NODE_CACHE_OLD_PATH;
    nodeAside += "-" + randomSuffix();
    if (!place(dataDir / marker.nodeTemp, workingDir / NODE_CACHE_PATH, nodeAside)) {
      return takeBack(workingDir, marker, done, report);
    }
  }
  if (!marker.connectomeTemp.empty() &&
      !place(dataDir / marker.connectomeTemp, workingDir / CONNECTOME_DIR,
             dataDir / marker.connectomeAside)) {
    return takeBack(workingDir, marker, done, report);
  }
  syncDirectory(dataDir);
  // Both live stores are the new pair now, so the save stands even if the marker does too: the
  // next start or save finds every step done and only removes it.
  if (std::error_code removed = removeMarker(workingDir)) {
    report.note("could not remove " + quotedPath(SAVE_MARKER_PATH) + ": " + removed.message());
  }
  removePreviousCopies(workingDir, marker, nodeAside);
  return SaveOutcome::SAVED;
}

}  // namespace

ResultCode finishInterruptedSave(const fs::path& workingDir, ReportTo report) {
  const fs::path file = workingDir / SAVE_MARKER_PATH;
  std::string text;
  std::error_code ec = readRegularFile(file, text);
  if (ec == std::errc::no_such_file_or_directory) return SUCCESS;
  if (ec && ec.category() == std::generic_category()) {
    // Whether a save waits cannot be told: loading could give half of each pair.
    report.fail(file, ec);
    return REFUSED;
  }
  SaveMarker marker;
  if (ec || !parseMarker(text, marker)) {
    // Something planted, never of our making: a link is removed itself, never followed.
    report.note("ignored " + quotedPath(SAVE_MARKER_PATH) + ": " +
                (ec ? ec.message() : std::string("not a save marker")));
    if (!ec || ec == makeError(FileRefusal::SYMBOLIC_LINK)) fileUnlink(file.c_str());
    return SUCCESS;
  }
  const fs::path dataDir = workingDir / DATA_DIR;
  // Each part must be either in place already or complete under its temporary name;
  // otherwise the marker did not come from a complete save and is ignored.
  bool complete = true;
  bool inPlace = false;
  fs::path failed = workingDir / NODE_CACHE_PATH;
  if (!marker.nodeTemp.empty()) {
    ec = isInPlace(failed, marker.nodeInode, false, inPlace);
    if (!ec && !inPlace) {
      struct stat status;
      complete = !statNoFollow(dataDir / marker.nodeTemp, status) && S_ISREG(status.st_mode) &&
                 status.st_ino == marker.nodeInode && status.st_size == marker.nodeSize;
    }
  }
  if (!ec && complete && !marker.connectomeTemp.empty()) {
    failed = workingDir / CONNECTOME_DIR;
    ec = isInPlace(failed, marker.connectomeInode, true, inPlace);
    if (!ec && !inPlace) {
      ec = isInPlace(dataDir / marker.connectomeTemp, marker.connectomeInode, true, complete);
    }
  }
  if (!ec && !complete) {
    report.note("ignored an interrupted save whose files are incomplete");
    fileUnlink(file.c_str());
    discardTemporaries(workingDir, marker);
    return SUCCESS;
  }
  if (!ec) ec = applyMarker(workingDir, marker, failed);
  if (!ec) {
    failed = file;
    ec = removeMarker(workingDir);
  }
  if (ec) {
    report.fail(failed, ec);
    report.note("an interrupted save waits in " + quotedPath(SAVE_MARKER_PATH) +
                " until it can be completed");
    return REFUSED;
  }
  removePreviousCopies(workingDir, marker, {});
  report.note("completed an interrupted save of the stores");
  return SUCCESS;
}

ResultCode recoverStores(const fs::path& workingDir, ReportTo report) {
  if (finishInterruptedSave(workingDir, report) != SUCCESS) return REFUSED;
  clearLeftovers(workingDir);
  return SUCCESS;
}

namespace {

SaveOutcome saveBoth(const NodeCache& nodeCache, const Mpg& connectome, const fs::path& workingDir,
                     FsTime stamp, ReportTo report) {
  // An earlier save interrupted after its marker is finished first: it is the newer pair, and
  // a new marker must never take the place of one whose save is still to be completed.
  if (recoverStores(workingDir, report) != SUCCESS) return SaveOutcome::FAILED;
  SaveMarker marker;
  std::error_code ec = prepareNodeCache(workingDir, nodeCache, stamp, marker, report);
  if (ec) {
    report.fail(workingDir / NODE_CACHE_PATH, ec);
    return SaveOutcome::FAILED;
  }
  fs::path failed;
  ec = prepareConnectome(connectome, workingDir, marker, failed, report);
  if (ec) {
    report.fail(failed, ec);
    discardTemporaries(workingDir, marker);
    return SaveOutcome::FAILED;
  }
  return commitPrepared(workingDir, marker, report);
}

}  // namespace

ResultCode saveStores(const NodeCache& nodeCache, const Mpg& connectome, const fs::path& workingDir,
                      FsTime stamp, ReportTo report, SaveOutcome* outcome) {
  const SaveOutcome done = saveBoth(nodeCache, connectome, workingDir, stamp, report);
  if (outcome) *outcome = done;
  return done == SaveOutcome::SAVED ? SUCCESS : REFUSED;
}

ResultCode saveConnectome(const Mpg& connectome, const fs::path& workingDir, ReportTo report) {
  if (recoverStores(workingDir, report) != SUCCESS) return REFUSED;
  SaveMarker marker;
  fs::path failed;
  std::error_code ec = prepareConnectome(connectome, workingDir, marker, failed, report);
  if (ec) {
    report.fail(failed, ec);
    return REFUSED;
  }
  return commitPrepared(workingDir, marker, report) == SaveOutcome::SAVED ? SUCCESS : REFUSED;
}

}  // namespace Zorbel
