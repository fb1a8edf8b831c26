#include "commands/command.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "commands/progress.hpp"
#include "core/transaction.hpp"

// Every text the framework prints lives here, so that a search for it finds one file.
namespace {
constexpr const char* PARSE_ERROR = ": Argument parsing error ";
constexpr const char* EXECUTE_ERROR = ": Failed with error ";
constexpr const char* USAGE_HINT = "Try 'help'.";
constexpr const char* INVALID_NAME_REASON =
    ": a name cannot be empty, \".\", \"..\" or \".zorbel\", be longer than 255 bytes, or hold a "
    "comma, a slash or a line break.\n";

const char* messageOf(ResultCode code) {
  switch (code) {
    case Zorbel::UNKNOWN_JOTLET:
      return "Jotlet not found.\n";
    case Zorbel::INCOMPATIBLE:
      return "Incompatible parameters.\n";
    case Zorbel::NOT_IMPLEMENTED:
      return "Not implemented.\n";
    default:
      return "Unknown error.\n";
  }
}
}  // namespace

namespace {
// A message must not be written into a progress line that is still on the screen.
void clearProgressLine() {
  const auto& session = NormalCommand::session ? NormalCommand::session : UtilityCommand::session;
  if (session) clearProgress(*session);
}
}  // namespace

std::shared_ptr<ReplSession> NormalCommand::session;
std::shared_ptr<ReplDisplayController> NormalCommand::displayController;
std::shared_ptr<ReplSession> UtilityCommand::session;
std::shared_ptr<LineEditor> ReplCommand::lineEditor;
std::shared_ptr<ReplDisplayController> ReplCommand::displayController;
std::shared_ptr<ReplDisplayController> DisplayCommand::displayController;

ResultCode Command::run(std::istream& args) {
  ResultCode code = parse(args);
  if (code != Zorbel::SUCCESS) {
    clearProgressLine();
    std::cout << name() << PARSE_ERROR << static_cast<int>(code) << '\n';
    printUsageHint();
    return code;
  }
  code = execute();
  if (code != Zorbel::SUCCESS) {
    clearProgressLine();
    printFailure(code);
    return code;
  }
  return Zorbel::SUCCESS;
}

ResultCode Command::parse(std::istream&) { return Zorbel::NOT_IMPLEMENTED; }

ResultCode Command::execute() { return Zorbel::NOT_IMPLEMENTED; }

void Command::printUsageHint() const { std::cout << USAGE_HINT << std::endl; }

void Command::printFailure(ResultCode code) const {
  std::cout << name() << EXECUTE_ERROR << static_cast<int>(code) << std::endl;
}

ResultCode NormalCommand::run(std::istream& args) {
  ResultCode code = Command::run(args);
  if (code == Zorbel::SUCCESS) {
    onSuccess();
  } else {
    onError(code);
  }
  return code;
}

void NormalCommand::onSuccess() { displayController->redrawRequested = true; }

void NormalCommand::onError(ResultCode code) {
  displayController->redrawRequested = false;
  std::cout << messageOf(code);
}

ResultCode DisplayCommand::execute() {
  display();
  return Zorbel::SUCCESS;
}

bool commandMatches(const Command& command, const std::string& word) {
  if (word == command.name()) return true;
  auto aliases = command.aliases();
  return std::find(aliases.begin(), aliases.end(), word) != aliases.end();
}

ResultCode readJotletSet(std::istream& args, NameSet& out) {
  const auto& nodeCache = NormalCommand::session->nodeCache;
  std::string word;
  while (readWord(args, word)) {
    // Two blanks in a row give an empty word, which never names a jotlet.
    if (word.empty() || !nodeCache.count(word)) return Zorbel::UNKNOWN_JOTLET;
    out.insert(word);
  }
  if (word.empty()) return Zorbel::MISSING_ARGUMENT;
  out.erase("");
  return Zorbel::SUCCESS;
}

ResultCode readJotletSetOrSelection(NameSet& out) {
  out = readKnownJotlets(*NormalCommand::session);
  if (!out.empty()) return Zorbel::SUCCESS;
  out = NormalCommand::session->selection;
  if (!out.empty()) return Zorbel::SUCCESS;
  out = NormalCommand::displayController->view.shownJotlets();
  return out.empty() ? Zorbel::UNKNOWN_JOTLET : Zorbel::SUCCESS;
}

namespace {

constexpr const char* NOTHING_CHANGED = "Nothing was changed.\n";
constexpr const char* NOT_TAKEN_BACK = ": not taken back: ";
constexpr const char* REST_TAKEN_BACK = "Everything else was changed back.\n";

/// What a command may change besides the workspace's stores, kept by the guard so that a failed
/// command leaves it as it was: the selection, the visible and the current layer, the refresh
/// stamp, and the view with its rotation. The shown names are kept by the view's own journal,
/// whose cost grows with what the command changes; the rest is copied.
struct SessionState {
  NameSet selection;
  NameSet layermask;
  std::string currentLayer;
  Zorbel::FsTime lastRefresh = 0;
  Rotation rotation;  ///< the display's, kept when view is set
  ViewFocus* view = nullptr;

