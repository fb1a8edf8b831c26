#include "core/refresh.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/session_load.hpp"
#include "core/store.hpp"
#include "core/threads.hpp"

namespace Zorbel {

namespace {

// A path that cannot even be tested (no permission on a folder above it) may still be there,
// so only a certain "not found" counts as absent.
bool mayExist(const fs::path& full) {
  std::error_code ec;
  return fs::status(full, ec).type() != fs::file_type::not_found;
}

// The folder flags of the file-backed records, as the first refresh of a session learns them
// (its load left them to it). The records are the caller's own: refreshWorkspace sets the flags
// through these.
using SettledFlags = std::vector<std::pair<const JotletEntry*, bool>>;

using Record = NodeCache::value_type;

/// Stands for a count that is not known.
constexpr std::size_t UNCOUNTED = static_cast<std::size_t>(-1);

// A set of records by address, for the scan's tests of every record: most tests are one read.
class RecordSet {
 public:
  explicit RecordSet(std::size_t expected = 0) : index_(expected) {}

  /// Adds the record; false when it was there already.
  bool insert(const Record* record) {
    return !index_.findOrInsert(addressHash(record), record,
                                [&](const Record* held) { return held == record; });
  }
  bool contains(const Record* record) const {
    return index_.find(addressHash(record), [&](const Record* held) { return held == record; });
  }

 private:
  HashIndex<const Record*, nullptr> index_;
};

// A record found at its recorded path, and whether the entry there is later than the previous
// stamp.
struct Found {
  const Record* record;
  bool changed;
};

// The records that the scan found at their recorded path: in listing order while the walk
// lasts, then in sets for the missing-files test. A path is listed once and a record has one
// path, so the records listed at theirs are distinct; one reached through a link may also be
// listed, or reached through another link.
struct FoundRecords {
  std::vector<Found> direct;  ///< listed at that path
  std::vector<Found> linked;  ///< reached there through a link
  RecordSet directSet;
  RecordSet linkedSet;
  bool indexed = false;

  /// Fills directSet; only a test by record needs it.
  void indexDirect() {
    if (indexed) return;
    directSet = RecordSet(direct.size());
    for (const Found& at : direct) directSet.insert(at.record);
    indexed = true;
  }
  bool listedAt(const Record* record) const { return directSet.contains(record); }
  bool reachedThroughLink(const Record* record) const { return linkedSet.contains(record); }
};

// Records found at their recorded path by the scan exist and need no test of their own, unless
// a link led there as well: a dangling link does not prove that the path exists. The status
// taken of the others also settles their folder flags, when flags is given.
void collectMissing(Refresher& reporter, const NodeCache& nodeCache, const fs::path& workingDir,
                    const std::vector<fs::path>& skippedFolders, const FoundRecords* found,
                    SettledFlags* flags) {
  NameSet missing;
  // One pass through the table's own list: the cheapest way to every record.
  for (const Record& record : nodeCache) {
    const auto& [name, entry] = record;
    if (entry.abstract) continue;
    if (found && found->listedAt(&record) && !found->reachedThroughLink(&record)) continue;
    const bool settle = flags != nullptr;
    // What lies below a folder that could not be read is unknown, not gone: reporting it
    // missing would invite deleting it.
    if (!skippedFolders.empty() && liesBelowSkipped(entry.path, skippedFolders)) {
      if (settle) {
        std::error_code ec;
        flags->emplace_back(&entry, fs::is_directory(workingDir / entry.path, ec));
      }
      continue;
    }
    std::error_code ec;
    const fs::file_type type = fs::status(workingDir / entry.path, ec).type();
    if (settle) flags->emplace_back(&entry, type == fs::file_type::directory);
    // A path that cannot even be tested (no permission on a folder above it) may still be
    // there, so only a certain "not found" counts as absent.
    if (type == fs::file_type::not_found) missing.insert(name);
  }
  for (const auto& [name, _] : reporter.moved) missing.erase(name);
  reporter.missing = std::move(missing);
}

void clearFindings(Refresher& reporter) {
  reporter.moved.clear();
  reporter.clashing.clear();
  reporter.untracked.clear();
  reporter.missing.clear();
  reporter.modified.clear();
  reporter.untrackable.clear();
}

// The file name of a '/'-separated relative path.
std::string_view lastComponent(std::string_view relative) {
  const auto slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

bool samePath(const RecordPath& recorded, std::string_view listed) {
  // The text test settles the usual case without taking the path apart.
  return recorded.native() == listed || fs::path(recorded) == fs::path(listed);
}

// The modified names, those found changed at their path: those listed there in listing order,
// then those that only a link led to, in the order the links were listed; each once.
void listModified(Refresher& reporter, FoundRecords& found) {
  for (const auto& [record, changed] : found.direct) {
    if (changed) reporter.modified.push_back(record->first);
  }
  // Without links, the common case, the set of those listed is left until a test needs it: at
  // the size of a real tree it costs a tenth of the refresh.
  if (found.linked.empty()) return;
  found.indexDirect();
  found.linkedSet = RecordSet(found.linked.size());
  for (const auto& [record, changed] : found.linked) {
    if (found.linkedSet.insert(record) && !found.listedAt(record) && changed) {
      reporter.modified.push_back(record->first);
    }
  }
}

using Untracked = std::vector<std::pair<std::string, RecordPath>>;

// Drops the marked entries, keeping the order of the others.
void dropMarked(Untracked& untracked, const std::vector<bool>& marked) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < untracked.size(); ++i) {
    if (marked[i]) continue;
    if (kept != i) untracked[kept] = std::move(untracked[i]);
    ++kept;
  }
  untracked.resize(kept);
}

// Keeps the first path of each name.
void keepFirstOfEachName(Untracked& untracked) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(untracked.size());
  std::vector<bool> repeated(untracked.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < untracked.size(); ++i) {
    if (!seen.insert(untracked[i].first).second) repeated[i] = any = true;
  }
  if (any) dropMarked(untracked, repeated);
}

