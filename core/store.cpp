#include "core/store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "core/threads.hpp"

namespace Zorbel {

namespace {

__extension__ typedef unsigned __int128 StampBits;

constexpr int STAMP_BYTES = 16;

void fail(Report* report, const fs::path& path, const std::error_code& error) {
  if (report) report->fail(path, error);
}

void note(Report* report, std::string line) {
  if (report) report->note(std::move(line));
}

/// "1 malformed line" or "2 malformed lines".
std::string counted(std::size_t count, std::string_view singular, std::string_view plural) {
  return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

constexpr std::string_view ALREADY_INITIALIZED = "Directory is already initialized.";
constexpr std::string_view CANNOT_CREATE = "Unable to create the data directory.";

/// The standard error printer's form: the text, ": " and the system's description of the error.
void printSystemError(std::string_view text, std::string_view description) {
  std::cerr << text << ": " << description << "\n";
}

void appendStamp(std::string& text, FsTime stamp) {
  auto bits = static_cast<StampBits>(stamp);
  for (int i = 0; i < STAMP_BYTES; ++i) {
    text += static_cast<char>(static_cast<unsigned char>(bits >> (8 * i)));
  }
}

int flagsOf(const JotletEntry& entry) {
  return (entry.abstract ? 1 : 0) | (entry.isLayer ? 2 : 0) | (entry.isDirectory ? 4 : 0);
}

/// Reads the flags of a record line; false when they are not a decimal number.
bool parseFlags(std::string_view digits, int& flags) {
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // Only bit values 1 and 2 count, and those depend on the last two digits alone, so a number
  // of any length reads without overflow.
  std::string_view tail = digits.size() > 2 ? digits.substr(digits.size() - 2) : digits;
  int value = 0;
  for (char c : tail) value = value * 10 + (c - '0');
  flags = value % 4;
  return true;
}

JotletEntry reservedRecord(const std::string& name, bool isLayer) {
  JotletEntry entry;
  entry.abstract = true;
  entry.isLayer = isLayer;
  entry.path = DATA_DIR / name;
  entry.name = name;
  return entry;
}

/// A quick hash of a name, for the writer's check of its own arcs, where a save writes millions
/// of names: the first and the last eight bytes (all of a name of up to sixteen) and the length,
/// with one multiplication.
std::uint64_t quickHash(std::string_view name) {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  const std::size_t size = name.size();
  if (size >= 8) {
    std::memcpy(&head, name.data(), 8);
    std::memcpy(&tail, name.data() + size - 8, 8);
  } else {
    std::memcpy(&head, name.data(), size);
  }
  const std::uint64_t hash = (head ^ (tail * 0x9e3779b97f4a7c15ULL) ^ size) * 0xff51afd7ed558ccdULL;
  return hash ^ (hash >> 32);
}

/// Writes a line for the far end of every arc that only one end of the layer holds, as the
/// loader would complete it; answers how many.
std::size_t completeOneWayLines(TextOut& text, const Adjacency& adjacency) {
  std::size_t completed = 0;
  for (const auto& [member, links] : adjacency) {
    if (!isStorableName(member)) continue;
    for (const auto& linked : links) {
      if (linked == member || !isStorableName(linked)) continue;
      auto other = adjacency.find(linked);
      if (other != adjacency.end() && other->second.count(member)) continue;
      text += linked;
      text += ',';
      text += member;
      text += '\n';
      ++completed;
    }
  }
  return completed;
}

/// The text of a layer file; members whose names the format cannot hold are left out. Every
/// link goes on the lines of both its ends: an arc that only one end holds (which no primitive
/// makes) is completed by a line of the other end's, and noted.
void layerText(TextOut& text, const Adjacency& adjacency, const std::string& layer,
               Report* report) {
  std::size_t leftOut = 0;
  // The arcs as written and reversed, summed: equal when every arc was written both ways, so
  // that only a layer that holds a one-way arc is searched for it.
  std::uint64_t forward = 0;
  std::uint64_t backward = 0;
  for (const auto& [member, links] : adjacency) {
    if (!isStorableName(member)) {
      ++leftOut;
      continue;
    }
    // Each arc a-b counts h(a) * g(b) one way and h(b) * g(a) the other, with g a second,
    // nonlinear function of h; summed per line first, which needs two products a line.
    const std::uint64_t from = quickHash(member);
    std::uint64_t sumOfH = 0;
    std::uint64_t sumOfG = 0;
    text += member;
    for (const auto& linked : links) {
      if (!isStorableName(linked)) continue;
      text += ',';
      text += linked;
      const std::uint64_t to = quickHash(linked);
      sumOfH += to;
      sumOfG += to ^ (to >> 29);
    }
    forward += from * sumOfG;
    backward += (from ^ (from >> 29)) * sumOfH;
    text += '\n';
  }
  if (forward != backward) {
    const std::size_t completed = completeOneWayLines(text, adjacency);
    note(report, "completed " + counted(completed, "one-way link", "one-way links") + " of layer " +
                     quotedText(layer));
  }
  if (leftOut > 0) {
    note(report, "left out " + counted(leftOut, "name", "names") +
                     " that cannot be stored from layer " + quotedText(layer));
  }
}

/// The text of the node-cache file; records that the format cannot hold are left out.
void nodeCacheText(TextOut& text, const NodeCache& nodeCache, FsTime stamp, Report* report) {
  std::string header = NODE_CACHE_VERSION;
  header += ',';
  appendStamp(header, stamp);
  header += '\n';
  text += header;
  for (const auto& [name, entry] : nodeCache) {
    const std::string& path = entry.path.native();
    // The reason is only worked out for the rare record that is left out.
    if (!isStorableName(name) || !isStorableRelativePath(std::string_view(path))) {
      std::string reason = unstorableReason(name);
      if (reason.empty()) reason = "its path " + quotedPath(entry.path) + " cannot be stored";
      note(report,
           "left out " + quotedText(name) + " from " + quotedPath(NODE_CACHE_PATH) + ": " + reason);
      continue;
    }
    text += path;
    text += ',';
    text += static_cast<char>('0' + flagsOf(entry));  // a single digit: the flags are 0 to 7
    text += '\n';
  }
}

bool layerIsStorable(const std::string& layer, Report* report) {
  std::string reason = unstorableReason(layer);
  if (reason.empty()) return true;
  note(report, "left out layer " + quotedText(layer) + ": " + reason);
  return false;
}

/// Makes every one-way arc of the layer a link: the writer stores each link on the lines of
/// both its ends, and the primitives rely on links being kept both ways.
std::size_t completeOneWayArcs(Adjacency& adjacency) {
  std::size_t completed = 0;
  for (auto& [member, links] : adjacency) {
    for (const auto& linked : links) {
      if (linked == member) continue;
      // addArc made every linked name a member, so this finds an entry and inserts no key.
      auto other = adjacency.find(linked);
      if (other != adjacency.end() && other->second.insert(member).second) ++completed;
    }
  }
  return completed;
}

/// The path names a folder, following a symbolic link.
bool isFolder(const std::string& fullPath) {
  struct stat status;
  return ::stat(fullPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

/// Puts a complete copy that an interrupted save left beside the data directory back in place
/// of the missing connectome directory. False when there is none.
bool restoreConnectome(const fs::path& workingDir, Report* report) {
  for (const fs::path& copy : {CONNECTOME_NEW_DIR, CONNECTOME_OLD_DIR}) {
    std::error_code ec;
    if (fs::symlink_status(workingDir / copy, ec).type() != fs::file_type::directory) continue;
    fs::rename(workingDir / copy, workingDir / CONNECTOME_DIR, ec);
    if (ec) {
      fail(report, workingDir / CONNECTOME_DIR, ec);
      return false;
    }
    note(report, "restored " + quotedPath(CONNECTOME_DIR) + " from " + quotedPath(copy));
    return true;
  }
  return false;
}

/// The whole content of a layer file, read without following a link or blocking on a pipe.
std::error_code readLayerFile(const fs::path& layerFile, std::string& text) {
  return readRegularFile(layerFile, text);
}

/// Restores a layer (already added) from the text of its file.
ResultCode restoreLayer(Mpg& connectome, const std::string& name, std::string_view text,
                        Report* report) {
  std::size_t completed = parseLayerText(connectome.layers.at(name), text);
  if (completed > 0) {
    note(report, "completed " + counted(completed, "one-way link", "one-way links") + " in " +
                     quotedPath(CONNECTOME_DIR / name));
  }
  return SUCCESS;
}

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

/// One arc a -> b as a number; summed over a layer's arcs, it equals the sum over the reversed
/// arcs when every arc is stored on the lines of both its ends.
std::uint64_t arcCode(std::uint64_t a, std::uint64_t b) {
  return mix(a ^ mix(b + 0x9e3779b97f4a7c15ULL));
}

/// True when the text is in the form the writer produces (one line per member, with at least
/// one link, storable names without empty fields, every link on the lines of both its ends),
/// so that its members are exactly its lines' first fields and a save may write it back as it
/// is. Fills the layer's index of its members' lines.
bool scanWriterForm(std::string_view text, StoredLayer& stored) {
  stored.members.clear();
  stored.lines.clear();
  // Offsets are kept in 32 bits; a larger file is simply parsed.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  if (!text.empty() && text.back() != '\n') return false;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> members;
  members.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  const std::size_t size = text.size();
  std::uint64_t forward = 0;
  std::uint64_t backward = 0;
  while (!text.empty()) {
    const auto start = static_cast<std::uint32_t>(size - text.size());
    const std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(line.size() + 1);
    std::string_view rest = line;
    std::uint64_t source = 0;
    bool first = true;
    std::size_t fields = 0;
    while (true) {
      const auto comma = rest.find(',');
      const std::string_view field = rest.substr(0, comma);
      if (!isStorableName(field)) return false;
      const std::uint64_t hash = memberHash(field);
      if (first) {
        source = hash;
        members.emplace_back(hash, start);
        first = false;
      } else {
        forward += arcCode(source, hash);
        backward += arcCode(hash, source);
      }
      ++fields;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (fields < 2) return false;  // a member without links is not restored
  }
  if (forward != backward) return false;
  // Two lines of one member are merged by a parse; the writer never makes them.
  return indexStoredMembers(members, stored);
}

/// One layer file as read for the session: its bytes, whether they are in the writer's form,
/// or why it could not be read.
struct ReadLayer {
  StoredLayer stored;
  bool writerForm = false;
  std::error_code error;
};

/// Reads the named layer files of dir and checks their form, on a few threads at once: the
/// files are independent, and at the size of a real map reading them is much of a start-up.
std::vector<ReadLayer> readLayers(const fs::path& dir, const std::vector<std::string>& names) {
  std::vector<ReadLayer> read(names.size());
  onFewThreads(names.size(), [&](std::size_t i) {
    read[i].error = readLayerFile(dir / names[i], read[i].stored.bytes);
    if (!read[i].error) read[i].writerForm = scanWriterForm(read[i].stored.bytes, read[i].stored);
  });
  return read;
}

// ---- file I/O of the stores, kept apart from the reading and writing of their lines ----

/// The names a save gives its temporaries, each followed by "-" and a random suffix; the
/// fixed names of earlier versions are leftovers too.
constexpr std::string_view LEFTOVER_PREFIXES[] = {
    "node-cache.tmp", "connectome.tmp", "connectome.new",  "connectome.old",
    "layer.tmp",      "commit.tmp",     "history.txt.tmp",
};
constexpr std::string_view MARKER_HEADER = "zorbel-save";
constexpr std::string_view CONNECTOME_ASIDE_BASE = ".zorbel/connectome.old";

bool isDataDirPath(std::string_view path) {
  const std::string& dataDir = DATA_DIR.native();
  return path == dataDir ||
         (path.size() > dataDir.size() && path.substr(0, dataDir.size()) == dataDir &&
          path[dataDir.size()] == '/');
}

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
  const fs::path fresh = dataDir / marker.connectomeTemp;
  const fs::path live = workingDir / CONNECTOME_DIR;
  struct stat status;
  if (statNoFollow(live, status)) {
    if (::rename(fresh.c_str(), live.c_str()) != 0) return lastError();
    return {};
  }
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, live.c_str(), RENAME_EXCHANGE) == 0) {
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) return lastError();
  const fs::path aside = dataDir / marker.connectomeAside;
  if (::rename(live.c_str(), aside.c_str()) != 0) return lastError();
  if (::rename(fresh.c_str(), live.c_str()) != 0) return lastError();
  return {};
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
                                 FsTime stamp, SaveMarker& marker, Report* report) {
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
                                  SaveMarker& marker, fs::path& failed, Report* report) {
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
ResultCode commitPrepared(const fs::path& workingDir, const SaveMarker& marker, Report* report) {
  std::error_code ec = replaceFileSafely(workingDir / SAVE_MARKER_PATH, markerText(marker));
  if (ec) {
    fail(report, workingDir / SAVE_MARKER_PATH, ec);
    discardTemporaries(workingDir, marker);
    return REFUSED;
  }
  bool changed = false;
  fs::path failed;
  ec = applyMarker(workingDir, marker, changed, failed);
  if (ec) {
    fail(report, failed, ec);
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

FsTime modificationTime(const struct stat& status) {
  using namespace std::chrono;
  auto since = seconds(status.st_mtim.tv_sec) + nanoseconds(status.st_mtim.tv_nsec);
  auto sys = system_clock::time_point(duration_cast<system_clock::duration>(since));
  return toFsTime(file_clock::from_sys(sys));
}

}  // namespace

bool isInitialized(const fs::path& dir) {
  std::error_code ec;
  // An error other than "not found" (no permission to look) leaves the question open; counting
  // it as initialised keeps "init" from building over something it cannot see.
  return fs::status(dir / DATA_DIR, ec).type() != fs::file_type::not_found;
}

std::string dataDirProblem(const fs::path& workingDir) {
  struct stat status;
  std::error_code ec = statNoFollow(workingDir / DATA_DIR, status);
  if (ec) return ec.message();
  if (S_ISLNK(status.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(status.st_mode)) return "it is not a folder";
  if (status.st_uid != ::geteuid()) {
    return "it is owned by another user (uid " + std::to_string(status.st_uid) + ")";
  }
  return "";
}

DataDirLock::~DataDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

DataDirLock::DataDirLock(DataDirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

DataDirLock& DataDirLock::operator=(DataDirLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

namespace {

/// The process id the holder wrote into the lock file; 0 when it cannot be read.
long lockHolder(int fd) {
  char buffer[32] = {};
  ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return 0;
  long pid = 0;
  for (ssize_t i = 0; i < n && buffer[i] >= '0' && buffer[i] <= '9'; ++i) {
    pid = pid * 10 + (buffer[i] - '0');
    if (pid > 1L << 40) return 0;
  }
  return pid;
}

}  // namespace

ResultCode lockDataDir(const fs::path& workingDir, DataDirLock& lock, long& holder,
                       Report* report) {
  holder = 0;
  const fs::path file = workingDir / LOCK_PATH;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    fail(report, file, errno == ELOOP ? makeError(FileRefusal::SYMBOLIC_LINK) : lastError());
    return REFUSED;
  }
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    fail(report, file, makeError(FileRefusal::NOT_REGULAR));
    ::close(fd);
    return REFUSED;
  }
  // The kernel drops the lock with the process, so a crashed session never blocks the next.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      // The holder writes its id right after taking the lock; give it a moment to do so.
      for (int attempt = 0; attempt < 20 && (holder = lockHolder(fd)) == 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else {
      fail(report, file, lastError());
    }
    ::close(fd);
    return REFUSED;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The lock holds without the id; a refused second session then names no process.
  }
  lock = DataDirLock();
  lock.fd_ = fd;
  return SUCCESS;
}

ResultCode initDataDir(const fs::path& workingDir, Report* report) {
  if (isInitialized(workingDir)) {
    printSystemError(ALREADY_INITIALIZED, std::strerror(EEXIST));
    return ALREADY_EXISTS;
  }
  const fs::path dataDir = workingDir / DATA_DIR;
  std::error_code ec;
  bool madeDataDir = false;
  DataDirLock lock;
  for (const fs::path& dir : {DATA_DIR, CONNECTOME_DIR, GEOMETER_DIR}) {
    bool made = fs::create_directory(workingDir / dir, ec);
    if (ec) {
      fail(report, workingDir / dir, ec);
      printSystemError(CANNOT_CREATE, std::strerror(ec.value()));
      if (madeDataDir) fs::remove_all(dataDir, ec);
      return REFUSED;
    }
    if (dir == DATA_DIR) {
      madeDataDir = made;
      long holder = 0;
      Report locked;
      if (lockDataDir(workingDir, lock, holder, &locked) != SUCCESS) {
        std::string reason = locked.failed() ? locked.failure : "another process holds its lock";
        if (report) report->fail(workingDir / LOCK_PATH, reason);
        printSystemError(CANNOT_CREATE, reason);
        return REFUSED;
      }
    }
  }

  NodeCache first;
  first.emplace(ORIGIN, reservedRecord(ORIGIN, false));
  first.emplace(BASE, reservedRecord(BASE, true));
  first.emplace(META, reservedRecord(META, true));
  Report written;
  if (writeNodeCache(first, workingDir, fsNow(), &written) != SUCCESS) {
    if (report) report->fail(written.failedPath, written.failure);
    printSystemError(CANNOT_CREATE, written.failure);
    if (madeDataDir) fs::remove_all(dataDir, ec);
    return REFUSED;
  }
  return SUCCESS;
}

void recoverStores(const fs::path& workingDir, Report* report) {
  const fs::path file = workingDir / SAVE_MARKER_PATH;
  std::string text;
  std::error_code ec = readRegularFile(file, text);
  if (ec == std::errc::no_such_file_or_directory) return;
  SaveMarker marker;
  if (ec || !parseMarker(text, marker)) {
    note(report, "ignored " + quotedPath(SAVE_MARKER_PATH) + ": " +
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
    note(report, "ignored an interrupted save whose files are incomplete");
    ::unlink(file.c_str());
    discardTemporaries(workingDir, marker);
    return;
  }
  bool changed = false;
  fs::path failed;
  ec = applyMarker(workingDir, marker, changed, failed);
  if (ec) {
    fail(report, failed, ec);
    return;
  }
  finishMarker(workingDir, marker);
  note(report, "completed an interrupted save of the stores");
}

ResultCode writeNodeCache(const NodeCache& nodeCache, const fs::path& workingDir, FsTime stamp,
                          Report* report) {
  const fs::path target = workingDir / NODE_CACHE_PATH;
  fs::path temp;
  std::error_code ec = writeTempFileFrom(
      workingDir / NODE_CACHE_TEMP_PATH,
      [&](TextOut& out) { nodeCacheText(out, nodeCache, stamp, report); }, temp);
  // One rename replaces the file in one step; a link at the name is replaced, not followed.
  if (!ec && ::rename(temp.c_str(), target.c_str()) != 0) {
    ec = lastError();
    ::unlink(temp.c_str());
  }
  if (ec) {
    fail(report, target, ec);
    return REFUSED;
  }
  syncDirectory(workingDir / DATA_DIR);
  return SUCCESS;
}

ResultCode saveStores(const NodeCache& nodeCache, const Mpg& connectome, const fs::path& workingDir,
                      FsTime stamp, Report* report) {
  // An earlier save interrupted after its marker is finished first: it is the newer pair.
  recoverStores(workingDir, report);
  clearLeftovers(workingDir);
  SaveMarker marker;
  std::error_code ec = prepareNodeCache(workingDir, nodeCache, stamp, marker, report);
  if (ec) {
    fail(report, workingDir / NODE_CACHE_PATH, ec);
    return REFUSED;
  }
  fs::path failed;
  ec = prepareConnectome(connectome, workingDir, marker, failed, report);
  if (ec) {
    fail(report, failed, ec);
    discardTemporaries(workingDir, marker);
    return REFUSED;
  }
  return commitPrepared(workingDir, marker, report);
}

namespace {

// What readFormatVersion reads, from the text of the whole file: answers where the first
// record line starts.
std::size_t formatVersionOf(std::string_view text, std::string& version) {
  version.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '\n') {
      if (!version.empty() && version.back() == '\r') version.pop_back();
      return i + 1;
    }
    if (ch == ',') {
      // The stamp is raw bytes that may hold "\n" or ","; only its length tells where it ends.
      const std::size_t stampEnd = std::min(text.size(), i + 1 + STAMP_BYTES);
      const std::size_t end = text.find('\n', stampEnd);
      return end == std::string_view::npos ? text.size() : end + 1;
    }
    version += ch;
  }
  return text.size();
}

}  // namespace

void readFormatVersion(std::istream& in, std::string& version) {
  using Traits = std::istream::traits_type;
  version.clear();
  for (Traits::int_type c = in.get(); !Traits::eq_int_type(c, Traits::eof()); c = in.get()) {
    char ch = Traits::to_char_type(c);
    if (ch == '\n') {
      // A "\r\n" line end reads as "\n".
      if (!version.empty() && version.back() == '\r') version.pop_back();
      return;
    }
    if (ch == ',') {
      // The stamp is raw bytes that may hold "\n" or ","; only its length tells where it ends.
      in.ignore(STAMP_BYTES);
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      return;
    }
    version += ch;
  }
}

namespace {

/// How many good lines are looked up ahead of their insert: their buckets' first records are
/// asked for together, so that the waits for memory overlap instead of coming one by one.
constexpr std::size_t INSERT_BATCH = 16;

/// A good line of the node-cache file on its way into the cache, read in place.
struct RecordLine {
  std::string_view path;
  std::string_view name;
  int flags = 0;
};

/// Where a complete load builds the full path of each record: in one reused buffer, as a load
/// touches every record.
struct FullPath {
  std::string text;
  std::size_t prefix = 0;
};

/// Adds a batch of good lines in file order, the first nodes of their buckets asked for first;
/// the first record of a name wins.
void insertBatch(NodeCache& nodeCache, const RecordLine* lines, std::size_t count,
                 FullPath& fullPath, LoadMode mode) {
  // The map's bucket of a hash is the hash modulo the bucket count in the standard library
  // used here; were it not, only the prefetch would be lost, never a record.
  const std::size_t buckets = nodeCache.bucket_count();
  std::array<std::size_t, INSERT_BATCH> bucket;
  for (std::size_t i = 0; i < count; ++i) bucket[i] = NameHash{}(lines[i].name) % buckets;
  // Every bucket of the batch is read before any record is added, so that the reads overlap;
  // an empty bucket's prefetch is of nothing.
  for (std::size_t i = 0; i < count; ++i) {
    const auto head = nodeCache.begin(bucket[i]);
    __builtin_prefetch(head != nodeCache.end(bucket[i]) ? &*head : nullptr);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const RecordLine& line = lines[i];
    auto [record, added] = nodeCache.try_emplace(std::string(line.name));
    if (!added) continue;
    JotletEntry& entry = record->second;
    entry.abstract = (line.flags & 1) != 0;
    entry.isLayer = (line.flags & 2) != 0;
    entry.path = line.path;
    entry.name = record->first;
    if (!entry.abstract) {
      if (mode == LoadMode::SESSION) {
        entry.folderPending = true;
      } else {
        fullPath.text.resize(fullPath.prefix);
        fullPath.text += line.path;
        entry.isDirectory = isFolder(fullPath.text);
      }
    }
  }
}

}  // namespace

ResultCode loadNodeCache(NodeCache& nodeCache, const fs::path& workingDir, FsTime& lastRefresh,
                         std::string& version, Report* report, LoadMode mode) {
  if (!isInitialized(workingDir)) return REFUSED;
  recoverStores(workingDir, report);
  const fs::path file = workingDir / NODE_CACHE_PATH;
  std::string text;
  struct stat status;
  // Never through a link, never blocking on a pipe: anything but a regular file is refused.
  std::error_code ec = readRegularFile(file, text, &status);
  if (ec) {
    fail(report, file, ec);
    return REFUSED;
  }
  lastRefresh = modificationTime(status);

  std::size_t at = formatVersionOf(text, version);
  // One record a line: the table is sized once instead of growing through every rehash.
  nodeCache.reserve(nodeCache.size() +
                    static_cast<std::size_t>(std::count(text.begin() + at, text.end(), '\n')) + 1);

  std::size_t malformed = 0;
  std::size_t unsafe = 0;
  std::size_t inside = 0;
  std::size_t unnamed = 0;
  FullPath fullPath{workingDir.native()};
  if (fullPath.text.empty() || fullPath.text.back() != '/') fullPath.text += '/';
  fullPath.prefix = fullPath.text.size();
  // The lines are read in place; only what a record keeps is copied out of the text. The good
  // ones are added a batch at a time.
  std::array<RecordLine, INSERT_BATCH> batch;
  std::size_t size = 0;
  const std::string_view all(text);
  while (at < all.size()) {
    const std::size_t end = all.find('\n', at);
    std::string_view line = all.substr(at, end == std::string_view::npos ? end : end - at);
    // A "\r\n" line end reads as "\n"; a last line without a line end keeps its "\r".
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    at = end == std::string_view::npos ? all.size() : end + 1;
    auto comma = line.find(',');
    int flags = 0;
    if (comma == std::string_view::npos || comma == 0 ||
        !parseFlags(line.substr(comma + 1), flags)) {
      ++malformed;
      continue;
    }
    line = line.substr(0, comma);
    // A record outside the working directory would let delete, rename or merge reach files
    // that are none of the workspace's business.
    if (!isStorableRelativePath(line)) {
      ++unsafe;
      continue;
    }
    // The data directory's own files are never a jotlet's file; abstract records carry a path
    // inside it by design.
    if ((flags & 1) == 0 && isDataDirPath(line)) {
      ++inside;
      continue;
    }
    const std::string_view name = line.substr(line.rfind('/') + 1);
    // A name the writer refuses (the data directory's own) would vanish at the next save
    // without a word; skipping it here says so. The path's check has passed every component,
    // the name too, so only what isStorableName adds to it is left to ask.
    if (name == DATA_DIR.native()) {
      ++unnamed;
      continue;
    }
    batch[size++] = {line, name, flags};
    if (size == batch.size()) {
      insertBatch(nodeCache, batch.data(), size, fullPath, mode);
      size = 0;
    }
  }
  insertBatch(nodeCache, batch.data(), size, fullPath, mode);
  if (malformed > 0) {
    note(report, "skipped " + counted(malformed, "malformed line", "malformed lines") + " in " +
                     quotedPath(NODE_CACHE_PATH));
  }
  if (unsafe > 0) {
    note(report, "skipped " + counted(unsafe, "record", "records") +
                     " with a path outside the working directory in " +
                     quotedPath(NODE_CACHE_PATH));
  }
  if (inside > 0) {
    note(report, "skipped " + counted(inside, "record", "records") + " of files inside " +
                     quotedPath(DATA_DIR) + " in " + quotedPath(NODE_CACHE_PATH));
  }
  if (unnamed > 0) {
    note(report, "skipped " + counted(unnamed, "record", "records") +
                     " with a name that cannot be stored in " + quotedPath(NODE_CACHE_PATH));
  }
  return SUCCESS;
}

void settleFolderFlags(NodeCache& nodeCache, const fs::path& workingDir) {
  std::string fullPath = workingDir.native();
  if (fullPath.empty() || fullPath.back() != '/') fullPath += '/';
  const std::size_t prefix = fullPath.size();
  for (const auto& [_, entry] : std::as_const(nodeCache)) {
    if (!entry.folderPending) continue;
    fullPath.resize(prefix);
    fullPath += entry.path.native();
    nodeCache.setFolderFlag(entry, isFolder(fullPath));
  }
}

ResultCode writeConnectomeLayer(const Mpg& connectome, const fs::path& workingDir,
                                const std::string& layer, Report* report) {
  if (!layerIsStorable(layer, report)) return SUCCESS;
  const fs::path target = workingDir / CONNECTOME_DIR / layer;
  const fs::path base = workingDir / LAYER_TEMP_PATH;
  fs::path temp;
  std::error_code ec;
  if (const std::string* stored = connectome.layers.storedBytes(layer)) {
    ec = writeTempFile(base, *stored, temp);  // untouched since it was read
  } else if (auto found = connectome.layers.find(layer); found != connectome.layers.end()) {
    const Adjacency& adjacency = found->second;
    ec = writeTempFileFrom(
        base, [&](TextOut& out) { layerText(out, adjacency, layer, report); }, temp);
  } else {
    ec = writeTempFile(base, "", temp);
  }
  if (!ec && ::rename(temp.c_str(), target.c_str()) != 0) {
    ec = lastError();
    ::unlink(temp.c_str());
  }
  if (ec) {
    fail(report, target, ec);
    return REFUSED;
  }
  syncDirectory(workingDir / CONNECTOME_DIR);
  return SUCCESS;
}

ResultCode saveConnectome(const Mpg& connectome, const fs::path& workingDir, Report* report) {
  recoverStores(workingDir, report);
  clearLeftovers(workingDir);
  SaveMarker marker;
  fs::path failed;
  std::error_code ec = prepareConnectome(connectome, workingDir, marker, failed, report);
  if (ec) {
    fail(report, failed, ec);
    return REFUSED;
  }
  return commitPrepared(workingDir, marker, report);
}

ResultCode loadConnectome(Mpg& connectome, const fs::path& workingDir, Report* report,
                          LoadMode mode) {
  if (!isInitialized(workingDir)) return REFUSED;
  recoverStores(workingDir, report);
  const fs::path dir = workingDir / CONNECTOME_DIR;
  struct stat status;
  if (statNoFollow(dir, status)) {
    if (!restoreConnectome(workingDir, report)) return REFUSED;
  } else if (!S_ISDIR(status.st_mode)) {
    fail(report, dir,
         makeError(S_ISLNK(status.st_mode) ? FileRefusal::SYMBOLIC_LINK : FileRefusal::NOT_FOLDER));
    return REFUSED;
  }

  std::error_code ec;
  fs::directory_iterator entries(dir, ec);
  if (ec) {
    fail(report, dir, ec);
    return REFUSED;
  }
  std::size_t skipped = 0;
  std::vector<std::string> names;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::directory_entry& entry = *entries;
    std::error_code kind;
    if (entry.symlink_status(kind).type() != fs::file_type::regular ||
        !isStorableName(entry.path().filename().native())) {
      ++skipped;
      continue;
    }
    std::string name = entry.path().filename().string();
    if (mode == LoadMode::SESSION && connectome.hasLayer(name)) continue;
    names.push_back(std::move(name));
  }
  if (ec) {
    fail(report, dir, ec);
    return REFUSED;
  }
  if (mode == LoadMode::SESSION) {
    // Read once, now: the session keeps the state it loaded, whatever happens on disk later.
    std::vector<ReadLayer> read = readLayers(dir, names);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (read[i].error) {
        fail(report, CONNECTOME_DIR / names[i], read[i].error);
        return REFUSED;
      }
      if (read[i].writerForm) {
        connectome.layers.addStored(names[i], std::move(read[i].stored));
      } else {
        connectome.addLayer(names[i]);
        restoreLayer(connectome, names[i], read[i].stored.bytes, report);
      }
    }
  } else {
    for (const auto& name : names) {
      if (loadConnectomeLayer(connectome, dir / name, report) == REFUSED) return REFUSED;
    }
  }
  if (skipped > 0) {
    note(report, "skipped " + counted(skipped, "entry", "entries") + " of " +
                     quotedPath(CONNECTOME_DIR) + " that are not layer files");
  }
  return SUCCESS;
}

ResultCode loadConnectomeLayer(Mpg& connectome, const fs::path& layerFile, Report* report) {
  const std::string name = layerFile.filename().string();
  if (connectome.hasLayer(name)) return MISSING_LAYER;
  connectome.addLayer(name);
  std::string text;
  if (std::error_code read = readLayerFile(layerFile, text)) {
    // Loading it as an empty layer would let the next save overwrite the links it holds.
    fail(report, CONNECTOME_DIR / name, read);
    return REFUSED;
  }
  return restoreLayer(connectome, name, text, report);
}

std::size_t parseLayerText(Adjacency& layer, std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view rest = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A "\r\n" line end reads as "\n".
    if (end != std::string_view::npos && !rest.empty() && rest.back() == '\r') {
      rest.remove_suffix(1);
    }
    // As parseConnectomeLine: the first non-empty field is the source, every later one an arc.
    std::string_view source;
    bool haveSource = false;
    NameSet* links = nullptr;  // made at the first arc: a name alone restores nothing
    while (true) {
      const auto comma = rest.find(',');
      const std::string_view field = rest.substr(0, comma);
      if (haveSource) {
        if (!links) links = &layer[std::string(source)];
        auto [target, _] = layer.try_emplace(std::string(field));
        links->insert(target->first);
      } else if (!field.empty()) {
        source = field;
        haveSource = true;
      }
      // A comma at the very end of the line opens no further field.
      if (comma == std::string_view::npos || comma + 1 == rest.size()) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return completeOneWayArcs(layer);
}

ResultCode parseConnectomeLine(Mpg& connectome, const std::string& layer, const std::string& line) {
  std::string_view rest = line;
  bool haveSource = false;
  std::string source;
  while (true) {
    auto comma = rest.find(',');
    std::string_view field = rest.substr(0, comma);
    if (haveSource) {
      ResultCode code = connectome.addArc(source, std::string(field), layer);
      if (code != SUCCESS) return code;
    } else if (!field.empty()) {
      source = field;
      haveSource = true;
    }
    // A comma at the very end of the line opens no further field.
    if (comma == std::string_view::npos || comma + 1 == rest.size()) break;
    rest.remove_prefix(comma + 1);
  }
  return SUCCESS;
}

}  // namespace Zorbel
