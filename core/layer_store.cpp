/*
 * Builds layers in their two forms and changes them by id. A layer read or built in the writer's
 * form keeps its bytes with sorted name tags (keys_) and line starts (lines_), its members_ left
 * empty so that a line's place is its id; a layer built in memory instead has a record per id, its
 * lists in arcs_ and its added names in names_ and index_. An editor's first change gives every
 * line a record (makeRecords), and listify turns a touched line into a list in arcs_. Each editor
 * step makes room first, captures a LayerChange (changeOf), changes the layer, then logs it;
 * undoTo replays Layer::undo newest first.
 */
#include "core/layer_store.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "core/layer_journal.hpp"
#include "core/zorbel.hpp"

namespace Zorbel {

template <typename Keyed>
bool indexStoredMembers(Keyed& keyed, StoredLayer& stored) {
  // Cleared before anything can return false, so a rejected layer carries no index left from an
  // earlier call.
  stored.members.clear();
  stored.lines.clear();
  // Equal hashes keep the order given, as std::sort of the pairs puts them: the lines come in
  // the order of their starts. Below a few thousand lines a comparison sort is the quicker.
  constexpr std::size_t RADIX_FROM = 2048;
  if (keyed.size() < RADIX_FROM) {
    std::sort(keyed.begin(), keyed.end());
  } else {
    radixSort(keyed, 64, [](const auto& item) { return item.first; });
  }
  auto sameHash = [](const auto& a, const auto& b) { return a.first == b.first; };
  // Sorting brings equal hashes together, so checking neighbours alone finds any pair of members
  // sharing a whole hash.
  if (std::adjacent_find(keyed.begin(), keyed.end(), sameHash) != keyed.end()) return false;
  // The tags of sorted hashes are sorted too.
  stored.members.reserve(keyed.size());
  stored.lines.reserve(keyed.size());
  for (const auto& [hash, line] : keyed) {
    stored.members.push_back(tagOf(hash));
    stored.lines.push_back(line);
  }
  return true;
}

// The template is defined only here, so the two pair-vector types the loaders pass are
// instantiated explicitly.
template bool indexStoredMembers(std::vector<std::pair<std::uint64_t, std::uint32_t>>&,
                                 StoredLayer&);
template bool indexStoredMembers(LargeVector<std::pair<std::uint64_t, std::uint32_t>>&,
                                 StoredLayer&);

// sorted_ is reset so byTag sorts the new names instead of giving the old batch's order.
void NameBatch::clear(std::size_t count) {
  names_.clear();
  hashes_.clear();
  names_.reserve(count);
  hashes_.reserve(count);
  sorted_ = false;
}

void NameBatch::add(std::string_view name) {
  names_.push_back(name);
  hashes_.push_back(nameHash(name));
}

// reset makes room for every name before the inserts; sorted_ is reset since names may have been
// added since byTag last sorted.
void NameBatch::finish() {
  index_.reset(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) {
    index_.insertWithinRoom(hashes_[i], static_cast<std::uint32_t>(i));
  }
  sorted_ = false;
}

const std::vector<std::uint64_t>& NameBatch::byTag() {
  if (!sorted_) {
    byTag_.resize(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) {
      // Tag in the high half, place in the low: tag 7 at place 3 gives (7 << 32) | 3.
      byTag_[i] = std::uint64_t{tagOf(hashes_[i])} << 32 | i;
    }
    // The places are given in order, so a stable sort by tag alone sorts the whole words.
    radixSort(byTag_, 32, [](std::uint64_t packed) { return packed >> 32; });
    sorted_ = true;
  }
  return byTag_;
}

// members_ stays empty, so each member's id is its line's place in the index and its state is read
// from the line.
Layer::Layer(StoredLayer stored)
    : bytes_(std::move(stored.bytes)),
      keys_(std::move(stored.members)),
      lines_(std::move(stored.lines)),
      fileForm_(true),
      count_(lines_.size()) {}

// Erased members are not filtered here; idOf checks live() on what this finds.
std::uint32_t Layer::lineOf(std::string_view name, std::uint64_t hash) const {
  const auto [first, last] = std::equal_range(keys_.begin(), keys_.end(), tagOf(hash));
  for (auto it = first; it != last; ++it) {
    const auto line = static_cast<std::uint32_t>(it - keys_.begin());
    // Half a hash may be shared by several members: the name settles it.
    if (sameName(lineName(line), name)) return line;
  }
  return NO_ID;
}

std::uint32_t Layer::idOf(std::string_view name, std::uint64_t hash, std::uint32_t* line) const {
  // A layer built in memory has no keys_, so only its id index is searched.
  const std::uint32_t found = keys_.empty() ? NO_ID : lineOf(name, hash);
  if (line) *line = found;
  // An erased line's name that came back is its line's again, so it is never in the index.
  if (found != NO_ID) return live(found) ? found : NO_ID;
  if (index_.empty()) return NO_ID;
  return index_.find(hash, [&](std::uint32_t id) { return sameName(nameOf(id), name); });
}

bool Layer::hasMember(std::string_view name) const { return idOf(name, nameHash(name)) != NO_ID; }

Neighbours Layer::neighboursOf(std::string_view name) const {
  const std::uint32_t id = idOf(name, nameHash(name));
  return id == NO_ID ? Neighbours() : neighboursOfId(id);
}

// arcs must be sorted by (from, to). Every id gets a list, empty ones too: arcs (0,2), (0,3),
// (2,0) give id 0 places 0–1, id 1 an empty list at 2, id 2 place 2. Capacity equals size, so the
// first addArc on any list grows it.
void Layer::listArcs(const std::vector<std::uint64_t>& arcs) {
  arcs_.resize(arcs.size());
  std::size_t at = 0;
  for (std::uint32_t id = 0; id < members_.size(); ++id) {
    Member& member = members_[id];
    member.state = State::LIST;
    member.listAt = static_cast<std::uint32_t>(at);
    while (at < arcs.size() && (arcs[at] >> 32) == id) {
      arcs_[at] = static_cast<std::uint32_t>(arcs[at]);
      ++at;
    }
    member.listSize = member.listCap = static_cast<std::uint32_t>(at - member.listAt);
  }
}

// For TEXT the name must be a view into bytes_, whose offset is kept; for ARENA it is copied to
// the end of names_.
Layer::Member Layer::recordOf(std::string_view name, NameIn where) {
  Member member;
  member.nameIn = where;
  member.nameSize = static_cast<std::uint32_t>(name.size());
  if (where == NameIn::TEXT) {
    member.nameAt = static_cast<std::uint32_t>(name.data() - bytes_.data());
  } else {
    member.nameAt = static_cast<std::uint32_t>(names_.size());
    names_.append(name);
  }
  return member;
}

// The index gets next as the new entry before the record is pushed; the comparison only reads ids
// already present, and next then names the record pushed.
std::uint32_t Layer::intern(std::string_view name, NameIn where) {
  const auto next = static_cast<std::uint32_t>(members_.size());
  const std::uint32_t known = index_.findOrInsert(
      nameHash(name), next, [&](std::uint32_t at) { return sameName(nameOf(at), name); });
  if (known != NO_ID) return known;
  members_.push_back(recordOf(name, where));
  return next;
}

// Every key is interned first; the second pass finds them again and gives any name that is only
// linked an id after them.
Layer Layer::fromLinks(const Adjacency& links) {
  Layer layer;
  std::size_t arcCount = 0;
  std::size_t nameBytes = 0;
  for (const auto& [member, linked] : links) {
    arcCount += linked.size();
    nameBytes += member.size();
  }
  layer.names_.reserve(nameBytes);
  layer.members_.reserve(links.size());
  layer.index_.reserve(links.size());
  auto intern = [&](std::string_view name) { return layer.intern(name, NameIn::ARENA); };
  for (const auto& [member, _] : links) intern(member);
  std::vector<std::uint64_t> arcs;
  arcs.reserve(arcCount);
  for (const auto& [member, linked] : links) {
    const std::uint64_t from = std::uint64_t{intern(member)} << 32;
    // A name linked that is no key becomes a member too: every id a list holds is a member's.
    for (const auto& other : linked) arcs.push_back(from | intern(other));
  }
  // Sorted, both for the binary searches below and for listArcs.
  std::sort(arcs.begin(), arcs.end());
  // A name linked one way is held by a list that its own does not answer.
  for (const std::uint64_t arc : arcs) {
    const std::uint64_t back = arc << 32 | arc >> 32;
    if (!std::binary_search(arcs.begin(), arcs.end(), back)) {
      // The target of a one-way arc is pinned: with a→{b} and b→{}, arc (a,b) has no (b,a), so b
      // is pinned.
      layer.members_[static_cast<std::uint32_t>(arc)].pinned = true;
    }
  }
  layer.listArcs(arcs);
  layer.count_ = layer.members_.size();
  return layer;
}

LayerBuilder::LayerBuilder(std::size_t expected) { reserve(expected); }

// A counting sort of the links into one array: each end counted at start[id+1], prefix sums give
// each id's first place, and fill places each link both ways. With 3 names and links (0,1),(0,2),
// start becomes [0,2,3,4] and linked [1,2,0,0]. After unique, end[i] may fall short of start[i+1];
// readers stop at end[i].
LayerBuilder::Neighbourhood LayerBuilder::neighbourhood() const {
  const std::size_t count = names_.size();
  Neighbourhood near;
  LargeVector<std::uint32_t>& start = near.start;
  start.assign(count + 1, 0);
  for (const auto& [a, b] : links_) {
    ++start[a + 1];
    ++start[b + 1];
  }
  for (std::size_t i = 0; i < count; ++i) start[i + 1] += start[i];
  LargeVector<std::uint32_t>& linked = near.linked;
  linked.resize(start[count]);
  LargeVector<std::uint32_t> fill(start.begin(), start.end() - 1);
  for (const auto& [a, b] : links_) {
    linked[fill[a]++] = b;
    linked[fill[b]++] = a;
  }
  // A name reached twice (the same name in two folders) is linked once. The ids come mostly in
  // order already: a folder's own link first, then its entries in listing order.
  near.end.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto first = linked.begin() + start[i];
    auto last = linked.begin() + start[i + 1];
    if (last - first > 1) {
      if (!std::is_sorted(first, last)) std::sort(first, last);
      last = std::unique(first, last);
    }
    near.end[i] = static_cast<std::uint32_t>(last - linked.begin());
  }
  return near;
}