// What the scan needs to know of a recorded entry's name: its record, if any, and whether the
// entry lies at the record's path.
struct Known {
  const Record* record = nullptr;
  bool atPath = false;
};

// Looks up the names of the recorded entries first to last, in batches (findInBuckets), so that
// their waits for memory overlap; then compares the paths of the records found.
void lookUp(const NodeCache& nodeCache, const RecordedWalk& recorded, std::size_t first,
            std::size_t last, std::vector<Known>& known) {
  const std::string_view text = recorded.text;
  auto pathOf = [&](std::size_t i) {
    const RecordedWalk::Entry& entry = recorded.entries[first + i];
    return text.substr(entry.resolved(), entry.resolvedSize);
  };
  auto nameOf = [&](std::size_t i) { return lastComponent(pathOf(i)); };
  findInBuckets(
      nodeCache, last - first, nameOf, [&](std::size_t i) { return nameHash(nameOf(i)); },
      [&](std::size_t i, const Record& record) {
        known[first + i].record = &record;
        __builtin_prefetch(record.second.path.native().data());
      });
  // The paths asked for above have come by now.
  for (std::size_t i = 0; i < last - first; ++i) {
    if (const Record* record = known[first + i].record) {
      known[first + i].atPath = samePath(record->second.path, pathOf(i));
    }
  }
}

// What the scan needs to know of each recorded entry. At start-up every entry of the tree is
// looked up while nothing changes the node cache, so parts of the recording are looked up on a
// few threads at once.
std::vector<Known> knownOf(const NodeCache& nodeCache, const RecordedWalk& recorded) {
  const std::size_t count = recorded.entries.size();
  std::vector<Known> known(count);
  if (nodeCache.empty()) return known;
  constexpr std::size_t PART = 2048;
  onFewThreads((count + PART - 1) / PART, [&](std::size_t part) {
    lookUp(nodeCache, recorded, part * PART, std::min(count, (part + 1) * PART), known);
  });
  return known;
}

