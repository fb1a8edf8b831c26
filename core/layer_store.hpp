// The layer store: one layer's links, held as the bytes of its file with an index of its members'
// lines, as links parsed from them, or both, behind named queries that answer the same whichever
// form a layer is in; and the table of a connectome's layers with the journal of a command.
// Nothing outside this room (layer_store.*, layer_journal.*) reads a layer file's bytes, its
// index or its parsed form.
//
// Threads: the start-up reads and checks layer files on a few threads, each making a
// StoredLayer of its own (indexStoredMembers) and nothing else. Every const member of Layer and
// LayerTable only reads, so several threads may query the same layers while none changes them;
// a change (any non-const member) needs the table to itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/hash_index.hpp"

namespace Zorbel {

/// A set of jotlet or layer names.
using NameSet = std::unordered_set<std::string>;
/// One layer as the Parts exchange it: each member and the names linked to it, kept in both
/// directions. The store holds layers in a form of its own; this is what it is built from and
/// compared with.
using Adjacency = std::unordered_map<std::string, NameSet>;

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
bool indexStoredMembers(std::vector<std::pair<std::uint64_t, std::uint32_t>>& keyed,
                        StoredLayer& stored);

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

/// The names linked to one member of a layer, as a layer query gives them: a view that lasts as
/// long as the layer is not changed.
class Neighbours {
 public:
  Neighbours() = default;

  /// Calls visit with every name linked to the member.
  template <typename Visit>
  void forEach(Visit visit) const {
    if (set_) {
      for (const auto& name : *set_) visit(std::string_view(name));
    } else {
      forEachLinked(line_, visit);
    }
  }
  /// How many names are linked to the member.
  std::size_t size() const {
    return set_ ? set_->size()
                : static_cast<std::size_t>(std::count(line_.begin(), line_.end(), ','));
  }
  /// No name is linked to the member.
  bool empty() const { return set_ ? set_->empty() : line_.find(',') == std::string_view::npos; }

 private:
  friend class Layer;
  explicit Neighbours(std::string_view line) : line_(line) {}
  explicit Neighbours(const NameSet* set) : set_(set) {}

  std::string_view line_;  // a member's line in the writer's form
  const NameSet* set_ = nullptr;
};

class LayerEditor;

/// One layer of a connectome. Its queries answer the same whichever form it is in; its changes
/// are made only through a LayerEditor (the graph primitives' and the loader's). A layer read from
/// its file keeps the file's bytes: fileBytes() gives them while no change has been made since,
/// and a save then writes them back as they are.
class Layer {
 public:
  /// An empty layer.
  Layer() = default;
  /// A layer held as its file's bytes in the writer's form, with their index; costs nothing more.
  explicit Layer(StoredLayer stored);
  /// A layer of the links given; costs a copy of every link.
  static Layer fromLinks(Adjacency links);

  /// The name is a member. One search of the index (a stored layer) or of the links.
  bool hasMember(std::string_view name) const;
  /// The names linked to a member; none for a name that is no member. One search.
  Neighbours neighboursOf(std::string_view name) const;
  /// Calls visit with every name linked to the member; false when it is no member. One search.
  template <typename Visit>
  bool forEachNeighbour(std::string_view name, Visit visit) const {
    bool member = false;
    const Neighbours linked = find(name, member);
    if (member) linked.forEach(visit);
    return member;
  }
  /// Calls visit with every member's name. Reads every line or every member.
  template <typename Visit>
  void forEachMember(Visit visit) const {
    forEachMemberLinks([&](std::string_view name, const Neighbours&) { visit(name); });
  }
  /// Calls visit with every member's name and the names linked to it.
  template <typename Visit>
  void forEachMemberLinks(Visit visit) const;
  /// How many members there are.
  std::size_t size() const { return parsed_ ? links_.size() : stored_.lines.size(); }
  /// There is no member.
  bool empty() const { return size() == 0; }
  /// Calls found(i, neighbours) for every name i of the batch that is a member, in no particular
  /// order. Costs about one step per name of the batch or per member, whichever are fewer (a
  /// stored layer is merged with the batch in tag order, or searched for each name).
  template <typename Found>
  void findEach(NameBatch& batch, Found found) const;

  /// The file's bytes while no change has been made since they were read; null otherwise.
  const std::string* fileBytes() const { return fileForm_ ? &stored_.bytes : nullptr; }
  /// The links as the exchange form; costs a copy of every link.
  Adjacency toAdjacency() const;
  /// The same members with the same links.
  friend bool operator==(const Layer& a, const Adjacency& b);
  friend bool operator==(const Layer& a, const Layer& b);

 private:
  friend class LayerEditor;
  friend class LayerTable;

  /// The member's neighbours; member says whether it is one.
  Neighbours find(std::string_view name, bool& member) const;
  /// The line of a member in the stored form; empty when there is none.
  std::string_view lineOf(std::string_view name) const;
  /// The line at place at of the index when it is the name's; empty otherwise.
  std::string_view lineAt(std::size_t at, std::string_view name) const;
  /// Makes the links editable (parsing the bytes the first time); the bytes no longer claim to
  /// be the file's form.
  Adjacency& startEditing();

  StoredLayer stored_;
  bool fileForm_ = false;  // stored_.bytes are the file's content, untouched since
  bool parsed_ = true;     // links_ holds every link; else the stored form does
  Adjacency links_;
};

template <typename Visit>
void Layer::forEachMemberLinks(Visit visit) const {
  if (parsed_) {
    for (const auto& [name, linked] : links_) visit(std::string_view(name), Neighbours(&linked));
    return;
  }
  std::string_view text = stored_.bytes;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    visit(line.substr(0, line.find(',')), Neighbours(line));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

template <typename Found>
void Layer::findEach(NameBatch& batch, Found found) const {
  if (batch.size() == 0) return;
  if (parsed_) {
    if (links_.size() < batch.size()) {
      for (const auto& [member, linked] : links_) {
        const std::uint32_t i = batch.find(member);
        if (i != NO_ID) found(i, Neighbours(&linked));
      }
    } else {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        auto member = links_.find(std::string(batch.name(i)));
        if (member != links_.end()) found(i, Neighbours(&member->second));
      }
    }
    return;
  }
  const std::vector<std::uint32_t>& members = stored_.members;
  auto visitLines = [&](std::size_t from, std::size_t to, std::uint32_t i) {
    for (std::size_t at = from; at < to; ++at) {
      const std::string_view line = lineAt(at, batch.name(i));
      if (!line.empty()) {
        found(i, Neighbours(line));
        return;
      }
    }
  };
  // A layer much larger than the batch is searched for each name; else the two lists, both
  // in tag order, are merged, which reads each once.
  constexpr std::size_t MERGE_SIZE = 16;
  if (members.size() > MERGE_SIZE * batch.size()) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const auto [from, to] =
          std::equal_range(members.begin(), members.end(), tagOf(batch.hash(i)));
      visitLines(static_cast<std::size_t>(from - members.begin()),
                 static_cast<std::size_t>(to - members.begin()), static_cast<std::uint32_t>(i));
    }
    return;
  }
  std::size_t member = 0;
  for (const std::uint64_t packed : batch.byTag()) {
    const auto tag = static_cast<std::uint32_t>(packed >> 32);
    while (member < members.size() && members[member] < tag) ++member;
    std::size_t end = member;
    while (end < members.size() && members[end] == tag) ++end;
    visitLines(member, end, static_cast<std::uint32_t>(packed));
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
  /// The layers in hash order, to read; reading parses nothing.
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
