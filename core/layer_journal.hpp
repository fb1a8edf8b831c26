// How a command's changes to the layers are kept for a rollback: the changes the graph
// primitives make, each with what undoes it, and the editor through which they make them. Part
// of the layer store's room, with layer_store.hpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/layer_store.hpp"

namespace Zorbel {

/// One change that a primitive made to a layer, with what undoes it.
struct LayerChange {
  enum class Kind {
    MEMBER_ADDED,    ///< member came, with an empty set
    ARC_ADDED,       ///< linked was put into the set of member
    ARC_REMOVED,     ///< arc, taken out of the set of member, is kept
    MEMBER_REMOVED,  ///< entry, the member with its set, is kept
  };

  explicit LayerChange(Kind kind, std::string member = {}, std::string linked = {})
      : kind(kind), member(std::move(member)), linked(std::move(linked)) {}

  Kind kind;
  std::string member;
  std::string linked;
  NameSet::node_type arc;
  Adjacency::node_type entry;

  /// Undoes the change in the layer; allocates nothing.
  void undo(Adjacency& layer) noexcept;
};

/// Changes one layer the way the primitives do, recording each change in log when there is
/// one: what may fail (the record, room for it) comes before the change it records.
class LayerEditor {
 public:
  LayerEditor(Adjacency& layer, std::vector<LayerChange>* log) : layer_(layer), log_(log) {}

  /// The member's set, made empty when the member is absent; added says whether it was.
  NameSet& member(const std::string& name, bool* added = nullptr);
  /// Puts name into set, the set of member; true when it was not there.
  bool addArc(const std::string& member, NameSet& set, const std::string& name);
  /// Takes name out of set, the set of member.
  void removeArc(const std::string& member, NameSet& set, const std::string& name);
  /// Takes a member out with its set.
  void removeMember(const std::string& name);
  /// How many changes are recorded, for undoTo.
  std::size_t mark() const { return log_ ? log_->size() : 0; }
  /// Undoes the changes recorded since the mark.
  void undoTo(std::size_t mark) noexcept;
  /// Changes are recorded.
  bool recording() const { return log_ != nullptr; }
  /// The layer changed.
  Adjacency& layer() { return layer_; }

 private:
  Adjacency& layer_;
  std::vector<LayerChange>* log_;
};

}  // namespace Zorbel