// Fills the reporter's containers, modified with what changed after the previous stamp. The
// untracked names are left with repeats when the caller drops them itself.
// abstractRecords, when given, is how many of the records are abstract.
ResultCode scan(Refresher& reporter, const NodeCache& nodeCache, const fs::path& workingDir,
                FsTime previousStamp, ReportTo report, SettledFlags* flags,
                RecordedWalk* recorded = nullptr, bool keepRepeats = false,
                Replayed leaving = Replayed::USED_UP, std::size_t abstractRecords = UNCOUNTED) {
  TreeWalk walk;
  FoundRecords found;
  std::vector<std::pair<const Record*, std::string>> elsewhere;
  // Most entries are tracked already, so the records are a good guess at the tree's size, unless
  // the recording says.
  const std::size_t expected = recorded ? recorded->entries.size() : nodeCache.size();
  found.direct.reserve(std::min(expected, nodeCache.size()));
  // The session's load leaves every record's folder flag to the start-up refresh, whose walk
  // was recorded ahead.
  if (flags && recorded) flags->reserve(std::min(expected, nodeCache.size()));
  const std::vector<Known> known = recorded ? knownOf(nodeCache, *recorded) : std::vector<Known>{};
  // A recording tells how many names are new. Guessed from the records instead, the abstract
  // ones would make the guess short, and the list would grow to twice its size at its end.
  if (recorded) {
    reporter.untracked.reserve(static_cast<std::size_t>(std::count_if(
        known.begin(), known.end(), [](const Known& match) { return !match.record; })));
  }
  auto visit = [&](const TreeEntry& entry) {
    const std::string_view name = lastComponent(entry.resolved);
    Known match;
    if (recorded) {
      match = known[entry.index];
    } else if (auto at = nodeCache.find(name); at != nodeCache.end()) {
      match = {&*at, samePath(at->second.path, entry.resolved)};
    }
    const Record* record = match.record;
    if (!record) {
      reporter.untracked.emplace_back(std::string(name), RecordPath(entry.resolved));
    } else if (match.atPath) {
      // The entry is the record's own file or folder, and the listing gave its type. Changed
      // means strictly later: a time equal to the stamp was already there when it was taken.
      const Found at{record, entry.modified > previousStamp};
      if (entry.isLink) {
        found.linked.push_back(at);
      } else {
        found.direct.push_back(at);
      }
      if (flags && !record->second.abstract) {
        flags->emplace_back(&record->second, entry.isDirectory);
      }
    } else {
      elsewhere.emplace_back(record, std::string(entry.resolved));
    }
  };
  const ResultCode listed = recorded ? replayWorkingTree(*recorded, visit, walk, report, leaving)
                                     : walkWorkingTree(workingDir, visit, walk, report);
  if (listed != SUCCESS) {
    clearFindings(reporter);
    if (flags) flags->clear();
    return REFUSED;
  }
  // The first path of a new name wins.
  if (!keepRepeats) keepFirstOfEachName(reporter.untracked);
  listModified(reporter, found);
  // Decided after the walk, in listing order, once every unreadable folder is known.
  for (auto& [record, path] : elsewhere) {
    const auto& [name, entry] = *record;
    if (reporter.moved.count(name) || liesBelowSkipped(entry.path, walk.skippedFolders) ||
        mayExist(workingDir / entry.path)) {
      reporter.clashing.try_emplace(name, std::move(path));
    } else {
      reporter.moved.emplace(name, std::move(path));
    }
  }
  reporter.untrackable = std::move(walk.untrackable);
  // Every record of a file or folder listed at its own path, none reached through a link and no
  // folder skipped: none is missing, and the listing gave each its folder flag, so the records
  // need no pass of their own.
  if (abstractRecords != UNCOUNTED && found.linked.empty() && walk.skippedFolders.empty() &&
      found.direct.size() + abstractRecords == nodeCache.size()) {
    reporter.missing.clear();
    return SUCCESS;
  }
  found.indexDirect();
  collectMissing(reporter, nodeCache, workingDir, walk.skippedFolders, &found, flags);
  return SUCCESS;
}

// The listing without the entries whose records the reporter deleted (a dangling link that the
// user chose to delete is still listed); what lay below such an entry hangs from the nearest
// folder that stays, so that "base" holds no member without a record.
BaseListing withoutDeleted(BaseListing listing, const NameSet& deleted) {
  std::vector<std::size_t> keptIndex(listing.size(), NO_PARENT);
  BaseListing kept;
  kept.reserve(listing.size());
  for (std::size_t i = 0; i < listing.size(); ++i) {
    BaseEntry& entry = listing[i];
    // Folders are listed before what they hold, so the parent's place is known by now.
    const std::size_t parent = entry.parent == NO_PARENT ? NO_PARENT : keptIndex[entry.parent];
    if (deleted.count(entry.name)) {
      keptIndex[i] = parent;
      continue;
    }
    keptIndex[i] = kept.size();
    entry.parent = parent;
    kept.push_back(std::move(entry));
  }
  return kept;
}

// The listing of a recorded walk's entries, as the scan's visits would have made it.
BaseListing listingOf(const RecordedWalk& recorded) {
  BaseListing listing;
  listing.reserve(recorded.entries.size());
  const std::string_view text = recorded.text;
  for (const RecordedWalk::Entry& kept : recorded.entries) {
    listing.push_back({std::string(kept.nameIn(text)), kept.parentIndex(), kept.isDirectory});
  }
  return listing;
}

}  // namespace

