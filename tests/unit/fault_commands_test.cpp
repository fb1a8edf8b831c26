// Every command of a table is run on a small workspace with its n-th allocation failing, then
// with the n-th call of the core's fault hook failing, for n = 1, 2, ... until it completes.
// After each run the workspace must be exactly as it was before the command or as a clean run
// leaves it: node cache, layers, selection, layermask, current layer, view and files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "commands/command_tables.hpp"
#include "core/faults.hpp"
#include "core/session_load.hpp"
#include "core/store.hpp"
#include "core/transaction.hpp"
#include "support/allocations.hpp"
#include "support/capture.hpp"
#include "support/temp_workdir.hpp"
#include "view/display.hpp"
#include "view/session.hpp"

#ifdef ZORBEL_FAULTS

namespace {

namespace fs = Zorbel::fs;

/// Everything a command may change, in a form that compares without regard to hash order.
struct State {
  std::map<std::string, std::string> records;
  std::set<std::string> layers;
  std::set<std::tuple<std::string, std::string, std::string>> arcs;
  std::set<std::pair<std::string, std::string>> members;
  std::set<std::string> selection;
  std::set<std::string> layermask;
  std::string currentLayer;
  std::set<std::string> shown;
  std::string rotationCentre;
  std::map<std::string, std::string> files;
  Zorbel::FsTime lastRefresh = 0;

  /// Equal in everything but the refresh stamp, which a clean run sets to the time it ran.
  bool sameAs(const State& other) const {
    return std::tie(records, layers, arcs, members, selection, layermask, currentLayer, shown,
                    rotationCentre,
                    files) == std::tie(other.records, other.layers, other.arcs, other.members,
                                       other.selection, other.layermask, other.currentLayer,
                                       other.shown, other.rotationCentre, other.files);
  }
};

// The folder flag is left out: the loader recomputes it from the disk, and a refresh leaves it
// false for a new folder until then.
std::string recordText(const Zorbel::JotletEntry& entry, bool withFolderFlag) {
  std::ostringstream text;
  text << entry.abstract << entry.isLayer;
  if (withFolderFlag) text << entry.isDirectory;
  text << ' ' << entry.path.native() << ' ' << entry.name;
  return text.str();
}

std::set<std::string> sorted(const Zorbel::NameSet& names) { return {names.begin(), names.end()}; }

/// Fills the records, layers, arcs and members of a state from a node cache and connectome.
void readStores(const Zorbel::NodeCache& nodeCache, const Zorbel::Mpg& connectome, State& state,
                bool withFolderFlags = true) {
  for (const auto& [name, entry] : nodeCache) {
    state.records[name] = recordText(entry, withFolderFlags);
  }
  for (const auto& [layer, links] : connectome.layers) {
    state.layers.insert(layer);
    links.forEachMemberLinks([&](std::string_view member, const Zorbel::Neighbours& linked) {
      state.members.emplace(layer, member);
      linked.forEach([&](std::string_view other) { state.arcs.emplace(layer, member, other); });
    });
  }
}

/// Every entry below dir with its content ("/" for a folder). Of the data directory only the
/// names count: its stores hold the time they were made, and no command but save writes them.
std::map<std::string, std::string> filesBelow(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const fs::path relativePath = entry.path().lexically_relative(dir);
    const std::string relative = relativePath.string();
    if (*relativePath.begin() == Zorbel::DATA_DIR) {
      files[relative] = "";
    } else if (entry.is_directory()) {
      files[relative] = "/";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      files[relative] = content.str();
    }
  }
  return files;
}

/// A session over a small working directory, set up the same way each time by real commands:
/// files and folders tracked by a refresh, abstract jotlets, three layers, a selection, and a
/// record whose file has gone since.
class Workbench {
 public:
  Workbench()
      : dir({{"notes/a.md", "alpha\n"},
             {"b.txt", "beta\n"},
             {"c.md", "gamma\n"},
             {"d.md", "delta\n"},
             {"gone.md", "lost\n"},
             {"box/", ""}}) {
    Zorbel::initDataDir(dir.path());
    session = std::make_shared<ReplSession>(dir.path());
    // Opened as the session's start opens them, its first refresh below.
    Zorbel::OpenedStores opened =
        Zorbel::openStoresForSession(*session, [](const Zorbel::Report&) {});
    session->firstRefresh = std::move(opened.firstRefresh);

    display = std::make_shared<ReplDisplayController>(session);
    app = AppState{nullptr, session, display};
    commandTable.clear();
    selectTable.clear();
    layerTable.clear();
    registerCommands(app);
    for (const char* line :
         {"refresh", "layer L", "chain x y a.md", "star b.txt c.md x", "layer M", "link a.md c.md",
          "layer current L", "select x y", "focus x y a.md b.txt c.md origin"}) {
      run(line, "1\n");
    }
    fs::remove(dir / "gone.md");
    dir.add({"new.md", "fresh\n"});
  }

