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
/// among the visible ones, names back to back in one text, and an open-addressing index from name
/// to row.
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

  /// By row, the hash of its name.
  std::vector<std::uint64_t> hashes;
  /// The rows by name.
  Zorbel::IdIndex index;

  std::vector<const std::string*> visibleNames;  ///< by visible layer; 0 is the empty name
  std::vector<const Zorbel::Adjacency*> layers;  ///< by visible layer; null for 0 and gone ones
  /// By visible layer: a layer still held as its stored bytes, read from its members' lines
  /// (drawing never parses a layer); null for the others.
  std::vector<const Zorbel::StoredLayer*> stored;
  std::vector<std::string_view> storedLines;  ///< by row, the member lines in a stored layer
  /// The rows by member key: the high half of the member hash, then the row, in one number.
  std::vector<std::uint64_t> byKey;
  bool keysSorted = false;               ///< byKey is made for this frame's rows
  std::vector<std::uint32_t> lineFirst;  ///< by row, the first member of its key in a layer
  std::vector<std::uint32_t> lineLast;   ///< by row, one past the last
  std::vector<RenderDetail::LayerStrokes> strokes;  ///< by visible layer
  std::vector<std::uint32_t> current;
  std::vector<std::uint32_t> found;
  std::string key;
  /// By row, the standard hash of its name, which the hash maps keyed by names use; made once
  /// per frame, when first asked for.
  std::vector<std::size_t> standardHash;
  bool standardHashed = false;

  const std::vector<std::size_t>& standardHashes() {
    if (!standardHashed) {
      standardHash.resize(rows());
      for (std::uint32_t row = 0; row < rows(); ++row) {
        standardHash[row] = std::hash<std::string_view>{}(nameOf(row));
      }
      standardHashed = true;
    }
    return standardHash;
  }

  /// Every row's links in every visible layer, as the rows they reach (NONE for a name that is
  /// not shown): those of row r in visible layer k lie from linkStart[p] to
  /// linkStart[p + 1] of linked, where p = (k - 1) * rows() + r.
  std::vector<std::uint32_t> linkStart;
  std::vector<std::uint32_t> linked;
  std::vector<Zorbel::NameSet::const_iterator> firstLink;  ///< by row, in one layer
  /// A set being read: its next node and where that node's row goes.
  struct Chain {
    Zorbel::NameSet::const_iterator at;  ///< the next node to read
    std::uint32_t read = 0;              ///< where the next node read goes
    std::uint32_t out = 0;               ///< where the name read last goes once looked up
    std::uint32_t end = 0;
    std::string_view name;  ///< the name read last, not looked up yet when out < read
    std::uint64_t hash = 0;
  };
  std::vector<Chain> chains;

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
    standardHashed = false;
    const std::size_t count = rows();
    depth.assign(count, 0);
    link.assign(count, 0);
    branch.assign(count, 0);
    visited.assign(count, false);
    above.assign(count, true);
    selected.assign(count, false);
    hashes.resize(count);
    index.reset(count);
    for (std::uint32_t row = 0; row < count; ++row) {
      hashes[row] = Zorbel::nameHash(nameOf(row));
      index.insertWithinRoom(hashes[row], row);
    }
  }

  /// The row of that name; NONE when it is not shown.
  std::uint32_t find(std::string_view name) const { return find(name, Zorbel::nameHash(name)); }
  /// The slot where the search for a name of that hash starts, to be prefetched early.
  const Zorbel::IdIndex::Slot* firstSlot(std::uint64_t hash) const { return index.firstSlot(hash); }
  /// find, for a name whose hash is known.
  std::uint32_t find(std::string_view name, std::uint64_t hash) const {
    return index.find(hash, [&](std::uint32_t row) { return Zorbel::sameName(nameOf(row), name); });
  }

  /// The visible layers by number, in the layermask's order, with the layers they name.
  void collectLayers(const ReplSession& session) {
    visibleNames.assign(1, &RenderDetail::NO_LAYER_NAME);
    layers.assign(1, nullptr);
    stored.assign(1, nullptr);
    const Zorbel::LayerTable& table = session.connectome.layers;
    for (const auto& layer : session.layermask) {
      visibleNames.push_back(&layer);
      if (const Zorbel::StoredLayer* bytes = table.unparsed(layer)) {
        layers.push_back(nullptr);
        stored.push_back(bytes);
        continue;
      }
      auto found = table.find(layer);
      layers.push_back(found == table.end() ? nullptr : &found->second);
      stored.push_back(nullptr);
    }
  }
};