  SessionState(const ReplSession& session, ReplDisplayController* display)
      : selection(session.selection),
        layermask(session.layermask),
        currentLayer(session.currentLayer),
        lastRefresh(session.lastRefresh) {
    if (display) {
      rotation = display->rotation;
      display->view.openJournal();
      view = &display->view;
    }
  }
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;
  /// Keeps the view's changes: what the command did stays.
  ~SessionState() {
    if (view) view->closeJournal();
  }

  /// Puts it all back by swapping, which cannot fail.
  void restore(ReplSession& session, ReplDisplayController* display) noexcept {
    session.selection.swap(selection);
    session.layermask.swap(layermask);
    session.currentLayer.swap(currentLayer);
    session.lastRefresh = lastRefresh;
    if (view) view->rollBackJournal();
    static_assert(std::is_nothrow_swappable_v<Rotation>);
    if (display && view) std::swap(display->rotation, rotation);
  }
};

ReplDisplayController* guardedDisplay() {
  if (NormalCommand::displayController) return NormalCommand::displayController.get();
  if (ReplCommand::displayController) return ReplCommand::displayController.get();
  return DisplayCommand::displayController.get();
}

}  // namespace

void reportInternalError(const std::string& word, const std::exception_ptr& thrown,
                         const Zorbel::Report& undone) noexcept {
  try {
    std::string what;
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
      what = "unknown exception";
    }
    clearProgressLine();
    std::cout << word << INTERNAL_ERROR << Zorbel::displayText(what) << '\n';
    if (undone.diagnostics.empty()) {
      std::cout << NOTHING_CHANGED;
    } else {
      for (const auto& line : undone.diagnostics)
        std::cout << word << NOT_TAKEN_BACK << line << '\n';
      std::cout << REST_TAKEN_BACK;
    }
    std::cout.flush();
  } catch (...) {
    // Not even the message could be written; the state is back as it was all the same.
  }
}

ResultCode runGuarded(Command& command, std::istream& args) {
  // A command run by another one is part of the outer one, whose guard answers for both.
  if (Zorbel::Transaction::isOpen()) return command.run(args);
  ReplSession* session =
      (NormalCommand::session ? NormalCommand::session : UtilityCommand::session).get();
  ReplDisplayController* display = guardedDisplay();
  std::optional<SessionState> saved;
  std::optional<Zorbel::Transaction> transaction;
  try {
    // Both may fail for want of memory, before the command has changed anything.
    if (session) {
      saved.emplace(*session, display);
      transaction.emplace(*session);
    }
    ResultCode code = command.run(args);
    if (transaction) transaction->commit();
    return code;
  } catch (...) {
    // A broken guarantee or a failure somewhere below must not end the session, nor leave it
    // with half a command's work: everything is put back before anything is written.
    Zorbel::Report undone;
    if (transaction) transaction->rollBack(undone);
    if (saved) saved->restore(*session, display);
    if (display) display->redrawRequested = false;
    std::string word;
    try {
      word = command.name();
    } catch (...) {
      // The name is a string too; without memory for it the line starts with the error.
    }
    reportInternalError(word, std::current_exception(), undone);
  }
  return Zorbel::REFUSED;
}

void forgetEndOfInput() {
  std::cin.clear();
  // std::cin reads through stdio, whose end-of-file mark would answer the next read at once.
  std::clearerr(stdin);
}

std::string readAnswerLine() {
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    answer.clear();
    forgetEndOfInput();
  }
  return answer;
}

std::optional<std::string> readAnswerWord() {
  std::string answer;
  if (!(std::cin >> answer)) {
    forgetEndOfInput();
    return std::nullopt;
  }
  std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  // The input may end before the line does; the next question still reads afresh.
  if (!std::cin.good()) forgetEndOfInput();
  return answer;
}

bool refuseUnstorableName(const std::string& name) {
  if (Zorbel::isStorableName(name)) return false;
  std::cout << "Invalid name " << Zorbel::quotedText(name) << INVALID_NAME_REASON;
  return true;
}

std::string fileFailureText(const Zorbel::Report& report, const Zorbel::fs::path& workingDir) {
  // The core names failed paths as it touched them; the user knows them relative to the
  // working directory, so a path inside it is shown that way.
  Zorbel::fs::path shown = report.failedPath;
  if (shown.is_absolute() && !workingDir.empty()) {
    auto relative = shown.lexically_relative(workingDir);
    if (!relative.empty() && *relative.begin() != "..") shown = std::move(relative);
  }
  return Zorbel::quotedPath(shown) + ": " + report.failure;
}

void printFileFailure(const std::string& what, const Zorbel::Report& report) {
  if (!report.failed()) return;
  clearProgressLine();
  const auto& session = NormalCommand::session ? NormalCommand::session : UtilityCommand::session;
  std::cout << what << ": " << fileFailureText(report, session ? session->workingDir : "") << '\n';
}

void printReport(const std::string& what, const Zorbel::Report& report) {
  printFileFailure(what, report);
  printDiagnostics(report);
}

void printDiagnostics(const Zorbel::Report& report) {
  if (report.diagnostics.empty()) return;
  // Also flushes what standard output holds, so that the lines come in the order written.
  clearProgressLine();
  std::cout.flush();
  for (const auto& line : report.diagnostics) std::cerr << line << '\n';
}
