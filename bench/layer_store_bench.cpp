// The layer store at the size of a real map's layers: parsing a layer file that is not in the
// writer's form into ids (time and memory per link), and changing one link of a layer held as
// its file's lines (time per change, which must not grow with the layer).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/heap.hpp"
#include "core/connectome_files.hpp"
#include "core/layer_store.hpp"
#include "core/zorbel.hpp"

namespace {

/// The name of a generated member, of the length of a real file name.
std::string memberName(std::int64_t i) { return "note-" + std::to_string(i) + ".md"; }

/// A layer file of links links among links / 5 members, each link on one end's line only, so
/// that the parse completes every one: a file the writer did not write.
std::string handMadeText(std::int64_t links) {
  const std::int64_t members = links / 5;
  std::string text;
  for (std::int64_t i = 0; i < members; ++i) {
    text += memberName(i);
    for (std::int64_t k = 1; k <= 5; ++k) text += "," + memberName((i + k * 7919) % members);
    text += '\n';
  }
  return text;
}

void ParseLayerText(benchmark::State& state) {
  const std::int64_t links = state.range(0);
  const std::string text = handMadeText(links);
  std::size_t memory = 0;
  for (auto _ : state) {
    std::string copy = text;
    const std::size_t before = Bench::heapInUse();
    std::size_t completed = 0;
    Zorbel::Layer layer = Zorbel::parseLayerText(std::move(copy), completed);
    memory = Bench::heapInUse() - before;
    benchmark::DoNotOptimize(layer);
  }
  state.counters["per_link"] =
      benchmark::Counter(static_cast<double>(links), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["bytes_per_link"] = static_cast<double>(memory) / static_cast<double>(links);
}
BENCHMARK(ParseLayerText)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void ChangeOneLinkOfAStoredLayer(benchmark::State& state) {
  // A layer in the writer's form, as the loader keeps it: one link made and cut again.
  const std::int64_t links = state.range(0);
  const std::int64_t members = links / 5;
  Zorbel::Layer stored;
  {
    std::vector<std::string> names;
    for (std::int64_t i = 0; i < members; ++i) names.push_back(memberName(i));
    Zorbel::LayerBuilder builder(static_cast<std::size_t>(members));
    for (std::int64_t i = 0; i < members; ++i) {
      for (std::int64_t k = 1; k <= 5; ++k) {
        builder.link(builder.intern(names[i]), builder.intern(names[(i + k * 7919) % members]));
      }
    }
    stored = builder.finish();
  }
  const std::string a = memberName(1);
  const std::string b = memberName(links / 10);
  Zorbel::Mpg graph;
  bool fileForm = true;
  for (auto _ : state) {
    // A fresh copy each time, untimed: a change converts the members it touches, so changing
    // the same layer again would time a change to a layer no longer in its file's form.
    state.PauseTiming();
    graph.layers.put("L", stored);
    fileForm = fileForm && graph.layers.fileBytes("L") != nullptr;
    state.ResumeTiming();
    graph.layers.openJournal();
    graph.link(a, b, "L");
    graph.unlink(a, b, "L");
    graph.layers.closeJournal();
  }
  // 1 when every change was made to a layer still in its file's form.
  state.counters["fileForm"] = fileForm ? 1 : 0;
}
BENCHMARK(ChangeOneLinkOfAStoredLayer)->Arg(100'000)->Arg(1'000'000);

}  // namespace
