// The renderer's working arrays, kept by the display controller from one frame to the next.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "view/display.hpp"
#include "view/session.hpp"

namespace RenderDetail {

/// The empty layer name: the link of a row no link reached, and no branch line.
inline const std::string NO_LAYER_NAME;

/// What a row draws for one layer, composed once per frame: visible layer 0 stands for
/// the empty name, visible layer k for the k-th layer of the layermask.
struct LayerStrokes {
  const std::string* name = &NO_LAYER_NAME;
  std::array<std::string, 2> branchStart;  ///< a depth-1 row by aboveCentre: colour to connector
  std::string linkStart;                   ///< a deeper row: its colour and the link
  std::string branchColumn;                ///< the branch column of a row this layer's line passes
};

}  // namespace RenderDetail

/// The rows of one frame in name order, with their layout as small numbers: layers by their number
/// among the visible ones, names back to back in one text, and the rows as a batch of names
/// (indexed by name, asked of every visible layer at once).
struct RenderBuffers {
  using Node = std::pair<const std::string, FocusEntry>;

  std::string text;  ///< the frame being composed
  std::vector<Node*> nodes;
  std::vector<const Zorbel::JotletEntry*> records;  ///< null when the layout collected the rows
  std::vector<std::uint32_t> nameStart;             ///< offsets into names, one past the last
  std::string names;
  std::vector<std::int16_t> depth;
  std::vector<std::uint32_t> link;    ///< visible layer that first reached the row
  std::vector<std::uint32_t> branch;  ///< visible layer of the branch line passing the row
  std::vector<char> visited;
  std::vector<char> above;
  std::vector<char> selected;

  /// The rows' names by row, with their hashes and an index by name.
  Zorbel::NameBatch batch;

  std::vector<const std::string*> visibleNames;     ///< by visible layer; 0 is the empty name
  std::vector<const Zorbel::Layer*> layers;         ///< by visible layer; null for 0 and gone ones
  std::vector<Zorbel::Neighbours> rowLinks;         ///< by row, its links in one layer
  std::vector<std::string_view> pending;            ///< one layer's linked names, to look up
  std::vector<std::uint64_t> pendingHash;           ///< their hashes
  std::vector<RenderDetail::LayerStrokes> strokes;  ///< by visible layer
  std::vector<std::uint32_t> current;
  std::vector<std::uint32_t> found;

  /// Every row's links in every visible layer, as the rows they reach (NONE for a name that is
  /// not shown): those of row r in visible layer k lie from linkStart[p] to
  /// linkStart[p + 1] of linked, where p = (k - 1) * rows() + r.
  std::vector<std::uint32_t> linkStart;
  std::vector<std::uint32_t> linked;

  static constexpr std::uint32_t NONE = Zorbel::NO_ID;

  std::size_t rows() const { return nodes.size(); }
  std::string_view nameOf(std::uint32_t row) const {
    return {names.data() + nameStart[row], nameStart[row + 1] - nameStart[row]};
  }

  /// Collects the entries as rows, with their records when the sweep gives them.
  void begin(std::size_t count) {
    nodes.clear();
    records.clear();
    nameStart.clear();
    names.clear();
    nodes.reserve(count);
    records.reserve(count);
    nameStart.reserve(count + 1);
  }
  void addRow(Node& node, const Zorbel::JotletEntry* record) {
    nodes.push_back(&node);
    records.push_back(record);
    nameStart.push_back(static_cast<std::uint32_t>(names.size()));
    names += node.first;
  }
  /// Ends the rows: closes the name offsets, resets the layout and indexes the names.
  void finish() {
    nameStart.push_back(static_cast<std::uint32_t>(names.size()));
    const std::size_t count = rows();
    depth.assign(count, 0);
    link.assign(count, 0);
    branch.assign(count, 0);
    visited.assign(count, false);
    above.assign(count, true);
    selected.assign(count, false);
    // The names are complete: the views into them stay good for the frame.
    batch.clear(count);
    for (std::uint32_t row = 0; row < count; ++row) batch.add(nameOf(row));
    batch.finish();
  }

  /// The row of that name; NONE when it is not shown.
  std::uint32_t find(std::string_view name) const { return batch.find(name); }

  /// The visible layers by number, in the layermask's order, with the layers they name.
  void collectLayers(const ReplSession& session) {
    visibleNames.assign(1, &RenderDetail::NO_LAYER_NAME);
    layers.assign(1, nullptr);
    for (const auto& layer : session.layermask) {
      visibleNames.push_back(&layer);
      layers.push_back(session.connectome.layers.read(layer));
    }
  }
};