// Without storable names finish gives lists of ids, never these bytes.
bool LayerBuilder::gives(std::string_view bytes) const {
  if (!storable_) return false;
  const Neighbourhood near = neighbourhood();
  // The lines are compared as finish() would write them, front to back.
  std::size_t at = 0;
  auto next = [&](std::string_view name) {
    if (bytes.compare(at, name.size(), name) != 0) return false;
    at += name.size();
    return true;
  };
  // at never passes bytes.size(): next only moves it past bytes that matched.
  auto nextByte = [&](char byte) { return at < bytes.size() && bytes[at++] == byte; };
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (!next(names_[i])) return false;
    for (std::uint32_t link = near.start[i]; link < near.end[i]; ++link) {
      if (!nextByte(',') || !next(names_[near.linked[link]])) return false;
    }
    if (!nextByte('\n')) return false;
  }
  // Bytes left after the last line mean the layer holds more than finish would write.
  return at == bytes.size();
}

// The first pass sums every line's length (names plus a comma or line end each), so the bytes are
// sized once and written through a raw pointer.
Layer LayerBuilder::finish() const {
  const std::size_t count = names_.size();
  const Neighbourhood near = neighbourhood();
  const LargeVector<std::uint32_t>& start = near.start;
  const LargeVector<std::uint32_t>& linked = near.linked;
  const LargeVector<std::uint32_t>& end = near.end;
  if (storable_) {
    StoredLayer stored;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
      bytes += names_[i].size() + 1;
      for (std::uint32_t at = start[i]; at < end[i]; ++at) bytes += names_[linked[at]].size() + 1;
    }
    stored.bytes.resize(bytes);
    char* out = stored.bytes.data();
    auto put = [&out](std::string_view name) {
      std::memcpy(out, name.data(), name.size());
      out += name.size();
    };
    std::vector<std::pair<std::uint64_t, std::uint32_t>> index;
    index.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      // Taken before the name is written, so it is the line's start.
      index.emplace_back(hashes_[i], static_cast<std::uint32_t>(out - stored.bytes.data()));
      put(names_[i]);
      for (std::uint32_t at = start[i]; at < end[i]; ++at) {
        *out++ = ',';
        put(names_[linked[at]]);
      }
      *out++ = '\n';
    }
    // On a shared whole hash the bytes built are dropped and the layer falls back to lists of ids.
    if (indexStoredMembers(index, stored)) return Layer(std::move(stored));
  }
  // A name the stores cannot hold (from a hand-made layer), or two names of one hash: the
  // layer is held as lists of ids alone.
  Layer layer;
  // One record per builder id, so the ids stay those interned; with no keys_, every lookup goes
  // through index_.
  layer.members_.resize(count);
  std::size_t nameBytes = 0;
  for (const std::string_view name : names_) nameBytes += name.size();
  layer.names_.reserve(nameBytes);
  layer.index_.reserve(count);
  std::vector<std::uint64_t> arcs;
  arcs.reserve(linked.size());
  for (std::uint32_t id = 0; id < count; ++id) {
    layer.members_[id] = layer.recordOf(names_[id], Layer::NameIn::ARENA);
    // The index had room made for every name above.
    layer.index_.insertWithinRoom(hashes_[id], id);
    for (std::uint32_t at = start[id]; at < end[id]; ++at) {
      // Ids rise and each id's neighbours were sorted by neighbourhood(), so arcs arrive in the
      // order listArcs needs.
      arcs.push_back(std::uint64_t{id} << 32 | linked[at]);
    }
  }
  layer.listArcs(arcs);
  layer.count_ = count;
  return layer;
}

