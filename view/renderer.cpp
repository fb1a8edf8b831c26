// The renderer of the view: it repairs what commands left behind, lays the shown jotlets out as
// a tree around the rotation centre and composes the frame (header, rows, layer footer).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "view/display.hpp"
#include "view/session.hpp"

namespace {

using Color::RESET;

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

/// After the layout: sends unreached entries to the deepest row and records which rows lie
/// above the centre and which layer's branch line passes each row.
void markBranches(std::map<std::string, FocusEntry>& entries, const std::string& centre) {
  // Above the centre each depth-1 row's line runs down to the next one (or the centre); below
  // it each depth-1 row's line runs up to the previous one (or the centre).
  std::string lineAbove;
  auto lineStart = entries.end();
  bool above = true;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    auto& [name, entry] = *it;
    const bool isCentre = name == centre;
    if (!isCentre && entry.depth == 0) {
      entry.depth = UNREACHED;
      entry.linkLayer.clear();
    }
    if (isCentre) {
      lineStart = it;
      entry.aboveCentre = false;
      above = false;
    } else {
      entry.aboveCentre = above;
      if (above) {
        if (!lineAbove.empty()) entry.branchLayer = lineAbove;
        if (entry.depth == 1) lineAbove = entry.linkLayer;
      }
    }
    if (!above && entry.depth == 1) {
      for (auto between = std::next(lineStart); between != it; ++between) {
        between->second.branchLayer = entry.linkLayer;
      }
      lineStart = it;
    }
  }
}

/// Appends a name as the terminal may show it: escaped by displayText, which leaves printable
/// ASCII other than the backslash as it is, so such a name is appended without a copy.
void appendDisplayed(std::string& out, std::string_view name) {
  const bool plain = std::all_of(name.begin(), name.end(),
                                 [](char c) { return c >= 0x20 && c < 0x7F && c != '\\'; });
  if (plain) {
    out += name;
  } else {
    out += Zorbel::displayText(name);
  }
}

/// Appends a jotlet's label: in brackets when its record is abstract, bare otherwise and when
/// it has no record.
void appendLabel(std::string& out, std::string_view name, const Zorbel::JotletEntry* record) {
  if (record && record->abstract) {
    out += '[';
    appendDisplayed(out, name);
    out += ']';
  } else {
    appendDisplayed(out, name);
  }
}

/// The terminal sequence of each layer's colour (grey for a layer without one), computed
/// once for each run of rows that name the same layer, which neighbouring rows mostly do.
class ColourSequences {
 public:
  explicit ColourSequences(const std::unordered_map<std::string, Color::ForegroundColor>& colours)
      : colours_(colours) {}

  const std::string& of(const std::string& layer) {
    if (!last_ || layer != *last_) {
      last_ = &layer;
      text_.clear();
      auto found = colours_.find(layer);
      (found == colours_.end() ? COLOR_GREY : found->second).appendTo(text_);
    }
    return text_;
  }

 private:
  const std::unordered_map<std::string, Color::ForegroundColor>& colours_;
  const std::string* last_ = nullptr;
  std::string text_;
};

/// The sequence of a colour, made once.
std::string sequenceOf(const Color::ForegroundColor& colour) {
  std::string text;
  colour.appendTo(text);
  return text;
}

/// The shown entries by name, for the layout: open addressing over a power-of-two table of
/// hashes and entry pointers, so that following a link costs one hash of the name and mostly
/// one probe, and building it allocates one array instead of a node per entry.
class EntryIndex {
 public:
  using Node = std::pair<const std::string, FocusEntry>;

  explicit EntryIndex(std::map<std::string, FocusEntry>& entries) {
    std::size_t size = 16;
    while (size < 2 * entries.size()) size *= 2;
    mask_ = size - 1;
    slots_.resize(size);
    for (auto& node : entries) {
      const std::uint64_t hash = hashOf(node.first);
      std::size_t i = hash & mask_;
      while (slots_[i].node) i = (i + 1) & mask_;
      slots_[i] = {hash, &node};
    }
  }

