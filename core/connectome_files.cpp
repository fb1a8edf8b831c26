// The connectome directory: one file per layer, each line a member and the names linked to it.
#include "core/connectome_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/hash_index.hpp"
#include "core/save_commit.hpp"
#include "core/threads.hpp"

namespace Zorbel {

/// The text of a layer file; members whose names the format cannot hold are left out. Every
/// link goes on the lines of both its ends: an arc that only one end holds (which no primitive
/// makes) is completed by a line of the other end's, and noted. A member's line as it was read
/// is copied as it is; the store finds the one-way arcs exactly (Layer::forEachOneWayArc).
void layerText(TextOut& text, const Layer& layer, const std::string& name, ReportTo report) {
  std::size_t leftOut = 0;
  layer.forEachMemberLinks([&](std::string_view member, const Neighbours& links) {
    if (!isStorableName(member)) {
      ++leftOut;
      return;
    }
    // A line as read holds nothing but names that can be stored.
    if (const std::string_view line = links.line(); !line.empty()) {
      text += line;
      text += '\n';
      return;
    }
    text += member;
    links.forEach([&](std::string_view linked) {
      if (!isStorableName(linked)) return;
      text += ',';
      text += linked;
    });
    text += '\n';
  });
  std::size_t completed = 0;
  layer.forEachOneWayArc([&](std::string_view from, std::string_view to) {
    if (!isStorableName(from) || !isStorableName(to)) return;
    text += to;
    text += ',';
    text += from;
    text += '\n';
    ++completed;
  });
  if (completed > 0) {
    report.note("completed " + counted(completed, "one-way link", "one-way links") + " of layer " +
                quotedText(name));
  }
  if (leftOut > 0) {
    report.note("left out " + counted(leftOut, "name", "names") +
                " that cannot be stored from layer " + quotedText(name));
  }
}

bool layerIsStorable(const std::string& layer, ReportTo report) {
  std::string reason = unstorableReason(layer);
  if (reason.empty()) return true;
  report.note("left out layer " + quotedText(layer) + ": " + reason);
  return false;
}

namespace {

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

/// Restores a layer (already added) from the text of its file, which it keeps.
ResultCode restoreLayer(Mpg& connectome, const std::string& name, std::string text,
                        ReportTo report) {
  std::size_t completed = 0;
  connectome.layers.put(name, parseLayerText(std::move(text), completed));
  if (completed > 0) {
    report.note("completed " + counted(completed, "one-way link", "one-way links") + " in " +
                quotedPath(CONNECTOME_DIR / name));
  }
  return SUCCESS;
}

/// The check of a layer file's form, with room for its tables: the lines by the names they
/// begin with, each arc's far end and the arcs that point at each line. A thread keeps the room
/// from one file to the next: memory new to the process costs about as much again as the check.
class FormCheck {
 public:
  /// True when reading the text as a layer file gives exactly its lines, so that its members
  /// are its lines' first fields, a member's neighbours the rest of its line, and a save may
  /// write it back as it is: every line a member with at least one link, every name storable
  /// (no empty field), each member on one line, each neighbour once on a line, and every link
  /// on the lines of both its ends. Names are compared by their bytes. Fills the layer's index
  /// of its members' lines.
  bool run(std::string_view text, StoredLayer& stored) {
    stored.members.clear();
    stored.lines.clear();
    // Offsets are kept in 32 bits; a larger file is simply parsed.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    if (!text.empty() && text.back() != '\n') return false;
    text_ = text;
    if (!readMembers() || !readArcs() || !arcsAreLinksOnce()) return false;
    keyed_.clear();
    for (std::size_t line = 0; line < starts_.size(); ++line) {
      keyed_.emplace_back(hashes_[line], starts_[line]);
    }
    // Two lines of one name, or two names of one hash, are refused here.
    return indexStoredMembers(keyed_, stored);
  }

  /// Gives the room back.
  void release() { *this = FormCheck(); }

