// What the fuzz targets share: scratch directories on a memory-backed file system, silenced
// standard streams, and the comparable shapes of the two stores that their oracles compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>

#include "core/zorbel.hpp"
#include "support/capture.hpp"

namespace FuzzSupport {

namespace fs = Zorbel::fs;

/// Writes the message to the process's standard error and aborts, so that the fuzzer keeps
/// the input that broke the promise (and the replay fails).
[[noreturn]] void fail(std::string_view what);
/// fail(what) unless ok.
inline void check(bool ok, std::string_view what) {
  if (!ok) fail(what);
}

/// A fresh, empty directory, removed at exit. It lies on a memory-backed file system where
/// there is one, so that the stores' syncs cost nothing.
fs::path makeScratchDir(std::string_view prefix);

/// Replaces the file's content by the bytes.
void writeBytes(const fs::path& file, const std::uint8_t* data, std::size_t size);
/// Replaces the file's content by the text.
void writeText(const fs::path& file, std::string_view text);

/// One node-cache record as a comparable value: name, path, abstract, layer, directory.
using Record = std::tuple<std::string, std::string, bool, bool, bool>;
/// Every record of a node cache, keyed by the name it is stored under. The directory flag is
/// left false unless withDirectory, since it is recomputed from the disk at each load.
std::set<Record> recordsOf(const Zorbel::NodeCache& nodeCache, bool withDirectory);
/// The records that a save writes: those whose name and path the format can hold.
std::set<Record> storableRecordsOf(const Zorbel::NodeCache& nodeCache, bool withDirectory);

/// A connectome as comparable sets: its layers, its members and its arcs.
struct Shape {
  std::set<std::string> layers;
  std::set<std::pair<std::string, std::string>> members;             ///< layer, member
  std::set<std::tuple<std::string, std::string, std::string>> arcs;  ///< layer, from, to
  bool operator==(const Shape&) const = default;
};
/// The whole connectome.
Shape shapeOf(const Zorbel::Mpg& connectome);
/// What a save and a load keep of the connectome: the layers with storable names, the arcs
/// between storable names, and the members left with at least one such arc.
Shape storableShapeOf(const Zorbel::Mpg& connectome);
/// The first arc whose reverse is missing, as text; empty when every link is kept both ways.
std::string oneWayArc(const Shape& shape);

/// The text with every byte outside printable ASCII, and the backslash, as an octal escape.
std::string printable(std::string_view text);

/// A readable account of how two sets of records differ (at most a few lines).
std::string describeDifference(const std::set<Record>& expected, const std::set<Record>& found);
/// A readable account of how two shapes differ (at most a few lines).
std::string describeDifference(const Shape& expected, const Shape& found);

}  // namespace FuzzSupport
