// The walk of the working tree: one listing in the scans' order, on one thread or on several.
#include "core/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/anchoring.hpp"
#include "core/files.hpp"
#include "core/threads.hpp"

namespace Zorbel {

namespace {

static_assert(sizeof(RecordedWalk::Entry) == 32, "a recorded entry is kept in 32 bytes");

constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;

// A file time in nanoseconds since 1970; one that does not fit counts as unknown, which is
// later than any stamp.
std::int64_t nanosecondsOf(const timespec& time) {
  constexpr std::int64_t MOST_SECONDS = INT64_MAX / NANOS_PER_SECOND - 1;
  if (time.tv_sec > MOST_SECONDS || time.tv_sec < -MOST_SECONDS) return UNKNOWN_TIME;
  return static_cast<std::int64_t>(toFsTime(time));
}

// Why a link's target cannot be tracked ("" when it can), from its canonical path.
std::string targetReason(const fs::path& inside) {
  if (inside.empty() || inside == "." || *inside.begin() == "..") return UNTRACKABLE_OUTSIDE;
  for (const auto& component : inside) {
    // Hidden first: the data directory's own name is hidden, not a name the stores refuse.
    if (component.native().front() == '.') return UNTRACKABLE_HIDDEN;
    if (!isStorableName(component.native())) return UNTRACKABLE_NAME;
  }
  return "";
}

// Where a link entry leads, relative to the canonical working directory, or the reason it
// cannot be tracked. A link is recorded under its target, so a target outside the working
// directory or inside a hidden folder would let delete, rename or merge act there.
std::string resolveLink(const fs::path& full, const fs::path& relative,
                        const fs::path& canonicalRoot, fs::path& resolved) {
  std::error_code ec;
  fs::path target = fs::canonical(full, ec);
  if (!ec) {
    fs::path inside = target.lexically_relative(canonicalRoot);
    std::string reason = targetReason(inside);
    if (reason.empty()) resolved = std::move(inside);
    return reason;
  }
  // A dangling link stands for itself, unless what it names lies where no entry may be.
  fs::path named = fs::read_symlink(full, ec);
  if (!ec) {
    fs::path lexical = (full.parent_path() / named).lexically_normal();
    fs::path beyond = fs::weakly_canonical(lexical, ec);
    std::string reason = targetReason((ec ? lexical : beyond).lexically_relative(canonicalRoot));
    if (!reason.empty()) return reason;
  }
  resolved = relative;
  return "";
}

struct CloseStream {
  void operator()(DIR* stream) const { ::closedir(stream); }
};

// One folder being listed: its stream of entries, its path below the working directory, its
// own index among the visited entries and the depth of its entries below the listing's start.
struct OpenFolder {
  std::unique_ptr<DIR, CloseStream> stream;
  std::string relative;
  std::size_t index = NO_PARENT;
  std::size_t depth = 0;
};

// Opens a folder below an open one (or the working directory itself, when parent is null)
// without following a link. Nothing when it is not listed: unreadable (a diagnostic), gone
// meanwhile (nothing to list), or failed (failed is set and the failure reported).
std::optional<OpenFolder> openFolder(const OpenFolder* parent, const char* name,
                                     const fs::path& workingDir, std::string relative,
                                     std::size_t index, TreeWalk& walk, ReportTo report,
                                     bool& failed) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const int fd = parent ? ::openat(::dirfd(parent->stream.get()), name, flags)
                        : ::open(workingDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!stream) {
    const std::error_code error = lastError();
    if (fd >= 0) ::close(fd);
    if (error == std::errc::permission_denied) {
      report.note("skipped the unreadable folder " + quotedPath(relative.empty() ? "." : relative) +
                  ": " + error.message());
      walk.skippedFolders.emplace_back(std::move(relative));
      return std::nullopt;
    }
    if (parent &&
        (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)) {
      return std::nullopt;
    }
    report.fail(workingDir / relative, error);
    failed = true;
    return std::nullopt;
  }
  return OpenFolder{std::unique_ptr<DIR, CloseStream>(stream), std::move(relative), index,
                    parent ? parent->depth + 1 : 0};
}

// The working directory as every listing of it sees it.
struct WalkRoot {
  const fs::path& workingDir;
  fs::path canonicalRoot;
};

// Opens the working directory for a walk. Nothing when there is nothing to list; result then
// holds what the walk answers.
std::optional<OpenFolder> openWorkingDir(WalkRoot& root, TreeWalk& walk, ReportTo report,
                                         ResultCode& result) {
  std::error_code ec;
  root.canonicalRoot = fs::canonical(root.workingDir, ec);
  if (ec) {
    report.fail(root.workingDir, ec);
    result = REFUSED;
    return std::nullopt;
  }
  // Every entry's full path holds the working directory's own components, so a working
  // directory inside a hidden folder has nothing but hidden entries.
  fs::path absoluteRoot = fs::absolute(root.workingDir, ec).lexically_normal();
  if (ec) absoluteRoot = root.canonicalRoot;
  result = SUCCESS;
  if (isHiddenPath(absoluteRoot)) return std::nullopt;
  bool failed = false;
  std::optional<OpenFolder> folder =
      openFolder(nullptr, nullptr, root.workingDir, {}, NO_PARENT, walk, report, failed);
  if (failed) result = REFUSED;
  return folder;
}

// The listing of a part of the working tree in the walk's order: each folder's entries in
// readdir order, a subfolder's entries right after the subfolder's own entry. The folders are
// listed through descriptors relative to their parents, the way find does, so that no entry
// costs a lookup of its whole path or a status call of its own. A listing can pause and go on,
// and can hand a subfolder over to be listed elsewhere instead of descending into it.
class FolderListing {
 public:
  FolderListing(const WalkRoot& root, OpenFolder first) : root_(root) {
    open_.push_back(std::move(first));
  }

