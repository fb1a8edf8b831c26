#include "repl/repl.hpp"

#include <signal.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "commands/command.hpp"
#include "commands/command_tables.hpp"
#include "commands/progress.hpp"
#include "commands/session_commands.hpp"
#include "core/files.hpp"
#include "core/session_load.hpp"
#include "core/store.hpp"
#include "repl/process.hpp"
#include "view/display.hpp"

namespace {

constexpr int MAX_HISTORY = 128;
constexpr int MAX_HINT_ROWS = 5;
constexpr int COMPLETION_CUTOFF = 128;
const std::string EDITOR_WORD_BREAKS = " \n\t.,-%!;:=*~^'\"/?<>|[](){}";
constexpr const char* HISTORY_IGNORED = "Ignored the history file ";
constexpr const char* DATA_DIR_REFUSED = "Refusing to use the data directory ";
constexpr const char* LOCK_FAILED = "Unable to lock the data directory: ";
// The refusals of the start name the path and the reason on the same line, in the standard
// error printer's form.
constexpr const char* NODE_CACHE_REFUSED = "Error: Unable to load node cache.: ";
constexpr const char* CONNECTOME_REFUSED = "Error: Unable to load connectome.: ";
constexpr const char* SAVE_UNFINISHED = "Unable to finish an interrupted save: ";
constexpr const char* READ_ONLY_NOTICE =
    "The data directory is on a read-only file system: changes cannot be saved there.\n";
// Blanks the last progress line of the start-up refresh.
constexpr const char* BLANK_PROGRESS = "\r                     \r";

void noEffect(int) {}

// Control-C must not end the session and lose its changes.
void keepSessionOnInterrupt() { catchWithoutEffect(SIGINT); }

void dispatchText(const std::string& text) {
  std::stringstream line(text);
  dispatchCommand(line);
}

// The words that name the quit command, compared as the dispatcher compares them.
bool isQuitLine(const std::string& line) {
  static const Quit quit;
  return commandMatches(quit, line.substr(0, line.find(' ')));
}

void configureLineEditor(AppState& state) {
  LineEditor& editor = *state.lineEditor;
  ReplSession& session = *state.session;
  editor.install_window_change_handler();
  // A missing or unreadable file loads nothing; a link or a pipe planted there is not read.
  std::string text;
  std::error_code error = Zorbel::readRegularFile(HISTORY_FILE, text);
  if (error && error != std::errc::no_such_file_or_directory) {
    std::cerr << HISTORY_IGNORED << Zorbel::quotedPath(HISTORY_FILE) << ": " << error.message()
              << '\n';
    text.clear();
  }
  std::istringstream history(std::move(text));
  editor.history_load(history);
  editor.set_max_history_size(MAX_HISTORY);
  editor.set_max_hint_rows(MAX_HINT_ROWS);
  editor.set_completion_callback([&session](const std::string& context, int& contextLength) {
    return completionHook(context, contextLength, session, true);
  });
  editor.set_word_break_characters(EDITOR_WORD_BREAKS);
  editor.set_completion_word_break_characters(COMPLETION_WORD_BREAKS);
  editor.set_completion_count_cutoff(COMPLETION_CUTOFF);
  editor.set_double_tab_completion(false);
  editor.set_complete_on_empty(true);
  editor.set_beep_on_ambiguous_completion(false);
  editor.set_no_color(false);
  editor.set_indent_multiline(false);
  editor.set_ignore_case(true);
}

void bindKeys(AppState& state) {
  using Key = LineEditor::Key;
  using Handler = LineEditor::ActionResult (*)(AppState&, int);
  struct Binding {
    Key key;
    Handler handler;
  };
  static constexpr Binding BINDINGS[] = {
      {Key::CONTROL_S, keyToggleSelection}, {Key::CONTROL_G, keySelectGrow},
      {Key::CONTROL_UP, keyRotateUp},       {Key::CONTROL_DOWN, keyRotateDown},
      {Key::META_K, keyRotateUp},           {Key::META_J, keyRotateDown},
      {Key::META_H, keyRotateLeft},         {Key::META_L, keyRotateRight},
      {Key::PAGE_DOWN, keyPreviousLayer},   {Key::PAGE_UP, keyNextLayer},
  };
  for (const auto& binding : BINDINGS) {
    Handler handler = binding.handler;
    state.lineEditor->bind_key(binding.key,
                               [&state, handler](int keyCode) { return handler(state, keyCode); });
  }
}

// Draws the view when a command asked for it; a failing render must not end the session.
void drawIfRequested(AppState& state) {
  ReplDisplayController& display = *state.display;
  if (display.redrawRequested) {
    try {
      if (display.clearBeforeRedraw) state.lineEditor->clear_screen();
      display.renderView(display.view, state.session);
      std::cout << display.lastViewText;
    } catch (const std::exception& error) {
      std::cerr << "render" << INTERNAL_ERROR << Zorbel::displayText(error.what()) << '\n';
    }
  }
  display.redrawRequested = false;
}

}  // namespace

