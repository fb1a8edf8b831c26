// The node-cache file ".zorbel/node-cache": a header with the format version and the save stamp,
// then one line per jotlet with its path and flags.
#pragma once

#include <sys/stat.h>

#include <istream>
#include <string>

#include "core/zorbel.hpp"

namespace Zorbel {

class TextOut;

/// The node cache is written to this name, "-" and a random suffix before it replaces the
/// stored one.
inline const fs::path NODE_CACHE_TEMP_PATH = ".zorbel/node-cache.tmp";

/// Whether a load reads each file-backed record's folder flag from the disk, or leaves it to
/// the session's first refresh, whose walk lists every entry with its type anyway.
enum class FolderFlags { FROM_DISK, LEFT_TO_FIRST_REFRESH };

/// Writes the node cache with the given stamp, replacing the file only once every byte is
/// written. 0 on success; 9 otherwise, with the failing path in the report. Records that the
/// format cannot hold are left out, each with a diagnostic.
ResultCode writeNodeCache(const NodeCache& nodeCache, const fs::path& workingDir, FsTime stamp,
                          ReportTo report = {});
/// Fills the node cache from the file; sets the last-refresh time and the version read.
/// 0 loaded; 9 not initialised (or no node-cache file). Skipped lines go to the report.
/// LEFT_TO_FIRST_REFRESH leaves the folder flag of every file-backed record false.
ResultCode loadNodeCache(NodeCache& nodeCache, const fs::path& workingDir, FsTime& lastRefresh,
                         std::string& version, ReportTo report = {},
                         FolderFlags folderFlags = FolderFlags::FROM_DISK);
/// As loadNodeCache, in an initialised working directory whose interrupted save was finished
/// already (recoverStores): nothing is checked or recovered again.
ResultCode loadNodeCacheRecovered(NodeCache& nodeCache, const fs::path& workingDir,
                                  FsTime& lastRefresh, std::string& version, ReportTo report,
                                  FolderFlags folderFlags);
/// Reads the folder flag of every file-backed record from the disk, as a complete load does.
void settleFolderFlags(NodeCache& nodeCache, const fs::path& workingDir);
/// Reads the header line: the version up to its first comma, then skips the 16 stamp bytes.
void readFormatVersion(std::istream& in, std::string& version);

/// The text of the node-cache file, for the save; records the format cannot hold are left out,
/// each with a note.
void nodeCacheText(TextOut& text, const NodeCache& nodeCache, FsTime stamp, ReportTo report);
/// Gives a node-cache file the stamp it holds as its modification time, which the next load
/// takes for the time of the last refresh: the save's own time would hide every file changed
/// between that refresh and the save. A file system with coarser times rounds it down, which
/// only reports more; where the time cannot be set, the file keeps the time of its writing.
void setStampTime(const fs::path& file, FsTime stamp);

}  // namespace Zorbel
