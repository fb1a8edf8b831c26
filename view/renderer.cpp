// The renderer of the view: it repairs what commands left behind, lays the shown jotlets out as
// a tree around the rotation centre and composes the frame (header, rows, layer footer).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "view/display.hpp"
#include "view/renderer_buffers.hpp"
#include "view/session.hpp"

namespace {

using Color::RESET;
using RenderDetail::LayerStrokes;

/// The strokes of one line style: links and branch lines of the current layer are solid, the
/// others dashed when the monochrome style is on.
struct Stroke {
  std::string_view connector;  ///< after the corner of a depth-1 row
  std::string_view branch;     ///< the branch column of a deeper row
  std::string_view link;       ///< before the glyph of a deeper row
};

constexpr Stroke SOLID{"──", " │ ", " ╶──"};
constexpr Stroke DASHED{"╶╶", " ╵ ", " ╶╶╶"};

/// Glyphs by whether the jotlet is a layer.
constexpr std::array<std::string_view, 2> GLYPH = {"●", "○"};
/// Corners of depth-1 rows by whether the row lies above the centre.
constexpr std::array<std::string_view, 2> CORNER = {"╰", "╭"};

/// A frame's buffers keep room for this many times the rows of the frame, and for at least
/// KEPT_ROWS rows; more is given back after the frame.
constexpr std::size_t KEPT_ROOM_FACTOR = 4;
constexpr std::size_t KEPT_ROWS = 4096;

constexpr std::string_view STEP = "   ";       // an empty branch column, one indent step
constexpr std::string_view UNLINKED = "    ";  // the link of a row no link reached
constexpr std::string_view SELECTED = " * ";
constexpr std::string_view FOOTER_START = "layermask: ";
constexpr std::string_view HIDDEN_LAYERS = "...";
constexpr std::string_view CURRENT_OPEN = ">>";
constexpr std::string_view CURRENT_CLOSE = "<< ";

/// Depth given to the rows that no link within the visible layers reaches.
constexpr std::int16_t UNREACHED = 5;

/// The gradient walks red, green, blue and back to red over this many steps.
constexpr int GRADIENT_SPAN = 765;

/// The colour after the one at position acc of the gradient; past the span it stays.
Color::ForegroundColor gradientAt(int acc, Color::ForegroundColor current) {
  auto c = [](int v) { return static_cast<std::uint8_t>(v); };
  if (acc <= 254) return {c(acc), c(255 - acc), 0};
  if (acc <= 509) return {0, c(acc - 255), c(510 - acc)};
  if (acc <= 764) return {c(765 - acc), 0, c(acc - 510)};
  return current;
}

/// Gives every visible layer its colour: a gradient from red when colours are on, else grey.
void assignLayerColours(ViewFocus& focus, const Zorbel::NameSet& layermask, bool colored) {
  focus.layerColours.clear();
  if (layermask.empty()) return;
  const int step = GRADIENT_SPAN / static_cast<int>(layermask.size());
  Color::ForegroundColor colour{255, 0, 0};
  int acc = 0;
  for (const auto& layer : layermask) {
    focus.layerColours[layer] = colored ? colour : COLOR_GREY;
    colour = gradientAt(acc, colour);
    acc += step;
  }
}

/// Appends a jotlet's label: in brackets when its record is abstract, bare otherwise and when
/// it has no record.
void appendLabel(std::string& out, std::string_view name, const Zorbel::JotletEntry* record) {
  if (record && record->abstract) {
    out += '[';
    Zorbel::appendDisplayText(out, name);
    out += ']';
  } else {
    Zorbel::appendDisplayText(out, name);
  }
}

/// After the layout: sends unreached rows to the deepest row and records which rows lie above
/// the centre and which layer's branch line passes each row.
void markBranches(RenderBuffers& rows, std::uint32_t centre) {
  // Above the centre each depth-1 row's line runs down to the next one (or the centre); below
  // it each depth-1 row's line runs up to the previous one (or the centre).
  std::uint32_t lineAbove = 0;
  std::size_t lineStart = 0;
  bool above = true;
  for (std::uint32_t row = 0; row < rows.rows(); ++row) {
    const bool isCentre = row == centre;
    if (!isCentre && rows.depth[row] == 0) {
      rows.depth[row] = UNREACHED;
      rows.link[row] = 0;
    }
    if (isCentre) {
      lineStart = row;
      rows.above[row] = false;
      above = false;
    } else {
      rows.above[row] = above;
      if (above) {
        if (!rows.visibleNames[lineAbove]->empty()) rows.branch[row] = lineAbove;
        if (rows.depth[row] == 1) lineAbove = rows.link[row];
      }
    }
    if (!above && rows.depth[row] == 1) {
      for (std::size_t between = lineStart + 1; between < row; ++between) {
        rows.branch[between] = rows.link[row];
      }
      lineStart = row;
    }
  }
}

/// Takes the entries as the rows of the frame, without their records yet.
void collectRows(std::map<std::string, FocusEntry>& entries, RenderBuffers& rows) {
  rows.begin(entries.size());
  for (auto& node : entries) rows.addRow(node, nullptr);
  rows.finish();
}

/// Gives each row its record, for the rows whose names the node cache holds, in batches
/// (findInBuckets): the cache is hashed by the hash that the rows' names have already.
void findRecords(const Zorbel::NodeCache& nodeCache, RenderBuffers& rows) {
  Zorbel::findInBuckets(
      nodeCache, rows.rows(), [&](std::size_t row) { return rows.batch.name(row); },
      [&](std::size_t row) { return static_cast<std::size_t>(rows.batch.hash(row)); },
      [&](std::size_t row, const Zorbel::NodeCache::value_type& record) {
        rows.records[row] = &record.second;
      });
}

/// Fills the rows' links from the visible layers: each layer is asked for the rows' names at
/// once (Layer::findEach), and the names linked to them are looked up among the rows in
/// batches, so that the waits for memory of the look-ups overlap.
void gatherLinks(RenderBuffers& rows) {
  const std::size_t count = rows.rows();
  const std::size_t pairs = count * (rows.layers.size() - 1);
  rows.linkStart.assign(pairs + 1, 0);
  rows.linked.clear();
  rows.rowLinks.resize(count);

  for (std::size_t visible = 1; visible < rows.layers.size(); ++visible) {
    const std::size_t first = (visible - 1) * count;
    const Zorbel::Layer* layer = rows.layers[visible];
    std::fill(rows.rowLinks.begin(), rows.rowLinks.end(), Zorbel::Neighbours());
    if (layer) {
      layer->findEach(rows.batch, [&](std::size_t row, const Zorbel::Neighbours& links) {
        rows.rowLinks[row] = links;
        rows.linkStart[first + row + 1] = static_cast<std::uint32_t>(links.size());
      });
    }
    // The layer's ranges follow the previous layer's.
    for (std::size_t pair = first; pair < first + count; ++pair) {
      rows.linkStart[pair + 1] += rows.linkStart[pair];
    }
    const std::uint32_t start = rows.linkStart[first];
    const std::uint32_t end = rows.linkStart[first + count];
    rows.linked.resize(end);
    if (!layer || start == end) continue;
    rows.pending.clear();
    for (std::uint32_t row = 0; row < count; ++row) {
      rows.rowLinks[row].forEach([&](std::string_view name) { rows.pending.push_back(name); });
    }
    rows.pendingHash.resize(rows.pending.size());
    Zorbel::inBatches(
        rows.pending.size(),
        [&](std::size_t i) {
          rows.pendingHash[i] = Zorbel::nameHash(rows.pending[i]);
          __builtin_prefetch(rows.batch.firstSlot(rows.pendingHash[i]));
        },
        [&](std::size_t i) {
          rows.linked[start + i] = rows.batch.find(rows.pending[i], rows.pendingHash[i]);
        });
  }
}

/// The sequence of a colour, made once.
std::string sequenceOf(const Color::ForegroundColor& colour) {
  std::string text;
  colour.appendTo(text);
  return text;
}

}  // namespace

