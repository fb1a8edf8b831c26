// Synthetic working directories and stores for the benchmarks: deterministic, so that every
// run measures the same input.
#pragma once

#include <cstddef>
#include <filesystem>

#include "core/zorbel.hpp"

namespace Bench {

namespace fs = std::filesystem;

/// Writes files small notes below dir (created if missing), 100 to a folder three levels deep,
/// every file and folder with a name of its own, and hiddenFiles files inside a hidden ".git"
/// folder beside them; then initialises the data directory unless it exists. Files already
/// there are kept, so a smaller tree grows into a larger one. False on failure.
bool generateTree(const fs::path& dir, std::size_t files, std::size_t hiddenFiles = 0);

/// A node cache of records jotlets: the reserved three, then files and folders at nested
/// paths (nothing on disk), about one in twenty a folder.
Zorbel::NodeCache syntheticNodeCache(std::size_t records);

/// A connectome of layers layers, each named after a record of the cache, holding links
/// links in all (spread evenly, each between two distinct records of the cache).
Zorbel::Mpg syntheticConnectome(Zorbel::NodeCache& nodeCache, std::size_t layers,
                                std::size_t links);

/// Adds a map to the saved stores of the working directory dir: layers abstract layers named
/// "topic-N", holding links links in all between the tree's own files (each layer over a
/// window of them), the layers nested ten to a parent. Writes both stores back. False on
/// failure.
bool generateMap(const fs::path& dir, std::size_t layers, std::size_t links);

/// Writes a data directory into dir (created if missing) whose node cache holds records
/// records and whose connectome holds layers layers with links links. False on failure.
bool generateStore(const fs::path& dir, std::size_t records, std::size_t layers, std::size_t links);

/// The number of links of a connectome, each counted once.
std::size_t countLinks(const Zorbel::Mpg& connectome);

}  // namespace Bench
