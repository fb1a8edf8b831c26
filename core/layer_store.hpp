// The layer store: one layer's links, held as the bytes of its file with an index of its members'
// lines, the members changed since as lists of integer ids, behind named queries that answer the
// same whichever form a member is in; and the table of a connectome's layers with the journal of
// a command. Nothing outside this room (layer_store.*, layer_journal.*) reads a layer file's
// bytes, its index or its ids.
//
// Threads: the start-up reads and checks layer files on a few threads, each making a
// StoredLayer of its own (indexStoredMembers) and nothing else. Every const member of Layer and
// LayerTable only reads, so several threads may query the same layers while none changes them;
// a change (any non-const member) needs the table to itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/hash_index.hpp"
#include "core/large_buffer.hpp"

namespace Zorbel {

/// A set of jotlet or layer names, looked up by views of names without a string of their own.
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;
/// One layer as the model's queries and tests exchange it: each member and the names linked to it,
/// kept in both directions. The store holds layers in a form of its own; this is what it is built
/// from and compared with.
using Adjacency = std::unordered_map<std::string, NameSet, NameHash, std::equal_to<>>;

/// A layer file as it was read, in the writer's form, with the index of its members' lines:
/// the loader's and the base builder's product, which a Layer takes over.
struct StoredLayer {
  std::string bytes;                   ///< the file's content, in the writer's form
  std::vector<std::uint32_t> members;  ///< sorted tags of the members' hashes
  std::vector<std::uint32_t> lines;    ///< where each member's line starts, in members' order
};

/// Makes a stored layer's index from each member's hash and the start of its line, given in the
/// order of the lines. False, with the index left empty, when two members share a whole hash,
/// which the index cannot tell apart.
/// Keyed is a vector of (hash, line start) pairs, std::vector or LargeVector.
template <typename Keyed>
bool indexStoredMembers(Keyed& keyed, StoredLayer& stored);

/// Calls visit with every name after the first of a member's line in the writer's form: the
/// names linked to it. The commas are searched inline: the names are short, so a call to search
/// for each would cost more than the search.
template <typename Visit>
void forEachLinked(std::string_view line, Visit visit) {
  const char* at = line.data();
  const char* const end = at + line.size();
  at = std::find(at, end, ',');
  while (at != end) {
    const char* const name = ++at;
    at = std::find(at, end, ',');
    visit(std::string_view(name, static_cast<std::size_t>(at - name)));
  }
}

/// Names to look up together in one layer after another (Layer::findEach): each with its hash,
/// an index by name, and their order by tag, made when first asked for. The names' bytes must
/// outlive the batch.
class NameBatch {
 public:
  /// Starts a new batch, with room for count names.
  void clear(std::size_t count = 0);
  /// Adds a name; its place is the count of names added before it.
  void add(std::string_view name);
  /// Ends the batch: indexes the names.
  void finish();

  /// How many names there are.
  std::size_t size() const { return names_.size(); }
  /// The name at a place.
  std::string_view name(std::size_t i) const { return names_[i]; }
  /// Its hash.
  std::uint64_t hash(std::size_t i) const { return hashes_[i]; }
  /// The place of a name (of that hash); NO_ID when it is not in the batch.
  std::uint32_t find(std::string_view name, std::uint64_t hash) const {
    return index_.find(hash, [&](std::uint32_t i) { return sameName(names_[i], name); });
  }
  /// The same, hashing the name.
  std::uint32_t find(std::string_view name) const { return find(name, nameHash(name)); }
  /// The slot where the search for a hash starts, to be prefetched ahead of find.
  const IdIndex::Slot* firstSlot(std::uint64_t hash) const { return index_.firstSlot(hash); }
  /// Each name's tag and place, in tag order; sorted once per batch, when first asked for.
  const std::vector<std::uint64_t>& byTag();

 private:
  std::vector<std::string_view> names_;
  std::vector<std::uint64_t> hashes_;
  IdIndex index_;
  std::vector<std::uint64_t> byTag_;  // the tag in the high half, the place in the low one
  bool sorted_ = false;
};

class Layer;

/// The names linked to one member of a layer, as a layer query gives them: a view that lasts as
/// long as the layer is not changed.
class Neighbours {
 public:
  Neighbours() = default;