 private:
  /// Each line's start and the hash of the name it begins with, then the table of the names.
  bool readMembers() {
    starts_.clear();
    hashes_.clear();
    for (std::size_t at = 0; at < text_.size();) {
      const std::size_t end = text_.find('\n', at);
      const std::size_t comma = text_.find(',', at);
      if (comma > end) return false;  // a member without links is not restored
      const std::string_view name = text_.substr(at, comma - at);
      if (!isStorableName(name)) return false;
      starts_.push_back(static_cast<std::uint32_t>(at));
      hashes_.push_back(nameHash(name));
      at = end + 1;
    }
    // A quarter full: most look-ups of a far end then read one slot.
    index_.reset(starts_.size() * 2);
    for (std::size_t line = 0; line < starts_.size(); ++line) {
      index_.insertWithinRoom(hashes_[line], static_cast<std::uint32_t>(line));
    }
    return true;
  }

  /// The line starting at start begins with the name and a comma.
  bool isNameAt(std::size_t start, std::string_view name) const {
    const std::size_t end = start + name.size();
    return end < text_.size() && text_[end] == ',' &&
           sameName(std::string_view(text_.data() + start, name.size()), name);
  }

  /// The place of the line that begins with the name, or NO_ID when no line does.
  std::uint32_t find(std::string_view name, std::uint64_t hash) const {
    return index_.find(hash, [&](std::uint32_t line) { return isNameAt(starts_[line], name); });
  }

  /// The place of each arc's far end, line by line from arcStart_; false at a name that is no
  /// member, since its own line would hold the link.
  bool readArcs() {
    targets_.clear();
    arcStart_.clear();
    for (std::size_t line = 0; line < starts_.size(); ++line) {
      arcStart_.push_back(static_cast<std::uint32_t>(targets_.size()));
      const std::size_t end = line + 1 < starts_.size() ? starts_[line + 1] : text_.size();
      std::size_t at = text_.find(',', starts_[line]) + 1;
      while (true) {
        const std::size_t comma = std::min(text_.find(',', at), end - 1);
        const std::string_view field = text_.substr(at, comma - at);
        if (!isStorableName(field)) return false;
        const std::uint32_t target = find(field, nameHash(field));
        if (target == NO_ID) return false;
        targets_.push_back(target);
        if (comma == end - 1) break;
        at = comma + 1;
      }
    }
    arcStart_.push_back(static_cast<std::uint32_t>(targets_.size()));
    return true;
  }

  /// True when every arc is on its line once and stands on the far end's line too. The arcs
  /// that point at each line are gathered by line; each line's own arcs are marked, and then
  /// those pointing at it must be as many and all marked.
  bool arcsAreLinksOnce() {
    const auto lines = static_cast<std::uint32_t>(starts_.size());
    fill_.assign(lines, 0);
    for (const std::uint32_t target : targets_) ++fill_[target];
    for (std::uint32_t line = 0; line < lines; ++line) {
      if (fill_[line] != arcStart_[line + 1] - arcStart_[line]) return false;
      fill_[line] = arcStart_[line];
    }
    pointing_.resize(targets_.size());
    for (std::uint32_t line = 0; line < lines; ++line) {
      for (std::uint32_t arc = arcStart_[line]; arc < arcStart_[line + 1]; ++arc) {
        pointing_[fill_[targets_[arc]]++] = line;
      }
    }
    // mark[j] is line + 1 while line's arcs are checked and j is one of its far ends.
    LargeVector<std::uint32_t>& mark = fill_;
    std::fill(mark.begin(), mark.end(), 0);
    for (std::uint32_t line = 0; line < lines; ++line) {
      for (std::uint32_t arc = arcStart_[line]; arc < arcStart_[line + 1]; ++arc) {
        if (mark[targets_[arc]] == line + 1) return false;  // a neighbour twice on the line
        mark[targets_[arc]] = line + 1;
      }
      // No line names a neighbour twice (those before were checked, those after will be), so
      // the lines pointing here are distinct: as many as the marks, all marked, they are the
      // line's neighbours.
      for (std::uint32_t arc = arcStart_[line]; arc < arcStart_[line + 1]; ++arc) {
        if (mark[pointing_[arc]] != line + 1) return false;
      }
    }
    return true;
  }

