// How the graph primitives change a layer, and how a command's changes are kept for a rollback:
// each change with what undoes it, recorded by the editor through which the primitives make
// them. Part of the layer store's room, with layer_store.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/layer_store.hpp"

namespace Zorbel {

/// One change that an editor made to a layer, with what undoes it: the changed member's record
/// as it was, and the sizes of what the change grew. Undoing it allocates nothing.
struct LayerChange {
  enum class Kind : std::uint8_t {
    MEMBER_ADDED,    ///< id became a member: a new id, an erased one given out again, or a line's
    LISTED,          ///< id's line was turned into a list of ids
    ARC_ADDED,       ///< other was put into id's list
    ARC_REMOVED,     ///< other was taken from place at of id's list, the last one put there
    MEMBER_REMOVED,  ///< id was erased
    PINNED,          ///< id was pinned: a list holds it one way
  };

  Kind kind = Kind::MEMBER_ADDED;
  std::uint32_t id = 0;
  std::uint32_t other = 0;
  std::uint32_t at = 0;
  Layer::Member before;         ///< id's record before the change
  std::size_t members = 0;      ///< how many records there were
  std::size_t names = 0;        ///< the size of the names' arena
  std::size_t arcs = 0;         ///< the size of the lists' arena
  std::size_t garbage = 0;      ///< the garbage in it
  std::size_t nameGarbage = 0;  ///< the garbage in the names' arena
  std::size_t freeIds = 0;      ///< how many ids waited for reuse
};

/// Changes one layer the way the primitives do, by ids, recording each change in log (or in a
/// log of its own when given none, so that a primitive can take back what it did half-way):
/// what may fail (room for the change and its record) comes before the change.
class LayerEditor {
 public:
  LayerEditor(Layer& layer, std::vector<LayerChange>* log)
      : layer_(layer), log_(log ? log : &own_) {}
  LayerEditor(const LayerEditor&) = delete;
  LayerEditor& operator=(const LayerEditor&) = delete;
  LayerEditor(LayerEditor&& other) noexcept
      : layer_(other.layer_),
        own_(std::move(other.own_)),
        log_(other.log_ == &other.own_ ? &own_ : other.log_) {}

  /// The id of a member; NO_ID when the name is no member.
  std::uint32_t find(std::string_view name) const { return layer_.idOf(name, nameHash(name)); }
  /// The id of a member, which it becomes (with no links) when it is not one; added says
  /// whether it was added.
  std::uint32_t member(std::string_view name, bool* added = nullptr);
  /// Puts b into a's list; true when it was not there.
  bool addArc(std::uint32_t a, std::uint32_t b);
  /// Takes b out of a's list.
  void removeArc(std::uint32_t a, std::uint32_t b);
  /// Erases a member with its list; its id may be given out again, unless it is pinned.
  void removeMember(std::uint32_t id);
  /// Marks a member that a list holds one way, whose id must not be given out again.
  void pin(std::uint32_t id);
  /// How many names are linked to a member.
  std::size_t degree(std::uint32_t id) const { return layer_.neighboursOfId(id).size(); }
  /// Calls visit with the id of every member linked to one.
  template <typename Visit>
  void forEachNeighbourId(std::uint32_t id, Visit visit) const {
    const Layer& layer = layer_;
    if (!layer.members_.empty() && layer.members_[id].state == Layer::State::LIST) {
      const Layer::Member& member = layer.members_[id];
      for (std::uint32_t at = member.listAt; at < member.listAt + member.listSize; ++at) {
        visit(layer.arcs_[at]);
      }
      return;
    }
    forEachLinked(layer.lineText(id), [&](std::string_view name) {
      const std::uint32_t other = layer.idOf(name, nameHash(name));
      if (other != NO_ID) visit(other);
    });
  }
  /// How many changes are recorded, for undoTo.
  std::size_t mark() const { return log_->size(); }
  /// Undoes the changes recorded since the mark.
  void undoTo(std::size_t mark) noexcept;

 private:
  /// Room for one more record, so that recording a change made cannot fail.
  void roomForRecord();
  /// Gives every line its record, which changes nothing the layer answers.
  void makeRecords();
  /// Turns a member's line into a list of ids, with room for a few more.
  void listify(std::uint32_t id);
  /// A record of a change about to be made to id.
  LayerChange changeOf(LayerChange::Kind kind, std::uint32_t id) const;

  Layer& layer_;
  std::vector<LayerChange> own_;
  std::vector<LayerChange>* log_;
};

}  // namespace Zorbel
