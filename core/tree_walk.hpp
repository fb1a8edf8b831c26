// The walk of the working tree that the refresh and the rebuild of "base" share: every entry
// that is neither hidden nor untrackable, in listing order, on one thread or on several, and
// recorded ahead of its use at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/large_buffer.hpp"
#include "core/zorbel.hpp"

namespace Zorbel {

/// Why an entry cannot be tracked: its name holds a comma or a line break.
inline const std::string UNTRACKABLE_NAME = "a comma or a line break in its name";
/// Why an entry cannot be tracked: a link that leads outside the working directory.
inline const std::string UNTRACKABLE_OUTSIDE = "it points outside the working directory";
/// Why an entry cannot be tracked: a link that leads into a hidden folder, such as the data
/// directory.
inline const std::string UNTRACKABLE_HIDDEN = "it points into a hidden folder";

/// The parent index of an entry that lies directly in the working directory.
inline constexpr std::size_t NO_PARENT = static_cast<std::size_t>(-1);

/// The modification time of an entry whose status could not be read: later than any stamp, so
/// that such an entry is reported as modified rather than passed over.
inline constexpr std::int64_t UNKNOWN_TIME = INT64_MAX;

/// One entry of the working tree as the scans see it; the views last for one visit.
struct TreeEntry {
  std::string_view relative;       ///< below the working directory, as listed, '/'-separated
  std::string_view resolved;       ///< the canonical relative path: differs only for links
  std::string_view name;           ///< the last component of relative
  std::size_t index = 0;           ///< the entry's place among the visited entries
  std::size_t parent = NO_PARENT;  ///< index of the folder that holds it
  bool isDirectory = false;        ///< a folder, or a link to one
  bool isLink = false;             ///< a symbolic link (never descended into)
  /// Its modification time (a link's target's), nanoseconds since 1970; UNKNOWN_TIME when its
  /// status could not be read.
  std::int64_t modified = UNKNOWN_TIME;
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
                           ReportTo report = {});
/// A walk of the working tree taken ahead of its use, with every entry it visited, so that the
/// walk can run while the stores are read.
struct RecordedWalk {
  /// One visited entry; its paths lie in text, a link's canonical path right after its listed
  /// one. Kept in 32 bytes: a large tree has one per file.
  struct Entry {
    /// The parent of an entry that lies directly in the working directory.
    static constexpr std::uint32_t TOP = UINT32_MAX;

    std::size_t relative = 0;
    std::int64_t modified = UNKNOWN_TIME;  ///< as in TreeEntry
    std::uint32_t parent = TOP;            ///< the folder's index (a tree holds fewer entries)
    std::uint32_t relativeSize = 0;
    std::uint32_t resolvedSize = 0;
    std::uint16_t nameSize = 0;  ///< a file name is at most a few hundred bytes
    bool isDirectory = false;
    bool isLink = false;

    /// Where its canonical path starts in text.
    std::size_t resolved() const { return isLink ? relative + relativeSize : relative; }
    /// Its name: the last component of its listed path in text.
    std::string_view nameIn(std::string_view text) const {
      return text.substr(relative + relativeSize - nameSize, nameSize);
    }
    /// Its folder's index in the recording, NO_PARENT at the top.
    std::size_t parentIndex() const { return parent == TOP ? NO_PARENT : parent; }
  };
  // Filled on the walk's thread and freed by the session's once replayed.
  LargeText text;              ///< the entries' paths, one after another
  LargeVector<Entry> entries;  ///< in listing order
  TreeWalk walk;               ///< what the walk left out
  Report report;               ///< its notes and failure
  ResultCode listed = SUCCESS;
  /// The refresh stamp, read before the walk began (walkStamp), so that what changes while the
  /// tree is walked is later than it.
  FsTime stamp = 0;
};

/// The time a refresh is stamped with, read just before its walk: the kernel's coarse clock,
/// which stamps the files, less a nanosecond. Whatever is written after the reading gets a
/// modification time later than it, even within the same tick of that clock.
FsTime walkStamp();

/// The entries a recorded walk lists on its own thread before it splits the rest of the tree
/// among a few threads: below it, threads would cost more than they save.
inline constexpr std::size_t WALK_SPLIT_FROM = 1024;
/// Walks the working tree now, as walkWorkingTree does, keeping what it visited and left out.
/// Past splitFrom entries, separate folders are listed on a few threads at once and their
/// recordings put together in the walk's order; an exception on any of them is passed on.
void recordWorkingTree(const fs::path& workingDir, RecordedWalk& recorded,
                       std::size_t splitFrom = WALK_SPLIT_FROM);
/// What a replay leaves of the recording: nothing, or its entries and their paths, for a caller
/// that reads them on another thread meanwhile.
enum class Replayed { USED_UP, ENTRIES_KEPT };
/// Visits a recorded walk's entries as walkWorkingTree would have, then hands over what it left
/// out and adds its notes and failure to the report; answers what the walk answered. The
/// recording is used up, but for its entries and paths where leaving says they are kept.
ResultCode replayWorkingTree(RecordedWalk& recorded,
                             const std::function<void(const TreeEntry&)>& visit, TreeWalk& walk,
                             ReportTo report = {}, Replayed leaving = Replayed::USED_UP);
/// True when the relative path lies at or below one of the skipped folders.
bool liesBelowSkipped(const fs::path& relative, const std::vector<fs::path>& skippedFolders);

}  // namespace Zorbel