void findMissingFiles(Refresher& reporter, const NodeCache& nodeCache, const fs::path& workingDir,
                      const std::vector<fs::path>& skippedFolders) {
  collectMissing(reporter, nodeCache, workingDir, skippedFolders, nullptr, nullptr);
}

ResultCode scanWorkingTree(Refresher& reporter, const NodeCache& nodeCache,
                           const fs::path& workingDir, FsTime previousStamp, ReportTo report) {
  return scan(reporter, nodeCache, workingDir, previousStamp, report, nullptr);
}

namespace {

// What a scan finds before the refresh's reporter is there.
class Findings final : public Refresher {
 public:
  void handleMissing() override {}
  void reportModified() override {}
  void reportUpdatedPaths() override {}
  void reportUntracked() override {}
};

void takeFindings(Refresher& reporter, Findings& found) {
  reporter.moved = std::move(found.moved);
  reporter.clashing = std::move(found.clashing);
  reporter.untracked = std::move(found.untracked);
  reporter.missing = std::move(found.missing);
  reporter.modified = std::move(found.modified);
  reporter.untrackable = std::move(found.untrackable);
}

}  // namespace

// A refresh's scan with what the rest of the refresh needs of it. "base" is drafted from the
// recording on a thread of its own while the scan reads it too: the tree's part of the draft
// needs the tree alone. The recording stays until "base" is complete, since the draft's names
// are its own.
struct TreeScan {
  FsTime previousStamp = 0;
  ResultCode listed = SUCCESS;
  Findings found;
  Report notes;
  // The first refresh of a session settles the folder flags its load left to it.
  bool settling = false;
  SettledFlags flags;
  std::unique_ptr<RecordedWalk> recording;
  std::unique_ptr<BaseDraft> draft;
  /// The draft: the tree's part, then the abstract jotlets' once the layers are there.
  std::future<void> drafting;
  bool anchored = false;  ///< the draft's abstract jotlets are anchored; read once it is done
  /// "meta" as the layers gave it when the scan was made ahead, if they were there.
  bool metaDrafted = false;
  std::optional<Adjacency> meta;

  ~TreeScan() { waitIfStarted(drafting); }
};

FirstRefresh::FirstRefresh() = default;
FirstRefresh::~FirstRefresh() = default;

namespace {

std::unique_ptr<TreeScan> scanTree(const NodeCache& nodeCache, const fs::path& workingDir,
                                   FsTime previousStamp, FirstRefresh* first,
                                   const LayersRead& layers) {
  auto scanned = std::make_unique<TreeScan>();
  scanned->previousStamp = previousStamp;
  // The walk recorded at start-up is taken out first: whatever becomes of this refresh, it is
  // used up, and a refresh after one that failed walks the tree itself.
  if (first) scanned->recording = std::move(first->walk);
  // Without a recording the walk is recorded now, on a few threads: it reads every entry's
  // status, which one thread alone would take twice as long over a large tree as the rest of
  // the refresh. The recording's stamp was read before its walk, so that what changes while it
  // runs is reported by the next refresh.
  if (!scanned->recording) {
    scanned->recording = std::make_unique<RecordedWalk>();
    recordWorkingTree(workingDir, *scanned->recording);
  }
  RecordedWalk& recording = *scanned->recording;
  // The draft's room is taken on this thread, so that it lies in a heap the rest of the session
  // uses again: for the tree's names, the abstract records' and "origin".
  const std::size_t names = std::max(recording.entries.size(), nodeCache.size()) + 1;
  if (first && first->draft) {
    scanned->draft = std::move(first->draft);
    scanned->draft->builder.reserve(names);
  } else {
    scanned->draft = std::make_unique<BaseDraft>(names);
    scanned->draft->abstracts = abstractNames(nodeCache);
  }
  BaseDraft& draft = *scanned->draft;
  TreeScan& made = *scanned;
  scanned->drafting = startAside([&recording, &draft, &made, layers] {
    draftBaseTree(recording, draft);
    if (const Mpg* read = layers()) {
      anchorDraft(*read, draft);
      made.anchored = true;
    }
  });
  scanned->settling = first != nullptr;
  // The untracked names' repeats are dropped as the records are made.
  scanned->listed = scan(scanned->found, nodeCache, workingDir, previousStamp, scanned->notes,
                         scanned->settling ? &scanned->flags : nullptr, &recording, true,
                         Replayed::ENTRIES_KEPT, draft.abstracts.size());
  return scanned;
}

}  // namespace

