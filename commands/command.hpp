// The command framework: the abstract command, its four kinds with their class-wide
// references, the run protocol, word matching and the argument readers.
#pragma once

#include <exception>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/zorbel.hpp"
#include "view/display.hpp"
#include "view/line_editor.hpp"
#include "view/session.hpp"

using Zorbel::NameSet;
using Zorbel::ResultCode;

/// What follows the name of a step that failed with an exception, before the exception's text.
inline const std::string INTERNAL_ERROR = ": internal error: ";

/// A command of the interactive language. Created once, owned by a command table, and reused
/// for every run of its word.
class Command {
 public:
  virtual ~Command() = default;
  /// parse, then execute; reports a failure and returns the code.
  virtual ResultCode run(std::istream& args);
  /// The word that names the command.
  virtual std::string name() const = 0;
  /// Further words that name it, in a fixed order.
  virtual std::vector<std::string> aliases() const { return {}; }
  /// Reads and checks the arguments; by default the command is not implemented (8).
  virtual ResultCode parse(std::istream& args);
  /// Performs the command with the parsed arguments; 8 by default.
  virtual ResultCode execute();
  /// Writes "Try 'help'." and flushes.
  virtual void printUsageHint() const;
  /// Writes the failure line with the code and flushes.
  virtual void printFailure(ResultCode code) const;
};

/// A command that reads or changes the graph, the selection, the layers or the view.
class NormalCommand : public Command {
 public:
  static std::shared_ptr<ReplSession> session;
  static std::shared_ptr<ReplDisplayController> displayController;

  /// The run of Command, then onSuccess or onError.
  ResultCode run(std::istream& args) override;
  /// Requests a redraw.
  virtual void onSuccess();
  /// Cancels the redraw and writes the message of the code.
  virtual void onError(ResultCode code);
};

/// A command that works on the session only and never touches the view.
class UtilityCommand : public Command {
 public:
  static std::shared_ptr<ReplSession> session;
};

/// A command that acts on the line editor's screen.
class ReplCommand : public Command {
 public:
  static std::shared_ptr<LineEditor> lineEditor;
  static std::shared_ptr<ReplDisplayController> displayController;
};

/// A command that only writes a text of its own.
class DisplayCommand : public Command {
 public:
  static std::shared_ptr<ReplDisplayController> displayController;

  /// Calls display and succeeds.
  ResultCode execute() override;
  /// Writes the command's text.
  virtual void display() = 0;
};

/// True when the word is the command's name or one of its aliases, compared exactly.
bool commandMatches(const Command& command, const std::string& word);

/// Adds every word that names a jotlet; 2 at the first that does not; 5 when there is no word
/// or the text ends with a blank.
ResultCode readJotletSet(std::istream& args, NameSet& out);
/// The known words of the session's argument stream, else the selection, else the shown
/// jotlets; 2 when all three are empty.
ResultCode readJotletSetOrSelection(NameSet& out);

/// Runs the command as one transaction: it either completes, or an exception escaping it takes
/// back everything it changed (stores, selection, layers, view and files) and is reported as
/// the command's internal error; the redraw is then cancelled and REFUSED is answered, so that
/// the session goes on.
ResultCode runGuarded(Command& command, std::istream& args);

/// Writes "<word>: internal error: <reason>" for the exception, then what a rollback could not
/// take back (the diagnostics of undone), or that nothing was changed. Never throws.
void reportInternalError(const std::string& word, const std::exception_ptr& thrown,
                         const Zorbel::Report& undone) noexcept;

/// Clears an end of input met at a question, in std::cin and in the stdio stream below it, so
/// that the next question and the next prompt read afresh from the terminal.
void forgetEndOfInput();
/// Reads one answer line from standard input for a question; empty at the end of input, which
/// is forgotten so that later questions still read.
std::string readAnswerLine();
/// Reads one word from standard input (white space and line ends before it skipped) and drops
/// the rest of its line; none at the end of input, which is forgotten likewise.
std::optional<std::string> readAnswerWord();

/// Refuses a name the stores cannot hold: writes the "Invalid name" line and answers true.
bool refuseUnstorableName(const std::string& name);
/// "<quoted path>: <reason>" for the failure a report holds, a path inside the working
/// directory shown relative to it.
std::string fileFailureText(const Zorbel::Report& report, const Zorbel::fs::path& workingDir);
/// Writes "<what>: <quoted path>: <reason>" for the file-system failure a core operation
/// reported; writes nothing when the report holds no failure.
void printFileFailure(const std::string& what, const Zorbel::Report& report);
/// Writes each diagnostic of the report to standard error, one line each.
void printDiagnostics(const Zorbel::Report& report);
/// printFileFailure, then printDiagnostics.
void printReport(const std::string& what, const Zorbel::Report& report);
