// The rebuilt layers: "base" mirrors the folder tree, "meta" links the top-level layers.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/zorbel.hpp"

namespace Zorbel {

/// The jotlet under which an abstract jotlet is hung in "base".
std::string chooseBaseAnchor(const Mpg& connectome, const std::string& jotlet);
/// Rebuilds "base" from the working directory and anchors the abstract jotlets.
/// 0; 9 when listing failed (the layer is left as far as it was rebuilt).
ResultCode rebuildBaseLayer(Mpg& connectome, NodeCache& nodeCache, const fs::path& workingDir,
                            Report* report = nullptr);
/// Rebuilds "meta" from the top-level layers; 9 when there is none (nothing changed).
ResultCode rebuildMetaLayer(Mpg& connectome);

/// Why an entry cannot be tracked: its name holds a comma or a line break.
inline const std::string UNTRACKABLE_NAME = "a comma or a line break in its name";
/// Why an entry cannot be tracked: a link that leads outside the working directory.
inline const std::string UNTRACKABLE_OUTSIDE = "it points outside the working directory";
/// Why an entry cannot be tracked: a link that leads into a hidden folder, such as the data
/// directory.
inline const std::string UNTRACKABLE_HIDDEN = "it points into a hidden folder";

/// One entry of the working tree as the scans see it.
struct TreeEntry {
  fs::path relative;         ///< below the working directory, as listed
  fs::path resolved;         ///< the canonical relative path: differs from relative only for links
  bool isDirectory = false;  ///< a folder, or a link to one
  bool isLink = false;       ///< a symbolic link (never descended into)
};

/// What a walk of the working tree left out.
struct TreeWalk {
  /// Entries that cannot be tracked (and everything below them), with the reason.
  std::vector<std::pair<fs::path, std::string>> untrackable;
  /// Folders that could not be read, relative; "" stands for the working directory itself.
  std::vector<fs::path> skippedFolders;
};

/// Visits every entry of the working tree that is neither hidden nor untrackable, in listing
/// order, without descending into hidden folders or following folder links. Unreadable folders
/// are skipped with a diagnostic. 0; 9 when the listing failed otherwise (failure reported).
ResultCode walkWorkingTree(const fs::path& workingDir,
                           const std::function<void(const TreeEntry&)>& visit, TreeWalk& walk,
                           Report* report = nullptr);
/// True when the relative path lies at or below one of the skipped folders.
bool liesBelowSkipped(const fs::path& relative, const std::vector<fs::path>& skippedFolders);

}  // namespace Zorbel