void scanAhead(FirstRefresh& first, const NodeCache& nodeCache, const fs::path& workingDir,
               FsTime previousStamp, const LayersRead& layers) {
  first.scanned = scanTree(nodeCache, workingDir, previousStamp, &first, layers);
  TreeScan& scanned = *first.scanned;
  // "meta" is drafted here beside the draft of "base": it does not read "base".
  if (const Mpg* read = layers()) {
    scanned.meta = metaLinks(*read);
    scanned.metaDrafted = true;
  }
  // No thread is left reading the stores once they are handed over.
  if (scanned.drafting.valid()) scanned.drafting.get();
}

ResultCode refreshWorkspace(Mpg& connectome, NodeCache& nodeCache, const fs::path& workingDir,
                            FsTime previousStamp, FsTime& newStamp, Refresher& reporter,
                            ReportTo report, FirstRefresh* first) {
  // A scan made ahead is used up here too; it stands for this one's only when made from the
  // same stamp.
  std::unique_ptr<TreeScan> scanned;
  if (first) {
    scanned = std::move(first->scanned);
    if (scanned && scanned->previousStamp != previousStamp) scanned.reset();
  }
  if (!scanned) {
    scanned = scanTree(nodeCache, workingDir, previousStamp, first,
                       [&connectome]() -> const Mpg* { return &connectome; });
  }
  TreeScan& scan = *scanned;
  report.passOn(scan.notes);
  if (scan.listed != SUCCESS) {
    // What the session's loader left to this refresh is done now, as a complete load would
    // have done it: the session goes on with the state that was stored.
    if (scan.settling) settleFolderFlags(nodeCache, workingDir);
    return REFUSED;
  }
  takeFindings(reporter, scan.found);
  // The draft goes on beside what follows: it reads the layers, which nothing changes until the
  // missing files are dealt with. On every way out the scan waits for it.
  BaseDraft& draft = *scan.draft;
  auto waitForDraft = [&scan, &connectome, &draft] {
    if (scan.drafting.valid()) scan.drafting.get();
    if (!scan.anchored) {
      anchorDraft(connectome, draft);
      scan.anchored = true;
    }
  };
  // The scan read nodeCache, which is this function's to change. It gave every file-backed
  // record its flag: from the walk where it was listed, from its status where not.
  nodeCache.expectChanges(scan.flags.size());
  for (const auto& [record, isDirectory] : scan.flags) {
    nodeCache.setFolderFlag(*record, isDirectory);
  }
  for (const auto& [name, path] : reporter.moved) {
    JotletEntry& entry = nodeCache.at(name);
    entry.path = path;
    entry.abstract = false;
  }
  nodeCache.reserve(nodeCache.size() + reporter.untracked.size());
  std::vector<bool> repeated;
  for (std::size_t i = 0; i < reporter.untracked.size(); ++i) {
    const auto& [name, path] = reporter.untracked[i];
    // None of the names was known to the scan: one that is known now came first in the
    // listing, and its first path wins.
    auto [record, added] = nodeCache.try_emplace(name);
    if (!added) {
      repeated.resize(reporter.untracked.size(), false);
      repeated[i] = true;
      continue;
    }
    // The folder flag stays false: the node-cache loader recomputes it from the disk.
    JotletEntry& entry = record->second;
    entry.abstract = false;
    entry.path = path;
    entry.name = record->first;
  }
  if (!repeated.empty()) dropMarked(reporter.untracked, repeated);
  newStamp = scan.recording->stamp;
  const NameSet missing = reporter.missing;  // the reporter may empty it
  // What is done with missing files may change the layers, which the draft reads, and the
  // records: "base" is then made anew from the recording once it is done.
  if (!missing.empty()) waitForDraft();
  reporter.handleMissing();
  NameSet deleted;
  for (const auto& name : missing) {
    if (!nodeCache.count(name)) deleted.insert(name);
  }
  reporter.reportModified();
  reporter.reportUpdatedPaths();
  reporter.reportUntracked();
  // "base" is rebuilt from the scan's own recording rather than a second walk: the same tree, at
  // half the cost. Only the missing records can have gone since, and their entries go with them.
  waitForDraft();
  if (missing.empty()) {
    completeBase(connectome, nodeCache, draft);
  } else {
    rebuildBaseFromListing(connectome, nodeCache,
                           withoutDeleted(listingOf(*scan.recording), deleted));
  }
  if (!missing.empty() || !scan.metaDrafted) {
    rebuildMetaLayer(connectome);
  } else if (scan.meta) {
    connectome.layers.put(META, *scan.meta);
  }
  return SUCCESS;
}

}  // namespace Zorbel
