// The node-cache file: one line per jotlet with its path and flags, after a header with the
// format version and the save stamp.
#include "core/node_cache_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/save_commit.hpp"

namespace Zorbel {

namespace {

__extension__ typedef unsigned __int128 StampBits;

constexpr int STAMP_BYTES = 16;

void appendStamp(std::string& text, FsTime stamp) {
  auto bits = static_cast<StampBits>(stamp);
  for (int i = 0; i < STAMP_BYTES; ++i) {
    text += static_cast<char>(static_cast<unsigned char>(bits >> (8 * i)));
  }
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

/// The path names a folder, following a symbolic link.
bool isFolder(const std::string& fullPath) {
  struct stat status;
  return ::stat(fullPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isDataDirPath(std::string_view path) {
  const std::string& dataDir = DATA_DIR.native();
  return path == dataDir ||
         (path.size() > dataDir.size() && path.substr(0, dataDir.size()) == dataDir &&
          path[dataDir.size()] == '/');
}

}  // namespace

/// The text of the node-cache file; records that the format cannot hold are left out.
void nodeCacheText(TextOut& text, const NodeCache& nodeCache, FsTime stamp, ReportTo report) {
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
      report.note("left out " + quotedText(name) + " from " + quotedPath(NODE_CACHE_PATH) + ": " +
                  reason);
      continue;
    }
    text += path;
    text += ',';
    text += static_cast<char>('0' + flagsOf(entry));  // a single digit: the flags are 0 to 7
    text += '\n';
  }
}

void setStampTime(const fs::path& file, FsTime stamp) {
  constexpr FsTime NANOS = 1'000'000'000;
  FsTime seconds = stamp / NANOS;
  FsTime nanos = stamp % NANOS;
  if (nanos < 0) {
    seconds -= 1;
    nanos += NANOS;
  }
  if (seconds > std::numeric_limits<time_t>::max() ||
      seconds < std::numeric_limits<time_t>::min()) {
    return;
  }
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(seconds), static_cast<long>(nanos)}};
  ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

ResultCode writeNodeCache(const NodeCache& nodeCache, const fs::path& workingDir, FsTime stamp,
                          ReportTo report) {
  const fs::path target = workingDir / NODE_CACHE_PATH;
  std::error_code ec = replaceFileFrom(
      target, workingDir / NODE_CACHE_TEMP_PATH,
      [&](TextOut& out) { nodeCacheText(out, nodeCache, stamp, report); }, 0666,
      [&](const fs::path& temp) { setStampTime(temp, stamp); });
  if (ec) {
    report.fail(target, ec);
    return REFUSED;
  }
  return SUCCESS;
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
  // The header is read as far as the version's end, and the stamp after a comma is skipped by
  // its count: it is raw bytes that may hold "\n" or ",".
  using Traits = std::istream::traits_type;
  std::string header;
  for (Traits::int_type c = in.get(); !Traits::eq_int_type(c, Traits::eof()); c = in.get()) {
    header += Traits::to_char_type(c);
    if (header.back() == ',' || header.back() == '\n') break;
  }
  formatVersionOf(header, version);
  if (!header.empty() && header.back() == ',') {
    in.ignore(STAMP_BYTES);
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
}

namespace {

/// How many good lines are looked up ahead of their insert: their buckets' first records are
/// prefetched together, so that the cache misses overlap instead of coming one by one.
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

/// Adds a batch of good lines in file order, the first nodes of their buckets prefetched first;
/// the first record of a name wins.
void insertBatch(NodeCache& nodeCache, const RecordLine* lines, std::size_t count,
                 FullPath& fullPath, FolderFlags folderFlags) {
  // Every bucket of the batch is asked for before any record is added, so that the reads
  // overlap.
  prefetchBuckets(nodeCache, count, [&](std::size_t i) { return nameHash(lines[i].name); });
  for (std::size_t i = 0; i < count; ++i) {
    const RecordLine& line = lines[i];
    auto [record, added] = nodeCache.try_emplace(std::string(line.name));
    if (!added) continue;
    JotletEntry& entry = record->second;
    setFlags(entry, static_cast<std::uint8_t>(line.flags));
    entry.path = line.path;
    entry.name = record->first;
    if (!entry.abstract && folderFlags == FolderFlags::FROM_DISK) {
      fullPath.text.resize(fullPath.prefix);
      fullPath.text += line.path;
      entry.isDirectory = isFolder(fullPath.text);
    }
  }
}

}  // namespace

ResultCode loadNodeCache(NodeCache& nodeCache, const fs::path& workingDir, FsTime& lastRefresh,
                         std::string& version, ReportTo report, FolderFlags folderFlags) {
  if (!isInitialized(workingDir)) return REFUSED;
  // A save cut short that cannot be completed leaves half of each pair: nothing is loaded.
  if (finishInterruptedSave(workingDir, report) != SUCCESS) return REFUSED;
  return loadNodeCacheRecovered(nodeCache, workingDir, lastRefresh, version, report, folderFlags);
}

ResultCode loadNodeCacheRecovered(NodeCache& nodeCache, const fs::path& workingDir,
                                  FsTime& lastRefresh, std::string& version, ReportTo report,
                                  FolderFlags folderFlags) {
  const fs::path file = workingDir / NODE_CACHE_PATH;
  std::string text;
  struct stat status;
  // Never through a link, never blocking on a pipe: anything but a regular file is refused.
  std::error_code ec = readRegularFile(file, text, &status);
  if (ec) {
    report.fail(file, ec);
    return REFUSED;
  }
  lastRefresh = toFsTime(status.st_mtim);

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
    if ((flags & FLAG_ABSTRACT) == 0 && isDataDirPath(line)) {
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
      insertBatch(nodeCache, batch.data(), size, fullPath, folderFlags);
      size = 0;
    }
  }
  insertBatch(nodeCache, batch.data(), size, fullPath, folderFlags);
  if (malformed > 0) {
    report.note("skipped " + counted(malformed, "malformed line", "malformed lines") + " in " +
                quotedPath(NODE_CACHE_PATH));
  }
  if (unsafe > 0) {
    report.note("skipped " + counted(unsafe, "record", "records") +
                " with a path outside the working directory in " + quotedPath(NODE_CACHE_PATH));
  }
  if (inside > 0) {
    report.note("skipped " + counted(inside, "record", "records") + " of files inside " +
                quotedPath(DATA_DIR) + " in " + quotedPath(NODE_CACHE_PATH));
  }
  if (unnamed > 0) {
    report.note("skipped " + counted(unnamed, "record", "records") +
                " with a name that cannot be stored in " + quotedPath(NODE_CACHE_PATH));
  }
  return SUCCESS;
}

void settleFolderFlags(NodeCache& nodeCache, const fs::path& workingDir) {
  std::string fullPath = workingDir.native();
  if (fullPath.empty() || fullPath.back() != '/') fullPath += '/';
  const std::size_t prefix = fullPath.size();
  for (const auto& [_, entry] : std::as_const(nodeCache)) {
    if (entry.abstract) continue;
    fullPath.resize(prefix);
    fullPath += entry.path.native();
    nodeCache.setFolderFlag(entry, isFolder(fullPath));
  }
}

}  // namespace Zorbel
