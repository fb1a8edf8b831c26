// Time to render one frame of a large view: every jotlet shown, linked over three visible
// layers (a ternary tree in "base" and two scattered links each in the other two), with the
// layers parsed and, in a second case, in their stored form.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/store.hpp"
#include "view/display.hpp"
#include "view/session.hpp"

namespace {

/// A session showing `count` jotlets with about three links each, centred on the tree's root.
struct RenderScene {
  explicit RenderScene(int count)
      : session(std::make_shared<ReplSession>("/bench")), display(session) {
    const std::string layers[] = {Zorbel::BASE, "second", "third"};
    for (const auto& layer : layers) {
      session->connectome.addLayer(layer);
      session->layermask.insert(layer);
    }
    auto name = [](int i) { return "jotlet-" + std::to_string(i); };
    display.view.clear();
    for (int i = 0; i < count; ++i) {
      auto& entry = session->nodeCache[name(i)];
      entry.name = name(i);
      entry.path = Zorbel::DATA_DIR / entry.name;
      display.view.add(entry.name);
    }
    for (int i = 1; i < count; ++i) {
      session->connectome.link(name(i), name((i - 1) / 3), layers[0]);
      session->connectome.link(name(i), name((i * 7 + 3) % count), layers[1]);
      session->connectome.link(name(i), name((i * 13 + 5) % count), layers[2]);
    }
    display.rotation.rotationCentre = name(0);
  }

  std::shared_ptr<ReplSession> session;
  ReplDisplayController display;
};

void BM_RenderView(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  RenderScene scene(rows);
  for (auto _ : state) {
    scene.display.renderView(scene.display.view, scene.session);
    benchmark::DoNotOptimize(scene.display.lastViewText.data());
  }
  state.SetComplexityN(rows);
  state.counters["rows"] = rows;
  state.counters["time_per_row"] = benchmark::Counter(
      rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["frame_bytes"] = static_cast<double>(scene.display.lastViewText.size());
}

BENCHMARK(BM_RenderView)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

/// The same scene with its layers saved and loaded back the way a session loads them, so that
/// they stay in their stored form, as "base" does after every refresh.
void BM_RenderStoredView(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  RenderScene scene(rows);
  char pattern[] = "/tmp/zorbel-render-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::filesystem::path dir = made;
  std::filesystem::create_directories(dir / Zorbel::CONNECTOME_DIR);
  Zorbel::Mpg loaded;
  const bool stored = Zorbel::saveConnectome(scene.session->connectome, dir) == Zorbel::SUCCESS &&
                      Zorbel::loadConnectome(loaded, dir, nullptr,
                                             Zorbel::LayerFiles::KEPT_AS_READ) == Zorbel::SUCCESS;
  std::filesystem::remove_all(dir);
  if (!stored) {
    state.SkipWithError("the layers could not be stored");
    return;
  }
  scene.session->connectome = std::move(loaded);
  for (auto _ : state) {
    scene.display.renderView(scene.display.view, scene.session);
    benchmark::DoNotOptimize(scene.display.lastViewText.data());
  }
  state.counters["rows"] = rows;
  state.counters["time_per_row"] = benchmark::Counter(
      rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_RenderStoredView)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