void ReplDisplayController::renderView(ViewFocus& focus,
                                       const std::shared_ptr<ReplSession>& session) {
  ReplSession& state = *session;
  const Zorbel::NodeCache& nodeCache = state.nodeCache;
  RenderBuffers& rows = *buffers;

  // The whole frame is composed in one string, about the size of the last one, instead of
  // through the stream.
  std::string& out = rows.text;
  out.clear();
  out.reserve(lastViewText.size() + 256);

  // Names come from the working directory, so none may reach the terminal with its controls.
  COLOR_GREY.appendTo(out);
  Zorbel::appendDisplayText(out, state.workingDir.native());
  out += '\n';
  out += RESET;

  // Repairs that commands rely on: gone jotlets leave the view, selected ones join it, gone
  // layers leave the layermask, and the centre is always something the tree can start from.
  // The selection is shown first: it adds only names the node cache holds, which the sweep
  // keeps, so the sweep can remember every row's record and the rows need no look-up of their
  // own. The layout records start afresh in the rows and are written back with them.
  for (const auto& name : state.selection) {
    if (nodeCache.count(name)) focus.add(name);
  }
  auto recordRows = [&] {
    collectRows(focus.entries, rows);
    findRecords(nodeCache, rows);
  };
  recordRows();
  if (std::find(rows.records.begin(), rows.records.end(), nullptr) != rows.records.end()) {
    auto it = focus.entries.begin();
    for (const Zorbel::JotletEntry* record : rows.records) {
      it = record ? std::next(it) : focus.entries.erase(it);
    }
    recordRows();
  }
  std::erase_if(state.layermask,
                [&](const std::string& layer) { return !state.connectome.hasLayer(layer); });
  std::string& centre = rotation.rotationCentre;
  if (focus.entries.empty()) {
    centre = Zorbel::ORIGIN;
  } else if (!focus.entries.count(centre)) {
    centre = focus.entries.begin()->first;
  }

  assignLayerColours(focus, state.layermask, colored);

  const std::string& current = state.currentLayer;

  if (!focus.entries.empty()) {
    std::vector<std::string> frontier{centre};
    std::vector<std::string> next;
    layoutTree(focus, session, frontier, next, 0);

    markBranches(rows, rows.find(centre));

    // Each layer's pieces of a row are composed once: the row colour is the layer's when
    // colours are on, else the terminal's for the current layer and grey for the others.
    const std::string grey = sequenceOf(COLOR_GREY);
    const std::string terminal = sequenceOf(COLOR_DEFAULT);
    rows.strokes.resize(rows.visibleNames.size());
    for (std::size_t visible = 0; visible < rows.visibleNames.size(); ++visible) {
      const std::string& layer = *rows.visibleNames[visible];
      LayerStrokes& drawn = rows.strokes[visible];
      drawn.name = &layer;
      auto found = focus.layerColours.find(layer);
      const std::string own =
          sequenceOf(found == focus.layerColours.end() ? COLOR_GREY : found->second);
      const std::string& rowColour = colored ? own : layer == current ? terminal : grey;
      const bool dashed = monochromeStyle && layer != current;
      const Stroke& stroke = dashed ? DASHED : SOLID;
      for (const bool aboveCentre : {false, true}) {
        std::string& start = drawn.branchStart[aboveCentre];
        start = rowColour;
        start += ' ';
        start += CORNER[aboveCentre];
        start += stroke.connector;
      }
      drawn.linkStart = rowColour;
      drawn.linkStart += layer.empty() ? UNLINKED : stroke.link;
      drawn.branchColumn.clear();
      if (layer.empty()) {
        drawn.branchColumn = STEP;
      } else {
        if (dashed || colored) {
          drawn.branchColumn = own;
        } else if (layer != current) {
          drawn.branchColumn = grey;
        }
        drawn.branchColumn += stroke.branch;
        drawn.branchColumn += RESET;
      }
    }

    for (const auto& name : state.selection) {
      const std::uint32_t row = rows.find(name);
      if (row != RenderBuffers::NONE) rows.selected[row] = true;
    }

    // The glyph with what follows it, and the start of the centre row, by isLayer.
    std::array<std::string, 2> glyphEnd;
    std::array<std::string, 2> centreStart;
    for (const bool isLayer : {false, true}) {
      glyphEnd[isLayer] = std::string(GLYPH[isLayer]) + ' ' + std::string(RESET);
      centreStart[isLayer] = ' ' + std::string(GLYPH[isLayer]) + ' ';
    }

    // One pass writes the layout records back into the entries and draws the rows.
    for (std::uint32_t row = 0; row < rows.rows(); ++row) {
      FocusEntry& entry = rows.nodes[row]->second;
      const std::int16_t depth = rows.depth[row];
      const LayerStrokes& linked = rows.strokes[rows.link[row]];
      entry.visited = rows.visited[row];
      entry.depth = depth;
      entry.aboveCentre = rows.above[row];
      entry.branchLayer = *rows.strokes[rows.branch[row]].name;
      entry.linkLayer = *linked.name;

      const Zorbel::JotletEntry& jotlet = *rows.records[row];
      const bool isLayer = jotlet.isLayer;
      if (depth <= 0) {
        out += centreStart[isLayer];
      } else if (depth == 1) {
        out += linked.branchStart[rows.above[row]];
        out += glyphEnd[isLayer];
      } else {
        out += rows.strokes[rows.branch[row]].branchColumn;
        for (int i = 2; i < depth; ++i) out += STEP;
        out += linked.linkStart;
        out += glyphEnd[isLayer];
      }
      appendLabel(out, rows.nameOf(row), &jotlet);
      if (rows.selected[row]) out += SELECTED;
      out += '\n';
    }
  }

  COLOR_GREY.appendTo(out);
  out += FOOTER_START;
  out += RESET;
  // The colours were given before these two repairs, so an empty layermask lists no layer.
  if (state.layermask.empty()) state.layermask.insert(Zorbel::BASE);
  if (!state.layermask.count(state.currentLayer)) {
    state.currentLayer = *state.layermask.begin();
  }
  for (const auto& [layer, colour] : focus.layerColours) {
    auto record = nodeCache.find(layer);
    const Zorbel::JotletEntry* jotlet = record == nodeCache.end() ? nullptr : &record->second;
    if (layer == state.currentLayer) {
      out += RESET;
      out += CURRENT_OPEN;
      out += RESET;
      if (colored) colour.appendTo(out);
      appendLabel(out, layer, jotlet);
      out += RESET;
      out += CURRENT_CLOSE;
      out += RESET;
    } else {
      colour.appendTo(out);
      appendLabel(out, layer, jotlet);
      out += RESET;
      out += ' ';
    }
  }
  if (state.connectome.layers.size() > state.layermask.size()) {
    COLOR_GREY.appendTo(out);
    out += HIDDEN_LAYERS;
    out += RESET;
  }
  out += '\n';

  // The last frame's text becomes the next one's buffer, so that neither is allocated anew.
  std::swap(lastViewText, out);
  frameStream.str(std::string());
  frameStream.clear();
  // Once a large view is taken out again, the room it needed goes back to the heap, where the
  // next commands can use it, instead of staying with the frames for the rest of the session.
  if (rows.nodes.capacity() > KEPT_ROOM_FACTOR * std::max(rows.nodes.size(), KEPT_ROWS)) {
    try {
      *buffers = RenderBuffers();
      std::string(lastViewText).swap(lastViewText);
    } catch (const std::bad_alloc&) {
      // The frame is complete; its room is merely kept.
    }
  }
}

