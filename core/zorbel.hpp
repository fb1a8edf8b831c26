// The shared model of the whole program: reserved names, data paths, result codes, the jotlet
// records, the connectome with its graph primitives, and the workspace of one working directory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/hash_index.hpp"
#include "core/layer_store.hpp"

namespace Zorbel {

namespace fs = std::filesystem;

/// The anchor jotlet: whatever nothing else anchors is linked to it.
inline const std::string ORIGIN = "origin";
/// The layer that mirrors the folder tree of the working directory.
inline const std::string BASE = "base";
/// The layer that links the top-level layers.
inline const std::string META = "meta";

/// The data directory, relative to the working directory.
inline const fs::path DATA_DIR = ".zorbel";
/// The node-cache file.
inline const fs::path NODE_CACHE_PATH = ".zorbel/node-cache";
/// The directory with one file per layer.
inline const fs::path CONNECTOME_DIR = ".zorbel/connectome";
/// Created at initialisation; nothing else uses it.
inline const fs::path GEOMETER_DIR = ".zorbel/geometer";
/// The format version written at the start of the node-cache file.
inline const std::string NODE_CACHE_VERSION = "0.0";

/// The outcome of every changing core operation and every command step; only the numbers are
/// fixed, since commands print them.
enum ResultCode : int {
  SUCCESS = 0,
  NO_PATH = 1,           ///< no path joins the two jotlets
  UNKNOWN_JOTLET = 2,    ///< a named jotlet is not known where it must be
  MISSING_LAYER = 3,     ///< a named layer does not exist (or a layer file repeats a loaded layer)
  ALREADY_EXISTS = 4,    ///< the data directory exists; in commands also "no layer"
  MISSING_ARGUMENT = 5,  ///< an argument word is missing (command set only)
  INCOMPATIBLE = 6,      ///< incompatible parameters
  NOT_APPLICABLE = 7,    ///< the operation does not apply to these arguments
  NOT_IMPLEMENTED = 8,   ///< not implemented
  REFUSED = 9,           ///< refused
  VISIBLE_LAYER = 10,    ///< a replacement target is a visible layer, or a centre not shown
};

/// File-system time: a signed 128-bit count of nanoseconds since 1970-01-01 00:00 UTC.
__extension__ typedef __int128 FsTime;

/// The current time of the file-system clock as an `FsTime`.
FsTime fsNow();
/// A file's time as an `FsTime`.
FsTime toFsTime(fs::file_time_type time);
/// A time as the system gives it (a file's status) as an `FsTime`.
FsTime toFsTime(const struct timespec& time);

/// What a core operation hands back instead of printing: the file-system failure that stopped
/// it (if any) and notes on what it skipped. Callers pass one where they want to report.
struct Report {
  fs::path failedPath;                   ///< empty unless a file-system call failed
  std::string failure;                   ///< the system's description of that failure
  std::vector<std::string> diagnostics;  ///< one line each: what was skipped or left out

  /// Records a failing file-system call.
  void fail(const fs::path& path, const std::error_code& error);
  /// Records a failure with a message of its own.
  void fail(const fs::path& path, std::string message);
  /// Adds one diagnostic line.
  void note(std::string line);
  /// True when a failure was recorded.
  bool failed() const { return !failedPath.empty() || !failure.empty(); }
};

/// Where a core operation hands back its notes and failures: the caller's Report, or nowhere
/// when the caller passes none. Taken by value; every use is safe without a check.
class ReportTo {
 public:
  ReportTo() = default;
  ReportTo(std::nullptr_t) {}
  ReportTo(Report* report) : report_(report) {}
  ReportTo(Report& report) : report_(&report) {}

  /// Records a failing file-system call.
  void fail(const fs::path& path, const std::error_code& error) const {
    if (report_) report_->fail(path, error);
  }
  /// Records a failure with a message of its own.
  void fail(const fs::path& path, std::string message) const {
    if (report_) report_->fail(path, std::move(message));
  }
  /// Adds one diagnostic line.
  void note(std::string line) const {
    if (report_) report_->note(std::move(line));
  }
  /// Hands on what another report holds, its notes in order and its failure, emptying it of
  /// its notes.
  void passOn(Report& from) const {
    for (auto& line : from.diagnostics) note(std::move(line));
    from.diagnostics.clear();
    if (from.failed()) fail(from.failedPath, from.failure);
  }
  /// Records a failure with a message of its own and answers REFUSED, for the refusals that
  /// end an operation.
  ResultCode refuse(const fs::path& path, std::string message) const {
    fail(path, std::move(message));
    return REFUSED;
  }

