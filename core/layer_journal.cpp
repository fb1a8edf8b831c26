#include "core/layer_journal.hpp"

#include <unordered_map>
#include <utility>

#include "core/faults.hpp"

namespace Zorbel {

namespace {

// Room for one more element, grown by doubling: a push_back after it cannot fail.
template <typename T>
void roomInList(std::vector<T>& list) {
  if (list.size() == list.capacity()) list.reserve(list.empty() ? 8 : 2 * list.capacity());
}

// Room in a hash table for one more entry without it growing, never shrinking it: a rollback
// relies on the tables keeping the size they had.
template <typename Table>
void roomInTable(Table& table) {
  const double fits = static_cast<double>(table.bucket_count()) * table.max_load_factor();
  if (static_cast<double>(table.size() + 2) > fits) table.reserve(table.size() + 2);
}

}  // namespace

void LayerChange::undo(Adjacency& layer) noexcept {
  // The nodes go back into tables that never shrank and hold no more than they did then, so
  // none of them grows.
  switch (kind) {
    case Kind::MEMBER_ADDED:
      if (auto found = layer.find(member); found != layer.end()) layer.erase(found);
      break;
    case Kind::ARC_ADDED:
      if (auto found = layer.find(member); found != layer.end()) {
        if (auto at = found->second.find(linked); at != found->second.end()) {
          found->second.erase(at);
        }
      }
      break;
    case Kind::ARC_REMOVED:
      if (auto found = layer.find(member); found != layer.end() && arc) {
        found->second.insert(std::move(arc));
      }
      break;
    case Kind::MEMBER_REMOVED:
      if (entry) layer.insert(std::move(entry));
      break;
  }
}

NameSet& LayerEditor::member(const std::string& name, bool* added) {
  if (added) *added = false;
  auto found = layer_.find(name);
  if (found != layer_.end()) return found->second;
  if (!log_) {
    NameSet& set = layer_.try_emplace(name).first->second;
    if (added) *added = true;
    return set;
  }
  LayerChange change(LayerChange::Kind::MEMBER_ADDED, name);
  roomInList(*log_);
  NameSet& set = layer_.try_emplace(name).first->second;
  log_->push_back(std::move(change));
  if (added) *added = true;
  return set;
}

bool LayerEditor::addArc(const std::string& member, NameSet& set, const std::string& name) {
  if (!log_) return set.insert(name).second;
  if (set.count(name)) return false;
  LayerChange change(LayerChange::Kind::ARC_ADDED, member, name);
  roomInList(*log_);
  set.insert(name);
  log_->push_back(std::move(change));
  return true;
}

void LayerEditor::removeArc(const std::string& member, NameSet& set, const std::string& name) {
  auto found = set.find(name);
  if (found == set.end()) return;
  if (!log_) {
    set.erase(found);
    return;
  }
  LayerChange change(LayerChange::Kind::ARC_REMOVED, member);
  roomInList(*log_);
  change.arc = set.extract(found);
  log_->push_back(std::move(change));
}

void LayerEditor::removeMember(const std::string& name) {
  auto found = layer_.find(name);
  if (found == layer_.end()) return;
  if (!log_) {
    layer_.erase(found);
    return;
  }
  LayerChange change(LayerChange::Kind::MEMBER_REMOVED);
  roomInList(*log_);
  change.entry = layer_.extract(found);
  log_->push_back(std::move(change));
}

void LayerEditor::undoTo(std::size_t mark) noexcept {
  if (!log_) return;
  while (log_->size() > mark) {
    log_->back().undo(layer_);
    log_->pop_back();
  }
}

/// What a layer was when the journal was opened, kept at its first change.
struct LayerTable::Kept {
  bool present = false;  ///< the layer existed
  bool inSpare = false;  ///< spare holds the layer as it was: it went before anything changed it
  bool copied = false;   ///< links holds the layer as it was once changes were recorded
  Adjacency links;
  /// Its stored form then, when it had one: parsed by the first change, so that the layer's
  /// links say the same as its bytes, which a save writes back once the links are back.
  StoredMap::node_type stored;
  Map::node_type spare;              ///< the layer's own node, from when it went
  std::vector<LayerChange> changes;  ///< what the primitives changed before any copy, in order

