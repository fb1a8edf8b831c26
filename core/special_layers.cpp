#include "core/special_layers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/anchoring.hpp"
#include "core/files.hpp"

namespace Zorbel {

namespace {

/// A jotlet's neighbours in one layer, however the layer is held; the views last as long as
/// the layer is neither changed nor parsed.
using Linked = std::vector<std::string_view>;

/// One jotlet's links outside "base" and "meta": for each neighbour the number of layers in
/// which it is linked to the jotlet, for each layer that holds the jotlet its number of links.
struct AnchorTally {
  std::unordered_map<std::string_view, std::int32_t> sharedIn;
  std::vector<std::pair<std::string_view, std::int32_t>> perLayer;

  void add(std::string_view layer, const Linked& linked) {
    perLayer.emplace_back(layer, static_cast<std::int32_t>(linked.size()));
    for (const auto neighbour : linked) ++sharedIn[neighbour];
  }
};

/// The entry with the highest count, the byte-wise smallest name among equal counts, so that
/// a tie does not depend on the order of a hash map; null when no count is above zero.
template <typename Counts>
const std::string_view* highest(const Counts& counts, std::int32_t& best) {
  const std::string_view* candidate = nullptr;
  best = 0;
  for (const auto& [name, count] : counts) {
    if (count > best || (count == best && candidate && name < *candidate)) {
      candidate = &name;
      best = count;
    }
  }
  return candidate;
}

std::string anchorOf(const AnchorTally& tally) {
  std::int32_t best = 0;
  const std::string_view* neighbour = highest(tally.sharedIn, best);
  if (best > 1) return std::string(*neighbour);
  const std::string_view* layer = highest(tally.perLayer, best);
  return layer ? std::string(*layer) : ORIGIN;
}

bool isSpecialLayer(std::string_view layer) { return layer == BASE || layer == META; }

/// The names of the list to look for, with their places and the keys under which a stored
/// layer lists its members.
struct Wanted {
  const std::vector<const std::string*>& jotlets;
  /// Each name's key and place in the list, in key order.
  std::vector<std::pair<std::uint32_t, std::size_t>> keys;
};

/// Reads a stored layer's members from its bytes, without parsing it: in the writer's form
/// every member has one line, its name first and then the names linked to it. The names' keys
/// and the layer's are both sorted, so one merge finds the candidate lines: the work grows with
/// the two lists, not with their product.
template <typename Found>
void findInStored(const std::string& layer, const StoredLayer& stored, const Wanted& wanted,
                  Linked& linked, Found& found) {
  const auto& members = stored.members;
  std::size_t member = 0;
  for (const auto& [key, i] : wanted.keys) {
    while (member < members.size() && members[member] < key) ++member;
    for (std::size_t at = member; at < members.size() && members[at] == key; ++at) {
      const std::string_view line = memberLineAt(stored, at, *wanted.jotlets[i]);
      if (line.empty()) continue;
      linked.clear();
      forEachLinked(line, [&](std::string_view name) { linked.push_back(name); });
      found(layer, i, linked);
    }
  }
}

/// Calls found(layer, i, linked) for every jotlet i of the list that is a member of a layer
/// other than "base" and "meta", with its neighbours there, in one pass over the layers. A layer
/// still held as its stored bytes is read from the lines that its member hashes point to; a
/// parsed layer is read by its members or by the list, whichever are
/// fewer. indexOf maps each name of the list to its place. Nothing is parsed.
template <typename Found>
void findMembers(const Mpg& connectome, const std::vector<const std::string*>& jotlets,
                 const std::unordered_map<std::string_view, std::size_t>& indexOf, Found found) {
  if (jotlets.empty()) return;
  const LayerTable& layers = connectome.layers;
  Wanted wanted{jotlets, {}};
  wanted.keys.reserve(jotlets.size());
  for (std::size_t i = 0; i < jotlets.size(); ++i) {
    wanted.keys.emplace_back(static_cast<std::uint32_t>(memberHash(*jotlets[i]) >> 32), i);
  }
  std::sort(wanted.keys.begin(), wanted.keys.end());
  Linked linked;
  auto report = [&](const std::string& layer, std::size_t i, const NameSet& set) {
    linked.assign(set.begin(), set.end());
    found(layer, i, linked);
  };
  layers.forEachName([&](const std::string& layer) {
    if (isSpecialLayer(layer)) return;
    if (const StoredLayer* stored = layers.unparsed(layer)) {
      findInStored(layer, *stored, wanted, linked, found);
      return;
    }
    const Adjacency& adjacency = layers.at(layer);
    if (adjacency.size() < jotlets.size()) {
      for (const auto& [member, set] : adjacency) {
        auto index = indexOf.find(member);
        if (index != indexOf.end()) report(layer, index->second, set);
      }
    } else {
      for (std::size_t i = 0; i < jotlets.size(); ++i) {
        auto member = adjacency.find(*jotlets[i]);
        if (member != adjacency.end()) report(layer, i, member->second);
      }
    }
  });
}

}  // namespace

std::string chooseBaseAnchor(const Mpg& connectome, const std::string& jotlet) {
  // The jotlet's sets are read where they are, never copied.
  AnchorTally tally;
  findMembers(connectome, {&jotlet}, {{jotlet, 0}},
              [&](const std::string& layer, std::size_t, const Linked& linked) {
                tally.add(layer, linked);
              });
  return anchorOf(tally);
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

namespace {

void noteIfAsked(Report* report, std::string line) {
  if (report) report->note(std::move(line));
}

void failIfAsked(Report* report, const fs::path& path, const std::error_code& error) {
  if (report) report->fail(path, error);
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

// One folder being listed: its stream of entries, its path below the working directory and
// its own index among the visited entries.
struct OpenFolder {
  DIR* stream;
  std::string relative;
  std::size_t index;
};

// Opens a folder below an open one (or the working directory itself, when parent is null)
// without following a link. Answers false when it is not listed: unreadable (a diagnostic), gone
// meanwhile (nothing to list), or failed (failed is set and the failure reported).
bool openFolder(const OpenFolder* parent, const char* name, const fs::path& workingDir,
                std::string relative, std::size_t index, std::vector<OpenFolder>& open,
                TreeWalk& walk, Report* report, bool& failed) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const int fd = parent ? ::openat(::dirfd(parent->stream), name, flags)
                        : ::open(workingDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!stream) {
    const std::error_code error = lastError();
    if (fd >= 0) ::close(fd);
    if (error == std::errc::permission_denied) {
      noteIfAsked(report, "skipped the unreadable folder " +
                              quotedPath(relative.empty() ? "." : relative) + ": " +
                              error.message());
      walk.skippedFolders.emplace_back(std::move(relative));
      return false;
    }
    if (parent &&
        (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)) {
      return false;
    }
    failIfAsked(report, workingDir / relative, error);
    failed = true;
    return false;
  }
  open.push_back({stream, std::move(relative), index});
  return true;
}

}  // namespace

ResultCode walkWorkingTree(const fs::path& workingDir,
                           const std::function<void(const TreeEntry&)>& visit, TreeWalk& walk,
                           Report* report) {
  std::error_code ec;
  const fs::path canonicalRoot = fs::canonical(workingDir, ec);
  if (ec) {
    failIfAsked(report, workingDir, ec);
    return REFUSED;
  }
  // Every entry's full path holds the working directory's own components, so a working
  // directory inside a hidden folder has nothing but hidden entries.
  fs::path absoluteRoot = fs::absolute(workingDir, ec).lexically_normal();
  if (ec) absoluteRoot = canonicalRoot;
  if (isHiddenPath(absoluteRoot)) return SUCCESS;

  // The folders are listed through descriptors relative to their parents, the way find does,
  // so that no entry costs a lookup of its whole path or a status call of its own.
  bool failed = false;
  std::vector<OpenFolder> open;
  openFolder(nullptr, nullptr, workingDir, {}, NO_PARENT, open, walk, report, failed);
  std::size_t visited = 0;
  std::string relative;
  std::string resolved;
  while (!open.empty() && !failed) {
    OpenFolder& folder = open.back();
    errno = 0;
    const dirent* item = ::readdir(folder.stream);
    if (!item) {
      const std::error_code error = lastError();
      if (errno != 0) {
        failIfAsked(report, workingDir / folder.relative, error);
        failed = true;
      }
      ::closedir(folder.stream);
      open.pop_back();
      continue;
    }
    const std::string_view name = item->d_name;
    // Hidden folders are not descended into: everything below them is hidden as well. This
    // also passes over "." and "..".
    if (name.front() == '.') continue;
    relative.assign(folder.relative);
    if (!relative.empty()) relative += '/';
    relative += name;
    if (!isStorableName(name)) {
      walk.untrackable.emplace_back(relative, UNTRACKABLE_NAME);
      continue;
    }
    unsigned char type = item->d_type;
    if (type == DT_UNKNOWN) {
      struct stat status {};
      if (::fstatat(::dirfd(folder.stream), item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;  // gone since it was listed
      }
      type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : DT_REG;
    }
    TreeEntry entry;
    entry.relative = relative;
    entry.resolved = relative;
    entry.name = std::string_view(relative).substr(relative.size() - name.size());
    entry.parent = folder.index;
    if (type == DT_LNK) {
      const fs::path full = workingDir / relative;
      fs::path target;
      std::string reason = resolveLink(full, relative, canonicalRoot, target);
      if (!reason.empty()) {
        walk.untrackable.emplace_back(relative, std::move(reason));
        continue;
      }
      resolved = target.native();
      entry.resolved = resolved;
      entry.isLink = true;
      entry.isDirectory = fs::is_directory(full, ec);
      entry.index = visited++;
      visit(entry);
      continue;
    }
    entry.isDirectory = type == DT_DIR;
    entry.index = visited++;
    visit(entry);
    if (entry.isDirectory) {
      // `folder` may move when the child is pushed; the child is listed next.
      const OpenFolder parent = folder;
      openFolder(&parent, item->d_name, workingDir, relative, entry.index, open, walk, report,
                 failed);
    }
  }
  for (auto& folder : open) ::closedir(folder.stream);
  return failed ? REFUSED : SUCCESS;
}

void recordWorkingTree(const fs::path& workingDir, RecordedWalk& recorded) {
  recorded.listed = walkWorkingTree(
      workingDir,
      [&](const TreeEntry& entry) {
        RecordedWalk::Entry kept;
        kept.relative = recorded.text.size();
        kept.relativeSize = entry.relative.size();
        recorded.text += entry.relative;
        kept.resolved = kept.relative;
        kept.resolvedSize = kept.relativeSize;
        // Only a link's canonical path differs from its listed one.
        if (entry.resolved.data() != entry.relative.data()) {
          kept.resolved = recorded.text.size();
          kept.resolvedSize = entry.resolved.size();
          recorded.text += entry.resolved;
        }
        kept.nameSize = entry.name.size();
        kept.parent = entry.parent;
        kept.isDirectory = entry.isDirectory;
        kept.isLink = entry.isLink;
        recorded.entries.push_back(kept);
      },
      recorded.walk, &recorded.report);
}

ResultCode replayWorkingTree(RecordedWalk& recorded,
                             const std::function<void(const TreeEntry&)>& visit, TreeWalk& walk,
                             Report* report) {
  const std::string_view text = recorded.text;
  for (std::size_t i = 0; i < recorded.entries.size(); ++i) {
    const RecordedWalk::Entry& kept = recorded.entries[i];
    TreeEntry entry;
    entry.relative = text.substr(kept.relative, kept.relativeSize);
    entry.resolved = text.substr(kept.resolved, kept.resolvedSize);
    entry.name = entry.relative.substr(entry.relative.size() - kept.nameSize);
    entry.index = i;
    entry.parent = kept.parent;
    entry.isDirectory = kept.isDirectory;
    entry.isLink = kept.isLink;
    visit(entry);
  }
  walk = std::move(recorded.walk);
  if (report) {
    for (auto& line : recorded.report.diagnostics) report->note(std::move(line));
    if (recorded.report.failed()) {
      report->failedPath = recorded.report.failedPath;
      report->failure = recorded.report.failure;
    }
  }
  const ResultCode listed = recorded.listed;
  recorded = RecordedWalk{};
  return listed;
}

namespace {

/// A layer written straight into the writer's form, for one that is rebuilt as a whole: names
/// are interned once and links kept as pairs of ids, so that no set is made per member. The
/// names' bytes must outlive the builder.
class LayerBuilder {
 public:
  explicit LayerBuilder(std::size_t expected) {
    std::size_t slots = 16;
    while (slots < expected * 2) slots *= 2;
    slots_.assign(slots, 0);
    names_.reserve(expected);
    hashes_.reserve(expected);
    links_.reserve(expected);
  }

  /// The id of a name, given on first sight.
  std::uint32_t intern(std::string_view name) {
    const std::uint64_t hash = memberHash(name);
    if (const std::uint32_t id = find(name, hash); id != NONE) return id;
    if ((names_.size() + 1) * 2 > slots_.size()) grow();
    const auto id = static_cast<std::uint32_t>(names_.size());
    names_.push_back(name);
    hashes_.push_back(hash);
    place(id);
    storable_ = storable_ && isStorableName(name);
    return id;
  }

  /// Links the names of two ids both ways.
  void link(std::uint32_t a, std::uint32_t b) { links_.emplace_back(a, b); }

  bool has(std::string_view name) const { return find(name, memberHash(name)) != NONE; }

  /// Every name can be stored, so that the layer can be written in the stored form.
  bool storable() const { return storable_; }

  /// Every link, by the names of its ends.
  template <typename Visit>
  void forEachLink(Visit visit) const {
    for (const auto& [a, b] : links_) visit(names_[a], names_[b]);
  }

  /// The layer's file text with the index of its members' lines.
  StoredLayer build() const {
    const std::size_t count = names_.size();
    std::vector<std::uint32_t> start(count + 1, 0);
    for (const auto& [a, b] : links_) {
      ++start[a + 1];
      ++start[b + 1];
    }
    for (std::size_t i = 0; i < count; ++i) start[i + 1] += start[i];
    std::vector<std::uint32_t> linked(start[count]);
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (const auto& [a, b] : links_) {
      linked[fill[a]++] = b;
      linked[fill[b]++] = a;
    }
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) bytes += names_[i].size() + 1;
    for (std::uint32_t id : linked) bytes += names_[id].size() + 1;
    StoredLayer layer;
    layer.bytes.resize(bytes);
    char* out = layer.bytes.data();
    auto put = [&out](std::string_view name) {
      std::memcpy(out, name.data(), name.size());
      out += name.size();
    };
    std::vector<std::pair<std::uint64_t, std::uint32_t>> index;
    index.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto first = linked.begin() + start[i];
      auto last = linked.begin() + start[i + 1];
      // A name reached twice (the same name in two folders) is linked once.
      if (last - first > 1) {
        std::sort(first, last);
        last = std::unique(first, last);
      }
      index.emplace_back(hashes_[i], static_cast<std::uint32_t>(out - layer.bytes.data()));
      put(names_[i]);
      for (auto it = first; it != last; ++it) {
        *out++ = ',';
        put(names_[*it]);
      }
      *out++ = '\n';
    }
    // Names linked twice took room that their single link leaves free.
    layer.bytes.resize(static_cast<std::size_t>(out - layer.bytes.data()));
    std::sort(index.begin(), index.end());
    layer.members.reserve(count);
    layer.lines.reserve(count);
    for (const auto& [hash, line] : index) {
      layer.members.push_back(static_cast<std::uint32_t>(hash >> 32));
      layer.lines.push_back(line);
    }
    return layer;
  }

 private:
  static constexpr std::uint32_t NONE = static_cast<std::uint32_t>(-1);

  std::uint32_t find(std::string_view name, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == 0) return NONE;
      if (hashes_[slot - 1] == hash && names_[slot - 1] == name) return slot - 1;
    }
  }