 private:
  Report* report_ = nullptr;
};

/// "1 malformed line" or "2 malformed lines", for notes that count what they skipped.
std::string counted(std::size_t count, std::string_view singular, std::string_view plural);

/// One of the reserved names "origin", "base" and "meta".
bool isReservedName(std::string_view name);
/// Names the stores can hold: not empty, ".", ".." or the data directory's name, at most 255
/// bytes, and without ",", "/", "\n", "\r" or NUL.
bool isStorableName(std::string_view name);
/// A relative path each component of which, split at every "/", could be stored as a name; the
/// data directory's name is allowed there, since abstract records live below it.
bool isStorableRelativePath(const fs::path& path);
/// The same test on a path's text, without building a path.
bool isStorableRelativePath(std::string_view path);
/// The reason a name cannot be stored, for messages ("" when it can).
std::string unstorableReason(std::string_view name);

/// Length of the well-formed UTF-8 sequence at the start of text (strict: no overlong forms,
/// surrogates or code points above U+10FFFF); 0 when it is not one.
std::size_t utf8SequenceLength(std::string_view text);
// Every name, path and exception text that reaches the terminal goes through displayText or
// one of its forms below, never raw, since a name may hold control bytes.
/// A name or path as the terminal may show it: each control byte (C0, DEL, the UTF-8 form of
/// U+0080..U+009F, a stray 0x80..0x9F) as a backslash and three octal digits, '\' as "\\".
/// For the terminal only: the stores keep the bytes unchanged.
std::string displayText(std::string_view text);
/// A path in quoted form: the escapes of displayText inside double quotes, and '"' as "\"".
std::string quotedPath(const fs::path& path);
/// The same quoting for any text.
std::string quotedText(std::string_view text);
/// Appends displayText(text) to out, for reports of many names.
void appendDisplayText(std::string& out, std::string_view text);
/// Appends quotedText(text) to out.
void appendQuotedText(std::string& out, std::string_view text);

/// A record's relative path kept as its text: a map holds one per jotlet, and most are only
/// compared, stored or joined to the working directory, so no list of components is built.
/// Converts to `fs::path` where a caller needs one; compares as paths do.
class RecordPath {
 public:
  RecordPath() = default;
  RecordPath(std::string text) : text_(std::move(text)) {}
  RecordPath(std::string_view text) : text_(text) {}
  RecordPath(const char* text) : text_(text) {}
  RecordPath(const fs::path& path) : text_(path.native()) {}

  /// The path, built on demand.
  operator fs::path() const { return fs::path(text_); }
  /// The text, as `fs::path::native` gives it.
  const std::string& native() const noexcept { return text_; }
  const char* c_str() const noexcept { return text_.c_str(); }
  std::string string() const { return text_; }
  bool empty() const noexcept { return text_.empty(); }

  fs::path filename() const { return fs::path(text_).filename(); }
  fs::path parent_path() const { return fs::path(text_).parent_path(); }
  fs::path lexically_normal() const { return fs::path(text_).lexically_normal(); }
  fs::path lexically_relative(const fs::path& base) const {
    return fs::path(text_).lexically_relative(base);
  }

  // Equal texts are equal paths; only differing ones need the component-wise comparison.
  friend bool operator==(const RecordPath& a, const RecordPath& b) {
    return a.text_ == b.text_ || fs::path(a.text_) == fs::path(b.text_);
  }
  friend bool operator==(const RecordPath& a, const fs::path& b) {
    return a.text_ == b.native() || fs::path(a.text_) == b;
  }
  friend bool operator==(const RecordPath& a, const std::string& b) { return a == RecordPath(b); }
  friend bool operator==(const RecordPath& a, const char* b) { return a == RecordPath(b); }
  /// The path joined below dir.
  friend fs::path operator/(const fs::path& dir, const RecordPath& path) {
    return dir / path.text_;
  }
  /// Written the way `fs::path` writes itself, in double quotes.
  friend std::ostream& operator<<(std::ostream& out, const RecordPath& path);

 private:
  std::string text_;
};

/// One node-cache record.
struct JotletEntry {
  bool abstract = true;      ///< no file or folder of its own; path is DATA_DIR / name
  bool isLayer = false;      ///< has a layer of the same name
  bool isDirectory = false;  ///< the path names a folder (recomputed on load)
  RecordPath path;           ///< relative to the working directory
  std::string name;          ///< the last component of path: the jotlet's identity