void ReplDisplayController::layoutTree(ViewFocus& focus,
                                       const std::shared_ptr<ReplSession>& session,
                                       std::vector<std::string>& frontier,
                                       std::vector<std::string>& next, int level) {
  RenderBuffers& rows = *buffers;
  // The rows are the ones renderView's sweep collected; called on its own, the layout collects
  // them itself.
  if (rows.rows() != focus.entries.size()) collectRows(focus.entries, rows);
  // The visible layers are looked up once per frame rather than once per expanded jotlet.
  rows.collectLayers(*session);

  gatherLinks(rows);

  // The levels are walked over row numbers; names are looked up in the flat index of the
  // rows.
  std::vector<std::uint32_t>& current = rows.current;
  std::vector<std::uint32_t>& found = rows.found;
  current.clear();
  for (const auto& name : frontier) {
    const std::uint32_t row = rows.find(name);
    if (row != RenderBuffers::NONE) current.push_back(row);
  }
  frontier.clear();
  next.clear();

  // One pass per breadth-first level; a loop rather than recursion, so a long chain of
  // jotlets cannot exhaust the stack.
  for (; !current.empty(); ++level) {
    found.clear();
    for (const std::uint32_t row : current) {
      if (rows.visited[row]) continue;
      for (std::uint32_t visible = 1; visible < rows.layers.size(); ++visible) {
        const std::size_t pair = (visible - 1) * rows.rows() + row;
        for (std::uint32_t at = rows.linkStart[pair]; at < rows.linkStart[pair + 1]; ++at) {
          const std::uint32_t reached = rows.linked[at];
          if (reached == RenderBuffers::NONE) continue;
          // A row expanded already would only be skipped on the next level.
          if (!rows.visited[reached]) found.push_back(reached);
          if (rows.visibleNames[rows.link[reached]]->empty()) rows.link[reached] = visible;
        }
      }
      rows.visited[row] = true;
      // A chain longer than the depth field can count stays at its deepest value instead of
      // wrapping round to look like the centre.
      rows.depth[row] = static_cast<std::int16_t>(std::min(level, int{INT16_MAX}));
    }
    std::swap(current, found);
  }
}

void ReplDisplayController::writeJotletLabel(const std::string& name,
                                             const Zorbel::NodeCache& nodeCache) {
  auto record = nodeCache.find(name);
  std::string label;
  appendLabel(label, name, record == nodeCache.end() ? nullptr : &record->second);
  frameStream << label;
}
