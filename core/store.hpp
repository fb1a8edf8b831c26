// The data directory and the two stored forms of the model: the node-cache file and the
// connectome directory with one file per layer.
#pragma once

#include <istream>
#include <string>

#include "core/zorbel.hpp"

namespace Zorbel {

/// Where the node cache is written before it replaces the stored one.
inline const fs::path NODE_CACHE_TEMP_PATH = ".zorbel/node-cache.tmp";
/// Where a save writes the new connectome; a leftover is incomplete and never read.
inline const fs::path CONNECTOME_TEMP_DIR = ".zorbel/connectome.tmp";
/// The complete new connectome, waiting to be swapped in.
inline const fs::path CONNECTOME_NEW_DIR = ".zorbel/connectome.new";
/// The previous connectome while the file system cannot swap in one step.
inline const fs::path CONNECTOME_OLD_DIR = ".zorbel/connectome.old";
/// Where a single layer file is written before it is renamed into the connectome directory.
inline const fs::path LAYER_TEMP_PATH = ".zorbel/layer.tmp";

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
