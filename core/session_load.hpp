// The start-up plan of an interactive session: how a working directory's stores are opened for
// it, side by side with the walk of the tree, and what that hands to the session's first
// refresh. The session's own code only prints the progress lines and what went wrong.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/special_layers.hpp"
#include "core/tree_walk.hpp"
#include "core/zorbel.hpp"

namespace Zorbel {

struct TreeScan;

/// What opening the stores leaves to the session's first refresh: the walk of the working tree
/// recorded while the stores were read, its scan, the draft of "base", and the folder flags of
/// the file-backed records, which the load did not read because that walk lists every entry
/// with its type anyway.
struct FirstRefresh {
  FirstRefresh();
  ~FirstRefresh();
  /// The recorded walk; null when it could not be taken (the refresh then walks the tree).
  std::unique_ptr<RecordedWalk> walk;
  /// The draft of "base" made ready while the other store was still being read: its room, for
  /// about as many names as the records, and the abstract records as loaded (abstractNames);
  /// nothing changes a record before the first refresh. Null when not made ready.
  std::unique_ptr<BaseDraft> draft;
  /// The refresh's scan of that walk, made while the connectome was still being read
  /// (scanAhead); null when none was made.
  std::unique_ptr<TreeScan> scanned;
};

/// How opening the stores for a session went.
struct OpenedStores {
  /// Which step failed, if one did.
  enum class Failed { NOTHING, INTERRUPTED_SAVE, NODE_CACHE, CONNECTOME };

  Failed failed = Failed::NOTHING;
  ResultCode code = SUCCESS;  ///< the failing step's answer
  std::string version;        ///< the node cache's format version
  Report nodeCache;           ///< notes of the recovery and the node cache; their failure
  Report connectome;          ///< notes of the connectome; its failure
  /// For the first refresh; null when a step failed.
  std::unique_ptr<FirstRefresh> firstRefresh;
};

/// Opens the stores of the workspace's working directory for a session: finishes an interrupted
/// save first (a marker that cannot be applied stops it: the stores may be half of each pair),
/// then reads the node cache on this thread while the connectome is read and the tree walked on
/// threads of their own (each runs here when no thread can be made). A node cache of another
/// version than NODE_CACHE_VERSION fails like one that cannot be read. nodeCacheRead is called
/// between the two stores, with the node cache's notes, unless that step failed.
OpenedStores openStoresForSession(Workspace& workspace,
                                  const std::function<void(const Report&)>& nodeCacheRead);

}  // namespace Zorbel
