// The connectome directory: one file per layer, each line a member and the names linked to it.
#include "core/connectome_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/save_commit.hpp"
#include "core/threads.hpp"

namespace Zorbel {

/// The text of a layer file; members whose names the format cannot hold are left out.
void layerText(TextOut& text, const Adjacency& adjacency, const std::string& layer,
               ReportTo report) {
  std::size_t leftOut = 0;
  for (const auto& [member, links] : adjacency) {
    if (!isStorableName(member)) {
      ++leftOut;
      continue;
    }
    text += member;
    for (const auto& linked : links) {
      if (!isStorableName(linked)) continue;
      text += ',';
      text += linked;
    }
    text += '\n';
  }
  if (leftOut > 0) {
    report.note("left out " + counted(leftOut, "name", "names") +
                " that cannot be stored from layer " + quotedText(layer));
  }
}

bool layerIsStorable(const std::string& layer, ReportTo report) {
  std::string reason = unstorableReason(layer);
  if (reason.empty()) return true;
  report.note("left out layer " + quotedText(layer) + ": " + reason);
  return false;
}

namespace {

/// Makes every one-way arc of the layer a link: the writer stores each link on the lines of
/// both its ends, and the primitives rely on links being kept both ways.
std::size_t completeOneWayArcs(Adjacency& adjacency) {
  std::size_t completed = 0;
  for (auto& [member, links] : adjacency) {
    for (const auto& linked : links) {
      if (linked == member) continue;
      // addArc made every linked name a member, so this finds an entry and inserts no key.
      auto other = adjacency.find(linked);
      if (other != adjacency.end() && other->second.insert(member).second) ++completed;
    }
  }
  return completed;
}

/// Puts a complete copy that an interrupted save left beside the data directory back in place
/// of the missing connectome directory. False when there is none.
bool restoreConnectome(const fs::path& workingDir, ReportTo report) {
  for (const fs::path& copy : {CONNECTOME_NEW_DIR, CONNECTOME_OLD_DIR}) {
    std::error_code ec;
    if (fs::symlink_status(workingDir / copy, ec).type() != fs::file_type::directory) continue;
    fs::rename(workingDir / copy, workingDir / CONNECTOME_DIR, ec);
    if (ec) {
      report.fail(workingDir / CONNECTOME_DIR, ec);
      return false;
    }
    report.note("restored " + quotedPath(CONNECTOME_DIR) + " from " + quotedPath(copy));
    return true;
  }
  return false;
}

/// The whole content of a layer file, read without following a link or blocking on a pipe.
std::error_code readLayerFile(const fs::path& layerFile, std::string& text) {
  return readRegularFile(layerFile, text);
}

/// Restores a layer (already added) from the text of its file.
ResultCode restoreLayer(Mpg& connectome, const std::string& name, std::string_view text,
                        ReportTo report) {
  std::size_t completed = parseLayerText(connectome.layers.at(name), text);
  if (completed > 0) {
    report.note("completed " + counted(completed, "one-way link", "one-way links") + " in " +
                quotedPath(CONNECTOME_DIR / name));
  }
  return SUCCESS;
}

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

/// One arc a -> b as a number; summed over a layer's arcs, it equals the sum over the reversed
/// arcs when every arc is stored on the lines of both its ends.
std::uint64_t arcCode(std::uint64_t a, std::uint64_t b) {
  return mix(a ^ mix(b + 0x9e3779b97f4a7c15ULL));
}

/// True when the text is in the form the writer produces (one line per member, with at least
/// one link, storable names without empty fields, every link on the lines of both its ends),
/// so that its members are exactly its lines' first fields and a save may write it back as it
/// is. Fills the layer's index of its members' lines.
bool scanWriterForm(std::string_view text, StoredLayer& stored) {
  stored.members.clear();
  stored.lines.clear();
  // Offsets are kept in 32 bits; a larger file is simply parsed.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  if (!text.empty() && text.back() != '\n') return false;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> members;
  members.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  const std::size_t size = text.size();
  std::uint64_t forward = 0;
  std::uint64_t backward = 0;
  while (!text.empty()) {
    const auto start = static_cast<std::uint32_t>(size - text.size());
    const std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(line.size() + 1);
    std::string_view rest = line;
    std::uint64_t source = 0;
    bool first = true;
    std::size_t fields = 0;
    while (true) {
      const auto comma = rest.find(',');
      const std::string_view field = rest.substr(0, comma);
      if (!isStorableName(field)) return false;
      const std::uint64_t hash = memberHash(field);
      if (first) {
        source = hash;
        members.emplace_back(hash, start);
        first = false;
      } else {
        forward += arcCode(source, hash);
        backward += arcCode(hash, source);
      }
      ++fields;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (fields < 2) return false;  // a member without links is not restored
  }
  if (forward != backward) return false;
  // Two lines of one member are merged by a parse; the writer never makes them.
  return indexStoredMembers(members, stored);
}

/// One layer file as read for the session: its bytes, whether they are in the writer's form,
/// or why it could not be read.
struct ReadLayer {
  StoredLayer stored;
  bool writerForm = false;
  std::error_code error;
};

/// Reads the named layer files of dir and checks their form, on a few threads at once: the
/// files are independent, and at the size of a real map reading them is much of a start-up.
std::vector<ReadLayer> readLayers(const fs::path& dir, const std::vector<std::string>& names) {
  std::vector<ReadLayer> read(names.size());
  onFewThreads(names.size(), [&](std::size_t i) {
    read[i].error = readLayerFile(dir / names[i], read[i].stored.bytes);
    if (!read[i].error) read[i].writerForm = scanWriterForm(read[i].stored.bytes, read[i].stored);
  });
  return read;
}

}  // namespace

ResultCode writeConnectomeLayer(const Mpg& connectome, const fs::path& workingDir,
                                const std::string& layer, ReportTo report) {
  if (!layerIsStorable(layer, report)) return SUCCESS;
  const fs::path target = workingDir / CONNECTOME_DIR / layer;
  std::error_code ec = replaceFileFrom(target, workingDir / LAYER_TEMP_PATH, [&](TextOut& out) {
    if (const std::string* stored = connectome.layers.storedBytes(layer)) {
      out += *stored;  // untouched since it was read
    } else if (auto found = connectome.layers.find(layer); found != connectome.layers.end()) {
      layerText(out, found->second, layer, report);
    }
  });
  if (ec) {
    report.fail(target, ec);
    return REFUSED;
  }
  return SUCCESS;
}

ResultCode loadConnectome(Mpg& connectome, const fs::path& workingDir, ReportTo report,
                          LoadMode mode) {
  if (!isInitialized(workingDir)) return REFUSED;
  // A save cut short that cannot be completed leaves half of each pair: nothing is loaded.
  if (finishInterruptedSave(workingDir, report) != SUCCESS) return REFUSED;
  const fs::path dir = workingDir / CONNECTOME_DIR;
  struct stat status;
  if (statNoFollow(dir, status)) {
    if (!restoreConnectome(workingDir, report)) return REFUSED;
  } else if (!S_ISDIR(status.st_mode)) {
    report.fail(dir, makeError(S_ISLNK(status.st_mode) ? FileRefusal::SYMBOLIC_LINK
                                                       : FileRefusal::NOT_FOLDER));
    return REFUSED;
  }

  std::error_code ec;
  fs::directory_iterator entries(dir, ec);
  if (ec) {
    report.fail(dir, ec);
    return REFUSED;
  }
  std::size_t skipped = 0;
  std::vector<std::string> names;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::directory_entry& entry = *entries;
    std::error_code kind;
    if (entry.symlink_status(kind).type() != fs::file_type::regular ||
        !isStorableName(entry.path().filename().native())) {
      ++skipped;
      continue;
    }
    std::string name = entry.path().filename().string();
    if (mode == LoadMode::SESSION && connectome.hasLayer(name)) continue;
    names.push_back(std::move(name));
  }
  if (ec) {
    report.fail(dir, ec);
    return REFUSED;
  }
  if (mode == LoadMode::SESSION) {
    // Read once, now: the session keeps the state it loaded, whatever happens on disk later.
    std::vector<ReadLayer> read = readLayers(dir, names);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (read[i].error) {
        report.fail(CONNECTOME_DIR / names[i], read[i].error);
        return REFUSED;
      }
      if (read[i].writerForm) {
        connectome.layers.addStored(names[i], std::move(read[i].stored));
      } else {
        connectome.addLayer(names[i]);
        restoreLayer(connectome, names[i], read[i].stored.bytes, report);
      }
    }
  } else {
    for (const auto& name : names) {
      if (loadConnectomeLayer(connectome, dir / name, report) == REFUSED) return REFUSED;
    }
  }
  if (skipped > 0) {
    report.note("skipped " + counted(skipped, "entry", "entries") + " of " +
                quotedPath(CONNECTOME_DIR) + " that are not layer files");
  }
  return SUCCESS;
}