  /// The table still holds the layer's own node, changed only in ways kept here.
  bool ownNodeInTable() const { return present && !inSpare && spare.empty(); }
  /// The layer's changes must be recorded or copied: nothing else brings it back.
  bool needsKeeping() const { return ownNodeInTable() && !copied; }
};

struct LayerTable::Journal {
  std::unordered_map<std::string, Kept> kept;
};

LayerTable::LayerTable() = default;
LayerTable::LayerTable(Map layers) : map_(std::move(layers)) {}
LayerTable::LayerTable(std::initializer_list<value_type> layers) : map_(layers) {}
LayerTable::LayerTable(const LayerTable& other) : map_(other.map_), stored_(other.stored_) {}
LayerTable::LayerTable(LayerTable&& other) noexcept
    : map_(std::move(other.map_)),
      stored_(std::move(other.stored_)),
      journal_(std::move(other.journal_)) {}

LayerTable& LayerTable::operator=(const LayerTable& other) {
  if (this == &other) return *this;
  if (journal_) {
    replaceAll(other.map_, other.stored_);
  } else {
    map_ = other.map_;
    stored_ = other.stored_;
  }
  return *this;
}

LayerTable& LayerTable::operator=(LayerTable&& other) {
  if (this == &other) return *this;
  if (journal_) {
    replaceAll(other.map_, other.stored_);
  } else {
    map_ = std::move(other.map_);
    stored_ = std::move(other.stored_);
  }
  return *this;
}

LayerTable& LayerTable::operator=(Map layers) {
  if (journal_) {
    replaceAll(layers, {});
    return *this;
  }
  map_ = std::move(layers);
  stored_.clear();
  return *this;
}

LayerTable::~LayerTable() = default;

LayerTable::Kept& LayerTable::keep(const std::string& name, bool copyLinks, bool* firstKept) {
  auto [at, first] = journal_->kept.try_emplace(name);
  Kept& kept = at->second;
  if (firstKept) *firstKept = first;
  if (first) {
    auto found = map_.find(name);
    if (found == map_.end()) return kept;
    kept.present = true;
    if (auto stored = stored_.find(name); stored != stored_.end()) {
      kept.stored = stored_.extract(stored);
    }
  }
  // Whoever changes a layer through the table's own face may change anything: it is copied as
  // it is now, after the changes recorded so far.
  if (copyLinks && kept.needsKeeping()) {
    try {
      kept.links = map_.at(name);
    } catch (...) {
      kept.links.clear();
      if (first) journal_->kept.erase(at);
      throw;
    }
    kept.copied = true;
  }
  return kept;
}

std::vector<LayerChange>* LayerTable::edit(const std::string& name, Adjacency*& layer) {
  // A missing layer throws out_of_range here, before anything changes.
  layer = &map_.at(name);
  auto stored = stored_.find(name);
  if (stored != stored_.end() && !stored->second.parsed) parse(name, stored->second);
  Kept* kept = nullptr;
  if (journal_) {
    faultPoint();
    kept = &keep(name, false);
  }
  // A stored form left now is not the layer as it was (that one went into the journal).
  stored = stored_.find(name);
  if (stored != stored_.end()) stored_.erase(stored);
  return kept && kept->needsKeeping() ? &kept->changes : nullptr;
}

void LayerTable::put(const std::string& name, Adjacency layer) {
  faultPoint();
  Kept* kept = journal_ ? &keep(name, false) : nullptr;
  auto found = map_.try_emplace(name).first;
  // Replaced whole, the links as they are now go into the journal rather than being copied (an
  // unparsed layer's are none, and its stored form goes with them).
  if (kept && kept->needsKeeping()) {
    kept->links.swap(found->second);
    kept->copied = true;
  }
  found->second.swap(layer);
  stored_.erase(name);
}

void LayerTable::putStored(const std::string& name, StoredLayer stored) {
  faultPoint();
  // Everything that may fail comes first: the node of the stored form and room for it.
  StoredMap holder;
  holder.try_emplace(name, std::move(stored));
  StoredMap::node_type node = holder.extract(holder.begin());
  node.mapped().parsed = false;
  roomInTable(stored_);
  Kept* kept = journal_ ? &keep(name, false) : nullptr;
  auto found = map_.try_emplace(name).first;
  if (kept && kept->needsKeeping()) {
    kept->links.swap(found->second);
    kept->copied = true;
  }
  found->second.clear();
  stored_.erase(name);
  stored_.insert(std::move(node));
}

LayerTable::size_type LayerTable::erase(const std::string& name) {
  auto found = map_.find(name);
  if (found == map_.end()) return 0;
  if (!journal_) {
    stored_.erase(name);
    map_.erase(found);
    return 1;
  }
  faultPoint();
  auto [at, first] = journal_->kept.try_emplace(name);
  Kept& kept = at->second;
  // The name may be a key of the node taken out below, so every use of it comes first.
  auto stored = stored_.find(name);
  if (first) {
    // Untouched until now: the layer itself is kept, whole.
    kept.present = true;
    kept.inSpare = true;
    if (stored != stored_.end()) kept.stored = stored_.extract(stored);
    kept.spare = map_.extract(found);
    return 1;
  }
  if (stored != stored_.end()) stored_.erase(stored);
  Map::node_type node = map_.extract(found);
  if (kept.ownNodeInTable()) kept.spare = std::move(node);
  return 1;
}

void LayerTable::clear() {
  if (!journal_) {
    map_.clear();
    stored_.clear();
    return;
  }
  while (!map_.empty()) {
    const std::string name = map_.begin()->first;
    erase(name);
  }
}

void LayerTable::replaceAll(const Map& layers, const StoredMap& stored) {
  // Layer by layer, so that the journal keeps each and the tables never shrink.
  clear();
  for (const auto& [name, links] : layers) {
    auto found = stored.find(name);
    if (found == stored.end()) {
      put(name, links);
    } else {
      putStored(name, found->second);
    }
  }
}

void LayerTable::openJournal() { journal_ = std::make_unique<Journal>(); }

void LayerTable::closeJournal() noexcept { journal_.reset(); }

void LayerTable::rollBackJournal() noexcept {
  if (!journal_) return;
  auto& kept = journal_->kept;
  // First whatever must go, so that neither table ever holds more than it did when the journal
  // was opened: the nodes put back then fit without the tables growing.
  for (auto& [name, was] : kept) {
    if (auto stored = stored_.find(name); stored != stored_.end()) stored_.erase(stored);
    auto found = map_.find(name);
    if (found != map_.end() && !was.ownNodeInTable()) map_.erase(found);
  }
  for (auto& [name, was] : kept) {
    if (!was.present) continue;
    auto found = map_.find(name);
    if (found == map_.end()) {
      if (!was.spare) continue;  // cannot happen: a layer that went left its node here
      found = map_.insert(std::move(was.spare)).position;
    }
    Adjacency& layer = found->second;
    if (!was.inSpare) {
      if (was.copied) layer.swap(was.links);
      for (auto change = was.changes.rbegin(); change != was.changes.rend(); ++change) {
        change->undo(layer);
      }
    }
    // The links say what the bytes say again, so the bytes go back with them.
    if (was.stored) stored_.insert(std::move(was.stored));
  }
  journal_.reset();
}

}  // namespace Zorbel
