// The all-or-nothing save of both stores and the recovery of one cut short.
#pragma once

#include "core/zorbel.hpp"

namespace Zorbel {

/// A save writes the new connectome into this name, "-" and a random suffix.
inline const fs::path CONNECTOME_TEMP_DIR = ".zorbel/connectome.tmp";
/// A complete new connectome that an earlier version left waiting to be swapped in.
inline const fs::path CONNECTOME_NEW_DIR = ".zorbel/connectome.new";
/// The previous connectome that an earlier version left aside.
inline const fs::path CONNECTOME_OLD_DIR = ".zorbel/connectome.old";
/// Present only while a save whose files are complete replaces the stores: a start that
/// finds it completes that save.
inline const fs::path SAVE_MARKER_PATH = ".zorbel/commit";

/// Writes both stores all or nothing: both are written completely and synced before either
/// replaces the live one, and a crash at any moment leaves the previous pair or the new one.
/// 0 saved; 9 nothing changed (or, after a failure once the commit began, the next load
/// completes it), with the failing path in the report.
ResultCode saveStores(const NodeCache& nodeCache, const Mpg& connectome, const fs::path& workingDir,
                      FsTime stamp, ReportTo report = {});
/// Replaces the connectome directory by one file per layer, as a whole or not at all.
/// 0 on success; 9 otherwise, with the failing path in the report.
ResultCode saveConnectome(const Mpg& connectome, const fs::path& workingDir, ReportTo report = {});
/// Completes a save that was interrupted after its files were complete, or discards one that
/// was not. The loaders and savers call it first; it reports what it did.
void recoverStores(const fs::path& workingDir, ReportTo report = {});

}  // namespace Zorbel