  void place(std::uint32_t id) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hashes_[id] & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = id + 1;
  }

  void grow() {
    slots_.assign(slots_.size() * 2, 0);
    for (std::uint32_t id = 0; id < names_.size(); ++id) place(id);
  }

  std::vector<std::string_view> names_;
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint32_t> slots_;  // an open-addressed table of ids + 1; 0 is empty
  std::vector<std::pair<std::uint32_t, std::uint32_t>> links_;
  bool storable_ = true;
};

}  // namespace

ResultCode rebuildBaseFromListing(Mpg& connectome, NodeCache& nodeCache,
                                  const BaseListing& listing) {
  // "base" is written straight into the stored form, as a layer read from its file: answering
  // its questions from its lines costs nothing per entry, and a save writes its bytes as they
  // are. It is parsed only when something changes it.
  LayerBuilder base(listing.size() + 1);
  // An entry's folder is listed before it, so its id is known by its place.
  std::vector<std::uint32_t> ids(listing.size());
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const BaseEntry& entry = listing[i];
    if (entry.isDirectory) ensureJotlet(nodeCache, entry.name);
    ids[i] = base.intern(entry.name);
    base.link(ids[i], entry.parent == NO_PARENT ? base.intern(ORIGIN) : ids[entry.parent]);
  }
  // The abstract jotlets that the tree did not place. Their anchors depend only on the other
  // layers, so all of them are tallied in one pass over the layers, each layer by its members or
  // by these names, whichever are fewer, and a stored layer from its bytes.
  std::vector<const std::string*> unplaced;
  for (const auto& [name, entry] : nodeCache) {
    if (entry.abstract && !base.has(name)) unplaced.push_back(&name);
  }
  // Taken by name, so that "base" does not depend on the order of the node cache's table.
  std::sort(unplaced.begin(), unplaced.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  std::unordered_map<std::string_view, std::size_t> indexOf;
  indexOf.reserve(unplaced.size());
  for (std::size_t i = 0; i < unplaced.size(); ++i) indexOf.emplace(*unplaced[i], i);
  std::vector<AnchorTally> tallies(unplaced.size());
  findMembers(connectome, unplaced, indexOf,
              [&](const std::string& layer, std::size_t i, const Linked& linked) {
                tallies[i].add(layer, linked);
              });
  // The test is made record by record, in name order: an anchor that an earlier record pulled
  // into "base" is no longer anchored itself.
  std::deque<std::string> anchors;
  for (std::size_t i = 0; i < unplaced.size(); ++i) {
    if (base.has(*unplaced[i])) continue;
    anchors.push_back(anchorOf(tallies[i]));
    base.link(base.intern(*unplaced[i]), base.intern(anchors.back()));
  }
  connectome.removeLayer(BASE);
  if (base.storable()) {
    connectome.layers.addStored(BASE, base.build());
    return SUCCESS;
  }
  // A name the stores cannot hold (from a hand-made layer) keeps "base" in memory only.
  connectome.addLayer(BASE);
  base.forEachLink([&](std::string_view a, std::string_view b) {
    connectome.link(std::string(a), std::string(b), BASE);
  });
  return SUCCESS;
}

