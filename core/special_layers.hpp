// The rebuilt layers: "base" mirrors the folder tree, "meta" links the top-level layers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tree_walk.hpp"
#include "core/zorbel.hpp"

namespace Zorbel {

/// The jotlet under which an abstract jotlet is hung in "base".
std::string chooseBaseAnchor(const Mpg& connectome, const std::string& jotlet);
/// Rebuilds "base" from the working directory and anchors the abstract jotlets.
/// 0; 9 when listing failed (the layer is left as far as it was rebuilt).
ResultCode rebuildBaseLayer(Mpg& connectome, NodeCache& nodeCache, const fs::path& workingDir,
                            ReportTo report = {});
/// Rebuilds "meta" from the top-level layers; 9 when there is none (nothing changed).
ResultCode rebuildMetaLayer(Mpg& connectome);
/// The links rebuildMetaLayer would give "meta" now; none when no layer is top-level. Reads
/// only the layers other than "base" and "meta".
std::optional<Adjacency> metaLinks(const Mpg& connectome);

/// One visited entry as "base" places it: linked to its folder, or to "origin" at the top.
struct BaseEntry {
  std::string name;
  std::size_t parent = NO_PARENT;  ///< index of the folder's entry in the same listing
  bool isDirectory = false;
};
/// The visited entries of one listing, in listing order.
using BaseListing = std::vector<BaseEntry>;

/// Rebuilds "base" from a listing already taken of the working directory: what
/// rebuildBaseLayer does once it has listed it. Always 0.
ResultCode rebuildBaseFromListing(Mpg& connectome, NodeCache& nodeCache,
                                  const BaseListing& listing);

/// "base" drafted aside: the tree's entries linked to their folders, the abstract jotlets that
/// the tree does not place hung under their anchors, and the folders, whose records
/// completeBase makes where they are missing. The names are views into what it was drafted from
/// and into the node cache's records, which must outlive it.
struct BaseDraft {
  explicit BaseDraft(std::size_t expected);
  LayerBuilder builder;
  /// The names of the abstract records, as abstractNames gives them.
  std::vector<const std::string*> abstracts;
  std::vector<std::string_view> folders;
  std::deque<std::string> anchors;  ///< the names the builder's anchoring links view
  /// The layers held this very "base" when it was drafted, byte for byte.
  bool held = false;
};
/// The names of the node cache's abstract records, for a draft of "base". A refresh that finds
/// no file missing changes no abstract record but by making it a file's, so placed by the tree,
/// and erases none.
std::vector<const std::string*> abstractNames(const NodeCache& nodeCache);
/// Drafts "base" from a recorded walk in two steps, either of which may run on another thread
/// while the session goes on; a draft made with room for every entry and record on the
/// session's thread grows nowhere else. First the tree's entries: reads only the recording, so
/// that it may run while the layers are still being read.
void draftBaseTree(const RecordedWalk& recorded, BaseDraft& draft);
/// Then, into a draft given its abstract names, the abstract jotlets anchored and the test
/// whether the layers hold this "base" already: reads the names and the layers, which nothing
/// may change meanwhile.
void anchorDraft(const Mpg& connectome, BaseDraft& draft);
/// Makes the drafted "base" and puts it in place of the old one, as rebuildBaseFromListing does
/// with a listing of the same entries, with the folders' records made; the old one stays where
/// it was the drafted one, as long as nothing changed the layers since. Always 0.
ResultCode completeBase(Mpg& connectome, NodeCache& nodeCache, BaseDraft& draft);

}  // namespace Zorbel
