// The data directory and the two stored forms of the model: the node-cache file and the
// connectome directory with one file per layer.
#pragma once

#include <istream>
#include <string>

#include "core/zorbel.hpp"

namespace Zorbel {

/// The node cache is written to this name, "-" and a random suffix before it replaces the
/// stored one.
inline const fs::path NODE_CACHE_TEMP_PATH = ".zorbel/node-cache.tmp";
/// A save writes the new connectome into this name, "-" and a random suffix.
inline const fs::path CONNECTOME_TEMP_DIR = ".zorbel/connectome.tmp";
/// A complete new connectome that an earlier version left waiting to be swapped in.
inline const fs::path CONNECTOME_NEW_DIR = ".zorbel/connectome.new";
/// The previous connectome that an earlier version left aside.
inline const fs::path CONNECTOME_OLD_DIR = ".zorbel/connectome.old";
/// A single layer file is written to this name, "-" and a random suffix, then renamed into
/// the connectome directory.
inline const fs::path LAYER_TEMP_PATH = ".zorbel/layer.tmp";
/// Present only while a save whose files are complete replaces the stores: a start that
/// finds it completes that save.
inline const fs::path SAVE_MARKER_PATH = ".zorbel/commit";
/// The file whose exclusive lock a process holds while it uses the data directory.
inline const fs::path LOCK_PATH = ".zorbel/lock";

/// Why dir/.zorbel must not be used: "" when it is a real folder (not a link) owned by the
/// user running the program, else the reason.
std::string dataDirProblem(const fs::path& workingDir);

/// An exclusive lock on a data directory, held until destroyed (or the process ends).
class DataDirLock {
 public:
  DataDirLock() = default;
  ~DataDirLock();
  DataDirLock(DataDirLock&& other) noexcept;
  DataDirLock& operator=(DataDirLock&& other) noexcept;
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;
  /// True while the lock is held.
  bool held() const { return fd_ >= 0; }

 private:
  friend ResultCode lockDataDir(const fs::path&, DataDirLock&, long&, Report*);
  int fd_ = -1;
};

/// Takes the exclusive lock of dir/.zorbel (its "lock" file) and writes this process's id into
/// it. 0 held; 9 refused: when another process holds it, holder is that process's id (0 if
/// unknown) and the report is empty; otherwise the report names the failure.
ResultCode lockDataDir(const fs::path& workingDir, DataDirLock& lock, long& holder,
                       Report* report = nullptr);

/// Writes both stores all or nothing: both are written completely and synced before either
/// replaces the live one, and a crash at any moment leaves the previous pair or the new one.
/// 0 saved; 9 nothing changed (or, after a failure once the commit began, the next load
/// completes it), with the failing path in the report.
ResultCode saveStores(const NodeCache& nodeCache, const Mpg& connectome, const fs::path& workingDir,
                      FsTime stamp, Report* report = nullptr);
/// Completes a save that was interrupted after its files were complete, or discards one that
/// was not. The loaders and savers call it first; it reports what it did.
void recoverStores(const fs::path& workingDir, Report* report = nullptr);

/// How much of its work a load does itself.
enum class LoadMode {
  COMPLETE,  ///< everything the stored forms say, now
  SESSION,   ///< what the session's start-up needs; the rest when it is first used
};

/// Creates ".zorbel" with its connectome and geometer folders and the first node cache.
/// 0 created; 4 already initialised (refusal on stderr); 9 when something could not be made
/// ("Unable to create the data directory." on stderr, nothing left behind).
ResultCode initDataDir(const fs::path& workingDir, Report* report = nullptr);
/// True when dir/.zorbel exists, whatever kind of object it is.
bool isInitialized(const fs::path& dir);
/// Writes the node cache with the given stamp, replacing the file only once every byte is
/// written. 0 on success; 9 otherwise, with the failing path in the report. Records that the
/// format cannot hold are left out, each with a diagnostic.
ResultCode writeNodeCache(const NodeCache& nodeCache, const fs::path& workingDir, FsTime stamp,
                          Report* report = nullptr);
/// Fills the node cache from the file; sets the last-refresh time and the version read.
/// 0 loaded; 9 not initialised (or no node-cache file). Skipped lines go to the report.
/// SESSION leaves the folder flag of file-backed records pending for refreshWorkspace, whose
/// walk lists the entries with their types anyway.
ResultCode loadNodeCache(NodeCache& nodeCache, const fs::path& workingDir, FsTime& lastRefresh,
                         std::string& version, Report* report = nullptr,
                         LoadMode mode = LoadMode::COMPLETE);
/// Settles every pending folder flag from the disk, as a complete load would have.
void settleFolderFlags(NodeCache& nodeCache, const fs::path& workingDir);
/// Reads the header line: the version up to its first comma, then skips the 16 stamp bytes.
void readFormatVersion(std::istream& in, std::string& version);
/// Replaces the connectome directory by one file per layer, as a whole or not at all.
/// 0 on success; 9 otherwise, with the failing path in the report.
ResultCode saveConnectome(const Mpg& connectome, const fs::path& workingDir,
                          Report* report = nullptr);
/// Writes one layer's file into the connectome directory. 0 on success, 9 otherwise.
ResultCode writeConnectomeLayer(const Mpg& connectome, const fs::path& workingDir,
                                const std::string& layer, Report* report = nullptr);
/// Loads every layer file. 0 loaded; 9 not initialised, no connectome directory, or a layer
/// file that cannot be read (named in the report). Restores the directory from a complete copy
/// that an interrupted save left beside it. SESSION keeps each layer file in the writer's form
/// as its bytes, parsed when the layer is first used (see LayerTable); other files are parsed
/// at once.
ResultCode loadConnectome(Mpg& connectome, const fs::path& workingDir, Report* report = nullptr,
                          LoadMode mode = LoadMode::COMPLETE);
/// Loads one layer file named after its layer; an arc written on one end's line only becomes a
/// link both ways (with a diagnostic). 0 loaded; 3 that layer is loaded already; 9 the file
/// cannot be read.
ResultCode loadConnectomeLayer(Mpg& connectome, const fs::path& layerFile,
                               Report* report = nullptr);
/// Restores the arcs of one layer-file line.
ResultCode parseConnectomeLine(Mpg& connectome, const std::string& layer, const std::string& line);

}  // namespace Zorbel
