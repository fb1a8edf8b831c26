// Loading and saving the two stores at two sizes a factor of ten apart: the time per record
// (or per link) must stay flat as the stores grow, since both formats are read and written in
// one pass.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <map>
#include <string>

#include "bench/generate.hpp"
#include "core/store.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kRecords = 100'000;
constexpr std::int64_t kLinks = 1'000'000;
constexpr std::size_t kLayers = 100;

/// Generated stores by size, each in a folder of its own, removed when the run ends.
class Stores {
 public:
  ~Stores() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  /// A data directory with records records and links links in kLayers layers.
  const fs::path& get(std::int64_t records, std::int64_t links) {
    auto key = std::make_pair(records, links);
    auto found = dirs_.find(key);
    if (found != dirs_.end()) return found->second;
    if (root_.empty()) {
      std::string pattern = (fs::temp_directory_path() / "zorbel-bench-XXXXXX").string();
      if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
    }
    fs::path dir = root_ / (std::to_string(records) + "-" + std::to_string(links));
    Bench::generateStore(dir, static_cast<std::size_t>(records), kLayers,
                         static_cast<std::size_t>(links));
    return dirs_.emplace(key, dir).first->second;
  }

 private:
  fs::path root_;
  std::map<std::pair<std::int64_t, std::int64_t>, fs::path> dirs_;
};

Stores& stores() {
  static Stores instance;
  return instance;
}

std::int64_t bytesUnder(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return static_cast<std::int64_t>(fs::file_size(path, ec));
  std::int64_t total = 0;
  for (const auto& entry : fs::directory_iterator(path, ec)) {
    if (entry.is_regular_file(ec)) total += static_cast<std::int64_t>(entry.file_size(ec));
  }
  return total;
}

/// Items and bytes per second, and the time of one item.
void report(benchmark::State& state, std::int64_t items, std::int64_t bytes, const char* per) {
  state.SetItemsProcessed(state.iterations() * items);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters[per] =
      benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void LoadNodeCache(benchmark::State& state) {
  const fs::path& dir = stores().get(state.range(0), 0);
  for (auto _ : state) {
    Zorbel::NodeCache cache;
    Zorbel::FsTime lastRefresh = 0;
    std::string version;
    Zorbel::loadNodeCache(cache, dir, lastRefresh, version);
    benchmark::DoNotOptimize(cache.size());
  }
  report(state, state.range(0), bytesUnder(dir / Zorbel::NODE_CACHE_PATH), "per_record");
}

void WriteNodeCache(benchmark::State& state) {
  const fs::path& dir = stores().get(state.range(0), 0);
  Zorbel::NodeCache cache;
  Zorbel::FsTime lastRefresh = 0;
  std::string version;
  Zorbel::loadNodeCache(cache, dir, lastRefresh, version);
  for (auto _ : state) {
    if (Zorbel::writeNodeCache(cache, dir, lastRefresh) != Zorbel::SUCCESS) {
      state.SkipWithError("writeNodeCache failed");
      break;
    }
  }
  report(state, state.range(0), bytesUnder(dir / Zorbel::NODE_CACHE_PATH), "per_record");
}

void LoadConnectome(benchmark::State& state) {
  const fs::path& dir = stores().get(kRecords, state.range(0));
  for (auto _ : state) {
    Zorbel::Mpg connectome;
    Zorbel::loadConnectome(connectome, dir);
    benchmark::DoNotOptimize(connectome.layers.size());
  }
  report(state, state.range(0), bytesUnder(dir / Zorbel::CONNECTOME_DIR), "per_link");
}

void LoadConnectomeForSession(benchmark::State& state) {
  // A session keeps each layer file in the writer's form as its bytes, once its form is checked.
  const fs::path& dir = stores().get(kRecords, state.range(0));
  for (auto _ : state) {
    Zorbel::Mpg connectome;
    Zorbel::loadConnectome(connectome, dir, nullptr, Zorbel::LayerFiles::KEPT_AS_READ);
    benchmark::DoNotOptimize(connectome.layers.size());
  }
  report(state, state.range(0), bytesUnder(dir / Zorbel::CONNECTOME_DIR), "per_link");
}

void SaveConnectome(benchmark::State& state) {
  const fs::path& dir = stores().get(kRecords, state.range(0));
  Zorbel::Mpg connectome;
  Zorbel::loadConnectome(connectome, dir);
  for (auto _ : state) {
    if (Zorbel::saveConnectome(connectome, dir) != Zorbel::SUCCESS) {
      state.SkipWithError("saveConnectome failed");
      break;
    }
  }
  report(state, state.range(0), bytesUnder(dir / Zorbel::CONNECTOME_DIR), "per_link");
}

/// Both stores loaded as a session loads them and saved with nothing changed: every layer goes
/// back as the bytes it was read from.
void SaveUntouchedStores(benchmark::State& state) {
  const fs::path& dir = stores().get(kRecords, state.range(0));
  Zorbel::NodeCache cache;
  Zorbel::FsTime lastRefresh = 0;
  std::string version;
  Zorbel::loadNodeCache(cache, dir, lastRefresh, version, nullptr,
                        Zorbel::FolderFlags::LEFT_TO_FIRST_REFRESH);
  Zorbel::Mpg connectome;
  Zorbel::loadConnectome(connectome, dir, nullptr, Zorbel::LayerFiles::KEPT_AS_READ);
  for (auto _ : state) {
    if (Zorbel::saveStores(cache, connectome, dir, lastRefresh) != Zorbel::SUCCESS) {
      state.SkipWithError("saveStores failed");
      break;
    }
  }
  report(state, state.range(0),
         bytesUnder(dir / Zorbel::CONNECTOME_DIR) + bytesUnder(dir / Zorbel::NODE_CACHE_PATH),
         "per_link");
}

}  // namespace

BENCHMARK(LoadNodeCache)
    ->Arg(kRecords / 10)
    ->Arg(kRecords)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(WriteNodeCache)
    ->Arg(kRecords / 10)
    ->Arg(kRecords)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(LoadConnectome)
    ->Arg(kLinks / 10)
    ->Arg(kLinks)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(LoadConnectomeForSession)
    ->Arg(kLinks / 10)
    ->Arg(kLinks)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SaveConnectome)
    ->Arg(kLinks / 10)
    ->Arg(kLinks)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SaveUntouchedStores)
    ->Arg(kLinks / 10)
    ->Arg(kLinks)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