  /// Calls visit with every name linked to the member.
  template <typename Visit>
  void forEach(Visit visit) const;
  /// How many names are linked to the member.
  std::size_t size() const {
    return listed_ ? count_ : static_cast<std::size_t>(std::count(line_.begin(), line_.end(), ','));
  }
  /// No name is linked to the member.
  bool empty() const { return listed_ ? count_ == 0 : line_.find(',') == std::string_view::npos; }
  /// The member's whole line in the writer's form while the layer holds it as it was read or
  /// built (its name, then a comma and a name for each link); empty once the member was changed.
  std::string_view line() const { return listed_ ? std::string_view() : line_; }

 private:
  friend class Layer;
  explicit Neighbours(std::string_view line) : line_(line) {}
  Neighbours(const Layer* layer, const std::uint32_t* ids, std::uint32_t count)
      : layer_(layer), ids_(ids), count_(count), listed_(true) {}

  std::string_view line_;  // a member's line in the writer's form
  const Layer* layer_ = nullptr;
  const std::uint32_t* ids_ = nullptr;
  std::uint32_t count_ = 0;
  bool listed_ = false;
};

struct LayerChange;
class LayerEditor;

/// One layer of a connectome. Its queries answer the same whichever form its members are in; its
/// changes are made only through a LayerEditor (the graph primitives'), at a cost that grows with
/// what they change.
///
/// A layer read from its file (or built in the writer's form) keeps the file's bytes and the
/// index of its members' lines, sorted by their names' tags; its queries read the lines, and
/// fileBytes() gives the bytes while no change has been made since, so that a save writes them
/// back as they are. Every member has an id: the place of its line in the index, or an id given
/// when it was added, its name then kept in an arena of the layer (or, for a layer parsed from a
/// hand-made file, in that file's text). A change turns the members it touches into lists of the
/// ids linked to them, in one arena per layer grown in place or moved to its end; the lines of
/// the others stay as they were read. Ids of erased members are given out again; the arena is
/// compacted when more than half of it is garbage, at the start of a command's first change.
class Layer {
 public:
  /// An empty layer.
  Layer() = default;
  /// A layer held as its file's bytes in the writer's form, with their index; costs nothing more.
  explicit Layer(StoredLayer stored);
  /// A layer of the links given, arcs one way included; costs a copy of every name and link.
  static Layer fromLinks(const Adjacency& links);

  /// The name is a member. One search of the index of lines, or of the ids given since.
  bool hasMember(std::string_view name) const;
  /// The names linked to a member; none for a name that is no member. One search.
  Neighbours neighboursOf(std::string_view name) const;
  /// Calls visit with every name linked to the member; false when it is no member. One search.
  template <typename Visit>
  bool forEachNeighbour(std::string_view name, Visit visit) const {
    const std::uint32_t id = idOf(name, nameHash(name));
    if (id == NO_ID) return false;
    neighboursOfId(id).forEach(visit);
    return true;
  }
  /// Calls visit with every member's name. Reads every line or every member.
  template <typename Visit>
  void forEachMember(Visit visit) const {
    forEachMemberLinks([&](std::string_view name, const Neighbours&) { visit(name); });
  }
  /// Calls visit with every member's name and the names linked to it, in no particular order.
  template <typename Visit>
  void forEachMemberLinks(Visit visit) const;
  /// How many members there are.
  std::size_t size() const { return count_; }
  /// There is no member.
  bool empty() const { return count_ == 0; }
  /// Calls found(i, neighbours) for every name i of the batch that is a member, in no particular
  /// order. Costs about one step per name of the batch or per member, whichever are fewer: the
  /// index of lines is merged with the batch in tag order, or searched for each name.
  template <typename Found>
  void findEach(NameBatch& batch, Found found) const;
  /// Calls visit(from, to) for every arc from to to whose reverse the layer does not hold,
  /// which no primitive but addArc makes: exactly, for the members changed since the layer was
  /// read or built (the lines as read hold every link both ways, which reading them checked and
  /// building them ensures). Costs nothing for an unchanged layer, about a sort of the changed
  /// members' arcs otherwise.
  template <typename Visit>
  void forEachOneWayArc(Visit visit) const;

