/*
 * Supports the fuzz targets with scratch directories that are removed at exit, checked file
 * writes, and a failure report that reaches the terminal before it aborts. It also flattens a node
 * cache or a connectome into ordered sets of tuples, so that two states compare with == and their
 * difference can be listed. The storable forms drop the names and paths that isStorableName or
 * isStorableRelativePath reject. That lets a session's state be compared with what a save and a
 * load gave back.
 */
#include "fuzz/fuzz_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace FuzzSupport {

namespace {

// Taken before the fuzzer's main runs, so before it closes standard error.
const int REPORT_FD = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);

// A function-local static exists whenever makeScratchDir first runs, whatever the order of static
// initialisation.
std::vector<fs::path>& scratchDirs() {
  static std::vector<fs::path> dirs;
  return dirs;
}

// The error_code overload never throws, so a directory that is already gone cannot break the exit
// handler.
void removeScratchDirs() {
  for (const auto& dir : scratchDirs()) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
}

// Prefers /dev/shm when it is writable, then a non-empty TMPDIR, and falls back to /tmp.
fs::path scratchBase() {
  if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
}

std::string show(const Record& record) {
  const auto& [name, path, abstract, isLayer, isDirectory] = record;
  return "{" + printable(name) + ", " + printable(path) + ", abstract " + std::to_string(abstract) +
         ", layer " + std::to_string(isLayer) + ", directory " + std::to_string(isDirectory) + "}";
}

// Adds a line for each item of from that is absent from in, at most four; a fifth missing item
// adds "  ..." and stops. Seven lost records, for example, give four lines and the "...".
template <typename T, typename Show>
void listMissing(std::string& out, const char* label, const std::set<T>& from,
                 const std::set<T>& in, Show show) {
  int shown = 0;
  for (const auto& item : from) {
    if (in.count(item)) continue;
    if (++shown > 4) {
      out += "  ...\n";
      return;
    }
    out += std::string("  ") + label + " " + show(item) + "\n";
  }
}

}  // namespace

// Shows each byte below 0x20, from 0x7f up, and the backslash as a backslash and three octal
// digits. A newline becomes \012, and the two bytes 0xC3 0xA9 become \303\251.
std::string printable(std::string_view text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

void fail(std::string_view what) {
  const std::string message = "fuzz oracle failed: " + std::string(what) + "\n";
  // libFuzzer closes standard error to keep the target quiet; the copy taken at start-up
  // still reaches the terminal.
  const int fd = REPORT_FD >= 0 ? REPORT_FD : STDERR_FILENO;
  // write may take only part of the message, so the loop resumes after what was written and gives
  // up on an error or a zero.
  for (std::size_t written = 0; written < message.size();) {
    const ssize_t n = ::write(fd, message.data() + written, message.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // Aborting makes the fuzzer keep the input as a crash.
  std::abort();
}

fs::path makeScratchDir(std::string_view prefix) {
  // mkdtemp replaces the six X characters in place, so pattern then names the directory it
  // created.
  std::string pattern = (scratchBase() / (std::string(prefix) + "-XXXXXX")).native();
  if (!::mkdtemp(pattern.data())) fail("cannot create a scratch directory");
  // The exit handler is registered only once, with the first directory.
  if (scratchDirs().empty()) std::atexit(removeScratchDirs);
  scratchDirs().push_back(pattern);
  return pattern;
}

void writeBytes(const fs::path& file, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  // The check comes after close, so a failure while flushing is caught too.
  check(static_cast<bool>(out), "cannot write " + file.native());
}

void writeText(const fs::path& file, std::string_view text) {
  writeBytes(file, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// With withDirectory false, every folder flag reads false, so records that differ only in that
// flag compare equal.
std::set<Record> recordsOf(const Zorbel::NodeCache& nodeCache, bool withDirectory) {
  std::set<Record> records;
  for (const auto& [name, entry] : nodeCache) {
    records.emplace(name, entry.path.native(), entry.abstract, entry.isLayer,
                    withDirectory && entry.isDirectory);
  }
  return records;
}

std::set<Record> storableRecordsOf(const Zorbel::NodeCache& nodeCache, bool withDirectory) {
  std::set<Record> records;
  for (const auto& [name, entry] : nodeCache) {
    // Skips each record whose name or path could not be stored.
    if (!Zorbel::isStorableName(name) || !Zorbel::isStorableRelativePath(entry.path)) continue;
    records.emplace(name, entry.path.native(), entry.abstract, entry.isLayer,
                    withDirectory && entry.isDirectory);
  }
  return records;
}

Shape shapeOf(const Zorbel::Mpg& connectome) {
  Shape shape;
  for (const auto& [layer, links] : connectome.layers) {
    shape.layers.insert(layer);
    // Every member is added once, with one arc per neighbour.
    links.forEachMemberLinks([&](std::string_view member, const Zorbel::Neighbours& linked) {
      shape.members.emplace(layer, member);
      linked.forEach([&](std::string_view other) { shape.arcs.emplace(layer, member, other); });
    });
  }
  return shape;
}

Shape storableShapeOf(const Zorbel::Mpg& connectome) {
  Shape shape;
  for (const auto& [layer, links] : connectome.layers) {
    if (!Zorbel::isStorableName(layer)) continue;
    shape.layers.insert(layer);
    links.forEachMemberLinks([&](std::string_view member, const Zorbel::Neighbours& linked) {
      // A member enters only together with a storable arc, so a member with no storable neighbour
      // is left out, unlike in shapeOf.
      if (!Zorbel::isStorableName(member)) return;
      linked.forEach([&](std::string_view other) {
        if (!Zorbel::isStorableName(other)) return;
        shape.members.emplace(layer, member);
        shape.arcs.emplace(layer, member, other);
      });
    });
  }
  return shape;
}

// Returns the first arc in set order whose reverse is absent, or empty when every arc has its
// reverse.
std::string oneWayArc(const Shape& shape) {
  for (const auto& [layer, from, to] : shape.arcs) {
    if (!shape.arcs.count({layer, to, from})) {
      return "layer " + printable(layer) + ": " + printable(from) + " -> " + printable(to);
    }
  }
  return {};
}

std::string describeDifference(const std::set<Record>& expected, const std::set<Record>& found) {
  std::string out;
  listMissing(out, "lost", expected, found, show);
  listMissing(out, "gained", found, expected, show);
  return out;
}

// Lists what was lost and then what was gained, for layers, members and arcs in turn, with each
// list capped at four lines.
std::string describeDifference(const Shape& expected, const Shape& found) {
  std::string out;
  auto layer = [](const std::string& name) { return printable(name); };
  auto member = [](const std::pair<std::string, std::string>& m) {
    return printable(m.first) + ": " + printable(m.second);
  };
  auto arc = [](const std::tuple<std::string, std::string, std::string>& a) {
    return printable(std::get<0>(a)) + ": " + printable(std::get<1>(a)) + " -> " +
           printable(std::get<2>(a));
  };
  listMissing(out, "lost layer", expected.layers, found.layers, layer);
  listMissing(out, "gained layer", found.layers, expected.layers, layer);
  listMissing(out, "lost member", expected.members, found.members, member);
  listMissing(out, "gained member", found.members, expected.members, member);
  listMissing(out, "lost arc", expected.arcs, found.arcs, arc);
  listMissing(out, "gained arc", found.arcs, expected.arcs, arc);
  return out;
}

}  // namespace FuzzSupport
