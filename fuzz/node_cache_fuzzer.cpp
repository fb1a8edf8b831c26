// Fuzzes the node-cache loader: the input is the bytes of ".zorbel/node-cache". Whatever the
// file holds, loading it, saving what was loaded and loading that again gives the same records.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/store.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

namespace fs = Zorbel::fs;
using FuzzSupport::check;

// The loader looks at the disk for the directory flag, so the working directory holds a few
// folders and files (and a link to a folder) that records can name.
fs::path workingDir() {
  static const fs::path dir = [] {
    fs::path root = FuzzSupport::makeScratchDir("zorbel-fuzz-node-cache");
    fs::create_directories(root / "docs" / "deep");
    FuzzSupport::writeText(root / "docs" / "a.md", "a\n");
    FuzzSupport::writeText(root / "docs" / "deep" / "b.md", "b\n");
    FuzzSupport::writeText(root / "notes.txt", "notes\n");
    fs::create_directory_symlink("docs", root / "docs-link");
    Capture silence;
    check(Zorbel::initDataDir(root) == Zorbel::SUCCESS, "initDataDir failed");
    return root;
  }();
  return dir;
}

// A stamp whose bytes hold "\n" and ",", which the reader must skip by their count.
constexpr Zorbel::FsTime AWKWARD_STAMP =
    (static_cast<Zorbel::FsTime>(0x0a2c0a2c0a2c0a2cLL) << 64) | 0x2c0a2c0a2c0a2c0aLL;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = workingDir();
  FuzzSupport::writeBytes(dir / Zorbel::NODE_CACHE_PATH, data, size);
  Capture silence;

  Zorbel::NodeCache first;
  Zorbel::FsTime lastRefresh = 0;
  std::string version;
  Zorbel::Report report;
  check(Zorbel::loadNodeCache(first, dir, lastRefresh, version, &report) == Zorbel::SUCCESS,
        "the first load failed");
  for (const auto& [name, entry] : first) {
    check(name == entry.name, "a record is kept under a name other than its own");
    check(Zorbel::isStorableName(name) && Zorbel::isStorableRelativePath(entry.path),
          "a record the format cannot hold was loaded: " + FuzzSupport::printable(name) + " at " +
              FuzzSupport::printable(entry.path.native()));
  }

  Zorbel::Report saved;
  check(Zorbel::writeNodeCache(first, dir, AWKWARD_STAMP, &saved) == Zorbel::SUCCESS,
        "saving the loaded records failed");
  check(saved.diagnostics.empty(), "saving the loaded records left some out");

  Zorbel::NodeCache second;
  std::string secondVersion;
  check(Zorbel::loadNodeCache(second, dir, lastRefresh, secondVersion, &report) == Zorbel::SUCCESS,
        "loading the saved records failed");
  check(secondVersion == Zorbel::NODE_CACHE_VERSION, "the saved file's version reads wrong");
  const auto expected = FuzzSupport::recordsOf(first, true);
  const auto found = FuzzSupport::recordsOf(second, true);
  check(expected == found, "the records changed on a save and a load:\n" +
                               FuzzSupport::describeDifference(expected, found));
  return 0;
}
