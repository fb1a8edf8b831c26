// Path search and selection steps on generated layers, reported per visited link: each must
// stay linear in the links it visits.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/navigation.hpp"
#include "core/path_search.hpp"

namespace {

using Zorbel::Adjacency;
using Zorbel::Mpg;
using Zorbel::NameSet;

constexpr std::int64_t kLinks = 1'000'000;
constexpr std::int64_t kRandomJotlets = 100'000;
constexpr std::int64_t kSelection = 10'000;
constexpr int kNavigationLayers = 4;

std::string jotletName(std::int64_t i) {
  // Appended rather than concatenated: GCC 12 warns falsely on `"j" + std::to_string(i)` at -O2.
  std::string name = "j";
  name += std::to_string(i);
  return name;
}

// A random graph of kLinks links over kRandomJotlets jotlets, with a chain through every jotlet
// first so that the whole layer is one piece and a search visits all of it.
const Mpg& randomGraph() {
  static const Mpg graph = [] {
    Mpg connectome;
    connectome.addLayer("L");
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::int64_t> pick(0, kRandomJotlets - 1);
    for (std::int64_t i = 0; i + 1 < kRandomJotlets; ++i) {
      connectome.link(jotletName(i), jotletName(i + 1), "L");
    }
    for (std::int64_t i = kRandomJotlets - 1; i < kLinks; ++i) {
      connectome.link(jotletName(pick(random)), jotletName(pick(random)), "L");
    }
    return connectome;
  }();
  return graph;
}

// One chain of kLinks links.
const Mpg& chainGraph() {
  static const Mpg graph = [] {
    Mpg connectome;
    connectome.addLayer("L");
    for (std::int64_t i = 0; i < kLinks; ++i) {
      connectome.link(jotletName(i), jotletName(i + 1), "L");
    }
    return connectome;
  }();
  return graph;
}

// Several layers over the same jotlets, plus a hidden one that exploring must skip.
const Mpg& navigationGraph() {
  static const Mpg graph = [] {
    Mpg connectome;
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::int64_t> pick(0, kRandomJotlets - 1);
    for (int l = 0; l < kNavigationLayers; ++l) {
      std::string layer = "layer";
      layer += std::to_string(l);
      connectome.addLayer(layer);
      for (std::int64_t i = 0; i < kLinks / kNavigationLayers; ++i) {
        connectome.link(jotletName(pick(random)), jotletName(pick(random)), layer);
      }
    }
    connectome.addLayer(".hidden");
    for (std::int64_t i = 0; i < kSelection; ++i) {
      connectome.link(jotletName(i), jotletName(i + 1), ".hidden");
    }
    return connectome;
  }();
  return graph;
}

NameSet selection() {
  NameSet jotlets;
  for (std::int64_t i = 0; i < kSelection; ++i) jotlets.insert(jotletName(i));
  return jotlets;
}

// The links a step from these jotlets walks along, counted from the jotlet's side.
std::int64_t linksFrom(const Mpg& connectome, const NameSet& jotlets, bool hiddenToo) {
  std::int64_t links = 0;
  for (const auto& [name, layer] : connectome.layers) {
    if (!hiddenToo && name.front() == '.') continue;
    for (const auto& jotlet : jotlets) {
      links += static_cast<std::int64_t>(layer.neighboursOf(jotlet).size());
    }
  }
  return links;
}

// Every link is seen once from each end while the search expands the whole layer.
std::int64_t linksOfLayer(const Zorbel::Layer& layer) {
  std::int64_t links = 0;
  layer.forEachMemberLinks([&](std::string_view, const Zorbel::Neighbours& linked) {
    links += static_cast<std::int64_t>(linked.size());
  });
  return links;
}

void reportPerLink(benchmark::State& state, std::int64_t linksVisited) {
  state.SetItemsProcessed(state.iterations() * linksVisited);
  state.counters["links"] = static_cast<double>(linksVisited);
  state.counters["per_link"] = benchmark::Counter(
      static_cast<double>(linksVisited),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FindPathRandomGraphNoPath(benchmark::State& state) {
  const Mpg& connectome = randomGraph();
  const NameSet layers = {"L"};
  for (auto _ : state) {
    std::vector<std::string> path;
    // A target outside the layer makes the search expand every jotlet.
    benchmark::DoNotOptimize(findPath(connectome, layers, jotletName(0), "absent", path));
  }
  reportPerLink(state, linksOfLayer(connectome.layers.at("L")));
}
BENCHMARK(BM_FindPathRandomGraphNoPath)->Unit(benchmark::kMillisecond);

void BM_FindPathLongChainEndToEnd(benchmark::State& state) {
  const Mpg& connectome = chainGraph();
  const NameSet layers = {"L"};
  const std::string target = jotletName(kLinks);
  for (auto _ : state) {
    std::vector<std::string> path;
    benchmark::DoNotOptimize(findPath(connectome, layers, jotletName(0), target, path));
    if (path.size() != static_cast<std::size_t>(kLinks)) state.SkipWithError("wrong path");
  }
  // Every jotlet but the target is expanded.
  reportPerLink(state, linksOfLayer(connectome.layers.at("L")) - 1);
}
BENCHMARK(BM_FindPathLongChainEndToEnd)->Unit(benchmark::kMillisecond);

void BM_ExploreSelection(benchmark::State& state) {
  const Mpg& connectome = navigationGraph();
  const NameSet start = selection();
  for (auto _ : state) {
    NameSet jotlets = start;
    NameSet layermask;
    benchmark::DoNotOptimize(exploreSelection(connectome, jotlets, layermask));
  }
  reportPerLink(state, linksFrom(connectome, start, false));
}
BENCHMARK(BM_ExploreSelection)->Unit(benchmark::kMillisecond);

void BM_GrowSelection(benchmark::State& state) {
  const Mpg& connectome = navigationGraph();
  const NameSet start = selection();
  NameSet layermask;
  for (const auto& [name, _] : connectome.layers) layermask.insert(name);
  for (auto _ : state) {
    NameSet jotlets = start;
    benchmark::DoNotOptimize(growSelection(connectome, jotlets, layermask));
  }
  reportPerLink(state, linksFrom(connectome, start, true));
}
BENCHMARK(BM_GrowSelection)->Unit(benchmark::kMillisecond);

}  // namespace