  /// True once every folder is listed or the listing failed.
  bool done() const { return open_.empty() || failed_; }
  /// True when a folder failed to list other than by permission (the failure is reported).
  bool failed() const { return failed_; }

  /// Lists on until done or until `until` entries are visited in all. visit(entry, depth) sees
  /// each entry with the depth of its folder's entries; handOver(folder) may take an opened
  /// subfolder (answering true), which is then not descended into here.
  template <typename Visit, typename HandOver>
  void listOn(TreeWalk& walk, ReportTo report, Visit&& visit, HandOver&& handOver,
              std::size_t until = std::numeric_limits<std::size_t>::max()) {
    while (!done() && visited_ < until) {
      OpenFolder& folder = open_.back();
      errno = 0;
      const dirent* item = ::readdir(folder.stream.get());
      if (!item) {
        const std::error_code error = lastError();
        if (errno != 0) {
          report.fail(root_.workingDir / folder.relative, error);
          failed_ = true;
        }
        open_.pop_back();
        continue;
      }
      const std::string_view name = item->d_name;
      // Hidden folders are not descended into: everything below them is hidden as well. This
      // also passes over "." and "..".
      if (name.front() == '.') continue;
      relative_.assign(folder.relative);
      if (!relative_.empty()) relative_ += '/';
      relative_ += name;
      if (!isStorableName(name)) {
        walk.untrackable.emplace_back(relative_, UNTRACKABLE_NAME);
        continue;
      }
      // The status gives the modification time that tells a modified entry, and the type.
      // It is read here, through the folder's descriptor, on whichever thread lists the folder.
      const int at = ::dirfd(folder.stream.get());
      struct stat status {};
      unsigned char type = item->d_type;
      std::int64_t modified = UNKNOWN_TIME;
      if (::fstatat(at, item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : DT_REG;
        modified = nanosecondsOf(status.st_mtim);
      } else if (errno == ENOENT || type == DT_UNKNOWN) {
        continue;  // gone since it was listed, or nothing is known of it
      }
      TreeEntry entry;
      entry.relative = relative_;
      entry.resolved = relative_;
      entry.name = std::string_view(relative_).substr(relative_.size() - name.size());
      entry.parent = folder.index;
      entry.modified = modified;
      if (type == DT_LNK) {
        const fs::path full = root_.workingDir / relative_;
        fs::path target;
        std::string reason = resolveLink(full, relative_, root_.canonicalRoot, target);
        if (!reason.empty()) {
          walk.untrackable.emplace_back(relative_, std::move(reason));
          continue;
        }
        resolved_ = target.native();
        entry.resolved = resolved_;
        entry.isLink = true;
        // A link stands for its target, whose time counts; a dangling one keeps its own.
        if (::fstatat(at, item->d_name, &status, 0) == 0) {
          entry.isDirectory = S_ISDIR(status.st_mode);
          entry.modified = nanosecondsOf(status.st_mtim);
        }
        entry.index = visited_++;
        visit(entry, folder.depth);
        continue;
      }
      entry.isDirectory = type == DT_DIR;
      entry.index = visited_++;
      visit(entry, folder.depth);
      if (!entry.isDirectory) continue;
      std::optional<OpenFolder> child = openFolder(&folder, item->d_name, root_.workingDir,
                                                   relative_, entry.index, walk, report, failed_);
      // `folder` may move when the child is pushed; the child is listed next.
      if (child && !handOver(*child)) open_.push_back(std::move(*child));
    }
  }

 private:
  const WalkRoot& root_;
  std::vector<OpenFolder> open_;
  std::size_t visited_ = 0;
  bool failed_ = false;
  std::string relative_;
  std::string resolved_;
};

// Keeps one visited entry at the end of a recording.
void keep(std::string& text, std::vector<RecordedWalk::Entry>& entries, const TreeEntry& entry,
          std::size_t depth) {
  RecordedWalk::Entry kept;
  kept.relative = text.size();
  kept.relativeSize = static_cast<std::uint32_t>(entry.relative.size());
  text += entry.relative;
  kept.resolvedSize = kept.relativeSize;
  // Only a link's canonical path differs from its listed one.
  if (entry.isLink) {
    kept.resolvedSize = static_cast<std::uint32_t>(entry.resolved.size());
    text += entry.resolved;
  }
  kept.nameSize = static_cast<std::uint16_t>(entry.name.size());
  kept.parent = static_cast<std::uint32_t>(depth);
  kept.modified = entry.modified;
  kept.isDirectory = entry.isDirectory;
  kept.isLink = entry.isLink;
  entries.push_back(kept);
}

struct WalkPiece;

// The place in a piece where the recording of a subfolder listed as a piece of its own goes.
struct Hole {
  std::size_t entries = 0;
  std::size_t text = 0;
  std::size_t untrackable = 0;
  std::size_t skipped = 0;
  std::size_t notes = 0;
  WalkPiece* piece = nullptr;
};

// What the walk records from one folder on, the subfolders handed over left as holes. An
// entry's parent holds its depth until the pieces are put together, since the indices of a
// piece's entries are known only then.
struct WalkPiece {
  WalkPiece(const WalkRoot& root, OpenFolder first, std::size_t depth)
      : listing(root, std::move(first)), depth(depth) {}

