// Kills a process at random moments of saves of a generated store (and, every other time, the
// next start while it finishes the interrupted save) and checks, after every kill, that the
// next load finds a complete pair of stores: the one before the save that was cut short, or,
// once that save's marker was in place, the one after it; never a mix, never a half-written
// file.
//
// The kills are timed from the save's own progress: the saving process tells through a pipe
// when a save begins and when it has returned, and a watch on the data directory sees the
// save's marker put in place. Half the kills fall at a random moment of the whole save, half
// at one of its commit (from the marker on), each within the time that part took in processes
// that were not killed. The run counts the kills that landed inside a save and the loads that
// found such a save complete; a run in which either stays zero tested nothing and fails.
//
// Usage: store_crash KILLS [RECORDS LAYERS LINKS]
// Exit code 0 when every load was sound and neither count is zero; 1 with a line per fault
// (or per count that stayed zero) otherwise; 2 when the run could not be set up.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>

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

/// One step of a child's progress, written to the parent through a pipe, so that a kill is
/// timed from the moment the work it is meant to cut short begins.
struct Progress {
  enum Step : long { SAVE_BEGAN, SAVE_RETURNED, LOAD_BEGAN, LOAD_RETURNED };
  Step step = SAVE_BEGAN;
  long generation = 0;
};

/// Writes one step to the parent; a child that cannot tell its progress ends with 4.
void tell(int pipe, Progress::Step step, long generation) {
  const Progress progress{step, generation};
  if (write(pipe, &progress, sizeof progress) != static_cast<ssize_t>(sizeof progress)) _exit(4);
}

/// Saves count generations from the given one on (without end when count is negative), telling
/// when each save begins and when it has returned. Each save starts from the stores as a
/// session loads them (finishing an interrupted save first), keeps the steady layers as read
/// and replaces the rest.
[[noreturn]] void saveGenerations(const fs::path& dir, const Shape& shape, long from, long count,
                                  int progress) {
  for (long g = from; count < 0 || g < from + count; ++g) {
    NodeCache cache;
    Mpg graph;
    if (loadConnectome(graph, dir, nullptr, LayerFiles::KEPT_AS_READ) != SUCCESS) _exit(5);
    for (const auto& layer : graph.layerNames()) {
      if (layer.rfind(STEADY_PREFIX, 0) != 0) graph.removeLayer(layer);
    }
    build(shape, g, cache, graph);
    tell(progress, Progress::SAVE_BEGAN, g);
    if (saveStores(cache, graph, dir, 0) != SUCCESS) _exit(3);
    tell(progress, Progress::SAVE_RETURNED, g);
  }
  _exit(0);
}

/// Loads the stores as a session's start does, which finishes an interrupted save first,
/// telling when the load begins and when it has returned.
[[noreturn]] void loadAsStart(const fs::path& dir, int progress) {
  NodeCache cache;
  Mpg graph;
  FsTime lastRefresh = 0;
  std::string version;
  tell(progress, Progress::LOAD_BEGAN, 0);
  if (loadNodeCache(cache, dir, lastRefresh, version, nullptr,
                    FolderFlags::LEFT_TO_FIRST_REFRESH) != SUCCESS ||
      loadConnectome(graph, dir, nullptr, LayerFiles::KEPT_AS_READ) != SUCCESS) {
    _exit(5);
  }
  tell(progress, Progress::LOAD_RETURNED, 0);
  _exit(0);
}

using Clock = std::chrono::steady_clock;