// The text is taken before any name is interned, since every name given must point into it.
LayerFromText::LayerFromText(std::string text) { layer_.bytes_ = std::move(text); }

void LayerFromText::addArc(std::string_view from, std::string_view to) {
  // Interned in its own statement so that from gets its id before to; within one expression the
  // two calls could run in either order.
  const std::uint32_t source = intern(from);
  arcs_.push_back(std::uint64_t{source} << 32 | intern(to));
}

std::uint32_t LayerFromText::intern(std::string_view name) {
  return layer_.intern(name, Layer::NameIn::TEXT);
}

// Only the first written arcs are sorted and searched; reverses appended are distinct, since
// distinct arcs have distinct reverses and none was found there. A self-arc is its own reverse.
// With arcs (1,2) alone, (2,1) is appended and completed is 1.
Layer LayerFromText::finish(std::size_t& completed) {
  // Every arc both ways, each once: an arc that only one end's line holds is completed.
  std::sort(arcs_.begin(), arcs_.end());
  arcs_.erase(std::unique(arcs_.begin(), arcs_.end()), arcs_.end());
  const std::size_t written = arcs_.size();
  for (std::size_t i = 0; i < written; ++i) {
    const std::uint64_t arc = arcs_[i];
    const std::uint64_t back = arc << 32 | arc >> 32;
    if (back != arc && !std::binary_search(arcs_.begin(), arcs_.begin() + written, back)) {
      arcs_.push_back(back);
    }
  }
  completed = arcs_.size() - written;
  std::sort(arcs_.begin(), arcs_.end());
  layer_.listArcs(arcs_);
  layer_.count_ = layer_.members_.size();
  // The layer is moved out, so finish is called once.
  return std::move(layer_);
}

