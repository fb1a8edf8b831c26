#include "commands/session_commands.hpp"

#include <cctype>
#include <iostream>
#include <utility>

#include "commands/progress.hpp"
#include "core/edits.hpp"
#include "core/session_load.hpp"
#include "core/store.hpp"

// Saving, shared by save and quit

ResultCode saveSession(ReplSession& session) {
  std::cout << "\rSaving Zorbel...  \r";
  Zorbel::Report report;
  Zorbel::SaveOutcome outcome = Zorbel::SaveOutcome::FAILED;
  // Only into the data directory this session locked: one moved away, replaced or unlocked
  // meanwhile may be another session's now.
  const Zorbel::DataDirLock& lock = session.dataDirLock;
  if (lock.checkStillHeld(session.workingDir, &report) == Zorbel::SUCCESS) {
    // Both stores are replaced together or not at all: a failure leaves them as the last save
    // wrote them.
    Zorbel::saveStores(session.nodeCache, session.connectome, session.workingDir,
                       session.lastRefresh, &report, &outcome);
  }
  std::cout << "\r                \r";
  printDiagnostics(report);
  switch (outcome) {
    case Zorbel::SaveOutcome::SAVED:
      std::cout << "Zorbel Saved\n";
      return Zorbel::SUCCESS;
    case Zorbel::SaveOutcome::PENDING:
      // The new pair is complete and safe: what is left is for the next start to finish.
      printFileFailure("Save complete, to be finished at the next start", report);
      return Zorbel::SUCCESS;
    case Zorbel::SaveOutcome::FAILED:
      break;
  }
  if (!report.failed()) report.fail(Zorbel::DATA_DIR, "the store could not be written");
  printFileFailure("Save failed", report);
  return Zorbel::REFUSED;
}

// Save

ResultCode Save::parse(std::istream&) { return Zorbel::SUCCESS; }

ResultCode Save::execute() { return saveSession(*session); }

// Quit

ResultCode Quit::parse(std::istream&) { return Zorbel::SUCCESS; }

namespace {

constexpr const char* QUIT_QUESTION = "Save changes before quitting? [y]/n: ";

enum class QuitAnswer { SAVE, DISCARD, UNCLEAR };

// Blanks around the answer and its case do not count: a natural "yes" must never lose the
// session's changes. The end of input reads as the empty answer, so it saves.
QuitAnswer readQuitAnswer() {
  std::string answer = readAnswerLine();
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!answer.empty() && blank(answer.back())) answer.pop_back();
  std::size_t first = 0;
  while (first < answer.size() && blank(answer[first])) ++first;
  answer.erase(0, first);
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (answer.empty() || answer == "y" || answer == "yes") return QuitAnswer::SAVE;
  if (answer == "n" || answer == "no") return QuitAnswer::DISCARD;
  return QuitAnswer::UNCLEAR;
}

}  // namespace

ResultCode Quit::execute() {
  session->quitRefused = false;
  QuitAnswer answer = QuitAnswer::UNCLEAR;
  while (answer == QuitAnswer::UNCLEAR) {
    std::cout << QUIT_QUESTION;
    answer = readQuitAnswer();
  }
  if (answer == QuitAnswer::SAVE) {
    // Ending the session after a failed save would lose every change: the loop keeps it.
    if (saveSession(*session) != Zorbel::SUCCESS) {
      session->quitRefused = true;
      return Zorbel::REFUSED;
    }
  }
  return Zorbel::SUCCESS;
}

// Refresh

ResultCode Refresh::parse(std::istream&) { return Zorbel::SUCCESS; }

ResultCode Refresh::execute() {
  showProgress(*session, "Refreshing...         ");
  CliRefresher reporter(session);
  Zorbel::Report report;
  const Zorbel::FsTime previous = session->lastRefresh;
  ResultCode code = Zorbel::refreshWorkspace(session->connectome, session->nodeCache,
                                             session->workingDir, previous, session->lastRefresh,
                                             reporter, &report, session->firstRefresh.get());
  // Done, whatever it answered; a refresh that was taken back leaves it to the next one.
  session->firstRefresh.reset();
  reporter.reportUntrackable();
  printDiagnostics(report);
  if (code == Zorbel::SUCCESS) {
    // Stays until the next output, which blanks it first.
    showProgress(*session, "Refresh Complete        ");
  } else {
    std::cout << "Refresh failed.       \n";  // as wide as the line it covers
    progressCovered(*session);
    printFileFailure(name(), report);
  }
  return code;
}

// CliRefresher

CliRefresher::CliRefresher(std::shared_ptr<ReplSession> session) : session(std::move(session)) {}

void CliRefresher::handleMissing() {
  if (missing.empty()) return;
  auto& out = std::cout;
  out << "\rThe following jotlets have missing files:\n";
  for (const auto& name : missing) out << Zorbel::displayText(name) << ' ';
  out << "\n1 Do nothing.\n2 Remove file references but keep the jotlets.\n3 Unlink and delete "
         "jotlets with missing files. (preserves layers)\nHow do you want to handle missing "
         "files? Does nothing by default. [1]/2/3 ";
  const std::string answer = readAnswerLine();
  if (answer == "2") {
    for (const auto& name : missing) {
      auto record = session->nodeCache.find(name);
      if (record == session->nodeCache.end()) continue;
      record->second.abstract = true;
      record->second.path = Zorbel::DATA_DIR / name;
    }
  } else if (answer == "3") {
    // The reserved names are refused by the core and survive; the others go on regardless.
    for (const auto& name : missing) {
      Zorbel::deleteJotlet(session->connectome, session->nodeCache, name, session->workingDir);
    }
  }
}

namespace {

/// A report of many names, written a block at a time rather than a name at a time.
class ReportText {
 public:
  ReportText() { text_.reserve(BLOCK + BLOCK / 8); }
  ~ReportText() { std::cout << text_; }
  ReportText(const ReportText&) = delete;
  ReportText& operator=(const ReportText&) = delete;

  std::string& text() { return text_; }
  /// Writes out what is gathered once a block is full.
  void flushIfFull() {
    if (text_.size() < BLOCK) return;
    std::cout << text_;
    text_.clear();
  }

 private:
  static constexpr std::size_t BLOCK = 1 << 16;
  std::string text_;
};

}  // namespace

void CliRefresher::reportModified() {
  if (modified.empty()) return;
  ReportText report;
  report.text() += "\nThe following jotlets have been modified:\n";
  for (const auto& name : modified) {
    Zorbel::appendDisplayText(report.text(), name);
    report.text() += ' ';
    report.flushIfFull();
  }
  report.text() += '\n';
}

void CliRefresher::reportUpdatedPaths() {
  if (moved.empty()) return;
  std::cout << "\nThe following jotlets have updated paths:\n";
  for (const auto& [name, path] : moved) {
    std::cout << Zorbel::displayText(name) << " -> " << Zorbel::quotedPath(path) << "\n";
  }
}

void CliRefresher::reportUntracked() {
  if (untracked.empty()) return;
  ReportText report;
  report.text() += "\nThe following files were added as untracked jotlets:\n";
  for (const auto& [name, path] : untracked) {
    Zorbel::appendDisplayText(report.text(), name);
    report.text() += " @ ";
    Zorbel::appendQuotedText(report.text(), path.native());
    report.text() += '\n';
    report.flushIfFull();
  }
}

void CliRefresher::reportUntrackable() {
  if (untrackable.empty()) return;
  std::cout << "\nThe following files cannot be tracked:\n";
  for (const auto& [path, reason] : untrackable) {
    std::cout << Zorbel::quotedPath(path) << " (" << reason << ")\n";
  }
}