/// Sees a save's marker put in place in the data directory: from that moment on, the next
/// start must find that save complete.
class MarkerWatch {
 public:
  explicit MarkerWatch(const fs::path& workingDir)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(SAVE_MARKER_PATH.filename().native()) {
    // The marker is complete once it is renamed to its name, or closed there if written there.
    if (fd_ >= 0 &&
        inotify_add_watch(fd_, (workingDir / DATA_DIR).c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~MarkerWatch() {
    if (fd_ >= 0) close(fd_);
  }
  MarkerWatch(const MarkerWatch&) = delete;
  MarkerWatch& operator=(const MarkerWatch&) = delete;

  /// True when the data directory is watched.
  bool watching() const { return fd_ >= 0; }
  /// What poll waits on for news of the marker.
  int fd() const { return fd_; }
  /// How many times the marker was put in place since the last call; never waits.
  long take() {
    long placed = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name) ++placed;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return placed;
  }

 private:
  int fd_;
  std::string name_;
};

/// A forked child and the reading end of the pipe it tells its progress through.
struct Child {
  pid_t pid = -1;
  int progress = -1;
};

/// Forks a child that runs body with the writing end of its progress pipe. False when it
/// cannot be made.
template <class Body>
bool spawn(Child& child, Body body) {
  int ends[2];
  if (pipe(ends) != 0) return false;
  std::fflush(nullptr);
  child.pid = fork();
  if (child.pid < 0) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  if (child.pid == 0) {
    close(ends[0]);
    body(ends[1]);
  }
  close(ends[1]);
  child.progress = ends[0];
  return true;
}

/// Reads the child's next step; false once the child has ended and told everything.
bool nextStep(const Child& child, Progress& progress) {
  return read(child.progress, &progress, sizeof progress) == static_cast<ssize_t>(sizeof progress);
}

/// What a child has told so far and what the marker watch saw while it lived; how it ended
/// once reaped.
struct Told {
  long lastSaved = -1;  ///< the last generation whose save returned; -1 when none did
  long savesBegun = 0;
  long savesReturned = 0;
  long markersPlaced = 0;
  bool inLoad = false;  ///< a load had begun and not returned
  bool exitedItself = false;
  int exitCode = 0;

  /// A save had begun and not returned.
  bool inSave() const { return savesBegun > savesReturned; }
  /// The save under way had put its marker in place: each save puts one.
  bool pastMarker() const { return inSave() && markersPlaced == savesBegun; }

  /// Takes in one more step.
  void add(const Progress& progress) {
    switch (progress.step) {
      case Progress::SAVE_BEGAN:
        ++savesBegun;
        break;
      case Progress::SAVE_RETURNED:
        ++savesReturned;
        lastSaved = progress.generation;
        break;
      case Progress::LOAD_BEGAN:
        inLoad = true;
        break;
      case Progress::LOAD_RETURNED:
        inLoad = false;
        break;
    }
  }
};

/// Waits for the child's first step: the beginning of its save or of its load.
bool awaitFirstStep(const Child& child, Told& told) {
  Progress progress;
  if (!nextStep(child, progress)) return false;
  told.add(progress);
  return true;
}

/// Waits until the marker is put in place (true) or the child tells more or ends (false).
bool awaitMarker(const Child& child, MarkerWatch& watch, Told& told) {
  pollfd fds[2] = {{watch.fd(), POLLIN, 0}, {child.progress, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[0].revents != 0) {
      const long placed = watch.take();
      told.markersPlaced += placed;
      if (placed > 0) return true;
    }
    if (fds[1].revents != 0) return false;
  }
}

/// Sleeps until a moment chosen at random from the window that starts now.
void sleepIntoWindow(Clock::duration window, std::mt19937& random) {
  std::uniform_int_distribution<Clock::rep> offset(0, window.count());
  std::this_thread::sleep_for(Clock::duration(offset(random)));
}

/// Kills the child, reaps it and takes in the rest of what it told and the watch saw.
void killAndReap(Child& child, MarkerWatch& watch, Told& told) {
  ::kill(child.pid, SIGKILL);
  int status = 0;
  waitpid(child.pid, &status, 0);
  told.exitedItself = WIFEXITED(status);
  told.exitCode = told.exitedItself ? WEXITSTATUS(status) : 0;
  for (Progress progress; nextStep(child, progress);) told.add(progress);
  close(child.progress);
  told.markersPlaced += watch.take();
}

/// How long the work to be cut short takes here, as children that are not killed show it: the
/// windows within which the kills fall.
struct Durations {
  Clock::duration save{};    ///< from a save's beginning until it returns
  Clock::duration commit{};  ///< from a save's marker until the save returns
  Clock::duration load{};    ///< a start's load of both stores
};

/// Saves this many generations untouched to time them; the longest gives the kill window.
constexpr long TIMED_SAVES = 3;

/// Times TIMED_SAVES saves after generation current, which then becomes the current one, and
/// one load. False (with the reason) when a child does not get through them.
bool measure(const fs::path& dir, const Shape& shape, MarkerWatch& watch, long& current,
             Durations& durations, std::string& why) {
  watch.take();
  Child saver;
  if (!spawn(saver, [&](int fd) { saveGenerations(dir, shape, current + 1, TIMED_SAVES, fd); })) {
    why = "no saving process";
    return false;
  }
  Clock::time_point began;
  Clock::time_point placed;
  long saved = 0;
  long markers = 0;
  pollfd fds[2] = {{watch.fd(), POLLIN, 0}, {saver.progress, POLLIN, 0}};
  for (bool ended = false; !ended;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The marker is placed before the save returns: its news is taken first.
    if (fds[0].revents != 0 && watch.take() > 0) {
      placed = Clock::now();
      ++markers;
    }
    if (fds[1].revents == 0) continue;
    Progress progress;
    if (!nextStep(saver, progress)) {
      ended = true;
    } else if (progress.step == Progress::SAVE_BEGAN) {
      began = Clock::now();
    } else if (progress.step == Progress::SAVE_RETURNED) {
      durations.save = std::max(durations.save, Clock::now() - began);
      durations.commit = std::max(durations.commit, Clock::now() - placed);
      ++saved;
    }
  }
  int status = 0;
  waitpid(saver.pid, &status, 0);
  close(saver.progress);
  if (saved != TIMED_SAVES || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "the saving process failed while its saves were timed";
    return false;
  }
  if (markers != TIMED_SAVES) {
    why = "the saves put " + std::to_string(markers) + " markers in place where " +
          std::to_string(TIMED_SAVES) + " were expected";
    return false;
  }
  current += TIMED_SAVES;

  Child loader;
  if (!spawn(loader, [&](int fd) { loadAsStart(dir, fd); })) {
    why = "no loading process";
    return false;
  }
  for (Progress progress; nextStep(loader, progress);) {
    if (progress.step == Progress::LOAD_BEGAN) began = Clock::now();
    if (progress.step == Progress::LOAD_RETURNED) durations.load = Clock::now() - began;
  }
  waitpid(loader.pid, &status, 0);
  close(loader.progress);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "the loading process failed while its load was timed";
    return false;
  }
  return true;
}

long milliseconds(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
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
  auto stop = [&](const std::string& why) {
    std::cerr << "store_crash: " << why << "\n";
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 2;
  };
  if (initDataDir(dir) != SUCCESS) return stop("no data directory");
  MarkerWatch watch(dir);
  if (!watch.watching()) return stop("the data directory cannot be watched");

  // Generation 0, then how long the later saves take, from the processes that make them.
  NodeCache cache;
  Mpg graph;
  build(shape, 0, cache, graph);
  if (saveStores(cache, graph, dir, 0) != SUCCESS) return stop("generation 0 cannot be saved");
  long current = 0;
  Durations durations;
  std::string why;
  if (!measure(dir, shape, watch, current, durations, why)) return stop(why);

  std::mt19937 random(std::random_device{}());
  int made = 0;
  int faults = 0;
  int inSave = 0;
  int completed = 0;
  int startKills = 0;
  int inLoad = 0;
  for (int kill = 0; kill < kills; ++kill) {
    watch.take();
    Child saver;
    if (!spawn(saver, [&](int fd) { saveGenerations(dir, shape, current + 1, -1, fd); })) {
      return stop("no saving process");
    }
    // The kill falls at a random moment of the save, timed from the moment the saver begins it;
    // half the time, of the commit, timed from its marker, the short last part that a kill
    // spread over the whole save would seldom reach.
    Told saving;
    if (awaitFirstStep(saver, saving)) {
      if (kill % 4 < 2) {
        sleepIntoWindow(durations.save, random);
      } else if (awaitMarker(saver, watch, saving)) {
        sleepIntoWindow(durations.commit, random);
      }
    }
    killAndReap(saver, watch, saving);
    ++made;
    if (saving.exitedItself) {
      std::cerr << "kill " << kill << ": the saving process failed with " << saving.exitCode
                << "\n";
      ++faults;
      break;
    }
    const long last = saving.lastSaved < 0 ? current : saving.lastSaved;
    if (saving.inSave()) ++inSave;
    // Every other time, the start that finishes an interrupted save is killed too.
    if (kill % 2 == 1) {
      Child loader;
      if (!spawn(loader, [&](int fd) { loadAsStart(dir, fd); })) return stop("no loading process");
      Told loading;
      if (awaitFirstStep(loader, loading)) sleepIntoWindow(durations.load, random);
      killAndReap(loader, watch, loading);
      ++startKills;
      if (loading.inLoad) ++inLoad;
    }
    // The save under way when the kill came is the one after the last that returned: the next
    // load must find it when its marker was in place, and the last one that returned otherwise.
    const long loaded = loadedGeneration(dir, shape, why);
    if (loaded < 0) {
      std::cerr << "kill " << kill << ": " << why << "\n";
      ++faults;
      break;
    }
    const long expected = saving.pastMarker() ? last + 1 : last;
    if (loaded != expected) {
      std::cerr << "kill " << kill << ": loaded generation " << loaded << " where " << expected
                << " was due: ";
      if (saving.inSave()) {
        std::cerr << "the save of " << last + 1 << " was cut short "
                  << (saving.pastMarker() ? "after" : "before") << " its marker was in place";
      } else {
        std::cerr << "the save of " << last << " had returned and no other had begun";
      }
      std::cerr << "\n";
      ++faults;
      break;
    }
    if (loaded == last + 1) ++completed;
    current = loaded;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  std::cout << "store_crash: " << made << " kills during saves of " << shape.records
            << " records and " << shape.layers << " layers of " << shape.links
            << " links (a save takes up to " << milliseconds(durations.save) << " ms, its commit "
            << milliseconds(durations.commit) << " ms), half timed from the commit's marker; "
            << inSave << " landed inside a save; " << completed
            << " found their save complete at the next load; " << inLoad << " of " << startKills
            << " kills of the next start landed inside its load; " << faults << " faults\n";
  // A run whose kills never cut a save short, or never one past its marker, tested nothing.
  if (faults == 0 && inSave == 0) std::cerr << "store_crash: no kill landed inside a save\n";
  if (faults == 0 && completed == 0) {
    std::cerr << "store_crash: no load found a save complete that a kill had cut short\n";
  }
  return faults == 0 && inSave > 0 && completed > 0 ? 0 : 1;
}
