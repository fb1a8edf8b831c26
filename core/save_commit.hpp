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
/// Where a save moves the previous node cache, "-" and a random suffix, on a file system that
/// cannot exchange two names in one step.
inline const fs::path NODE_CACHE_OLD_PATH = ".zorbel/node-cache.old";
/// Present only while a save whose files are complete replaces the stores: a start that
/// finds it completes that save.
inline const fs::path SAVE_MARKER_PATH = ".zorbel/commit";

/// What a save did, as the disk holds it afterwards.
enum class SaveOutcome {
  SAVED,    ///< both stores are the new pair
  FAILED,   ///< both stores are as they were, and the next start loads them so
  PENDING,  ///< the new pair is complete beside the stores; the next start puts it in place
};

/// Writes both stores all or nothing: both are written completely and synced before either
/// replaces the live one, a step that fails after that is taken back, and a crash at any
/// moment leaves the previous pair or the new one. Refuses while an earlier save waits to be
/// finished and cannot be. 0 saved; 9 otherwise, with the failing path in the report and in
/// outcome (when given) whether the stores are as they were or the next start completes them.
ResultCode saveStores(const NodeCache& nodeCache, const Mpg& connectome, const fs::path& workingDir,
                      FsTime stamp, ReportTo report = {}, SaveOutcome* outcome = nullptr);
/// Replaces the connectome directory by one file per layer, as a whole or not at all.
/// 0 on success; 9 otherwise, with the failing path in the report.
ResultCode saveConnectome(const Mpg& connectome, const fs::path& workingDir, ReportTo report = {});
/// Completes a save that was interrupted after its files were complete, or discards one that
/// was not; what the loaders run first. 0 when no save waits any more; 9 when one waits and
/// cannot be completed, with the path and the reason in the report (the stores must not be
/// loaded then: they may be half of each pair).
ResultCode finishInterruptedSave(const fs::path& workingDir, ReportTo report = {});
/// finishInterruptedSave, then the removal of what saves that never reached their marker left
/// behind; what a start and a save run first. Answers as finishInterruptedSave.
ResultCode recoverStores(const fs::path& workingDir, ReportTo report = {});

}  // namespace Zorbel