  /// The file's bytes while no change has been made since they were read; null otherwise.
  const std::string* fileBytes() const { return fileForm_ ? &bytes_ : nullptr; }
  /// The links as the exchange form; costs a copy of every link.
  Adjacency toAdjacency() const;
  /// How many ids the layer has given out beyond its lines, erased ones waiting for reuse
  /// included: what its records of added members take.
  std::size_t idsGiven() const {
    return members_.size() > lines_.size() ? members_.size() - lines_.size() : 0;
  }
  /// The memory the layer holds, in bytes.
  std::size_t memory() const;
  /// The same members with the same links.
  friend bool operator==(const Layer& a, const Adjacency& b);
  friend bool operator==(const Layer& a, const Layer& b);

 private:
  friend class Neighbours;
  friend class LayerEditor;
  friend class LayerTable;
  friend class LayerBuilder;
  friend class LayerFromText;
  friend struct LayerChange;

  /// Where a member's neighbours are: its line, a list of ids, or nowhere (an erased id).
  enum class State : std::uint8_t { LINE, LIST, FREE };
  /// Where a member's name is: its line, the text the layer was parsed from, or the arena.
  enum class NameIn : std::uint8_t { LINE, TEXT, ARENA };
  /// One member's record, by id, once the layer has changed (or for a layer built in memory).
  struct Member {
    std::uint32_t nameAt = 0;
    std::uint32_t nameSize = 0;
    std::uint32_t listAt = 0;
    std::uint32_t listSize = 0;
    std::uint32_t listCap = 0;
    State state = State::LINE;
    NameIn nameIn = NameIn::LINE;
    /// A list may hold the id one way (addArc): once erased, it is never given out again, so
    /// that such a list keeps naming what it named.
    bool pinned = false;
  };

  /// The line at a place of the index, without its line end.
  std::string_view lineText(std::uint32_t line) const {
    const std::string_view rest = std::string_view(bytes_).substr(lines_[line]);
    return rest.substr(0, rest.find('\n'));
  }
  /// The name a line begins with.
  std::string_view lineName(std::uint32_t line) const {
    // Up to the first comma or line end, without reading the rest: a folder's line in "base"
    // names every entry of the folder.
    const char* start = bytes_.data() + lines_[line];
    const char* end = bytes_.data() + bytes_.size();
    const char* at = start;
    while (at != end && *at != ',' && *at != '\n') ++at;
    return std::string_view(start, static_cast<std::size_t>(at - start));
  }
  /// The name of a member.
  std::string_view nameOf(std::uint32_t id) const {
    if (members_.empty() || members_[id].nameIn == NameIn::LINE) return lineName(id);
    const Member& member = members_[id];
    const std::string& where = member.nameIn == NameIn::ARENA ? names_ : bytes_;
    return std::string_view(where).substr(member.nameAt, member.nameSize);
  }
  /// The place of the line that the name begins, whether or not its member was erased since;
  /// NO_ID when none does.
  std::uint32_t lineOf(std::string_view name, std::uint64_t hash) const;
  /// The id of a member; NO_ID when the name is no member. line, when given, is set to what
  /// lineOf answers, so that a caller adding the name need not search the lines again.
  std::uint32_t idOf(std::string_view name, std::uint64_t hash,
                     std::uint32_t* line = nullptr) const;
  /// A member's neighbours, by id.
  Neighbours neighboursOfId(std::uint32_t id) const {
    if (members_.empty() || members_[id].state == State::LINE) return Neighbours(lineText(id));
    const Member& member = members_[id];
    return Neighbours(this, arcs_.data() + member.listAt, member.listSize);
  }
  /// The member of that id is there.
  bool live(std::uint32_t id) const {
    return members_.empty() || members_[id].state != State::FREE;
  }
  /// Takes back one change recorded by an editor; allocates nothing.
  void undo(const LayerChange& change) noexcept;
  /// Packs the lists, and the names added since, into arenas of their own size when more than
  /// half of either is garbage.
  void compactIfWasteful();
  /// Fills the records from arcs given as pairs of ids, each pair once, sorted.
  void listArcs(const std::vector<std::uint64_t>& arcs);
  /// The record of a member added now: its name appended to the arena (in room made for it,
  /// where that must not fail), or, for a name in the text the layer holds, where it lies there.
  Member recordOf(std::string_view name, NameIn where);
  /// The id of a name: on first sight, a new member's at the end of the records (recordOf),
  /// entered in the index.
  std::uint32_t intern(std::string_view name, NameIn where);

