// A temporary working directory built from a list of entries, removed on destruction.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace fs = std::filesystem;

/// One entry: a path ending in "/" is a folder, anything else a file with the given content.
struct TempEntry {
  std::string path;
  std::string content;
};

class TempWorkdir {
 public:
  explicit TempWorkdir(std::initializer_list<TempEntry> entries = {});
  ~TempWorkdir();
  TempWorkdir(const TempWorkdir&) = delete;
  TempWorkdir& operator=(const TempWorkdir&) = delete;

  /// The directory's canonical path.
  const fs::path& path() const { return root_; }
  /// root / relative.
  fs::path operator/(const fs::path& relative) const { return root_ / relative; }
  /// Adds a file (or a folder when the path ends in "/").
  void add(const TempEntry& entry) const;
  /// The content of a file below the root.
  std::string read(const fs::path& relative) const;
  /// True when something exists at the relative path (links not followed).
  bool exists(const fs::path& relative) const;
  /// The lines of a file, in order.
  std::vector<std::string> lines(const fs::path& relative) const;
  /// The records of a node-cache file, in order: its lines after the header (the version, a
  /// comma, the stamp's 16 raw bytes and a line end), whose stamp may hold a line end itself.
  std::vector<std::string> nodeCacheRecords(const fs::path& relative) const;

 private:
  fs::path root_;
};
