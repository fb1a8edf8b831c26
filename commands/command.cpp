#include "commands/command.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <limits>

#include "commands/progress.hpp"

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

ResultCode runGuarded(Command& command, std::istream& args) {
  std::string what;  // copied, since the exception is gone once its handler ends
  try {
    return command.run(args);
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
    what = "unknown exception";
  }
  // A broken guarantee somewhere below must not end the session and lose its unsaved changes.
  clearProgressLine();
  std::cout << command.name() << INTERNAL_ERROR << Zorbel::displayText(what) << std::endl;
  if (NormalCommand::displayController) NormalCommand::displayController->redrawRequested = false;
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

namespace {
// The core names failed paths as it touched them; the user knows them relative to the working
// directory, so a path inside it is shown that way.
Zorbel::fs::path shownPath(const Zorbel::fs::path& path) {
  const auto& session = NormalCommand::session ? NormalCommand::session : UtilityCommand::session;
  if (!session || !path.is_absolute()) return path;
  auto relative = path.lexically_relative(session->workingDir);
  if (relative.empty() || *relative.begin() == "..") return path;
  return relative;
}
}  // namespace

void printFileFailure(const std::string& what, const Zorbel::Report& report) {
  if (!report.failed()) return;
  clearProgressLine();
  std::cout << what << ": " << Zorbel::quotedPath(shownPath(report.failedPath)) << ": "
            << report.failure << '\n';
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