  std::string bytes_;                 // the file's text: its lines, or a hand-made file's names
  std::vector<std::uint32_t> keys_;   // the tags of the lines' names, sorted
  std::vector<std::uint32_t> lines_;  // where each line starts, in keys_' order
  bool fileForm_ = false;             // bytes_ are the file's content, untouched since
  std::vector<Member> members_;       // by id; empty while every line is as read
  std::string names_;                 // the names of members added since
  std::size_t nameGarbage_ = 0;       // bytes of names_ that no member holds
  std::vector<std::uint32_t> arcs_;   // every member's list of ids
  std::size_t garbage_ = 0;           // places of arcs_ that no list holds
  std::vector<std::uint32_t> free_;   // ids given out and erased since, not those of lines
  IdIndex index_;                     // the ids whose names are not those of lines
  std::size_t count_ = 0;             // members
};

/// A name a layer file can hold (declared with the stores' other rules in zorbel.hpp).
bool isStorableName(std::string_view name);

/// Builds a layer rebuilt as a whole ("base") straight into the writer's form, as if read from
/// its file: names are interned once and links kept as pairs of ids, so that no set is made per
/// member. The names' bytes must outlive the builder.
class LayerBuilder {
 public:
  /// A builder with room for about expected names.
  explicit LayerBuilder(std::size_t expected);

  /// Makes room for about expected names in all.
  void reserve(std::size_t expected) {
    names_.reserve(expected);
    hashes_.reserve(expected);
    links_.reserve(expected);
    index_.reserve(expected);
  }
  /// The id of a name, given on first sight.
  std::uint32_t intern(std::string_view name) { return intern(name, nameHash(name)); }
  /// The same, of a name whose nameHash is known.
  std::uint32_t intern(std::string_view name, std::uint64_t hash) {
    const auto id = static_cast<std::uint32_t>(names_.size());
    const std::uint32_t known =
        index_.findOrInsert(hash, id, [&](std::uint32_t at) { return sameName(names_[at], name); });
    if (known != NO_ID) return known;
    names_.push_back(name);
    hashes_.push_back(hash);
    // Tested as it comes, where the names are drafted, rather than all at once when the layer
    // is made.
    storable_ = storable_ && isStorableName(name);
    return id;
  }
  /// Asks for the memory where a name of that hash would be interned, ahead of interning it.
  void prefetch(std::uint64_t hash) const { __builtin_prefetch(index_.firstSlot(hash)); }
  /// Links the names of two ids both ways.
  void link(std::uint32_t a, std::uint32_t b) { links_.emplace_back(a, b); }
  /// How many names have an id.
  std::size_t size() const { return names_.size(); }
  /// The name has an id.
  bool has(std::string_view name) const {
    return index_.find(nameHash(name),
                       [&](std::uint32_t id) { return sameName(names_[id], name); }) != NO_ID;
  }
  /// The layer of every link made, each once: in the writer's form with the index of its lines
  /// (its bytes then claim to be its file's form, for a save to write as they are), or, when a
  /// name cannot be stored or two names share a whole hash, held as lists of ids.
  Layer finish() const;
  /// finish() would give a layer in the writer's form of exactly these bytes, so that a layer
  /// that holds them may stay as it is.
  bool gives(std::string_view bytes) const;

