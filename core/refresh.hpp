// Bringing the node cache up to date with the working directory, through a reporter.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/special_layers.hpp"
#include "core/zorbel.hpp"

namespace Zorbel {

/// Receives what one refresh found; the core fills the containers and calls the four
/// operations once each, in declaration order.
class Refresher {
 public:
  std::unordered_map<std::string, fs::path> moved;     ///< found at a new path, applied
  std::unordered_map<std::string, fs::path> clashing;  ///< tracked name found elsewhere too
  /// New names with their paths, in listing order, each once (the first path of a name wins);
  /// recorded already.
  std::vector<std::pair<std::string, RecordPath>> untracked;
  NameSet missing;  ///< file-backed records whose file is gone
  /// Found at exactly their recorded path with a modification time later than the previous
  /// stamp (a link's target's time), each once: first those listed there, in listing order,
  /// then those that only a link led to.
  std::vector<std::string> modified;
  /// Entries left out of the stores, in listing order, with the reason.
  std::vector<std::pair<fs::path, std::string>> untrackable;

  virtual ~Refresher() = default;
  /// May change the node cache and the connectome for the missing names.
  virtual void handleMissing() = 0;
  /// Reports the modified names; changes nothing.
  virtual void reportModified() = 0;
  /// Reports the moved names, already applied to the node cache; changes nothing.
  virtual void reportUpdatedPaths() = 0;
  /// Reports the untracked names, already recorded; changes nothing.
  virtual void reportUntracked() = 0;
};

struct FirstRefresh;

/// Scans, applies moved and new entries, stamps the time, calls the reporter, rebuilds "base"
/// and "meta". 0; 9 when the working directory could not be listed (nothing changed).
/// Modified are the entries changed after previousStamp; newStamp gets the time read before
/// the walk (walkStamp). The first refresh of a session is given what the session's load left
/// to it (session_load.hpp): its recorded walk stands for the walk of the working tree and its
/// stamp for the time (the walk is used up even when the refresh fails), and the folder flags
/// of the file-backed records are settled. Otherwise the tree is walked now.
ResultCode refreshWorkspace(Mpg& connectome, NodeCache& nodeCache, const fs::path& workingDir,
                            FsTime previousStamp, FsTime& newStamp, Refresher& reporter,
                            ReportTo report = {}, FirstRefresh* first = nullptr);
/// Answers the layers once they are read (waiting for them), or null when they could not be.
using LayersRead = std::function<const Mpg*()>;
/// Scans the tree for the session's first refresh ahead of it, from first's recorded walk,
/// while the connectome is still being read: the scan reads only the node cache and the walk.
/// "base" is drafted from the tree meanwhile, on a thread of its own, and its abstract jotlets
/// are anchored there as soon as layers answers; the scan returns once the draft is done.
/// Nothing may change the node cache or the layers until that refresh, which takes the scan up
/// when given the same previous stamp.
void scanAhead(FirstRefresh& first, const NodeCache& nodeCache, const fs::path& workingDir,
               FsTime previousStamp, const LayersRead& layers);
/// Fills moved, clashing, untracked, modified (changed after previousStamp) and untrackable,
/// then missing. 0 or 9.
ResultCode scanWorkingTree(Refresher& reporter, const NodeCache& nodeCache,
                           const fs::path& workingDir, FsTime previousStamp, ReportTo report = {});
/// Fills missing: file-backed records whose path does not exist, minus the moved names and
/// the records below a folder that could not be read.
void findMissingFiles(Refresher& reporter, const NodeCache& nodeCache, const fs::path& workingDir,
                      const std::vector<fs::path>& skippedFolders = {});

}  // namespace Zorbel