  /// The entry of that name; null when it is not shown.
  Node* find(std::string_view name) const {
    const std::uint64_t hash = hashOf(name);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (!slot.node) return nullptr;
      if (slot.hash == hash && slot.node->first == name) return slot.node;
    }
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    Node* node = nullptr;
  };

  /// A multiplicative hash over eight bytes at a time, its high half folded into the low bits
  /// that choose the slot.
  static std::uint64_t hashOf(std::string_view name) {
    constexpr std::uint64_t MULTIPLIER = 0x9E3779B97F4A7C15ull;
    std::uint64_t hash = name.size() * MULTIPLIER;
    const char* byte = name.data();
    std::size_t left = name.size();
    for (; left >= 8; left -= 8, byte += 8) {
      std::uint64_t word;
      std::memcpy(&word, byte, 8);
      hash = (hash ^ word) * MULTIPLIER;
      hash ^= hash >> 29;
    }
    if (left > 0) {
      std::uint64_t word = 0;
      std::memcpy(&word, byte, left);
      hash = (hash ^ word) * MULTIPLIER;
      hash ^= hash >> 29;
    }
    return hash ^ (hash >> 32);
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace

void ReplDisplayController::renderView(ViewFocus& focus,
                                       const std::shared_ptr<ReplSession>& session) {
  ReplSession& state = *session;
  const Zorbel::NodeCache& nodeCache = state.nodeCache;

  // The whole frame is composed in one string, about the size of the last one, instead of
  // through the stream.
  std::string out;
  out.reserve(lastViewText.size() + 256);

  // Names come from the working directory, so none may reach the terminal with its controls.
  COLOR_GREY.appendTo(out);
  appendDisplayed(out, state.workingDir.native());
  out += '\n';
  out += RESET;

  // Repairs that commands rely on: gone jotlets leave the view, selected ones join it, gone
  // layers leave the layermask, and the centre is always something the tree can start from.
  // The selection is shown first: it adds only names the node cache holds, which the sweep
  // keeps, so the sweep can remember every row's record and the rows need no look-up of their
  // own.
  for (const auto& name : state.selection) {
    if (nodeCache.count(name)) focus.add(name);
  }
  std::vector<const Zorbel::JotletEntry*> records;
  records.reserve(focus.entries.size());
  for (auto it = focus.entries.begin(); it != focus.entries.end();) {
    auto record = nodeCache.find(it->first);
    if (record == nodeCache.end()) {
      it = focus.entries.erase(it);
    } else {
      records.push_back(&record->second);
      ++it;
    }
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

  auto dashed = [&](const std::string& layer) { return monochromeStyle && layer != current; };
  auto strokeOf = [&](const std::string& layer) -> const Stroke& {
    return dashed(layer) ? DASHED : SOLID;
  };

  if (!focus.entries.empty()) {
    for (auto& [name, entry] : focus.entries) {
      entry.visited = false;
      entry.depth = 0;
      entry.aboveCentre = true;
      entry.branchLayer.clear();
      entry.linkLayer.clear();
    }
    std::vector<std::string> frontier{centre};
    std::vector<std::string> next;
    layoutTree(focus, session, frontier, next, 0);

    markBranches(focus.entries, centre);

    ColourSequences rowColours(focus.layerColours);
    ColourSequences branchColours(focus.layerColours);
    const std::string grey = sequenceOf(COLOR_GREY);
    const std::string terminal = sequenceOf(COLOR_DEFAULT);
    // The row colour: the layer's when colours are on, else the terminal's for the current
    // layer and grey for the others.
    auto rowColour = [&](const std::string& layer) -> const std::string& {
      if (colored) return rowColours.of(layer);
      return layer == current ? terminal : grey;
    };
    const bool anySelected = !state.selection.empty();
    auto record = records.begin();
    for (const auto& [name, entry] : focus.entries) {
      const Zorbel::JotletEntry& jotlet = **record++;
      const std::string_view glyph = GLYPH[jotlet.isLayer];
      if (entry.depth <= 0) {
        out += ' ';
        out += glyph;
        out += ' ';
      } else if (entry.depth == 1) {
        out += rowColour(entry.linkLayer);
        out += ' ';
        out += CORNER[entry.aboveCentre];
        out += strokeOf(entry.linkLayer).connector;
        out += glyph;
        out += ' ';
        out += RESET;
      } else {
        const std::string& branch = entry.branchLayer;
        if (branch.empty()) {
          out += STEP;
        } else {
          if (dashed(branch)) {
            out += branchColours.of(branch);
            out += DASHED.branch;
          } else {
            if (colored) {
              out += branchColours.of(branch);
            } else if (branch != current) {
              out += grey;
            }
            out += SOLID.branch;
          }
          out += RESET;
        }
        for (int i = 2; i < entry.depth; ++i) out += STEP;
        out += rowColour(entry.linkLayer);
        out += entry.linkLayer.empty() ? UNLINKED : strokeOf(entry.linkLayer).link;
        out += glyph;
        out += ' ';
        out += RESET;
      }
      appendLabel(out, name, &jotlet);
      if (anySelected && state.selection.count(name)) out += SELECTED;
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

  lastViewText = std::move(out);
  frameStream.str(std::string());
  frameStream.clear();
}

void ReplDisplayController::layoutTree(ViewFocus& focus,
                                       const std::shared_ptr<ReplSession>& session,
                                       std::vector<std::string>& frontier,
                                       std::vector<std::string>& next, int level) {
  // The visible layers are looked up once per frame rather than once per expanded jotlet. A
  // layer still held as its stored bytes is read from its members' lines: drawing never parses.
  struct VisibleLayer {
    const std::string* name;
    const Zorbel::Adjacency* adjacency;
    const Zorbel::StoredLayer* stored;
  };
  std::vector<VisibleLayer> layers;
  layers.reserve(session->layermask.size());
  const Zorbel::LayerTable& table = std::as_const(session->connectome).layers;
  for (const auto& layer : session->layermask) {
    if (const Zorbel::StoredLayer* stored = table.unparsed(layer)) {
      layers.push_back({&layer, nullptr, stored});
      continue;
    }
    auto found = table.find(layer);
    if (found != table.end()) layers.push_back({&layer, &found->second, nullptr});
  }

  // Names are looked up in a flat hash index of the entries: the ordered map would cost a
  // string comparison per tree level for every link followed.
  using Node = EntryIndex::Node;
  const EntryIndex index(focus.entries);

  // The levels are walked over the entries themselves rather than copies of their names.
  std::vector<Node*> current;
  std::vector<Node*> found;
  for (const auto& name : frontier) {
    if (Node* shown = index.find(name)) current.push_back(shown);
  }
  frontier.clear();
  next.clear();

  // One pass per breadth-first level; a loop rather than recursion, so a long chain of
  // jotlets cannot exhaust the stack.
  for (; !current.empty(); ++level) {
    found.clear();
    for (Node* node : current) {
      FocusEntry& entry = node->second;
      if (entry.visited) continue;
      for (const auto& layer : layers) {
        auto reach = [&](std::string_view neighbour) {
          Node* shown = index.find(neighbour);
          if (!shown) return;
          FocusEntry& reached = shown->second;
          // An entry expanded already would only be skipped on the next level.
          if (!reached.visited) found.push_back(shown);
          if (reached.linkLayer.empty()) reached.linkLayer = *layer.name;
        };
        if (layer.stored) {
          const std::string_view line = Zorbel::memberLine(*layer.stored, node->first);
          if (!line.empty()) Zorbel::forEachLinked(line, reach);
          continue;
        }
        auto member = layer.adjacency->find(node->first);
        if (member == layer.adjacency->end()) continue;
        for (const auto& neighbour : member->second) reach(neighbour);
      }
      entry.visited = true;
      // A chain longer than the depth field can count stays at its deepest value instead of
      // wrapping round to look like the centre.
      entry.depth = static_cast<std::int16_t>(std::min(level, int{INT16_MAX}));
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