Adjacency Layer::toAdjacency() const {
  Adjacency links;
  links.reserve(size());
  forEachMemberLinks([&](std::string_view member, const Neighbours& linked) {
    NameSet& set = links[std::string(member)];
    linked.forEach([&](std::string_view name) { set.emplace(name); });
  });
  return links;
}

// Capacities, not sizes: what the layer holds, not what it uses.
std::size_t Layer::memory() const {
  return bytes_.capacity() + (keys_.capacity() + lines_.capacity()) * sizeof(std::uint32_t) +
         members_.capacity() * sizeof(Member) + names_.capacity() +
         (arcs_.capacity() + free_.capacity()) * sizeof(std::uint32_t) + index_.bytes();
}

namespace {

/// The names linked to a member, sorted, for comparing layers whatever their forms.
std::vector<std::string_view> sortedNames(const Neighbours& linked) {
  // Sorting the views compares by content, so a line and a list naming the same members in
  // different orders compare equal.
  std::vector<std::string_view> names;
  names.reserve(linked.size());
  linked.forEach([&](std::string_view name) { names.push_back(name); });
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// forEachMemberLinks cannot stop early, so same makes the remaining visits return at once.
bool operator==(const Layer& a, const Adjacency& b) {
  if (a.size() != b.size()) return false;
  bool same = true;
  a.forEachMemberLinks([&](std::string_view member, const Neighbours& linked) {
    if (!same) return;
    auto found = b.find(member);
    if (found == b.end() || found->second.size() != linked.size()) {
      same = false;
      return;
    }
    linked.forEach([&](std::string_view name) { same = same && found->second.contains(name); });
  });
  return same;
}

bool operator==(const Layer& a, const Layer& b) {
  if (a.size() != b.size()) return false;
  bool same = true;
  a.forEachMemberLinks([&](std::string_view member, const Neighbours& linked) {
    if (!same) return;
    const std::uint32_t id = b.idOf(member, nameHash(member));
    // Comparing sorted vectors also compares how often each name appears.
    same = id != NO_ID && sortedNames(linked) == sortedNames(b.neighboursOfId(id));
  });
  return same;
}

// Compaction moves lists and names, so it must not run while logged changes still await undo:
// their recorded sizes and places would no longer match.
void Layer::compactIfWasteful() {
  // A name in the arena is still needed by a member, or by a list that may name it one way.
  auto holdsName = [](const Member& member) {
    return member.nameIn == NameIn::ARENA && (member.state != State::FREE || member.pinned);
  };
  // Below this much garbage, packing costs more than it saves.
  constexpr std::size_t LEAST = 4096;
  // With 5000 places of garbage in an arena of 9000, 10000 ≥ 9000, so the lists are packed.
  if (garbage_ >= LEAST && garbage_ * 2 >= arcs_.size()) {
    // Built aside, the places taken over once nothing more can fail.
    std::vector<std::uint32_t> packed;
    packed.reserve(arcs_.size() - garbage_);
    std::vector<std::uint32_t> at(members_.size());
    for (std::size_t id = 0; id < members_.size(); ++id) {
      const Member& member = members_[id];
      if (member.state != State::LIST) continue;
      at[id] = static_cast<std::uint32_t>(packed.size());
      packed.insert(packed.end(), arcs_.begin() + member.listAt,
                    arcs_.begin() + member.listAt + member.listSize);
    }
    for (std::size_t id = 0; id < members_.size(); ++id) {
      Member& member = members_[id];
      if (member.state != State::LIST) continue;
      member.listAt = at[id];
      // Capacity shrinks to size, so the next addArc on any packed list moves it to the end.
      member.listCap = member.listSize;
    }
    // Swapped only after every allocation succeeded, so a failure leaves the layer as it was.
    arcs_.swap(packed);
    garbage_ = 0;
  }
  if (nameGarbage_ >= LEAST && nameGarbage_ * 2 >= names_.size()) {
    std::string packed;
    packed.reserve(names_.size() - nameGarbage_);
    std::vector<std::uint32_t> at(members_.size());
    for (std::size_t id = 0; id < members_.size(); ++id) {
      const Member& member = members_[id];
      if (!holdsName(member)) continue;
      at[id] = static_cast<std::uint32_t>(packed.size());
      packed.append(names_, member.nameAt, member.nameSize);
    }
    for (std::size_t id = 0; id < members_.size(); ++id) {
      Member& member = members_[id];
      if (holdsName(member)) member.nameAt = at[id];
    }
    names_.swap(packed);
    nameGarbage_ = 0;
  }
}

// Each case restores what changeOf captured just before that change; undone newest first, the
// layer then stands as it did right after the change.
void Layer::undo(const LayerChange& change) noexcept {
  using Kind = LayerChange::Kind;
  switch (change.kind) {
    case Kind::MEMBER_ADDED: {
      // Out of the index first, while the record still names it.
      if (members_[change.id].nameIn != NameIn::LINE) {
        index_.erase(nameHash(nameOf(change.id)), change.id);
      }
      // An id past the old record count was new and is dropped with a shrink; a reused or line id
      // gets its old record.
      if (change.id < change.members) {
        members_[change.id] = change.before;
      } else {
        members_.resize(change.members);
      }
      // The erased id it was given goes back to wait for reuse, where there is room for it.
      if (free_.size() < change.freeIds) free_.push_back(change.id);
      names_.resize(change.names);
      --count_;
      break;
    }
    case Kind::PINNED:
      members_[change.id] = change.before;
      break;
    case Kind::LISTED:
    case Kind::ARC_ADDED:
      members_[change.id] = change.before;
      // The list's old places were copied from, never overwritten, so the restored record finds
      // its arcs intact; shrinking drops what the change grew.
      arcs_.resize(change.arcs);
      garbage_ = change.garbage;
      break;
    case Kind::ARC_REMOVED: {
      const Member& removed = change.before;
      // The last one was put in the place of the one taken out.
      arcs_[removed.listAt + removed.listSize - 1] = arcs_[removed.listAt + change.at];
      arcs_[removed.listAt + change.at] = change.other;
      members_[change.id] = change.before;
      break;
    }
    case Kind::MEMBER_REMOVED:
      members_[change.id] = change.before;
      if (change.before.nameIn != NameIn::LINE) {
        // Only an unpinned member with its own name was pushed to free_ on removal.
        if (!change.before.pinned) free_.pop_back();
        // Its earlier erasure left room for this entry.
        index_.insertWithinRoom(nameHash(nameOf(change.id)), change.id);
      }
      garbage_ = change.garbage;
      nameGarbage_ = change.nameGarbage;
      ++count_;
      break;
  }
}

void LayerEditor::roomForRecord() { roomForMore(*log_); }

// Done once: default records mean state LINE and name in LINE, so every id still reads its line
// until changed.
void LayerEditor::makeRecords() {
  if (layer_.members_.empty()) layer_.members_.resize(layer_.lines_.size());
}

LayerChange LayerEditor::changeOf(LayerChange::Kind kind, std::uint32_t id) const {
  LayerChange change;
  change.kind = kind;
  change.id = id;
  // A fresh id has no record yet and keeps the default one.
  if (id < layer_.members_.size()) change.before = layer_.members_[id];
  change.members = layer_.members_.size();
  change.names = layer_.names_.size();
  change.arcs = layer_.arcs_.size();
  change.garbage = layer_.garbage_;
  change.nameGarbage = layer_.nameGarbage_;
  change.freeIds = layer_.free_.size();
  return change;
}

std::uint32_t LayerEditor::member(std::string_view name, bool* added) {
  if (added) *added = false;
  const std::uint64_t hash = nameHash(name);
  std::uint32_t line = NO_ID;
  // A name whose line exists but whose member was erased comes back with line set and NO_ID as its
  // id.
  if (const std::uint32_t id = layer_.idOf(name, hash, &line); id != NO_ID) return id;
  Layer& layer = layer_;
  // A name that lies in the layer's own arena would move with it as it grows.
  std::string copy;
  if (name.data() >= layer.names_.data() &&
      name.data() < layer.names_.data() + layer.names_.size()) {
    copy.assign(name);
    name = copy;
  }
  roomForRecord();
  makeRecords();
  // A revived line keeps its line's place as its id.
  std::uint32_t id = line;
  if (line == NO_ID) {
    // Everything that may fail comes first: room for the name, the record and the index entry.
    roomForMore(layer.names_, name.size());
    if (layer.free_.empty()) roomForMore(layer.members_);
    layer.index_.reserve(layer.index_.size() + 1);
    // An erased id is reused before a new one is given.
    id = layer.free_.empty() ? static_cast<std::uint32_t>(layer.members_.size())
                             : layer.free_.back();
  }
  const LayerChange change = changeOf(LayerChange::Kind::MEMBER_ADDED, id);
  // An erased line's member comes back as its line's; any other name goes to the arena.
  Layer::Member record =
      line == NO_ID ? layer.recordOf(name, Layer::NameIn::ARENA) : Layer::Member();
  // An empty list with capacity 0: the first addArc grows it to 4.
  record.state = Layer::State::LIST;
  if (line == NO_ID) {
    if (layer.free_.empty()) {
      layer.members_.push_back(record);
    } else {
      layer.members_[id] = record;
      layer.free_.pop_back();
    }
    layer.index_.insertWithinRoom(hash, id);
  } else {
    layer.members_[id] = record;
  }
  ++layer.count_;
  layer.fileForm_ = false;
  log_->push_back(change);
  if (added) *added = true;
  return id;
}

void LayerEditor::listify(std::uint32_t id) {
  makeRecords();
  Layer& layer = layer_;
  // A list is already one, and a FREE member has nothing to turn.
  if (layer.members_[id].state != Layer::State::LINE) return;
  const std::string_view line = layer.lineText(id);
  // Commas count the names a line links: "a,b,c" gives 2, so cap is 4. Names that are no longer
  // members are skipped, so count may fall below degree.
  const auto degree = static_cast<std::uint32_t>(std::count(line.begin(), line.end(), ','));
  roomForRecord();
  const LayerChange change = changeOf(LayerChange::Kind::LISTED, id);
  const auto at = static_cast<std::uint32_t>(layer.arcs_.size());
  const std::uint32_t cap = degree + 2;
  // The only step that may fail; what it grows is taken back with the change.
  layer.arcs_.resize(at + cap);
  std::uint32_t count = 0;
  forEachLinked(line, [&](std::string_view name) {
    const std::uint32_t other = layer.idOf(name, nameHash(name));
    if (other != NO_ID) layer.arcs_[at + count++] = other;
  });
  Layer::Member& member = layer.members_[id];
  member.state = Layer::State::LIST;
  member.listAt = at;
  member.listSize = count;
  member.listCap = cap;
  layer.fileForm_ = false;
  log_->push_back(change);
}

bool LayerEditor::addArc(std::uint32_t a, std::uint32_t b) {
  // listify may log a LISTED change of its own before this one; undone newest first, the two come
  // back in order.
  listify(a);
  Layer& layer = layer_;
  const Layer::Member& was = layer.members_[a];
  const auto first = layer.arcs_.begin() + was.listAt;
  if (std::find(first, first + was.listSize, b) != first + was.listSize) return false;
  roomForRecord();
  const LayerChange change = changeOf(LayerChange::Kind::ARC_ADDED, a);
  if (was.listSize == was.listCap) {
    // Capacity 0 grows to 4, then 4 to 8, and so on.
    const std::uint32_t cap = std::max<std::uint32_t>(4, 2 * was.listCap);
    const std::size_t end = layer.arcs_.size();
    if (was.listAt + was.listCap == end) {
      // The last list grows where it is.
      layer.arcs_.resize(was.listAt + cap);
    } else {
      const auto at = static_cast<std::uint32_t>(end);
      layer.arcs_.resize(end + cap);
      // The old places are copied, not cleared, and counted as garbage; undo restores listAt over
      // them.
      std::copy_n(layer.arcs_.begin() + was.listAt, was.listSize, layer.arcs_.begin() + at);
      layer.garbage_ += was.listCap;
      layer.members_[a].listAt = at;
    }
    layer.members_[a].listCap = cap;
  }
  Layer::Member& member = layer.members_[a];
  layer.arcs_[member.listAt + member.listSize++] = b;
  layer.fileForm_ = false;
  LayerChange recorded = change;
  recorded.other = b;
  log_->push_back(recorded);
  return true;
}

void LayerEditor::removeArc(std::uint32_t a, std::uint32_t b) {
  listify(a);
  Layer& layer = layer_;
  Layer::Member& member = layer.members_[a];
  const auto first = layer.arcs_.begin() + member.listAt;
  const auto found = std::find(first, first + member.listSize, b);
  if (found == first + member.listSize) return;
  roomForRecord();
  LayerChange change = changeOf(LayerChange::Kind::ARC_REMOVED, a);
  change.other = b;
  change.at = static_cast<std::uint32_t>(found - first);
  *found = first[member.listSize - 1];
  --member.listSize;
  layer.fileForm_ = false;
  log_->push_back(change);
}

void LayerEditor::removeMember(std::uint32_t id) {
  makeRecords();
  Layer& layer = layer_;
  const Layer::Member& was = layer.members_[id];
  if (was.state == Layer::State::FREE) return;
  // A name not in a line is in index_, and must leave it.
  const bool ownName = was.nameIn != Layer::NameIn::LINE;
  const bool reusable = ownName && !was.pinned;
  roomForRecord();
  // Room in free_ is made before anything changes.
  if (reusable) roomForMore(layer.free_);
  const LayerChange change = changeOf(LayerChange::Kind::MEMBER_REMOVED, id);
  if (ownName) layer.index_.erase(nameHash(layer.nameOf(id)), id);
  if (reusable) layer.free_.push_back(id);
  Layer::Member& member = layer.members_[id];
  if (member.state == Layer::State::LIST) layer.garbage_ += member.listCap;
  // A pinned member's name stays, for the lists that name it one way.
  if (member.nameIn == Layer::NameIn::ARENA && !member.pinned) {
    layer.nameGarbage_ += member.nameSize;
  }
  member.state = Layer::State::FREE;
  --layer.count_;
  layer.fileForm_ = false;
  log_->push_back(change);
}

void LayerEditor::pin(std::uint32_t id) {
  makeRecords();
  // Already pinned: nothing changes, nothing is logged.
  if (layer_.members_[id].pinned) return;
  roomForRecord();
  const LayerChange change = changeOf(LayerChange::Kind::PINNED, id);
  layer_.members_[id].pinned = true;
  log_->push_back(change);
}

void LayerEditor::undoTo(std::size_t mark) noexcept {
  // Newest first, since each record's sizes describe the layer just before its own change; popping
  // and undo allocate nothing, which keeps this noexcept.
  while (log_->size() > mark) {
    layer_.undo(log_->back());
    log_->pop_back();
  }
}

}  // namespace Zorbel