void catchWithoutEffect(int signal) {
  // A handler that does nothing (rather than ignoring the signal) lets the programs the
  // session starts get the default back when they are executed; restarting keeps a
  // question's read going.
  struct sigaction action {};
  action.sa_handler = noEffect;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

bool claimDataDir(const Zorbel::fs::path& workingDir, Zorbel::DataDirLock& lock) {
  std::string problem = Zorbel::dataDirProblem(workingDir);
  if (!problem.empty()) {
    std::cerr << DATA_DIR_REFUSED << Zorbel::quotedPath(Zorbel::DATA_DIR) << ": " << problem
              << ".\n";
    return false;
  }
  long holder = 0;
  Zorbel::Report report;
  if (Zorbel::lockDataDir(workingDir, lock, holder, &report) == Zorbel::SUCCESS) return true;
  if (report.failed()) {
    std::cerr << LOCK_FAILED << fileFailureText(report, workingDir) << '\n';
  } else {
    std::cerr << "Another session is using this working directory (process " << holder << ").\n";
  }
  return false;
}

int runRepl() {
  auto editor = std::make_shared<LineEditor>();
  auto session = std::make_shared<ReplSession>(Zorbel::fs::current_path());
  auto display = std::make_shared<ReplDisplayController>(session);
  AppState state{editor, session, display};

  if (!Zorbel::isInitialized(session->workingDir)) {
    std::cout << "Zorbel is not initialized in: \n"
              << Zorbel::quotedPath(session->workingDir) << '\n'
              << std::flush;
    return Zorbel::REFUSED;
  }
  if (!claimDataDir(session->workingDir, session->dataDirLock)) return Zorbel::REFUSED;
  keepSessionOnInterrupt();

  // The start-up allocates most of what a session holds; its pages are faulted in ahead.
  HeapPrefault prefault;
  showProgress(*session, "Loading node cache...");
  Zorbel::OpenedStores opened =
      Zorbel::openStoresForSession(*session, [&](const Zorbel::Report& nodeCacheNotes) {
        printDiagnostics(nodeCacheNotes);
        showProgress(*session, "Loading connectome...");
      });
  using Failed = Zorbel::OpenedStores::Failed;
  if (opened.failed != Failed::NOTHING) {
    clearProgress(*session);
    const bool connectome = opened.failed == Failed::CONNECTOME;
    const Zorbel::Report& failure = connectome ? opened.connectome : opened.nodeCache;
    printDiagnostics(failure);
    const char* refusal = opened.failed == Failed::INTERRUPTED_SAVE ? SAVE_UNFINISHED
                          : connectome                              ? CONNECTOME_REFUSED
                                                                    : NODE_CACHE_REFUSED;
    std::cerr << refusal << fileFailureText(failure, session->workingDir) << '\n';
    // A store of another version is a failure too: scripts must see it.
    return connectome ? opened.code : Zorbel::REFUSED;
  }
  printDiagnostics(opened.connectome);
  session->firstRefresh = std::move(opened.firstRefresh);
  registerCommands(state);
  configureLineEditor(state);
  bindKeys(state);

  dispatchText("refresh");
  std::cout << BLANK_PROGRESS;
  progressCovered(*session);
  dispatchText("layer base");

  // Said once, below the first frame, so that no clearing of the screen hides it.
  bool readOnlyNotice = session->dataDirLock.readOnly();
  for (;;) {
    // Neither a frame nor the prompt may be written beside what a progress line left.
    clearProgress(*session);
    drawIfRequested(state);
    // The start-up is over once its first frame is drawn.
    stopHeapPrefault();
    if (std::exchange(readOnlyNotice, false)) std::cout << READ_ONLY_NOTICE;
    auto line = editor->input(display->prompt);
    if (!line) break;
    session->argumentStream = std::stringstream(*line);
    session->quitRefused = false;
    dispatchCommand(session->argumentStream);
    editor->history_add(*line);
    if (isQuitLine(*line) && !session->quitRefused) break;
  }
  editor->history_sync(HISTORY_FILE);
  // The stores and the view are dropped with the process rather than freed here.
  keepUntilExit(session);
  keepUntilExit(display);
  return Zorbel::SUCCESS;
}