 private:
  /// Each id's neighbours, each once, in order of their ids: those of id i are
  /// linked[start[i]] up to linked[end[i]]. Given back to the kernel when done with, since
  /// gives() may be asked on a thread whose heap the session does not use again.
  struct Neighbourhood {
    LargeVector<std::uint32_t> start;
    LargeVector<std::uint32_t> linked;
    LargeVector<std::uint32_t> end;
  };
  Neighbourhood neighbourhood() const;

  std::vector<std::string_view> names_;
  std::vector<std::uint64_t> hashes_;
  IdIndex index_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> links_;
  bool storable_ = true;  ///< every name can be stored
};

/// Builds a layer from the arcs of a text that it takes over, given as views into that text:
/// the parse of a layer file that is not in the writer's form. The layer's names stay in the
/// text; no name is copied.
class LayerFromText {
 public:
  /// Starts a layer that keeps the text.
  explicit LayerFromText(std::string text);
  /// The text, into which every name given must point.
  std::string_view text() const { return layer_.bytes_; }
  /// An arc from one name to another, both members from now on.
  void addArc(std::string_view from, std::string_view to);
  /// The layer, every arc that only one end holds made a link both ways (completed counts
  /// them), each link once.
  Layer finish(std::size_t& completed);

 private:
  std::uint32_t intern(std::string_view name);

  Layer layer_;
  std::vector<std::uint64_t> arcs_;  // from-id in the high half, to-id in the low one
};

template <typename Visit>
void Neighbours::forEach(Visit visit) const {
  if (listed_) {
    for (std::uint32_t i = 0; i < count_; ++i) visit(layer_->nameOf(ids_[i]));
  } else {
    forEachLinked(line_, visit);
  }
}

template <typename Visit>
void Layer::forEachMemberLinks(Visit visit) const {
  if (members_.empty()) {
    // Every line as read, in the order of the file.
    std::string_view text = lines_.empty() ? std::string_view() : std::string_view(bytes_);
    while (!text.empty()) {
      const auto end = text.find('\n');
      const std::string_view line = text.substr(0, end);
      visit(line.substr(0, line.find(',')), Neighbours(line));
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return;
  }
  for (std::uint32_t id = 0; id < members_.size(); ++id) {
    if (members_[id].state != State::FREE) visit(nameOf(id), neighboursOfId(id));
  }
}

template <typename Found>
void Layer::findEach(NameBatch& batch, Found found) const {
  if (batch.size() == 0 || count_ == 0) return;
  // A name is a member through its line or through the index of the ids given since, never
  // both, so the two are searched apart.
  auto visitLines = [&](std::size_t from, std::size_t to, std::uint32_t i) {
    for (std::size_t at = from; at < to; ++at) {
      const auto line = static_cast<std::uint32_t>(at);
      if (sameName(lineName(line), batch.name(i))) {
        if (live(line)) found(i, neighboursOfId(line));
        return;
      }
    }
  };
  // A layer much larger than the batch is searched for each name; else the two lists, both
  // in tag order, are merged, which reads each once.
  constexpr std::size_t MERGE_SIZE = 16;
  if (keys_.size() > MERGE_SIZE * batch.size()) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const auto [from, to] = std::equal_range(keys_.begin(), keys_.end(), tagOf(batch.hash(i)));
      visitLines(static_cast<std::size_t>(from - keys_.begin()),
                 static_cast<std::size_t>(to - keys_.begin()), static_cast<std::uint32_t>(i));
    }
  } else if (!keys_.empty()) {
    // The tags are matched first, reading both lists in order; the lines and names of the
    // pairs found are then asked for a batch at a time before any of them is compared, since
    // each lies somewhere else in memory.
    std::vector<std::uint64_t> pairs;  // the line in the high half, the batch's place in the low
    pairs.reserve(std::min(keys_.size(), batch.size()));
    std::size_t key = 0;
    for (const std::uint64_t packed : batch.byTag()) {
      const auto tag = static_cast<std::uint32_t>(packed >> 32);
      while (key < keys_.size() && keys_[key] < tag) ++key;
      for (std::size_t at = key; at < keys_.size() && keys_[at] == tag; ++at) {
        pairs.push_back(std::uint64_t{at} << 32 | static_cast<std::uint32_t>(packed));
      }
    }
    inBatches(
        pairs.size(),
        [&](std::size_t k) {
          __builtin_prefetch(bytes_.data() + lines_[pairs[k] >> 32]);
          __builtin_prefetch(batch.name(static_cast<std::uint32_t>(pairs[k])).data());
        },
        [&](std::size_t k) {
          const auto line = static_cast<std::uint32_t>(pairs[k] >> 32);
          const auto i = static_cast<std::uint32_t>(pairs[k]);
          if (sameName(lineName(line), batch.name(i)) && live(line)) found(i, neighboursOfId(line));
        });
  }
  if (index_.empty()) return;
  if (index_.size() < batch.size()) {
    index_.forEach([&](std::uint32_t id) {
      const std::uint32_t i = batch.find(nameOf(id));
      if (i != NO_ID) found(i, neighboursOfId(id));
    });
    return;
  }
  inBatches(
      batch.size(), [&](std::size_t i) { __builtin_prefetch(index_.firstSlot(batch.hash(i))); },
      [&](std::size_t i) {
        const std::string_view name = batch.name(i);
        const std::uint32_t id = index_.find(
            batch.hash(i), [&](std::uint32_t at) { return sameName(nameOf(at), name); });
        if (id != NO_ID) found(static_cast<std::uint32_t>(i), neighboursOfId(id));
      });
}

