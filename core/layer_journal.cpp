#include "core/layer_journal.hpp"

#include <unordered_map>
#include <utility>

#include "core/faults.hpp"

namespace Zorbel {

/// What a layer was when the journal was opened, kept at its first change. The layer's own node
/// stays the one in the table, or waits in spare once it went; changes made to it are recorded
/// in changes, and a replacement of its content keeps the content it replaced in before.
struct LayerTable::Kept {
  bool present = false;   ///< the layer existed
  bool fileForm = false;  ///< its bytes were then the file's form
  bool replaced = false;  ///< before holds its content from before a replacement
  Layer before;
  Table::node_type spare;            ///< the layer's own node, from when it went
  std::vector<LayerChange> changes;  ///< what the primitives changed in it, in order

  /// The table holds the layer's own node with the content it had, changed only as recorded.
  bool recordsChanges() const { return present && spare.empty() && !replaced; }
};

struct LayerTable::Journal {
  std::unordered_map<std::string, Kept> kept;
};

LayerTable::LayerTable() = default;

LayerTable::LayerTable(const Map& layers) {
  layers_.reserve(layers.size());
  for (const auto& [name, links] : layers) layers_.try_emplace(name, Layer::fromLinks(links));
}

LayerTable::LayerTable(std::initializer_list<Map::value_type> layers) : LayerTable(Map(layers)) {}

LayerTable::LayerTable(const LayerTable& other) : layers_(other.layers_) {}

LayerTable::LayerTable(LayerTable&& other) noexcept
    : layers_(std::move(other.layers_)), journal_(std::move(other.journal_)) {}

LayerTable& LayerTable::operator=(const LayerTable& other) {
  if (this == &other) return *this;
  if (journal_) {
    replaceAll(other.layers_);
  } else {
    layers_ = other.layers_;
  }
  return *this;
}

LayerTable& LayerTable::operator=(LayerTable&& other) {
  if (this == &other) return *this;
  if (journal_) {
    replaceAll(other.layers_);
  } else {
    layers_ = std::move(other.layers_);
  }
  return *this;
}

LayerTable& LayerTable::operator=(const Map& layers) {
  Table table;
  table.reserve(layers.size());
  for (const auto& [name, links] : layers) table.try_emplace(name, Layer::fromLinks(links));
  if (journal_) {
    replaceAll(table);
  } else {
    layers_ = std::move(table);
  }
  return *this;
}

LayerTable::~LayerTable() = default;

const Layer* LayerTable::read(const std::string& name) const {
  auto found = layers_.find(name);
  return found == layers_.end() ? nullptr : &found->second;
}

const std::string* LayerTable::fileBytes(const std::string& name) const {
  const Layer* layer = read(name);
  return layer ? layer->fileBytes() : nullptr;
}

LayerTable::operator Map() const {
  Map layers;
  layers.reserve(layers_.size());
  for (const auto& [name, layer] : layers_) layers.emplace(name, layer.toAdjacency());
  return layers;
}

bool operator==(const LayerTable& a, const LayerTable& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, layer] : a.layers_) {
    const Layer* other = b.read(name);
    if (!other || !(layer == *other)) return false;
  }
  return true;
}

bool operator==(const LayerTable& a, const LayerTable::Map& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, links] : b) {
    const Layer* layer = a.read(name);
    if (!layer || !(*layer == links)) return false;
  }
  return true;
}

LayerTable::Kept* LayerTable::keep(const std::string& name) {
  if (!journal_) return nullptr;
  faultPoint();
  auto [at, first] = journal_->kept.try_emplace(name);
  Kept& kept = at->second;
  if (first) {
    if (const Layer* layer = read(name)) {
      kept.present = true;
      kept.fileForm = layer->fileForm_;
    }
  }
  return &kept;
}

bool LayerTable::add(const std::string& name) {
  if (layers_.count(name)) return false;
  keep(name);
  layers_.try_emplace(name);
  return true;
}

bool LayerTable::addStored(const std::string& name, StoredLayer stored) {
  if (layers_.count(name)) return false;
  keep(name);
  layers_.try_emplace(name, Layer(std::move(stored)));
  return true;
}

void LayerTable::put(const std::string& name, Layer layer) {
  Kept* kept = keep(name);
  // Room for the name first: what follows cannot fail.
  auto found = layers_.try_emplace(name).first;
  if (kept && kept->recordsChanges()) {
    kept->before = std::move(found->second);
    kept->replaced = true;
  }
  found->second = std::move(layer);
}

LayerTable::size_type LayerTable::erase(const std::string& name) {
  auto found = layers_.find(name);
  if (found == layers_.end()) return 0;
  Kept* kept = keep(name);
  // The layer's own node is kept whole; a node made since goes.
  if (kept && kept->present && kept->spare.empty()) {
    kept->spare = layers_.extract(found);
  } else {
    layers_.erase(found);
  }
  return 1;
}

void LayerTable::clear() {
  if (!journal_) {
    layers_.clear();
    return;
  }
  while (!layers_.empty()) {
    const std::string name = layers_.begin()->first;
    erase(name);
  }
}

void LayerTable::replaceAll(const Table& layers) {
  // Layer by layer, so that the journal keeps each and the table never shrinks.
  clear();
  for (const auto& [name, layer] : layers) put(name, layer);
}

LayerEditor LayerTable::edit(const std::string& name) {
  // A missing layer throws out_of_range here, before anything changes.
  Layer& layer = layers_.at(name);
  Kept* kept = keep(name);
  std::vector<LayerChange>* log = kept && kept->recordsChanges() ? &kept->changes : nullptr;
  // Nothing recorded yet says where the layer's lists lie, so they may move.
  if (!log || log->empty()) layer.compactIfWasteful();
  return LayerEditor(layer, log);
}

void LayerTable::openJournal() { journal_ = std::make_unique<Journal>(); }

void LayerTable::closeJournal() noexcept { journal_.reset(); }

void LayerTable::rollBackJournal() noexcept {
  if (!journal_) return;
  auto& kept = journal_->kept;
  // First whatever must go, so that the table never holds more than it did when the journal
  // was opened: the nodes put back then fit without it growing.
  for (auto& [name, was] : kept) {
    auto found = layers_.find(name);
    if (found != layers_.end() && !(was.present && was.spare.empty())) layers_.erase(found);
  }
  for (auto& [name, was] : kept) {
    if (!was.present) continue;
    auto found = layers_.find(name);
    if (found == layers_.end()) {
      if (!was.spare) continue;  // cannot happen: a layer that went left its node here
      found = layers_.insert(std::move(was.spare)).position;
    }
    Layer& layer = found->second;
    if (was.replaced) layer = std::move(was.before);
    for (auto change = was.changes.rbegin(); change != was.changes.rend(); ++change) {
      layer.undo(*change);
    }
    // The links say what the bytes say again.
    layer.fileForm_ = was.fileForm;
  }
  journal_.reset();
}

}  // namespace Zorbel
