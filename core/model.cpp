#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/faults.hpp"
#include "core/layer_journal.hpp"
#include "core/zorbel.hpp"

namespace Zorbel {

FsTime fsNow() { return toFsTime(fs::file_time_type::clock::now()); }

FsTime toFsTime(fs::file_time_type time) {
  auto system = std::chrono::file_clock::to_sys(time);
  auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch()).count();
  return static_cast<FsTime>(nanos);
}

FsTime toFsTime(const struct timespec& time) {
  // Wide enough for any time the system can give, so none is cut short.
  return static_cast<FsTime>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

void Report::fail(const fs::path& path, const std::error_code& error) {
  fail(path, error.message());
}

void Report::fail(const fs::path& path, std::string message) {
  failedPath = path;
  failure = std::move(message);
}

void Report::note(std::string line) { diagnostics.push_back(std::move(line)); }

std::string counted(std::size_t count, std::string_view singular, std::string_view plural) {
  return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

namespace {

// The longest name a file system gives one file: a longer layer or jotlet name could never be
// saved.
constexpr std::size_t MAX_NAME_BYTES = 255;

// Why one component of a stored path cannot be stored ("" when it can). A view of a literal,
// so that the checks of every name a save writes build no string.
std::string_view componentReason(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name == "." || name == "..") return "it is \".\" or \"..\"";
  for (char c : name) {
    if (c == ',') return "it holds a comma";
    if (c == '/') return "it holds a slash";
    if (c == '\n' || c == '\r') return "it holds a line break";
    if (c == '\0') return "it holds a NUL character";
  }
  if (name.size() > MAX_NAME_BYTES) return "it is longer than 255 bytes";
  return "";
}

}  // namespace

std::string unstorableReason(std::string_view name) {
  // Every abstract record's path lies inside the data directory, so its name may be a path
  // component but never a jotlet's name: such a jotlet would stand for the stores themselves.
  if (name == DATA_DIR.native()) return "it is the data directory's name";
  return std::string(componentReason(name));
}

bool isReservedName(std::string_view name) {
  return name == ORIGIN || name == BASE || name == META;
}

bool isStorableName(std::string_view name) {
  // componentReason's test in one look-up a byte: every layer file's name is asked about as it
  // is read, and there are millions of them in a large map.
  static constexpr auto REFUSED = [] {
    std::array<bool, 256> refused{};
    for (const unsigned char c : {',', '/', '\n', '\r', '\0'}) refused[c] = true;
    return refused;
  }();
  if (name.empty() || name.size() > MAX_NAME_BYTES) return false;
  for (const char c : name) {
    if (REFUSED[static_cast<unsigned char>(c)]) return false;
  }
  return name != "." && name != ".." && name != DATA_DIR.native();
}

bool isStorableRelativePath(const fs::path& path) {
  return isStorableRelativePath(std::string_view(path.native()));
}

bool isStorableRelativePath(std::string_view path) {
  // Split the text itself rather than iterate the path: the path's iteration folds "a//b"
  // into two components, but the loader reads back the text, so an empty component between
  // two slashes (or after a trailing one) must count as a name that cannot be stored.
  std::string_view rest = path;
  if (rest.empty()) return false;
  while (true) {
    auto slash = rest.find('/');
    if (!componentReason(rest.substr(0, slash)).empty()) return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

std::size_t utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

namespace {

void appendOctal(std::string& out, unsigned char byte) {
  out += '\\';
  out += static_cast<char>('0' + (byte >> 6));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

/// Appends text with the terminal escapes; '"' is escaped too when inside quotes.
void appendEscaped(std::string& out, std::string_view text, bool quoted) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Printable ASCII, nearly every name, is copied a run at a time.
    std::size_t plain = i;
    while (plain < text.size()) {
      const auto c = static_cast<unsigned char>(text[plain]);
      if (c < 0x20 || c >= 0x7F || c == '\\' || (quoted && c == '"')) break;
      ++plain;
    }
    out.append(text.data() + i, plain - i);
    i = plain;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) {
        appendOctal(out, c);
      } else {
        if (c == '\\' || (quoted && c == '"')) out += '\\';
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(text.substr(i));
    if (length == 0) {
      // A byte outside any well-formed sequence: 0x80..0x9F act as C1 controls on terminals
      // that read single bytes, the rest are harmless and kept.
      if (c <= 0x9F) {
        appendOctal(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
    } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls: every byte escaped, as git quotes paths.
      appendOctal(out, c);
      appendOctal(out, static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
}

}  // namespace

void appendDisplayText(std::string& out, std::string_view text) { appendEscaped(out, text, false); }

void appendQuotedText(std::string& out, std::string_view text) {
  out += '"';
  appendEscaped(out, text, true);
  out += '"';
}

std::string displayText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  appendDisplayText(shown, text);
  return shown;
}

std::string quotedText(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  appendQuotedText(quoted, text);
  return quoted;
}

std::string quotedPath(const fs::path& path) { return quotedText(path.native()); }

std::ostream& operator<<(std::ostream& out, const RecordPath& path) {
  return out << std::quoted(path.native());
}

void eraseFromAdjacency(Adjacency& layer, const std::string& jotlet) {
  auto found = layer.find(jotlet);
  if (found == layer.end()) return;
  // Links are kept both ways, so only the jotlet's own neighbours can hold its name.
  for (const auto& neighbour : found->second) {
    if (neighbour == jotlet) continue;
    if (auto other = layer.find(neighbour); other != layer.end()) other->second.erase(jotlet);
  }
  layer.erase(found);
}

namespace {

// The changes of the primitives, made by ids through an editor that records them; a primitive
// that fails half-way takes back what it did, so that each is made whole or not at all.
template <typename Change>
void wholeOrNothing(LayerEditor& edit, Change change) {
  const std::size_t mark = edit.mark();
  try {
    change();
  } catch (...) {
    edit.undoTo(mark);
    throw;
  }
}

void eraseFrom(LayerEditor& edit, const std::string& jotlet) {
  const std::uint32_t id = edit.find(jotlet);
  if (id == NO_ID) return;
  // Links are kept both ways, so only the jotlet's own neighbours can hold it.
  std::vector<std::uint32_t> neighbours;
  neighbours.reserve(edit.degree(id));
  edit.forEachNeighbourId(id, [&](std::uint32_t other) { neighbours.push_back(other); });
  wholeOrNothing(edit, [&] {
    for (const std::uint32_t other : neighbours) {
      if (other != id) edit.removeArc(other, id);
    }
    edit.removeMember(id);
  });
}

void unlinkIn(LayerEditor& edit, const std::string& a, const std::string& b) {
  // Both must be members; a look-up that fails does so before anything changes.
  const std::uint32_t idOfA = edit.find(a);
  const std::uint32_t idOfB = edit.find(b);
  if (idOfA == NO_ID || idOfB == NO_ID) throw std::out_of_range("unlink: no such member");
  wholeOrNothing(edit, [&] {
    edit.removeArc(idOfA, idOfB);
    edit.removeArc(idOfB, idOfA);
    if (edit.degree(idOfA) == 0) edit.removeMember(idOfA);
    if (idOfB != idOfA && edit.degree(idOfB) == 0) edit.removeMember(idOfB);
  });
}

/// Whether the layer exists and holds the jotlet.
bool holds(const LayerTable& layers, const std::string& layer, const std::string& jotlet) {
  const Layer* found = layers.read(layer);
  return found && found->hasMember(jotlet);
}

}  // namespace

ResultCode Mpg::addLayer(const std::string& layer) {
  faultPoint();
  // An existing layer is kept as it is, and so are the bytes it was read from.
  layers.add(layer);
  return SUCCESS;
}

ResultCode Mpg::removeLayer(const std::string& layer) {
  faultPoint();
  layers.erase(layer);
  return SUCCESS;
}

ResultCode Mpg::eraseJotlet(const std::string& jotlet) {
  faultPoint();
  layers.erase(jotlet);
  // Only the layers that hold the jotlet are changed (and so rewritten at the next save).
  for (const auto& name : layersContaining(jotlet)) {
    LayerEditor edit = layers.edit(name);
    eraseFrom(edit, jotlet);
  }
  return SUCCESS;
}

ResultCode Mpg::link(const std::string& a, const std::string& b, const std::string& layer) {
  faultPoint();
  LayerEditor edit = layers.edit(layer);
  // Both directions or neither.
  wholeOrNothing(edit, [&] {
    const std::uint32_t idOfA = edit.member(a);
    const std::uint32_t idOfB = edit.member(b);
    edit.addArc(idOfA, idOfB);
    edit.addArc(idOfB, idOfA);
  });
  return SUCCESS;
}

ResultCode Mpg::addArc(const std::string& a, const std::string& b, const std::string& layer) {
  faultPoint();
  LayerEditor edit = layers.edit(layer);
  wholeOrNothing(edit, [&] {
    const std::uint32_t idOfA = edit.member(a);
    const std::uint32_t idOfB = edit.member(b);
    // Held one way until its line (if any) gives the other.
    if (edit.addArc(idOfA, idOfB)) edit.pin(idOfB);
  });
  return SUCCESS;
}

ResultCode Mpg::unlink(const std::string& a, const std::string& b, const std::string& layer) {
  faultPoint();
  if (!layers.count(layer)) return MISSING_LAYER;
  LayerEditor edit = layers.edit(layer);
  unlinkIn(edit, a, b);
  return SUCCESS;
}

ResultCode Mpg::removeFromLayer(const std::string& jotlet, const std::string& layer) {
  faultPoint();
  // A missing layer throws out_of_range, as for the other primitives.
  if (!layers.at(layer).hasMember(jotlet)) return SUCCESS;
  LayerEditor edit = layers.edit(layer);
  eraseFrom(edit, jotlet);
  return SUCCESS;
}

bool Mpg::hasJotlet(const std::string& jotlet) const {
  for (const auto& [_, layer] : layers) {
    if (layer.hasMember(jotlet)) return true;
  }
  return false;
}

NameSet Mpg::allJotlets() const {
  NameSet all;
  for (const auto& [_, layer] : layers) {
    layer.forEachMember([&](std::string_view member) { all.emplace(member); });
  }
  return all;
}

bool Mpg::isInLayer(const std::string& jotlet, const std::string& layer) const {
  return holds(layers, layer, jotlet);
}

NameSet Mpg::jotletsOf(const std::string& layer) const {
  NameSet members;
  if (const Layer* found = layers.read(layer)) {
    members.reserve(found->size());
    found->forEachMember([&](std::string_view member) { members.emplace(member); });
  }
  return members;
}

bool Mpg::hasLayer(const std::string& layer) const { return layers.count(layer) > 0; }

NameSet Mpg::layerNames() const {
  NameSet names;
  names.reserve(layers.size());
  layers.forEachName([&](const std::string& name) { names.insert(name); });
  return names;
}

NameSet Mpg::layersContaining(const std::string& jotlet) const {
  NameSet names;
  for (const auto& [name, layer] : layers) {
    if (layer.hasMember(jotlet)) names.insert(name);
  }
  return names;
}

NameSet Mpg::neighbours(const std::string& jotlet, const std::string& layer) const {
  NameSet linked;
  if (const Layer* found = layers.read(layer)) {
    found->forEachNeighbour(jotlet, [&](std::string_view name) { linked.emplace(name); });
  }
  return linked;
}

std::unordered_map<std::string, NameSet> Mpg::linksByLayer(const std::string& jotlet) const {
  std::unordered_map<std::string, NameSet> result;
  for (const auto& [name, layer] : layers) {
    NameSet& linked = result[name];
    layer.forEachNeighbour(jotlet, [&](std::string_view other) { linked.emplace(other); });
  }
  return result;
}

Workspace::Workspace(fs::path workingDir) : workingDir(std::move(workingDir)) {}

}  // namespace Zorbel