  FolderListing listing;
  std::size_t depth;  ///< of the entries directly in its first folder
  std::string text;
  std::vector<RecordedWalk::Entry> entries;
  TreeWalk walk;
  Report report;
  std::vector<Hole> holes;  ///< in the walk's order
};

// The pieces of one recording and the ones waiting to be listed, shared by the threads that
// list them; a thread lists a piece to its end, handing over subfolders while few are waiting.
class WalkPieces {
 public:
  WalkPieces(const WalkRoot& root, std::size_t threads) : root_(root), enough_(2 * threads) {}

  WalkPiece& first(OpenFolder folder) {
    all_.push_back(std::make_unique<WalkPiece>(root_, std::move(folder), 0));
    return *all_.front();
  }

  /// Lists a piece on, handing subfolders over only when handOver is set.
  void listOn(WalkPiece& piece, bool handOver,
              std::size_t until = std::numeric_limits<std::size_t>::max()) {
    piece.listing.listOn(
        piece.walk, &piece.report,
        [&](const TreeEntry& entry, std::size_t depth) {
          keep(piece.text, piece.entries, entry, depth);
        },
        [&](OpenFolder& folder) {
          if (!handOver || waiting_.load(std::memory_order_relaxed) >= enough_) return false;
          add(piece, folder);
          return true;
        },
        until);
  }

  /// Puts a piece in line to be listed on.
  void queue(WalkPiece& piece) {
    const std::lock_guard<std::mutex> hold(mutex_);
    line_.push_back(&piece);
    ++waiting_;
  }