  /// Every field equal.
  bool operator==(const JotletEntry&) const = default;
};

/// The bits of a record's flags, as the node-cache file writes them.
inline constexpr std::uint8_t FLAG_ABSTRACT = 1;
inline constexpr std::uint8_t FLAG_LAYER = 2;
inline constexpr std::uint8_t FLAG_DIRECTORY = 4;

/// The flags of a record as bits.
inline std::uint8_t flagsOf(const JotletEntry& entry) {
  return static_cast<std::uint8_t>((entry.abstract ? FLAG_ABSTRACT : 0) |
                                   (entry.isLayer ? FLAG_LAYER : 0) |
                                   (entry.isDirectory ? FLAG_DIRECTORY : 0));
}

/// Sets a record's flags from their bits.
inline void setFlags(JotletEntry& entry, std::uint8_t flags) {
  entry.abstract = (flags & FLAG_ABSTRACT) != 0;
  entry.isLayer = (flags & FLAG_LAYER) != 0;
  entry.isDirectory = (flags & FLAG_DIRECTORY) != 0;
}

/// Every known jotlet by name, used like a hash map and looked up by `std::string_view` as well.
/// While a journal is open (a command's transaction), every access that may change a record
/// first keeps what the record was, or that it was absent, so that the whole can be rolled back
/// without allocating. Reading through a const cache keeps nothing.
class NodeCache {
 public:
  using Map = std::unordered_map<std::string, JotletEntry, NameHash, std::equal_to<>>;
  using key_type = Map::key_type;
  using mapped_type = Map::mapped_type;
  using value_type = Map::value_type;
  using size_type = Map::size_type;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;
  using local_iterator = Map::local_iterator;
  using const_local_iterator = Map::const_local_iterator;

  /// An empty cache.
  NodeCache();
  /// A cache of the records.
  NodeCache(std::initializer_list<value_type> records);
  /// A copy of the records; the journal is not copied.
  NodeCache(const NodeCache& other);
  /// Takes the records and the journal over.
  NodeCache(NodeCache&& other) noexcept;
  /// Replaces the records (kept whole in an open journal).
  NodeCache& operator=(const NodeCache& other);
  /// Replaces the records (kept whole in an open journal).
  NodeCache& operator=(NodeCache&& other);
  ~NodeCache();

  /// The record of the name, or end(); reading keeps nothing.
  const_iterator find(std::string_view name) const { return map_.find(name); }
  /// 1 when the name has a record, else 0.
  size_type count(std::string_view name) const { return map_.count(name); }
  /// The name has a record.
  bool contains(std::string_view name) const { return map_.contains(name); }
  /// The record of the name; out_of_range when there is none.
  const JotletEntry& at(std::string_view name) const;
  /// The records in hash order, to read.
  const_iterator begin() const { return map_.begin(); }
  /// The end of the records.
  const_iterator end() const { return map_.end(); }
  /// The records in hash order, to read.
  const_iterator cbegin() const { return map_.begin(); }
  /// The end of the records.
  const_iterator cend() const { return map_.end(); }
  /// How many records there are.
  size_type size() const { return map_.size(); }
  /// There is no record.
  bool empty() const { return map_.empty(); }
  /// The buckets of the table, for lookups made in stages.
  size_type bucket_count() const { return map_.bucket_count(); }
  /// The bucket a name falls into.
  size_type bucket(const std::string& name) const { return map_.bucket(name); }
  /// The records of a bucket.
  const_local_iterator begin(size_type bucket) const { return map_.begin(bucket); }
  /// The end of a bucket's records.
  const_local_iterator end(size_type bucket) const { return map_.end(bucket); }

  /// A record the caller may change; what it was is kept first.
  iterator find(std::string_view name);
  /// The record to change (kept first); out_of_range when there is none.
  JotletEntry& at(std::string_view name);
  /// The record to change (kept first), made empty when the name has none.
  JotletEntry& operator[](const std::string& name);
  /// Adds a record built from args when the name is absent; else the existing one (kept first).
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(const std::string& name, Args&&... args) {
    if (!journal_) return map_.try_emplace(name, std::forward<Args>(args)...);
    reserveAdded();
    auto result = map_.try_emplace(name, std::forward<Args>(args)...);
    // The caller may change the record found, which it has not done yet.
    if (result.second) {
      recordAdded(*result.first);
    } else {
      recordChanged(*result.first);
    }
    return result;
  }
  /// try_emplace with a whole record; the name is taken first, as it may be the record's own.
  template <typename Name, typename... Args>
  std::pair<iterator, bool> emplace(Name&& name, Args&&... args) {
    const std::string key(std::forward<Name>(name));
    return try_emplace(key, std::forward<Args>(args)...);
  }
  /// try_emplace with a name and its record.
  std::pair<iterator, bool> insert(value_type record) {
    return try_emplace(record.first, std::move(record.second));
  }
  /// Erases the name's record (kept whole in an open journal); how many went.
  size_type erase(std::string_view name);
  /// Erases the record (kept whole in an open journal); the one after it.
  iterator erase(const_iterator record);
  /// Erases every record (kept whole in an open journal).
  void clear();
  /// Makes room for count records; never shrinks the table, which a rollback relies on.
  void reserve(size_type count);
  /// Every record, to change; with a journal open, what each was is kept first.
  iterator begin();
  /// The end of the records.
  iterator end() { return map_.end(); }

