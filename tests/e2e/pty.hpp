// Drives a program through a pseudo-terminal: spawn it, send keys and lines, wait for text
// on its output, and read the screen as a terminal would show it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

/// What a terminal of a fixed size shows after a stream of output: printable text, cursor
/// movement, erasing and scrolling; colours and modes are ignored.
class TerminalScreen {
 public:
  TerminalScreen(int rows, int cols);

  /// Interprets more output.
  void feed(std::string_view bytes);
  /// The rows, trailing blanks and trailing empty rows dropped, joined by newlines.
  std::string text() const;
  /// One row, trailing blanks dropped.
  std::string row(int index) const;
  int cursorRow() const { return row_; }
  int cursorColumn() const { return col_; }

 private:
  void put(const std::string& character);
  void lineFeed();
  void control(char c);
  void csi(const std::string& params, char final);
  void eraseCells(int row, int from, int to);

  int rows_;
  int cols_;
  int row_ = 0;
  int col_ = 0;
  bool pendingWrap_ = false;
  std::vector<std::vector<std::string>> cells_;
  // Parser state, kept across chunks.
  enum class State { TEXT, ESCAPE, CSI, OSC, OSC_ESCAPE, CHARSET } state_ = State::TEXT;
  std::string sequence_;
  std::string utf8_;
  int utf8Left_ = 0;
};

/// Output with escape sequences removed and a terminal's "\r\n" read as "\n".
std::string stripEscapes(std::string_view raw);
/// Escape-free output with the text that a later "\r" on the same line overwrites dropped.
std::string dropOverwritten(std::string_view plain);
/// Bytes made readable: control characters and bytes outside ASCII as escapes.
std::string escapeBytes(std::string_view bytes);

/// One program running under a pseudo-terminal, with a temporary HOME of its own.
class PtySession {
 public:
  using Timeout = std::chrono::milliseconds;
  static constexpr Timeout DEFAULT_TIMEOUT{15000};
  /// What the session's prompt looks like once colours are stripped.
  static constexpr std::string_view PROMPT = "<zorbel> ";

  PtySession();
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  /// Puts a program on the PATH that appends its arguments, one per line, to the returned file.
  std::filesystem::path addStub(const std::string& name);
  /// Starts the program in cwd with TERM, HOME, PATH and the locale fixed, plus env.
  void spawn(const std::string& binary, const std::vector<std::string>& args,
             const std::filesystem::path& cwd, const std::map<std::string, std::string>& env = {},
             int rows = 24, int cols = 100);
  /// Writes bytes to the terminal, as if typed.
  void send(std::string_view bytes);
  /// Types a line and Enter.
  void sendLine(std::string_view line);

  /// Waits for the text to appear after what earlier expectations consumed, and consumes it.
  ::testing::AssertionResult expect(const std::string& text, Timeout timeout = DEFAULT_TIMEOUT);
  /// The same with a regular expression over the escape-free output.
  ::testing::AssertionResult expect(const std::regex& pattern, const std::string& description,
                                    Timeout timeout = DEFAULT_TIMEOUT);
  /// Waits for the next prompt.
  ::testing::AssertionResult expectPrompt(Timeout timeout = DEFAULT_TIMEOUT);
  /// Waits for the screen to show the text somewhere (for redraws in place).
  ::testing::AssertionResult expectScreen(const std::string& text,
                                          Timeout timeout = DEFAULT_TIMEOUT);
  /// Waits for the terminal's cursor to stand in the column (once a redraw has settled).
  ::testing::AssertionResult expectCursorColumn(int column, Timeout timeout = DEFAULT_TIMEOUT);
  /// Waits for the program to end and checks its exit code.
  ::testing::AssertionResult expectExit(int code, Timeout timeout = DEFAULT_TIMEOUT);

  /// Every byte received.
  const std::string& raw() const { return raw_; }
  /// The output without escape sequences, "\r\n" read as "\n".
  const std::string& plain() const { return plain_; }
  /// The plain output with overwritten text dropped.
  std::string cleaned() const { return dropOverwritten(plain_); }
  /// Where the consumed part of the plain output ends.
  std::size_t position() const { return consumed_; }
  /// The plain output from a position up to what has been consumed.
  std::string consumedSince(std::size_t from) const {
    return plain_.substr(from, consumed_ - from);
  }
  /// The plain output that no expectation has consumed yet.
  std::string unconsumed() const { return plain_.substr(consumed_); }
  /// The screen as the terminal shows it now.
  const TerminalScreen& screen() const { return screen_; }
  /// How many prompts have been printed so far.
  std::size_t promptCount() const;
  /// The program's process id (-1 before spawn).
  pid_t pid() const { return pid_; }
  /// The temporary home folder.
  const std::filesystem::path& home() const { return home_; }

 private:
  /// Reads what is there, waiting until the deadline for something; false at end of output.
  bool pump(std::chrono::steady_clock::time_point deadline);
  ::testing::AssertionResult failure(const std::string& what) const;

  std::filesystem::path home_;
  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  int status_ = 0;
  std::string raw_;
  std::string plain_;
  std::size_t lastSize_ = 0;  // raw_'s size when the output was last drained
  std::size_t consumed_ = 0;
  std::string lastSent_;
  std::string lastReceived_;
  TerminalScreen screen_{24, 100};
};