  /// Lists the waiting pieces until none is waiting or being listed, or another thread threw.
  void work() {
    for (;;) {
      WalkPiece* piece = nullptr;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [&] { return stopped_ || !line_.empty() || busy_ == 0; });
        if (stopped_ || line_.empty()) return;
        piece = line_.front();
        line_.pop_front();
        --waiting_;
        ++busy_;
      }
      try {
        listOn(*piece, true);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopped_ = true;
        --busy_;
        changed_.notify_all();
        throw;
      }
      const std::lock_guard<std::mutex> hold(mutex_);
      if (--busy_ == 0 && line_.empty()) changed_.notify_all();
    }
  }

  /// Every piece, the first one first.
  const std::vector<std::unique_ptr<WalkPiece>>& all() const { return all_; }

 private:
  // Makes a piece of a subfolder and leaves a hole for it where its entries go.
  void add(WalkPiece& piece, OpenFolder& folder) {
    const std::size_t depth = piece.depth + folder.depth;
    folder.depth = 0;
    auto part = std::make_unique<WalkPiece>(root_, std::move(folder), depth);
    piece.holes.push_back({piece.entries.size(), piece.text.size(), piece.walk.untrackable.size(),
                           piece.walk.skippedFolders.size(), piece.report.diagnostics.size(),
                           part.get()});
    const std::lock_guard<std::mutex> hold(mutex_);
    all_.push_back(std::move(part));
    line_.push_back(piece.holes.back().piece);
    ++waiting_;
    changed_.notify_one();
  }

  const WalkRoot& root_;
  const std::size_t enough_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<WalkPiece>> all_;
  std::deque<WalkPiece*> line_;
  std::atomic<std::size_t> waiting_{0};
  std::size_t busy_ = 0;
  bool stopped_ = false;
};

// How far the pieces are put together: where the next entry, text, untrackable entry, skipped
// folder, note and hole of a piece are.
struct PiecePlace {
  WalkPiece* piece;
  std::size_t entries = 0;
  std::size_t text = 0;
  std::size_t untrackable = 0;
  std::size_t skipped = 0;
  std::size_t notes = 0;
  std::size_t holes = 0;
};

// Moves a piece's recording from its place up to the given one to the end of the walk.
// lastAt holds the index of the last entry at each depth: in the walk's order, an entry's
// folder is the last entry before it one level up.
void moveUpTo(PiecePlace& place, const Hole& upTo, RecordedWalk& recorded,
              std::vector<std::size_t>& lastAt) {
  WalkPiece& piece = *place.piece;
  const std::size_t shift = recorded.text.size() - place.text;
  recorded.text.append(piece.text.data() + place.text, upTo.text - place.text);
  for (std::size_t i = place.entries; i < upTo.entries; ++i) {
    RecordedWalk::Entry kept = piece.entries[i];
    kept.relative += shift;
    const std::size_t depth = piece.depth + kept.parent;
    kept.parent =
        depth == 0 ? RecordedWalk::Entry::TOP : static_cast<std::uint32_t>(lastAt[depth - 1]);
    if (lastAt.size() <= depth) lastAt.resize(depth + 1);
    lastAt[depth] = recorded.entries.size();
    recorded.entries.push_back(kept);
  }
  auto moveRange = [](auto& from, std::size_t begin, std::size_t end, auto& to) {
    for (std::size_t i = begin; i < end; ++i) to.push_back(std::move(from[i]));
  };
  moveRange(piece.walk.untrackable, place.untrackable, upTo.untrackable, recorded.walk.untrackable);
  moveRange(piece.walk.skippedFolders, place.skipped, upTo.skipped, recorded.walk.skippedFolders);
  moveRange(piece.report.diagnostics, place.notes, upTo.notes, recorded.report.diagnostics);
  place.entries = upTo.entries;
  place.text = upTo.text;
  place.untrackable = upTo.untrackable;
  place.skipped = upTo.skipped;
  place.notes = upTo.notes;
}