  // The room of a large layer is taken from the kernel and given back to it with the thread:
  // in the reading thread's own heap it would stay resident for nothing once the thread ends.
  std::string_view text_;
  LargeVector<std::uint32_t> starts_;
  LargeVector<std::uint64_t> hashes_;
  HashIndex<std::uint32_t, NO_ID, LargeAllocator> index_;
  LargeVector<std::uint32_t> targets_;
  LargeVector<std::uint32_t> arcStart_;
  LargeVector<std::uint32_t> fill_;
  LargeVector<std::uint32_t> pointing_;
  LargeVector<std::pair<std::uint64_t, std::uint32_t>> keyed_;
};

/// The calling thread's check of layer files.
FormCheck& formCheck() {
  thread_local FormCheck check;
  return check;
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
/// They are read for a session, whose start-up walks the tree meanwhile at about the same cost
/// on as many threads as there are processors. On half as many threads here, the layers take
/// no longer, since the two share the processors anyway, but the walk is done first, and the
/// session's thread scans what it found while the rest of the layers is read.
std::vector<ReadLayer> readLayers(const fs::path& dir, const std::vector<std::string>& names) {
  std::vector<ReadLayer> read(names.size());
  // The largest files first: a thread that takes the largest one ("base", which names every
  // file of the tree) last would still be checking it long after the others are done.
  std::vector<std::pair<off_t, std::size_t>> bySize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    struct stat status {};
    // A file that cannot be looked at goes last; reading it reports why.
    bySize[i] = {statNoFollow(dir / names[i], status) ? 0 : status.st_size, i};
  }
  std::stable_sort(bySize.begin(), bySize.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  onFewThreads(
      names.size(),
      [&](std::size_t next) {
        const std::size_t i = bySize[next].second;
        read[i].error = readRegularFile(dir / names[i], read[i].stored.bytes);
        if (!read[i].error)
          read[i].writerForm = formCheck().run(read[i].stored.bytes, read[i].stored);
      },
      std::max<std::size_t>(1, fewThreads() / 2));
  // The other threads' rooms went with them; this one's is not needed again.
  formCheck().release();
  return read;
}

}  // namespace

ResultCode writeConnectomeLayer(const Mpg& connectome, const fs::path& workingDir,
                                const std::string& layer, ReportTo report) {
  if (!layerIsStorable(layer, report)) return SUCCESS;
  const fs::path target = workingDir / CONNECTOME_DIR / layer;
  std::error_code ec = replaceFileFrom(target, workingDir / LAYER_TEMP_PATH, [&](TextOut& out) {
    if (const std::string* stored = connectome.layers.fileBytes(layer)) {
      out += *stored;  // untouched since it was read
    } else if (const Layer* found = connectome.layers.read(layer)) {
      layerText(out, *found, layer, report);
    }
  });
  if (ec) {
    report.fail(target, ec);
    return REFUSED;
  }
  return SUCCESS;
}

ResultCode loadConnectome(Mpg& connectome, const fs::path& workingDir, ReportTo report,
                          LayerFiles layerFiles) {
  if (!isInitialized(workingDir)) return REFUSED;
  // A save cut short that cannot be completed leaves half of each pair: nothing is loaded.
  if (finishInterruptedSave(workingDir, report) != SUCCESS) return REFUSED;
  return loadConnectomeRecovered(connectome, workingDir, report, layerFiles);
}

ResultCode loadConnectomeRecovered(Mpg& connectome, const fs::path& workingDir, ReportTo report,
                                   LayerFiles layerFiles) {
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
    if (layerFiles == LayerFiles::KEPT_AS_READ && connectome.hasLayer(name)) continue;
    names.push_back(std::move(name));
  }
  if (ec) {
    report.fail(dir, ec);
    return REFUSED;
  }
  if (layerFiles == LayerFiles::KEPT_AS_READ) {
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
        restoreLayer(connectome, names[i], std::move(read[i].stored.bytes), report);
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
  if (std::error_code read = readRegularFile(layerFile, text)) {
    // Loading it as an empty layer would let the next save overwrite the links it holds.
    report.fail(CONNECTOME_DIR / name, read);
    return REFUSED;
  }
  return restoreLayer(connectome, name, std::move(text), report);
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

Layer parseLayerText(std::string text, std::size_t& completed) {
  LayerFromText layer(std::move(text));
  std::string_view rest = layer.text();
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // A "\r\n" line end reads as "\n".
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // A name alone restores nothing.
    forEachArcOf(line, [&](std::string_view source, std::string_view field) {
      layer.addArc(source, field);
      return true;
    });
  }
  return layer.finish(completed);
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