  /// Settles a record's folder flag, keeping only its flags in the journal.
  void setFolderFlag(const JotletEntry& record, bool isDirectory);
  /// Sets a record's layer flag, keeping only its flags in the journal.
  void setLayerFlag(const JotletEntry& record, bool isLayer);
  /// Makes room in an open journal for count more changes, so that a change of many records
  /// grows it once.
  void expectChanges(size_type count);

  /// Starts keeping what every change replaces; the journal must not be open already.
  void openJournal();
  /// Forgets what the journal kept: the changes stay.
  void closeJournal() noexcept;
  /// Puts every record back as it was when the journal was opened, and closes it. Allocates
  /// nothing and cannot fail.
  void rollBackJournal() noexcept;
  /// A journal is open.
  bool journalOpen() const { return journal_ != nullptr; }

  /// The same records, field by field.
  friend bool operator==(const NodeCache& a, const NodeCache& b) { return a.map_ == b.map_; }

 private:
  struct Journal;
  void reserveStep();
  void reserveAdded();
  void recordAdded(value_type& record) noexcept;
  void recordChanged(value_type& record);
  JotletEntry& keepFlags(const JotletEntry& record);
  void replaceWhole(Map map);

  Map map_;
  std::unique_ptr<Journal> journal_;
};

/// Erases a member's entry and its name from every member's set.
void eraseFromAdjacency(Adjacency& layer, const std::string& jotlet);

/// The connectome: named layers of linked jotlets. Queries return copies and never create
/// anything; the primitives are the only code that changes a layer's containers.
class Mpg {
 public:
  LayerTable layers;

  /// Adds an empty layer; an existing one is kept as it is.
  ResultCode addLayer(const std::string& layer);
  /// Erases a layer with all its members and links.
  ResultCode removeLayer(const std::string& layer);
  /// Erases the jotlet's own layer and takes it out of every other layer.
  ResultCode eraseJotlet(const std::string& jotlet);
  /// Links a and b both ways in an existing layer (out_of_range when it does not exist).
  ResultCode link(const std::string& a, const std::string& b, const std::string& layer);
  /// Puts b into a's set only; for the loader.
  ResultCode addArc(const std::string& a, const std::string& b, const std::string& layer);
  /// Removes the link a-b both ways; 3 for a missing layer. Emptied members leave the layer.
  ResultCode unlink(const std::string& a, const std::string& b, const std::string& layer);
  /// Takes the jotlet and its links out of an existing layer; the layer stays.
  ResultCode removeFromLayer(const std::string& jotlet, const std::string& layer);

  /// The jotlet is a member of at least one layer.
  bool hasJotlet(const std::string& jotlet) const;
  /// Every member of every layer.
  NameSet allJotlets() const;
  /// The jotlet is a member of the layer; false for a missing layer.
  bool isInLayer(const std::string& jotlet, const std::string& layer) const;
  /// The layer's members; empty for a missing layer.
  NameSet jotletsOf(const std::string& layer) const;
  /// A layer of that name exists.
  bool hasLayer(const std::string& layer) const;
  /// The name of every layer.
  NameSet layerNames() const;
  /// The layers of which the jotlet is a member.
  NameSet layersContaining(const std::string& jotlet) const;
  /// The jotlets linked to it in the layer.
  NameSet neighbours(const std::string& jotlet, const std::string& layer) const;
  /// One entry per layer of the connectome with the jotlet's neighbours there (maybe empty).
  std::unordered_map<std::string, NameSet> linksByLayer(const std::string& jotlet) const;
};

/// The core state of one working directory. Built empty; loading is the stores' business.
class Workspace {
 public:
  explicit Workspace(fs::path workingDir);
  virtual ~Workspace() = default;

  NameSet selection;       ///< the selected jotlets
  NameSet layermask;       ///< the visible layers
  Mpg connectome;          ///< the link graph
  NodeCache nodeCache;     ///< the jotlet records
  FsTime lastRefresh = 0;  ///< time of the last load or refresh
  fs::path workingDir;     ///< every relative path of the model is joined to it
};

}  // namespace Zorbel