ResultCode loadConnectomeLayer(Mpg& connectome, const fs::path& layerFile, ReportTo report) {
  const std::string name = layerFile.filename().string();
  if (connectome.hasLayer(name)) return MISSING_LAYER;
  connectome.addLayer(name);
  std::string text;
  if (std::error_code read = readLayerFile(layerFile, text)) {
    // Loading it as an empty layer would let the next save overwrite the links it holds.
    report.fail(CONNECTOME_DIR / name, read);
    return REFUSED;
  }
  return restoreLayer(connectome, name, text, report);
}

namespace {

/// Calls arc(source, field) for every arc of one layer-file line: the first non-empty field is
/// the source and every later field, an empty one between two commas included, an arc from it;
/// a comma at the very end of the line opens no further field. Stops at an arc that answers
/// false.
template <typename Arc>
void forEachArcOf(std::string_view line, Arc arc) {
  std::string_view source;
  bool haveSource = false;
  while (true) {
    const auto comma = line.find(',');
    const std::string_view field = line.substr(0, comma);
    if (haveSource) {
      if (!arc(source, field)) return;
    } else if (!field.empty()) {
      source = field;
      haveSource = true;
    }
    if (comma == std::string_view::npos || comma + 1 == line.size()) return;
    line.remove_prefix(comma + 1);
  }
}

}  // namespace

std::size_t parseLayerText(Adjacency& layer, std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A "\r\n" line end reads as "\n".
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    NameSet* links = nullptr;  // made at the first arc: a name alone restores nothing
    forEachArcOf(line, [&](std::string_view source, std::string_view field) {
      if (!links) links = &layer[std::string(source)];
      auto [target, _] = layer.try_emplace(std::string(field));
      links->insert(target->first);
      return true;
    });
  }
  return completeOneWayArcs(layer);
}

ResultCode parseConnectomeLine(Mpg& connectome, const std::string& layer, const std::string& line) {
  ResultCode code = SUCCESS;
  forEachArcOf(line, [&](std::string_view source, std::string_view field) {
    code = connectome.addArc(std::string(source), std::string(field), layer);
    return code == SUCCESS;
  });
  return code;
}

}  // namespace Zorbel
