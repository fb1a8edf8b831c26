// Kills a process at random moments of saves of a generated store (and, every other time, the
// next start while it finishes the interrupted save) and checks, after every kill, that the
// next load finds a complete pair of stores: the one before the save that was cut short, or
// the one after it, never a mix and never a half-written file.
//
// Usage: store_crash KILLS [RECORDS LAYERS LINKS]
// Exit code 0 when every load was sound; 1 with a line per fault otherwise.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "core/store.hpp"
#include "core/zorbel.hpp"

namespace {

using namespace Zorbel;

struct Shape {
  int records = 2000;
  int layers = 12;
  int links = 150;
};

/// The name of the record and of the layer that carry a generation's number.
const std::string GENERATION_PREFIX = "generation-";
const std::string GENERATION_LAYER = "generation";

/// Layers that every generation holds alike: a saver that loaded them leaves them untouched, so
/// that its saves write them back as they were read.
const std::string STEADY_PREFIX = "steady-";
constexpr int STEADY_LAYERS = 3;

/// Generation g of the stores: every record, layer and link names g, so that a store of one
/// generation can never pass for another and a mix of two is seen at once; the steady layers
/// are added unless the connectome holds them already.
void build(const Shape& shape, long g, NodeCache& cache, Mpg& graph) {
  const std::string tag = std::to_string(g);
  auto add = [&](const std::string& name, bool isLayer) {
    JotletEntry entry;
    entry.abstract = true;
    entry.isLayer = isLayer;
    entry.name = name;
    entry.path = DATA_DIR / name;
    cache.emplace(name, entry);
  };
  add(GENERATION_PREFIX + tag, false);
  for (int i = 0; i < shape.records; ++i) add("r" + std::to_string(i) + "-" + tag, false);
  graph.addLayer(GENERATION_LAYER);
  graph.link("g", tag, GENERATION_LAYER);
  for (int l = 0; l < STEADY_LAYERS; ++l) {
    const std::string layer = STEADY_PREFIX + std::to_string(l);
    add(layer, true);
    if (graph.hasLayer(layer)) continue;
    graph.addLayer(layer);
    for (int k = 0; k < shape.links; ++k) {
      graph.link("s" + std::to_string(k), "t" + std::to_string(k % 7), layer);
    }
  }
  for (int l = 0; l < shape.layers; ++l) {
    const std::string layer = "L" + std::to_string(l);
    add(layer, true);
    graph.addLayer(layer);
    for (int k = 0; k < shape.links; ++k) {
      graph.link("a" + std::to_string(k) + "-" + tag, "b" + std::to_string(k), layer);
    }
  }
}

/// The generation of the stores on disk, or -1 (with the reason) when they are not one
/// complete generation.
long loadedGeneration(const fs::path& dir, const Shape& shape, std::string& why) {
  NodeCache cache;
  Mpg graph;
  FsTime lastRefresh = 0;
  std::string version;
  if (loadNodeCache(cache, dir, lastRefresh, version) != SUCCESS || version != "0.0") {
    why = "the node cache does not load";
    return -1;
  }
  if (loadConnectome(graph, dir) != SUCCESS) {
    why = "the connectome does not load";
    return -1;
  }
  long g = -1;
  for (const auto& [name, entry] : cache) {
    if (name.rfind(GENERATION_PREFIX, 0) == 0) g = std::stol(name.substr(GENERATION_PREFIX.size()));
  }
  if (g < 0) {
    why = "the node cache names no generation";
    return -1;
  }
  NodeCache expectedCache;
  Mpg expected;
  build(shape, g, expectedCache, expected);
  if (cache.size() != expectedCache.size()) {
    why = "the node cache of generation " + std::to_string(g) + " holds " +
          std::to_string(cache.size()) + " records";
    return -1;
  }
  for (const auto& [name, entry] : expectedCache) {
    if (!cache.count(name)) {
      why = "the node cache lacks " + name;
      return -1;
    }
  }
  if (graph.layerNames() != expected.layerNames()) {
    why = "the connectome's layers are not those of generation " + std::to_string(g);
    return -1;
  }
  for (const auto& layer : expected.layerNames()) {
    if (graph.layers.at(layer) != expected.layers.at(layer)) {
      why = "layer " + layer + " is not that of generation " + std::to_string(g);
      return -1;
    }
  }
  return g;
}

/// Saves generation after generation until killed; writes each generation's number to the
/// pipe once its save has returned. Each save starts from the stores as a session loads them
/// (finishing an interrupted save first), keeps the steady layers as read and replaces the rest.
[[noreturn]] void saveForever(const fs::path& dir, const Shape& shape, long from, int done) {
  for (long g = from;; ++g) {
    NodeCache cache;
    Mpg graph;
    if (loadConnectome(graph, dir, nullptr, LoadMode::SESSION) != SUCCESS) _exit(5);
    for (const auto& layer : graph.layerNames()) {
      if (layer.rfind(STEADY_PREFIX, 0) != 0) graph.removeLayer(layer);
    }
    build(shape, g, cache, graph);
    if (saveStores(cache, graph, dir, 0) != SUCCESS) _exit(3);
    if (write(done, &g, sizeof g) != static_cast<ssize_t>(sizeof g)) _exit(4);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 5) {
    std::cerr << "usage: store_crash KILLS [RECORDS LAYERS LINKS]\n";
    return 2;
  }
  const int kills = std::atoi(argv[1]);
  Shape shape;
  if (argc == 5) shape = {std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4])};

  char pattern[] = "/tmp/zorbel-crash-XXXXXX";
  if (!mkdtemp(pattern)) return 2;
  const fs::path dir = pattern;
  if (initDataDir(dir) != SUCCESS) return 2;

  // Generation 0, and how long a save takes: the kills fall anywhere within a few saves.
  NodeCache cache;
  Mpg graph;
  build(shape, 0, cache, graph);
  auto start = std::chrono::steady_clock::now();
  if (saveStores(cache, graph, dir, 0) != SUCCESS) return 2;
  auto saveTime = std::chrono::steady_clock::now() - start;
  const long span = std::max<long>(
      1000, std::chrono::duration_cast<std::chrono::microseconds>(saveTime).count() * 3);

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> delay(0, span);
  long current = 0;
  int faults = 0;
  int interrupted = 0;
  for (int kill = 0; kill < kills; ++kill) {
    int done[2];
    if (pipe(done) != 0) return 2;
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
      close(done[0]);
      saveForever(dir, shape, current + 1, done[1]);
    }
    close(done[1]);
    usleep(static_cast<useconds_t>(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    long last = current;
    for (long g; read(done[0], &g, sizeof g) == static_cast<ssize_t>(sizeof g);) last = g;
    close(done[0]);
    if (WIFEXITED(status)) {
      std::cerr << "kill " << kill << ": the saving process failed with " << WEXITSTATUS(status)
                << "\n";
      ++faults;
      break;
    }
    // Every other time, the start that finishes an interrupted save is killed too.
    if (kill % 2 == 1) {
      pid_t loader = fork();
      if (loader < 0) return 2;
      if (loader == 0) {
        std::string ignored;
        loadedGeneration(dir, shape, ignored);
        _exit(0);
      }
      usleep(static_cast<useconds_t>(delay(random) / 3));
      ::kill(loader, SIGKILL);
      waitpid(loader, &status, 0);
    }
    // The save under way when the kill came is the one after the last that returned.
    std::string why;
    long loaded = loadedGeneration(dir, shape, why);
    if (loaded < 0) {
      std::cerr << "kill " << kill << ": " << why << "\n";
      ++faults;
      break;
    }
    if (loaded != last && loaded != last + 1) {
      std::cerr << "kill " << kill << ": loaded generation " << loaded << " after " << last
                << " was saved\n";
      ++faults;
      break;
    }
    if (loaded == last + 1) ++interrupted;
    current = loaded;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  std::cout << "store_crash: " << kills << " kills during saves of " << shape.records
            << " records and " << shape.layers << " layers of " << shape.links << " links; "
            << interrupted << " found their save complete at the next load; " << faults
            << " faults\n";
  return faults == 0 ? 0 : 1;
}