template <typename Visit>
void Layer::forEachOneWayArc(Visit visit) const {
  if (members_.empty()) return;
  // The arcs to check, as pairs of ids: every arc of a list, and the arcs that the lines of
  // unchanged members hold to changed ones. A line as read names a member exactly when that
  // member's own line names it, so the unchanged members whose lines name a changed member are
  // the unchanged ones that its line names; an added member no line names. Each arc's reverse
  // is then among them unless the arc is one-way.
  std::vector<std::uint64_t> arcs;
  auto pair = [](std::uint32_t from, std::uint32_t to) { return std::uint64_t{from} << 32 | to; };
  for (std::uint32_t id = 0; id < members_.size(); ++id) {
    const Member& member = members_[id];
    if (member.state != State::LIST) continue;
    for (std::uint32_t at = member.listAt; at < member.listAt + member.listSize; ++at) {
      arcs.push_back(pair(id, arcs_[at]));
    }
    if (id >= lines_.size() || member.nameIn != NameIn::LINE) continue;
    forEachLinked(lineText(id), [&](std::string_view name) {
      const std::uint32_t other = idOf(name, nameHash(name));
      if (other != NO_ID && members_[other].state == State::LINE) arcs.push_back(pair(other, id));
    });
  }
  std::sort(arcs.begin(), arcs.end());
  arcs.erase(std::unique(arcs.begin(), arcs.end()), arcs.end());
  for (const std::uint64_t arc : arcs) {
    const auto from = static_cast<std::uint32_t>(arc >> 32);
    const auto to = static_cast<std::uint32_t>(arc);
    if (from == to || std::binary_search(arcs.begin(), arcs.end(), pair(to, from))) continue;
    visit(nameOf(from), nameOf(to));
  }
}

/// The layers of a connectome by name, with the map-like face the model gives them: reading
/// through find, at, count, iteration and comparison, replacing through assignment, put and
/// erase. Layers are changed only through the graph primitives (edit) or replaced whole.
/// While a journal is open (a command's transaction), the first change of a layer keeps what
/// undoes it (the primitives record their own changes; a layer replaced or removed is kept
/// whole), so that a rollback puts every layer back without allocating; the cost grows with
/// what a command changes, never with a layer's size.
class LayerTable {
 public:
  /// The layers as the model exchanges them.
  using Map = std::unordered_map<std::string, Adjacency>;
  using Table = std::unordered_map<std::string, Layer>;
  using key_type = Table::key_type;
  using mapped_type = Table::mapped_type;
  using value_type = Table::value_type;
  using const_iterator = Table::const_iterator;
  using iterator = const_iterator;
  using size_type = Table::size_type;

