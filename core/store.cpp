#include "core/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string_view>
#include <vector>

#include "core/files.hpp"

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

/// The text of a layer file; members whose names the format cannot hold are left out.
std::string layerText(const Adjacency& adjacency, const std::string& layer, Report* report) {
  std::string text;
  std::size_t leftOut = 0;
  for (const auto& [member, links] : adjacency) {
    if (!isStorableName(member)) {
      ++leftOut;
      continue;
    }
    text += member;
    for (const auto& linked : links) {
      if (!isStorableName(linked)) continue;
      text += ',';
      text += linked;
    }
    text += '\n';
  }
  if (leftOut > 0) {
    note(report, "left out " + counted(leftOut, "name", "names") +
                     " that cannot be stored from layer " + quotedText(layer));
  }
  return text;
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
    if (!fs::is_directory(workingDir / copy, ec)) continue;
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

/// The whole content of a layer file; false (errno set) when it cannot be read.
bool readLayerFile(const fs::path& layerFile, std::string& text) {
  std::ifstream in(layerFile, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const auto size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size > 0) {
    text.resize(static_cast<std::size_t>(size));
    in.read(text.data(), size);
    text.resize(static_cast<std::size_t>(in.gcount()));
  } else {
    std::ostringstream bytes;  // a file whose size the system does not tell
    bytes << in.rdbuf();
    text = std::move(bytes).str();
  }
  return true;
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
/// is. Fills keys with the sorted high halves of the hashes of those first fields.
bool scanWriterForm(std::string_view text, std::vector<std::uint32_t>& keys) {
  keys.clear();
  std::vector<std::uint64_t> members;
  if (!text.empty() && text.back() != '\n') return false;
  std::uint64_t forward = 0;
  std::uint64_t backward = 0;
  while (!text.empty()) {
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
        members.push_back(hash);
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
  std::sort(members.begin(), members.end());
  // Two lines of one member are merged by a parse; the writer never makes them.
  if (std::adjacent_find(members.begin(), members.end()) != members.end()) return false;
  // The high halves of sorted hashes are sorted too.
  keys.reserve(members.size());
  for (std::uint64_t hash : members) keys.push_back(static_cast<std::uint32_t>(hash >> 32));
  return true;
}

}  // namespace

bool isInitialized(const fs::path& dir) {
  std::error_code ec;
  // An error other than "not found" (no permission to look) leaves the question open; counting
  // it as initialised keeps "init" from building over something it cannot see.
  return fs::status(dir / DATA_DIR, ec).type() != fs::file_type::not_found;
}

ResultCode initDataDir(const fs::path& workingDir, Report* report) {
  if (isInitialized(workingDir)) {
    printSystemError(ALREADY_INITIALIZED, std::strerror(EEXIST));
    return ALREADY_EXISTS;
  }
  const fs::path dataDir = workingDir / DATA_DIR;
  std::error_code ec;
  bool madeDataDir = false;
  for (const fs::path& dir : {DATA_DIR, CONNECTOME_DIR, GEOMETER_DIR}) {
    bool made = fs::create_directory(workingDir / dir, ec);
    if (ec) {
      fail(report, workingDir / dir, ec);
      printSystemError(CANNOT_CREATE, std::strerror(ec.value()));
      if (madeDataDir) fs::remove_all(dataDir, ec);
      return REFUSED;
    }
    if (dir == DATA_DIR) madeDataDir = made;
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

ResultCode writeNodeCache(const NodeCache& nodeCache, const fs::path& workingDir, FsTime stamp,
                          Report* report) {
  std::string text = NODE_CACHE_VERSION;
  text += ',';
  appendStamp(text, stamp);
  text += '\n';
  for (const auto& [name, entry] : nodeCache) {
    std::string reason = unstorableReason(name);
    if (reason.empty() && !isStorableRelativePath(entry.path)) {
      reason = "its path " + quotedPath(entry.path) + " cannot be stored";
    }
    if (!reason.empty()) {
      note(report,
           "left out " + quotedText(name) + " from " + quotedPath(NODE_CACHE_PATH) + ": " + reason);
      continue;
    }
    text += entry.path.native();
    text += ',';
    text += std::to_string(flagsOf(entry));
    text += '\n';
  }

  const fs::path temp = workingDir / NODE_CACHE_TEMP_PATH;
  const fs::path target = workingDir / NODE_CACHE_PATH;
  fs::path failed = temp;
  std::error_code ec = writeFileDurably(temp, text);
  if (!ec) {
    failed = target;
    fs::rename(temp, target, ec);
  }
  if (ec) {
    fail(report, failed, ec);
    std::error_code ignored;
    fs::remove(temp, ignored);
    return REFUSED;
  }
  syncDirectory(workingDir / DATA_DIR);
  return SUCCESS;
}

void readFormatVersion(std::istream& in, std::string& version) {
  using Traits = std::istream::traits_type;
  version.clear();
  for (Traits::int_type c = in.get(); !Traits::eq_int_type(c, Traits::eof()); c = in.get()) {
    char ch = Traits::to_char_type(c);
    if (ch == '\n') return;
    if (ch == ',') {
      // The stamp is raw bytes that may hold "\n" or ","; only its length tells where it ends.
      in.ignore(STAMP_BYTES);
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      return;
    }
    version += ch;
  }
}

ResultCode loadNodeCache(NodeCache& nodeCache, const fs::path& workingDir, FsTime& lastRefresh,
                         std::string& version, Report* report, LoadMode mode) {
  if (!isInitialized(workingDir)) return REFUSED;
  const fs::path file = workingDir / NODE_CACHE_PATH;
  std::error_code ec;
  auto modified = fs::last_write_time(file, ec);
  if (ec) {
    fail(report, file, ec);
    return REFUSED;
  }
  lastRefresh = toFsTime(modified);

  std::ifstream in(file, std::ios::binary);
  if (!in) {
    version.clear();
    return SUCCESS;
  }
  readFormatVersion(in, version);

  std::size_t malformed = 0;
  std::size_t unsafe = 0;
  std::size_t unnamed = 0;
  // The full path of each record is built in one reused buffer: a load touches every record.
  std::string fullPath = workingDir.native();
  if (fullPath.empty() || fullPath.back() != '/') fullPath += '/';
  const std::size_t prefix = fullPath.size();
  for (std::string line; std::getline(in, line);) {
    auto comma = line.find(',');
    int flags = 0;
    if (comma == std::string::npos || comma == 0 ||
        !parseFlags(std::string_view(line).substr(comma + 1), flags)) {
      ++malformed;
      continue;
    }
    line.resize(comma);
    // A record outside the working directory would let delete, rename or merge reach files
    // that are none of the workspace's business.
    if (!isStorableRelativePath(std::string_view(line))) {
      ++unsafe;
      continue;
    }
    std::string name = line.substr(line.rfind('/') + 1);
    // A name the writer refuses (the data directory's own) would vanish at the next save
    // without a word; skipping it here says so.
    if (!isStorableName(name)) {
      ++unnamed;
      continue;
    }
    if (nodeCache.count(name)) continue;
    JotletEntry entry;
    entry.abstract = (flags & 1) != 0;
    entry.isLayer = (flags & 2) != 0;
    if (!entry.abstract) {
      if (mode == LoadMode::SESSION) {
        entry.folderPending = true;
      } else {
        fullPath.resize(prefix);
        fullPath += line;
        entry.isDirectory = isFolder(fullPath);
      }
    }
    entry.path = line;
    entry.name = name;
    nodeCache.emplace(std::move(name), std::move(entry));
  }
  if (malformed > 0) {
    note(report, "skipped " + counted(malformed, "malformed line", "malformed lines") + " in " +
                     quotedPath(NODE_CACHE_PATH));
  }
  if (unsafe > 0) {
    note(report, "skipped " + counted(unsafe, "record", "records") +
                     " with a path outside the working directory in " +
                     quotedPath(NODE_CACHE_PATH));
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
  for (auto& [_, entry] : nodeCache) {
    if (!entry.folderPending) continue;
    fullPath.resize(prefix);
    fullPath += entry.path.native();
    entry.isDirectory = isFolder(fullPath);
    entry.folderPending = false;
  }
}

ResultCode writeConnectomeLayer(const Mpg& connectome, const fs::path& workingDir,
                                const std::string& layer, Report* report) {
  if (!layerIsStorable(layer, report)) return SUCCESS;
  std::string text;
  if (const std::string* stored = connectome.layers.storedBytes(layer)) {
    text = *stored;  // untouched since it was read
  } else if (auto found = connectome.layers.find(layer); found != connectome.layers.end()) {
    text = layerText(found->second, layer, report);
  }
  const fs::path temp = workingDir / LAYER_TEMP_PATH;
  std::error_code ec = writeFileDurably(temp, text);
  if (!ec) fs::rename(temp, workingDir / CONNECTOME_DIR / layer, ec);
  if (ec) {
    fail(report, workingDir / CONNECTOME_DIR / layer, ec);
    std::error_code ignored;
    fs::remove(temp, ignored);
    return REFUSED;
  }
  syncDirectory(workingDir / CONNECTOME_DIR);
  return SUCCESS;
}

ResultCode saveConnectome(const Mpg& connectome, const fs::path& workingDir, Report* report) {
  const fs::path temp = workingDir / CONNECTOME_TEMP_DIR;
  const fs::path fresh = workingDir / CONNECTOME_NEW_DIR;
  std::error_code ec;
  auto giveUp = [&](const fs::path& path, const std::error_code& error) {
    fail(report, path, error);
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    return REFUSED;
  };

  // Leftovers of an interrupted save: the current connectome supersedes them.
  fs::remove(workingDir / LAYER_TEMP_PATH, ec);
  fs::remove_all(temp, ec);
  if (ec) return giveUp(temp, ec);
  fs::remove_all(fresh, ec);
  if (ec) return giveUp(fresh, ec);
  fs::create_directory(temp, ec);
  if (ec) return giveUp(temp, ec);

  // One sync of the file system for the whole directory: a sync per layer file would make
  // the save of a connectome with many small layers cost a disk flush per layer.
  std::vector<std::string> names;
  names.reserve(connectome.layers.size());
  connectome.layers.forEachName([&](const std::string& name) { names.push_back(name); });
  for (const auto& layer : names) {
    if (!layerIsStorable(layer, report)) continue;
    // A layer untouched since it was read goes back as the bytes it was read from.
    const std::string* stored = connectome.layers.storedBytes(layer);
    const std::string text =
        stored ? std::string() : layerText(connectome.layers.at(layer), layer, report);
    ec = writeFileDurably(temp / layer, stored ? std::string_view(*stored) : std::string_view(text),
                          false);
    if (ec) return giveUp(temp / layer, ec);
  }
  ec = syncFileSystemOf(temp);
  if (ec) return giveUp(temp, ec);

  // Only a complete copy ever bears the name the loader may restore from.
  fs::rename(temp, fresh, ec);
  if (ec) return giveUp(fresh, ec);
  ec = replaceDirectory(fresh, workingDir / CONNECTOME_DIR, workingDir / CONNECTOME_OLD_DIR);
  if (ec) {
    fail(report, workingDir / CONNECTOME_DIR, ec);
    return REFUSED;
  }
  syncDirectory(workingDir / DATA_DIR);
  return SUCCESS;
}

ResultCode loadConnectome(Mpg& connectome, const fs::path& workingDir, Report* report,
                          LoadMode mode) {
  if (!isInitialized(workingDir)) return REFUSED;
  const fs::path dir = workingDir / CONNECTOME_DIR;
  std::error_code ec;
  if (fs::symlink_status(dir, ec).type() == fs::file_type::not_found &&
      !restoreConnectome(workingDir, report)) {
    return REFUSED;
  }

  fs::directory_iterator entries(dir, ec);
  if (ec) {
    fail(report, dir, ec);
    return REFUSED;
  }
  std::size_t skipped = 0;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::directory_entry& entry = *entries;
    std::error_code kind;
    if (entry.symlink_status(kind).type() != fs::file_type::regular ||
        !isStorableName(entry.path().filename().native())) {
      ++skipped;
      continue;
    }
    if (mode == LoadMode::SESSION) {
      // Read once, now: the session keeps the state it loaded, whatever happens on disk later.
      const std::string name = entry.path().filename().string();
      if (connectome.hasLayer(name)) continue;
      StoredLayer stored;
      if (!readLayerFile(entry.path(), stored.bytes)) {
        fail(report, CONNECTOME_DIR / name, std::error_code(errno, std::generic_category()));
        return REFUSED;
      }
      if (scanWriterForm(stored.bytes, stored.members)) {
        connectome.layers.addStored(name, std::move(stored));
      } else {
        connectome.addLayer(name);
        restoreLayer(connectome, name, stored.bytes, report);
      }
      continue;
    }
    if (loadConnectomeLayer(connectome, entry.path(), report) == REFUSED) return REFUSED;
  }
  if (ec) {
    fail(report, dir, ec);
    return REFUSED;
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
  if (!readLayerFile(layerFile, text)) {
    // Loading it as an empty layer would let the next save overwrite the links it holds.
    fail(report, CONNECTOME_DIR / name, std::error_code(errno, std::generic_category()));
    return REFUSED;
  }
  return restoreLayer(connectome, name, text, report);
}

std::size_t parseLayerText(Adjacency& layer, std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view rest = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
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