  /// Runs one command line as the loop does; input answers its questions. With n, the n-th
  /// event of the kind fails while the line is dispatched.
  void run(const std::string& line, const std::string& input,
           Zorbel::FaultKind kind = Zorbel::FaultKind::POINT, std::size_t n = 0) {
    Capture capture(input);
    session->argumentStream = std::stringstream(line);
    if (n > 0) Zorbel::armFault(kind, n);
    dispatchCommand(session->argumentStream);
    Zorbel::disarmFault();
  }

  State state() const {
    State now;
    readStores(session->nodeCache, session->connectome, now);
    now.selection = sorted(session->selection);
    now.layermask = sorted(session->layermask);
    now.currentLayer = session->currentLayer;
    now.shown = sorted(display->view.shownJotlets());
    now.rotationCentre = display->rotation.rotationCentre;
    now.files = filesBelow(dir.path());
    now.lastRefresh = session->lastRefresh;
    return now;
  }

  TempWorkdir dir;
  std::shared_ptr<ReplSession> session;
  std::shared_ptr<ReplDisplayController> display;
  AppState app{};
};

std::string itemText(const std::string& item) { return item; }
template <typename A, typename B>
std::string itemText(const std::pair<A, B>& item) {
  return itemText(item.first) + "=" + itemText(item.second);
}
std::string itemText(const std::tuple<std::string, std::string, std::string>& item) {
  return std::get<0>(item) + ":" + std::get<1>(item) + "-" + std::get<2>(item);
}

/// What is in one container and not in the other, both ways, for failure messages.
template <typename Container>
std::string difference(const char* what, const Container& got, const Container& expected) {
  std::string text;
  for (const auto& item : got) {
    if (std::find(expected.begin(), expected.end(), item) == expected.end()) {
      text += std::string(" +") + what + " " + itemText(item);
    }
  }
  for (const auto& item : expected) {
    if (std::find(got.begin(), got.end(), item) == got.end()) {
      text += std::string(" -") + what + " " + itemText(item);
    }
  }
  return text;
}

/// How a state differs from the expected one.
std::string describe(const State& got, const State& expected) {
  std::string text = difference("record", got.records, expected.records) +
                     difference("layer", got.layers, expected.layers) +
                     difference("arc", got.arcs, expected.arcs) +
                     difference("member", got.members, expected.members) +
                     difference("selected", got.selection, expected.selection) +
                     difference("visible", got.layermask, expected.layermask) +
                     difference("shown", got.shown, expected.shown) +
                     difference("file", got.files, expected.files);
  if (got.currentLayer != expected.currentLayer) text += " current layer " + got.currentLayer;
  if (got.rotationCentre != expected.rotationCentre) text += " centre " + got.rotationCentre;
  return text;
}

/// The arcs of a state that the other end does not hold.
std::vector<std::string> oneWayArcs(const State& state) {
  std::vector<std::string> found;
  for (const auto& [layer, a, b] : state.arcs) {
    if (!state.arcs.count({layer, b, a})) found.push_back(layer + ": " + a + " -> " + b);
  }
  return found;
}

/// Saves the bench's stores in a copy of its working directory and loads them back: the
/// records and the links must come back as they were.
void expectSaveLoadsBack(const Workbench& bench) {
  TempWorkdir copy;
  fs::copy(bench.dir.path(), copy.path(), fs::copy_options::recursive);
  ASSERT_EQ(Zorbel::saveStores(bench.session->nodeCache, bench.session->connectome, copy.path(),
                               bench.session->lastRefresh),
            Zorbel::SUCCESS);
  Zorbel::Workspace loaded(copy.path());
  std::string version;
  ASSERT_EQ(Zorbel::loadNodeCache(loaded.nodeCache, copy.path(), loaded.lastRefresh, version),
            Zorbel::SUCCESS);
  ASSERT_EQ(Zorbel::loadConnectome(loaded.connectome, copy.path()), Zorbel::SUCCESS);
  State saved;
  State back;
  readStores(bench.session->nodeCache, bench.session->connectome, saved, false);
  readStores(loaded.nodeCache, loaded.connectome, back, false);
  EXPECT_EQ(back.records, saved.records);
  EXPECT_EQ(back.layers, saved.layers);
  EXPECT_EQ(back.arcs, saved.arcs);
}