  /// No layer.
  LayerTable();
  /// The layers given; costs a copy of every link.
  LayerTable(const Map& layers);
  /// The same.
  LayerTable(std::initializer_list<Map::value_type> layers);
  /// A copy of every layer, their file bytes included; the journal is not copied.
  LayerTable(const LayerTable& other);
  /// Takes the layers and the journal over.
  LayerTable(LayerTable&& other) noexcept;
  /// Replaces every layer by a copy of other's (each kept in an open journal).
  LayerTable& operator=(const LayerTable& other);
  /// Replaces every layer by other's (each kept in an open journal).
  LayerTable& operator=(LayerTable&& other);
  /// Replaces every layer by those given (each kept in an open journal); copies every link.
  LayerTable& operator=(const Map& layers);
  LayerTable& operator=(std::initializer_list<Map::value_type> layers) {
    return *this = Map(layers);
  }
  ~LayerTable();

  /// The layer of that name, or end(). One look-up.
  const_iterator find(const std::string& name) const { return layers_.find(name); }
  /// The layer of that name; out_of_range when there is none. One look-up.
  const Layer& at(const std::string& name) const { return layers_.at(name); }
  /// The layer of that name, or null. One look-up.
  const Layer* read(const std::string& name) const;
  /// 1 when there is a layer of that name, else 0. One look-up.
  size_type count(const std::string& name) const { return layers_.count(name); }
  /// How many layers there are.
  size_type size() const { return layers_.size(); }
  /// There is no layer.
  bool empty() const { return layers_.empty(); }
  /// The layers in hash order, to read; reading changes no layer's form.
  const_iterator begin() const { return layers_.begin(); }
  /// The end of the layers.
  const_iterator end() const { return layers_.end(); }
  /// Calls visit with every layer name.
  template <typename Visit>
  void forEachName(Visit visit) const {
    for (const auto& entry : layers_) visit(entry.first);
  }
  /// The file bytes of a layer that no change has touched since it was read; null otherwise.
  const std::string* fileBytes(const std::string& name) const;
  /// Every layer as the exchange form; costs a copy of every link.
  operator Map() const;

  /// Adds an empty layer; false (nothing changed) when the name exists already.
  bool add(const std::string& name);
  /// Adds a layer held as the bytes of its file; false when the name exists already.
  bool addStored(const std::string& name, StoredLayer stored);
  /// Puts a layer built aside in the place of the one of that name (or adds it), in one step
  /// that either happens whole or not at all; the old one is kept whole by an open journal.
  void put(const std::string& name, Layer layer);
  /// The same for links in the exchange form; costs a copy of every link.
  void put(const std::string& name, const Adjacency& links) { put(name, Layer::fromLinks(links)); }
  /// Erases a layer (kept whole in an open journal); how many went.
  size_type erase(const std::string& name);
  /// Erases every layer (each kept whole in an open journal).
  void clear();
  /// The editor through which a primitive changes an existing layer (out_of_range when there
  /// is none), recording each change while a journal is open.
  LayerEditor edit(const std::string& name);

  /// Starts keeping what every change replaces; the journal must not be open already.
  void openJournal();
  /// Forgets what the journal kept: the changes stay.
  void closeJournal() noexcept;
  /// Puts every layer back as it was when the journal was opened, and closes it. Allocates
  /// nothing and cannot fail.
  void rollBackJournal() noexcept;
  /// A journal is open.
  bool journalOpen() const { return journal_ != nullptr; }

  /// The same layers with the same links.
  friend bool operator==(const LayerTable& a, const LayerTable& b);
  friend bool operator==(const LayerTable& a, const Map& b);

 private:
  struct Kept;
  struct Journal;

  Kept* keep(const std::string& name);
  void replaceAll(const Table& layers);

  Table layers_;
  std::unique_ptr<Journal> journal_;
};

}  // namespace Zorbel
