// The data directory and the two stored forms of the model: the node-cache file and the
// connectome directory with one file per layer.
#pragma once

#include <istream>
#include <string>

#include "core/zorbel.hpp"

namespace Zorbel {

/// Creates ".zorbel" with its connectome and geometer folders and the first node cache.
/// 0 created; 4 already initialised (refusal on stderr); 9 when something could not be made.
ResultCode initDataDir(const fs::path& workingDir);
/// True when dir/.zorbel exists, whatever kind of object it is.
bool isInitialized(const fs::path& dir);
/// Writes the node cache with the given stamp, replacing the file only once every byte is
/// written. 0 on success; 9 otherwise, with the failing path in the report.
ResultCode writeNodeCache(const NodeCache& nodeCache, const fs::path& workingDir, FsTime stamp,
                          Report* report = nullptr);
/// Fills the node cache from the file; sets the last-refresh time and the version read.
/// 0 loaded; 9 not initialised (or no node-cache file). Skipped lines go to the report.
ResultCode loadNodeCache(NodeCache& nodeCache, const fs::path& workingDir, FsTime& lastRefresh,
                         std::string& version, Report* report = nullptr);
/// Reads the header line: the version up to its first comma, then skips the 16 stamp bytes.
void readFormatVersion(std::istream& in, std::string& version);
/// Replaces the connectome directory by one file per layer, as a whole or not at all.
/// 0 on success; 9 otherwise, with the failing path in the report.
ResultCode saveConnectome(const Mpg& connectome, const fs::path& workingDir,
                          Report* report = nullptr);
/// Writes one layer's file into the connectome directory. 0 on success, 9 otherwise.
ResultCode writeConnectomeLayer(const Mpg& connectome, const fs::path& workingDir,
                                const std::string& layer, Report* report = nullptr);
/// Loads every layer file. 0 loaded; 9 not initialised (or no connectome directory).
ResultCode loadConnectome(Mpg& connectome, const fs::path& workingDir, Report* report = nullptr);
/// Loads one layer file named after its layer. 0 loaded; 3 that layer is loaded already.
ResultCode loadConnectomeLayer(Mpg& connectome, const fs::path& layerFile);
/// Restores the arcs of one layer-file line.
ResultCode parseConnectomeLine(Mpg& connectome, const std::string& layer, const std::string& line);

}  // namespace Zorbel