/// One command line of the table and the answers it is given.
struct Row {
  const char* line;
  const char* input;
};

void PrintTo(const Row& row, std::ostream* out) { *out << '"' << row.line << '"'; }

const Row rows[] = {
    {"link x c.md", ""},       {"unlink x y", ""},   {"new n1", ""},
    {"rename c.md e.md", ""},  {"rename x z", ""},   {"merge t.md a.md b.txt", ""},
    {"merge c.md d.md x", ""}, {"replace y w", ""},  {"dissolve M", ""},
    {"isolate", ""},           {"remove x", ""},     {"purge d.md", ""},
    {"purge L c.md", ""},      {"delete b.txt", ""}, {"chain p q a.md", ""},
    {"star x p q", ""},        {"project P", ""},    {"flatten F", ""},
    {"refresh", "1\n"},        {"refresh", "2\n"},   {"refresh", "3\n"},
    {"layer N", ""},           {"layer L", ""},      {"in L M", ""},
};

class FailingCommand : public ::testing::TestWithParam<Row> {
 protected:
  /// Runs the row with the n-th event of the kind failing, for every n until the command runs
  /// through; each outcome must be the state before or the clean state.
  void failEachInTurn(Zorbel::FaultKind kind, const State& clean) {
    auto bench = std::make_unique<Workbench>();
    State before = bench->state();
    constexpr std::size_t MOST = 200000;
    for (std::size_t n = 1; n < MOST; ++n) {
      bench->run(GetParam().line, GetParam().input, kind, n);
      const bool fired = Zorbel::faultFired();
      const State after = bench->state();
      SCOPED_TRACE(testing::Message()
                   << (kind == Zorbel::FaultKind::ALLOCATION ? "allocation " : "fault point ")
                   << n);
      EXPECT_TRUE(oneWayArcs(after).empty()) << oneWayArcs(after).front();
      EXPECT_FALSE(Zorbel::Transaction::isOpen());
      const bool asBefore = after.sameAs(before) && after.lastRefresh == before.lastRefresh;
      // A refresh stamps the time of the file clock, which ticks coarsely: a clean run may or
      // may not move the stamp, so only a taken-back run is held to the stamp it found.
      const bool asClean = after.sameAs(clean);
      if (!fired) {
        EXPECT_TRUE(asClean) << "the run without a fault differs from the clean run:"
                             << describe(after, clean);
        return;
      }
      if (!asBefore && !asClean) {
        ADD_FAILURE() << "left neither as before nor as a clean run leaves it; against the state "
                         "before:"
                      << describe(after, before)
                      << "; against the clean run:" << describe(after, clean);
        return;
      }
      // A command taken back leaves the bench ready for the next run; one that went through
      // needs a fresh one.
      if (!asBefore) {
        bench = std::make_unique<Workbench>();
        before = bench->state();
      }
    }
    ADD_FAILURE() << "the command never ran through";
  }
};

TEST_P(FailingCommand, LeavesTheStateAsBeforeOrAsACleanRun) {
  State clean;
  {
    Workbench bench;
    const State before = bench.state();
    expectSaveLoadsBack(bench);
    bench.run(GetParam().line, GetParam().input);
    clean = bench.state();
    ASSERT_FALSE(clean.sameAs(before)) << "the command changes nothing: a useless row";
    EXPECT_TRUE(oneWayArcs(clean).empty());
    expectSaveLoadsBack(bench);
  }
  failEachInTurn(Zorbel::FaultKind::ALLOCATION, clean);
  failEachInTurn(Zorbel::FaultKind::POINT, clean);
}

INSTANTIATE_TEST_SUITE_P(Commands, FailingCommand, ::testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& info) {
                           std::string name;
                           for (const char* c = info.param.line; *c; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           for (const char* c = info.param.input; *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace

#endif