// Puts the pieces' recordings together in the walk's order, each piece freed once it is used
// up. It stops at the first failure, as the walk does.
void stitch(const WalkPieces& pieces, RecordedWalk& recorded) {
  std::size_t text = 0;
  std::size_t entries = 0;
  for (const auto& piece : pieces.all()) {
    text += piece->text.size();
    entries += piece->entries.size();
  }
  recorded.text.reserve(text);
  recorded.entries.reserve(entries);
  std::vector<std::size_t> lastAt;
  std::vector<PiecePlace> places{{pieces.all().front().get()}};
  while (!places.empty()) {
    PiecePlace& place = places.back();
    WalkPiece& piece = *place.piece;
    if (place.holes < piece.holes.size()) {
      const Hole& hole = piece.holes[place.holes++];
      moveUpTo(place, hole, recorded, lastAt);
      places.push_back({hole.piece});
      continue;
    }
    const Hole end{piece.entries.size(), piece.text.size(), piece.walk.untrackable.size(),
                   piece.walk.skippedFolders.size(), piece.report.diagnostics.size()};
    moveUpTo(place, end, recorded, lastAt);
    if (piece.listing.failed()) {
      recorded.report.failedPath = std::move(piece.report.failedPath);
      recorded.report.failure = std::move(piece.report.failure);
      recorded.listed = REFUSED;
      return;
    }
    std::string().swap(piece.text);
    std::vector<RecordedWalk::Entry>().swap(piece.entries);
    piece.walk = TreeWalk{};
    piece.report = Report{};
    places.pop_back();
  }
}

}  // namespace

ResultCode walkWorkingTree(const fs::path& workingDir,
                           const std::function<void(const TreeEntry&)>& visit, TreeWalk& walk,
                           ReportTo report) {
  WalkRoot root{workingDir, {}};
  ResultCode result = SUCCESS;
  std::optional<OpenFolder> first = openWorkingDir(root, walk, report, result);
  if (!first) return result;
  FolderListing listing(root, std::move(*first));
  listing.listOn(
      walk, report, [&](const TreeEntry& entry, std::size_t) { visit(entry); },
      [](OpenFolder&) { return false; });
  return listing.failed() ? REFUSED : SUCCESS;
}

FsTime walkStamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<FsTime>(now.tv_sec) * NANOS_PER_SECOND + now.tv_nsec - 1;
}

void recordWorkingTree(const fs::path& workingDir, RecordedWalk& recorded, std::size_t splitFrom) {
  recorded.stamp = walkStamp();
  WalkRoot root{workingDir, {}};
  std::optional<OpenFolder> first =
      openWorkingDir(root, recorded.walk, &recorded.report, recorded.listed);
  if (!first) return;
  // A small tree is listed on this thread alone; a larger one is split into pieces once it has
  // shown its size, and the kernel reads the pieces' folders at once.
  const std::size_t threads = fewThreads();
  WalkPieces pieces(root, threads);
  WalkPiece& piece = pieces.first(std::move(*first));
  pieces.listOn(piece, false, splitFrom);
  if (!piece.listing.done()) {
    pieces.queue(piece);
    onThreads(threads, [&] { pieces.work(); });
  }
  stitch(pieces, recorded);
}

ResultCode replayWorkingTree(RecordedWalk& recorded,
                             const std::function<void(const TreeEntry&)>& visit, TreeWalk& walk,
                             ReportTo report, Replayed leaving) {
  const std::string_view text = recorded.text;
  for (std::size_t i = 0; i < recorded.entries.size(); ++i) {
    const RecordedWalk::Entry& kept = recorded.entries[i];
    TreeEntry entry;
    entry.relative = text.substr(kept.relative, kept.relativeSize);
    entry.resolved = text.substr(kept.resolved(), kept.resolvedSize);
    entry.name = kept.nameIn(text);
    entry.index = i;
    entry.parent = kept.parentIndex();
    entry.isDirectory = kept.isDirectory;
    entry.isLink = kept.isLink;
    entry.modified = kept.modified;
    visit(entry);
  }
  walk = std::move(recorded.walk);
  report.passOn(recorded.report);
  const ResultCode listed = recorded.listed;
  if (leaving == Replayed::ENTRIES_KEPT) {
    recorded.report = Report{};
    return listed;
  }
  // Moved out and dropped, so that the text's buffer is freed now: assigning an empty string
  // would keep it.
  { const RecordedWalk spent = std::move(recorded); }
  recorded = RecordedWalk{};
  return listed;
}

bool liesBelowSkipped(const fs::path& relative, const std::vector<fs::path>& skippedFolders) {
  for (const auto& folder : skippedFolders) {
    if (folder.empty()) return true;
    auto [folderEnd, pathEnd] =
        std::mismatch(folder.begin(), folder.end(), relative.begin(), relative.end());
    if (folderEnd == folder.end()) return true;
  }
  return false;
}

}  // namespace Zorbel