ResultCode rebuildBaseLayer(Mpg& connectome, NodeCache& nodeCache, const fs::path& workingDir,
                            Report* report) {
  BaseListing listing;
  TreeWalk walk;
  const ResultCode listed = walkWorkingTree(
      workingDir,
      [&](const TreeEntry& entry) {
        listing.push_back({std::string(entry.name), entry.parent, entry.isDirectory});
      },
      walk, report);
  for (const auto& [path, reason] : walk.untrackable) {
    noteIfAsked(report, "left out " + quotedPath(path) + ": " + reason);
  }
  // After a failed listing "base" holds what was listed, and the abstract jotlets are still
  // anchored, so that none is left unreachable until the next refresh.
  rebuildBaseFromListing(connectome, nodeCache, listing);
  return listed;
}

ResultCode rebuildMetaLayer(Mpg& connectome) {
  // One pass over the layers: every layer name that is a member of an ordinary layer is not
  // top-level.
  std::vector<const std::string*> names;
  std::unordered_map<std::string_view, std::size_t> indexOf;
  connectome.layers.forEachName([&](const std::string& layer) {
    if (isSpecialLayer(layer)) return;
    indexOf.emplace(layer, names.size());
    names.push_back(&layer);
  });
  std::vector<bool> contained(names.size(), false);
  findMembers(connectome, names, indexOf,
              [&](const std::string&, std::size_t i, const Linked&) { contained[i] = true; });
  NameSet top;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!contained[i]) top.insert(*names[i]);
  }
  if (top.empty()) return REFUSED;
  connectome.removeLayer(META);
  connectome.addLayer(META);
  if (top.size() == 1) {
    copyLayerLinks(connectome, *top.begin(), META);
  } else {
    for (const auto& layer : top) connectome.link(META, layer, META);
  }
  return SUCCESS;
}

}  // namespace Zorbel
