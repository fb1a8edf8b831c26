// The refresh on generated working directories of 10 000 and 100 000 files (100 to a folder
// three levels deep, a hidden ".git" of 20 000 files beside them), against `find DIR -type f` on
// the same tree in the same run. "first": the stores know none of the files, so every one is
// recorded; "steady": every file is tracked at its path, as at an ordinary start-up.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench/generate.hpp"
#include "bench/heap.hpp"
#include "core/anchoring.hpp"
#include "core/refresh.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t HIDDEN_FILES = 20000;

/// A reporter that only takes what the core gives it.
class SilentRefresher : public Zorbel::Refresher {
 public:
  void handleMissing() override {}
  void reportModified() override {}
  void reportUpdatedPaths() override {}
  void reportUntracked() override {}
};

/// One generated tree, with the wall time of `find` over it; removed at exit.
struct Tree {
  fs::path dir;
  double findSeconds = 0;

  explicit Tree(std::size_t files) {
    std::string pattern = (fs::temp_directory_path() / "zorbel-refresh-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir = pattern;
    if (!Bench::generateTree(dir, files, HIDDEN_FILES)) return;
    const std::string find = "find '" + dir.string() + "' -type f > /dev/null";
    findSeconds = 1e9;
    for (int run = 0; run < 3; ++run) {
      const auto start = std::chrono::steady_clock::now();
      if (std::system(find.c_str()) != 0) return;
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      findSeconds = std::min(findSeconds, took.count());
    }
  }
  ~Tree() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  bool ready() const { return findSeconds > 0 && findSeconds < 1e9; }
};

Tree& treeOf(std::size_t files) {
  static std::map<std::size_t, std::unique_ptr<Tree>> trees;
  auto& tree = trees[files];
  if (!tree) tree = std::make_unique<Tree>(files);
  return *tree;
}

/// The node cache that initialisation leaves: the three reserved records.
Zorbel::NodeCache initialNodeCache() {
  Zorbel::NodeCache cache;
  for (const auto& name : {Zorbel::ORIGIN, Zorbel::BASE, Zorbel::META}) {
    Zorbel::ensureJotlet(cache, name);
  }
  cache.at(Zorbel::BASE).isLayer = true;
  cache.at(Zorbel::META).isLayer = true;
  return cache;
}

void runRefresh(benchmark::State& state, bool steady) {
  const auto files = static_cast<std::size_t>(state.range(0));
  Tree& tree = treeOf(files);
  if (!tree.ready()) {
    state.SkipWithError("could not generate the tree or run find");
    return;
  }
  Zorbel::NodeCache cache = initialNodeCache();
  Zorbel::Mpg connectome;
  Zorbel::FsTime stamp = 0;
  if (steady) {
    SilentRefresher first;
    Zorbel::refreshWorkspace(connectome, cache, tree.dir, 0, stamp, first);
  }
  double seconds = 0;
  std::size_t entries = 0;
  std::size_t retained = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Zorbel::NodeCache runCache = steady ? cache : initialNodeCache();
    Zorbel::Mpg runConnectome = connectome;
    const std::size_t before = Bench::heapInUse();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    {
      SilentRefresher reporter;
      const Zorbel::ResultCode code =
          Zorbel::refreshWorkspace(runConnectome, runCache, tree.dir, stamp, stamp, reporter);
      benchmark::DoNotOptimize(code);
      // Every listed entry has a record by now; only the reserved ones are not listed.
      entries = runCache.size() - initialNodeCache().size();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    seconds += took.count();
    state.PauseTiming();
    retained = Bench::heapInUse() - before;
    state.ResumeTiming();
  }
  const double perRun = seconds / static_cast<double>(state.iterations());
  state.counters["files"] = static_cast<double>(files);
  state.counters["x_find"] = perRun / tree.findSeconds;
  state.counters["ns/entry"] = perRun * 1e9 / static_cast<double>(entries ? entries : 1);
  // What the refresh leaves behind per file: the new records and "base", not the reporter's
  // containers (the whole-process peak is measured by bench/refresh.sh).
  state.counters["B/file kept"] =
      static_cast<double>(retained) / static_cast<double>(files ? files : 1);
}

void BM_RefreshFirst(benchmark::State& state) { runRefresh(state, false); }
void BM_RefreshSteady(benchmark::State& state) { runRefresh(state, true); }

}  // namespace

BENCHMARK(BM_RefreshFirst)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RefreshSteady)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
