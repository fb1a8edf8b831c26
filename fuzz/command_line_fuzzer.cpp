// Fuzzes the command line: the input is what a user pipes into a session, one command line a
// line, the answers to the commands' questions read from the same lines. Each input runs in a
// fresh session over a small working directory; no external program can run. Nothing may
// crash or escape as an exception, and the session's stores must save and load unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "commands/command.hpp"
#include "commands/command_tables.hpp"
#include "commands/session_commands.hpp"
#include "core/store.hpp"
#include "fuzz/fuzz_support.hpp"
#include "repl/repl.hpp"
#include "view/display.hpp"
#include "view/line_editor.hpp"
#include "view/session.hpp"

namespace {

namespace fs = Zorbel::fs;
using FuzzSupport::check;

// Enough for long command sequences, few enough that every input stays cheap.
constexpr int MAX_LINES = 48;

/// What a directory tree holds: each entry's kind and, for a file, its content.
using Snapshot = std::map<std::string, std::pair<fs::file_type, std::string>>;

Snapshot snapshotOf(const fs::path& root) {
  Snapshot snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::file_type type = entry.symlink_status().type();
    std::string content;
    if (type == fs::file_type::regular) {
      std::ifstream in(entry.path(), std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (type == fs::file_type::symlink) {
      content = fs::read_symlink(entry.path()).native();
    }
    // The text after the root: relative() would resolve links on every call.
    snapshot[entry.path().native().substr(root.native().size() + 1)] = {type, std::move(content)};
  }
  return snapshot;
}

void restore(const fs::path& root, const Snapshot& snapshot) {
  fs::remove_all(root);
  fs::create_directory(root);
  // The working files first, the data directory last, so that no file looks modified since
  // the stores were saved.
  for (bool dataDir : {false, true}) {
    for (const auto& [relative, kind] : snapshot) {
      if ((relative.rfind(Zorbel::DATA_DIR.native(), 0) == 0) != dataDir) continue;
      const fs::path path = root / relative;
      if (kind.first == fs::file_type::directory) {
        fs::create_directories(path);
      } else if (kind.first == fs::file_type::symlink) {
        fs::create_symlink(kind.second, path);
      } else {
        FuzzSupport::writeText(path, kind.second);
      }
    }
  }
}

/// One session as the program's start-up leaves it.
struct Session {
  std::shared_ptr<ReplSession> session;
  std::shared_ptr<ReplDisplayController> display;
  AppState state;
};

/// A key the session binds, given as the bytes a terminal sends for it.
struct KeyLine {
  std::string_view sequence;
  LineEditor::ActionResult (*handler)(AppState&, int);
};

// A line that is exactly one of these sequences presses the key instead of running a command,
// as pressing it over an empty line would.
constexpr KeyLine KEY_LINES[] = {
    {"\x13", keyToggleSelection},  {"\x07", keySelectGrow},   {"\x1bk", keyRotateUp},
    {"\x1bj", keyRotateDown},      {"\x1bh", keyRotateLeft},  {"\x1bl", keyRotateRight},
    {"\x1b[6~", keyPreviousLayer}, {"\x1b[5~", keyNextLayer},
};

const KeyLine* keyLineFor(std::string_view line) {
  for (const auto& key : KEY_LINES) {
    if (key.sequence == line) return &key;
  }
  return nullptr;
}

std::shared_ptr<LineEditor> lineEditor() {
  static auto editor = std::make_shared<LineEditor>();
  return editor;
}

void dispatchLine(const std::string& text) {
  std::stringstream line(text);
  dispatchCommand(line);
}

Session startSession(const fs::path& dir) {
  Session started{std::make_shared<ReplSession>(dir), nullptr, {}};
  started.display = std::make_shared<ReplDisplayController>(started.session);
  ReplSession& session = *started.session;
  std::string version;
  check(Zorbel::loadNodeCache(session.nodeCache, dir, session.lastRefresh, version) ==
                Zorbel::SUCCESS &&
            version == Zorbel::NODE_CACHE_VERSION,
        "the session's node cache did not load");
  check(Zorbel::loadConnectome(session.connectome, dir) == Zorbel::SUCCESS,
        "the session's connectome did not load");
  started.state = AppState{lineEditor(), started.session, started.display};
  commandTable.clear();
  selectTable.clear();
  layerTable.clear();
  registerCommands(started.state);
  dispatchLine("refresh");
  dispatchLine("layer base");
  return started;
}

bool isQuitLine(const std::string& line) {
  static const Quit quit;
  return commandMatches(quit, line.substr(0, line.find(' ')));
}

struct Setup {
  fs::path workingDir;
  fs::path checkDir;  // where the oracle saves, so that the working directory stays as it was
  Snapshot baseline;
};

const Setup& setup() {
  static const Setup made = [] {
    Setup s;
    const fs::path root = FuzzSupport::makeScratchDir("zorbel-fuzz-command-line");
    // No editor and nothing on the search path: the open and text commands start no program.
    ::unsetenv("EDITOR");
    fs::create_directory(root / "empty-path");
    ::setenv("PATH", (root / "empty-path").c_str(), 1);

    s.workingDir = root / "work";
    s.checkDir = root / "check";
    for (const auto& dir : {"notes/deep", "src"}) fs::create_directories(s.workingDir / dir);
    const std::pair<const char*, const char*> files[] = {
        {"notes/a.md", "alpha\n"},
        {"notes/b.md", "beta\n"},
        {"notes/deep/c.txt", "gamma"},
        {"todo.txt", "- one\n- two\n"},
        {"src/main.c", "int main(void) { return 0; }\n"},
    };
    for (const auto& [path, text] : files) FuzzSupport::writeText(s.workingDir / path, text);

    Capture silence;
    check(Zorbel::initDataDir(s.workingDir) == Zorbel::SUCCESS, "initDataDir failed");
    fs::create_directory(s.checkDir);
    check(Zorbel::initDataDir(s.checkDir) == Zorbel::SUCCESS, "initDataDir failed");
    Session first = startSession(s.workingDir);
    dispatchLine("save");
    s.baseline = snapshotOf(s.workingDir);
    return s;
  }();
  return made;
}

/// The stores must take whatever state the commands left, and give it back unchanged.
void checkStoresRoundTrip(const ReplSession& session, const fs::path& checkDir) {
  Zorbel::Report report;
  check(Zorbel::writeNodeCache(session.nodeCache, checkDir, session.lastRefresh, &report) ==
            Zorbel::SUCCESS,
        "the session's node cache could not be saved");
  check(Zorbel::saveConnectome(session.connectome, checkDir, &report) == Zorbel::SUCCESS,
        "the session's connectome could not be saved");

  Zorbel::NodeCache nodeCache;
  Zorbel::FsTime lastRefresh = 0;
  std::string version;
  check(Zorbel::loadNodeCache(nodeCache, checkDir, lastRefresh, version) == Zorbel::SUCCESS,
        "the saved node cache did not load");
  const auto expectedRecords = FuzzSupport::storableRecordsOf(session.nodeCache, false);
  const auto foundRecords = FuzzSupport::recordsOf(nodeCache, false);
  check(expectedRecords == foundRecords,
        "the node cache changed on a save and a load:\n" +
            FuzzSupport::describeDifference(expectedRecords, foundRecords));

  Zorbel::Mpg connectome;
  check(Zorbel::loadConnectome(connectome, checkDir) == Zorbel::SUCCESS,
        "the saved connectome did not load");
  const FuzzSupport::Shape kept = FuzzSupport::shapeOf(session.connectome);
  const std::string oneWay = FuzzSupport::oneWayArc(kept);
  check(oneWay.empty(), "the session holds a link one way: " + oneWay);
  const FuzzSupport::Shape expected = FuzzSupport::storableShapeOf(session.connectome);
  const FuzzSupport::Shape found = FuzzSupport::shapeOf(connectome);
  check(expected == found, "the connectome changed on a save and a load:\n" +
                               FuzzSupport::describeDifference(expected, found));
}

void runInput(const std::string& input) {
  const Setup& s = setup();
  // Commands change the disk at once; the next input must find the same directory.
  if (snapshotOf(s.workingDir) != s.baseline) restore(s.workingDir, s.baseline);

  Capture silence(input);
  Session started = startSession(s.workingDir);
  ReplSession& session = *started.session;
  ReplDisplayController& display = *started.display;
  // The loop of the session, reading plain lines as it does when standard input is a pipe.
  for (int count = 0; count < MAX_LINES; ++count) {
    if (display.redrawRequested) display.renderView(display.view, started.session);
    display.redrawRequested = false;
    std::string line;
    if (!std::getline(std::cin, line)) break;
    if (const KeyLine* key = keyLineFor(line)) {
      key->handler(started.state, 0);
      continue;
    }
    session.argumentStream = std::stringstream(line);
    session.quitRefused = false;
    dispatchCommand(session.argumentStream);
    int contextLength = 0;
    completionHook(line, contextLength, session, true);
    if (isQuitLine(line) && !session.quitRefused) break;
  }
  // The run protocol turns an exception into a line of output; each is a broken guarantee.
  const std::string out = silence.out();
  const auto internal = out.find(INTERNAL_ERROR);
  if (internal != std::string::npos) {
    const auto newline = out.rfind('\n', internal);
    const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    FuzzSupport::fail("a command raised an exception: " +
                      out.substr(start, out.find('\n', internal) - start));
  }
  checkStoresRoundTrip(session, s.checkDir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    runInput(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception& error) {
    FuzzSupport::fail(std::string("an exception escaped: ") + error.what());
  } catch (...) {
    FuzzSupport::fail("an exception escaped");
  }
  return 0;
}
