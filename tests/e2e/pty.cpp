/*
 * Drives the binary on a pseudo-terminal and checks what a user would see. PtySession::spawn
 * starts the child with forkpty. send writes keystrokes, and pump reads output into three views:
 * raw bytes, plain text with escapes stripped, and a TerminalScreen that emulates the cursor and
 * character grid. The expect methods pump until their text, pattern, screen content or cursor
 * column shows up or the deadline passes. Text and pattern matches advance a consumed offset, so
 * each match must come after the one before. spawn must come first; expectExit reaps the child,
 * and the destructor kills any child still running.
 */
#include "pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Tab stops fall on every eighth column: 0, 8, 16 and so on.
constexpr int TAB_WIDTH = 8;

// CSI parameters are 1-based counts or positions, so a missing or zero parameter takes the
// fallback, usually 1.
int parameter(const std::vector<int>& params, std::size_t index, int fallback) {
  if (index >= params.size() || params[index] <= 0) return fallback;
  return params[index];
}

// Splits CSI parameter text on ';' into numbers; an empty field counts as 0. "5;10" gives {5, 10},
// ";3" gives {0, 3} and "" gives {0}, so the result is never empty. Characters other than digits
// and ';' are skipped.
std::vector<int> parseParams(const std::string& text) {
  std::vector<int> params;
  int value = 0;
  bool any = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      any = true;
    } else if (c == ';') {
      params.push_back(any ? value : 0);
      value = 0;
      any = false;
    }
  }
  params.push_back(any ? value : 0);
  return params;
}

// Environment entries a sanitizer build needs to pass on to the child.
constexpr const char* INHERITED[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

}  // namespace

// Each cell holds one character as a string, so a multi-byte UTF-8 character fills a single
// column.
TerminalScreen::TerminalScreen(int rows, int cols)
    : rows_(rows), cols_(cols), cells_(rows, std::vector<std::string>(cols, " ")) {}

// Bytes are handled one at a time by a state machine whose state persists between calls, so a
// sequence split across two reads is still parsed correctly.
void TerminalScreen::feed(std::string_view bytes) {
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    switch (state_) {
      case State::TEXT:
        // A UTF-8 continuation byte is added to the pending character, and the character is placed
        // once its last byte arrives; any other byte drops an unfinished character.
        if (utf8Left_ > 0 && (byte & 0xC0) == 0x80) {
          utf8_ += c;
          if (--utf8Left_ == 0) put(utf8_);
          continue;
        }
        utf8Left_ = 0;
        if (byte == 0x1b) {
          state_ = State::ESCAPE;
        } else if (byte < 0x20 || byte == 0x7f) {
          control(c);
        } else if (byte >= 0xC0) {
          utf8_ = std::string(1, c);
          // The lead byte gives the number of continuation bytes: 0xC0..0xDF need 1, 0xE0..0xEF
          // need 2, 0xF0 and up need 3.
          utf8Left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
        } else {
          put(std::string(1, c));
        }
        break;
      case State::ESCAPE:
        if (c == '[') {
          state_ = State::CSI;
          sequence_.clear();
        } else if (c == ']') {
          state_ = State::OSC;
        } else if (c == '(' || c == ')') {
          // ESC ( and ESC ) name a character set in one more byte, which the CHARSET state
          // swallows.
          state_ = State::CHARSET;
        } else {
          // ESC E is "next line": back to column 0, then down one row.
          if (c == 'E') {
            col_ = 0;
            lineFeed();
          }
          state_ = State::TEXT;  // ESC = , ESC >, ESC 7 and the like change nothing visible
        }
        break;
      case State::CSI:
        // CSI parameter and intermediate bytes are collected until a final byte in 0x40..0x7e,
        // which selects the action.
        if (byte >= 0x40 && byte <= 0x7e) {
          csi(sequence_, c);
          state_ = State::TEXT;
        } else {
          sequence_ += c;
        }
        break;
      case State::OSC:
        // An OSC string ends with BEL, or with ESC followed by one more byte that OSC_ESCAPE
        // swallows.
        if (byte == 0x07) state_ = State::TEXT;
        if (byte == 0x1b) state_ = State::OSC_ESCAPE;
        break;
      case State::OSC_ESCAPE:
        state_ = State::TEXT;
        break;
      case State::CHARSET:
        state_ = State::TEXT;
        break;
    }
  }
}

// Writing the last column sets pendingWrap_ instead of moving the cursor; the next character first
// wraps to column 0 of the next row. With 80 columns, a character at column 79 stays there and the
// one after it lands at row + 1, column 0.
void TerminalScreen::put(const std::string& character) {
  if (pendingWrap_) {
    pendingWrap_ = false;
    col_ = 0;
    lineFeed();
  }
  cells_[row_][col_] = character;
  if (col_ == cols_ - 1) {
    pendingWrap_ = true;  // the cursor stays on the last column until the next character
  } else {
    ++col_;
  }
}

void TerminalScreen::lineFeed() {
  // On the bottom row, a line feed scrolls: the top row is dropped and a blank one is appended, so
  // the row count stays at rows_.
  if (row_ == rows_ - 1) {
    cells_.erase(cells_.begin());
    cells_.emplace_back(cols_, " ");
  } else {
    ++row_;
  }
}

void TerminalScreen::control(char c) {
  switch (c) {
    case '\r':
      col_ = 0;
      pendingWrap_ = false;
      break;
    // Line feed only moves down; the column stays as it is, because a separate \r returns it to 0.
    case '\n':
      pendingWrap_ = false;
      lineFeed();
      break;
    case '\b':
      pendingWrap_ = false;
      if (col_ > 0) --col_;
      break;
    case '\t':
      // Moves to the next tab stop, clamped to the last column: column 3 goes to 8, and column 78
      // of 80 goes to 79, not 80.
      col_ = std::min(cols_ - 1, (col_ / TAB_WIDTH + 1) * TAB_WIDTH);
      break;
    default:
      break;  // the bell and the rest show nothing
  }
}

// Blanks cells [from, to) of one row; the range is clamped to the row's width, so X with a large
// count cannot write past the end.
void TerminalScreen::eraseCells(int row, int from, int to) {
  for (int col = std::max(from, 0); col < std::min(to, cols_); ++col) cells_[row][col] = " ";
}

void TerminalScreen::csi(const std::string& text, char final) {
  // Private or mode sequences such as ESC [ ? 25 l are ignored whole.
  if (!text.empty() && (text[0] == '?' || text[0] == '>' || text[0] == '=')) return;  // modes
  auto params = parseParams(text);
  // n is the first parameter, defaulting to 1, and is used by the moves, erases and scrolls below.
  int n = parameter(params, 0, 1);
  pendingWrap_ = false;
  switch (final) {
    case 'A':
      row_ = std::max(0, row_ - n);
      break;
    case 'B':
      row_ = std::min(rows_ - 1, row_ + n);
      break;
    case 'C':
      col_ = std::min(cols_ - 1, col_ + n);
      break;
    case 'D':
      col_ = std::max(0, col_ - n);
      break;
    case 'G':
      // G and d take 1-based positions: ESC [ 5 G puts the cursor in column index 4, clamped to
      // the last column.
      col_ = std::min(cols_, n) - 1;
      break;
    case 'd':
      row_ = std::min(rows_, n) - 1;
      break;
    case 'H':
    case 'f':
      // ESC [ 5 ; 10 H moves to row index 4, column index 9; a bare ESC [ H moves to the top-left
      // corner.
      row_ = std::min(rows_, parameter(params, 0, 1)) - 1;
      col_ = std::min(cols_, parameter(params, 1, 1)) - 1;
      break;
    case 'J': {
      // params always holds at least one element, so ESC [ J with no parameter is mode 0, which
      // erases from the cursor to the end; 1 erases up to the cursor and anything else erases the
      // whole screen.
      int mode = params.empty() ? 0 : params[0];
      if (mode == 0) {
        eraseCells(row_, col_, cols_);
        for (int r = row_ + 1; r < rows_; ++r) eraseCells(r, 0, cols_);
      } else if (mode == 1) {
        for (int r = 0; r < row_; ++r) eraseCells(r, 0, cols_);
        eraseCells(row_, 0, col_ + 1);
      } else {
        for (int r = 0; r < rows_; ++r) eraseCells(r, 0, cols_);
      }
      break;
    }
    case 'K': {
      int mode = params.empty() ? 0 : params[0];
      if (mode == 0) eraseCells(row_, col_, cols_);
      if (mode == 1) eraseCells(row_, 0, col_ + 1);
      if (mode == 2) eraseCells(row_, 0, cols_);
      break;
    }
    case 'X':
      eraseCells(row_, col_, col_ + n);
      break;
    case 'P': {
      auto& line = cells_[row_];
      // P deletes count cells at the cursor, shifts the rest of the line left and pads with
      // blanks, so the row keeps cols_ cells.
      int count = std::min(n, cols_ - col_);
      line.erase(line.begin() + col_, line.begin() + col_ + count);
      line.insert(line.end(), count, " ");
      break;
    }
    case '@': {
      auto& line = cells_[row_];
      // @ inserts blanks at the cursor and shifts the rest right; resize drops what is pushed past
      // the last column.
      int count = std::min(n, cols_ - col_);
      line.insert(line.begin() + col_, count, " ");
      line.resize(cols_);
      break;
    }
    // S scrolls the whole screen up n lines and leaves the cursor where it is.
    case 'S':
      for (int i = 0; i < n; ++i) {
        cells_.erase(cells_.begin());
        cells_.emplace_back(cols_, " ");
      }
      break;
    default:
      break;  // colours, scrolling regions and the rest change no text
  }
}

std::string TerminalScreen::row(int index) const {
  std::string text;
  for (const auto& cell : cells_.at(index)) text += cell;
  // Trailing blanks are trimmed. For an all-blank row find_last_not_of returns npos, and npos + 1
  // wraps to 0, which gives "".
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::string TerminalScreen::text() const {
  std::vector<std::string> lines;
  for (int r = 0; r < rows_; ++r) lines.push_back(row(r));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string joined;
  for (const auto& line : lines) joined += line + "\n";
  return joined;
}

// Takes the full output received so far and removes escape sequences, the \r of each \r\n, and the
// bytes 0x01, 0x02 and BEL. An unfinished sequence or a trailing \r ends the result at that point;
// pump strips the whole buffer again after every read, so those bytes are handled once the rest of
// them arrives.
std::string stripEscapes(std::string_view raw) {
  std::string plain;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\x1b') {
      if (i + 1 >= raw.size()) break;  // unfinished: comes with the next chunk
      char kind = raw[i + 1];
      std::size_t end = i + 2;
      if (kind == '[') {
        while (end < raw.size() && !(raw[end] >= 0x40 && raw[end] <= 0x7e)) ++end;
      } else if (kind == ']') {
        while (end < raw.size() && raw[end] != '\x07' && raw[end] != '\x1b') ++end;
        // An OSC ended by ESC also drops the byte after that ESC, the '\' of ESC \.
        if (end < raw.size() && raw[end] == '\x1b') ++end;
      } else if (kind == '(' || kind == ')') {
        // one more byte names the character set
      } else {
        // ESC with any other byte: i = i + 1 here, and the loop's ++i drops that second byte as
        // well.
        end = i + 1;
      }
      if (end >= raw.size()) break;
      i = end;
      continue;
    }
    if (c == '\r') {
      // A lone \r not followed by \n is kept.
      if (i + 1 >= raw.size()) break;  // it may be the first half of "\r\n"
      if (raw[i + 1] == '\n') continue;
    }
    if (c == '\x01' || c == '\x02' || c == '\x07') continue;
    plain += c;
  }
  return plain;
}

// Keeps only the text after each line's last \r, as a terminal shows a line that was overwritten:
// "50%\r100%\n" becomes "100%\n". start <= size also keeps an empty last line.
std::string dropOverwritten(std::string_view plain) {
  std::string cleaned;
  std::size_t start = 0;
  while (start <= plain.size()) {
    std::size_t end = plain.find('\n', start);
    std::string_view line =
        plain.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    auto lastReturn = line.find_last_of('\r');
    if (lastReturn != std::string_view::npos) line = line.substr(lastReturn + 1);
    cleaned += line;
    if (end == std::string_view::npos) break;
    cleaned += '\n';
    start = end + 1;
  }
  return cleaned;
}

// Makes raw bytes readable in failure messages: \r, ESC and other unprintable bytes become
// escapes, and \n is written as "\n" followed by a real line break so the lines stay apart.
std::string escapeBytes(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      text += "\\n\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\x1b') {
      text += "\\e";
    } else if (byte < 0x20 || byte >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      text += hex;
    } else {
      text += c;
    }
  }
  return text;
}

// mkdtemp fills in the X's in place, which gives each session its own HOME; its bin folder holds
// the stubs and is put first on PATH.
PtySession::PtySession() {
  std::string pattern = (fs::temp_directory_path() / "zorbel-home-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  home_ = pattern;
  fs::create_directories(home_ / "bin");
}

// A child still running is killed and reaped so that no process outlives the test; the home folder
// is removed through the error_code overload, which does not throw.
PtySession::~PtySession() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
  std::error_code error;
  fs::remove_all(home_, error);
}

// Writes a shell stub that appends each argument on its own line to <name>.log in the home folder
// and returns that log's path. On spawn's PATH it comes before the system's programs of the same
// name.
fs::path PtySession::addStub(const std::string& name) {
  fs::path log = home_ / (name + ".log");
  fs::path program = home_ / "bin" / name;
  std::ofstream script(program);
  script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string()
         << "'; done\n";
  script.close();
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return log;
}

void PtySession::spawn(const std::string& binary, const std::vector<std::string>& args,
                       const fs::path& cwd, const std::map<std::string, std::string>& env, int rows,
                       int cols) {
  // The environment is built from scratch; only PATH and the sanitizer options come from the test
  // process, and env overrides any entry.
  std::map<std::string, std::string> environment;
  const char* path = ::getenv("PATH");
  environment["PATH"] = (home_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
  environment["HOME"] = home_.string();
  environment["TERM"] = "xterm-256color";
  environment["LC_ALL"] = "C.UTF-8";
  for (const char* name : INHERITED) {
    if (const char* value = ::getenv(name)) environment[name] = value;
  }
  for (const auto& [key, value] : env) environment[key] = value;

  std::vector<std::string> argStrings{binary};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : environment) envStrings.push_back(key + "=" + value);
  // argv and envp are built before the fork, so the child only has to call chdir and execve.
  std::vector<char*> argv, envp;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  // The screen is reset to the size the child's terminal gets, so the emulation wraps and scrolls
  // at the same places.
  screen_ = TerminalScreen(rows, cols);
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    // 126 marks a directory that cannot be entered and 127 a binary that cannot be executed.
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

// Writes everything, and retries a full terminal after up to 100 ms of waiting for POLLOUT; any
// other write error stops silently. lastSent_ is kept for failure messages.
void PtySession::send(std::string_view bytes) {
  lastSent_ = std::string(bytes);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      break;
    } else {
      pollfd out{master_, POLLOUT, 0};
      ::poll(&out, 1, 100);
    }
  }
}

// Enter on a terminal sends \r, so a line is sent with \r at its end.
void PtySession::sendLine(std::string_view line) { send(std::string(line) + "\r"); }

// Waits until the deadline for one read at most. It returns true when data came, when time ran out
// or when the read was interrupted, and false when the terminal is gone, usually with EIO once
// every copy of the child's side is closed. The screen is fed only the new bytes, but plain_ is
// rebuilt from all of raw_.
bool PtySession::pump(std::chrono::steady_clock::time_point deadline) {
  if (master_ < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  pollfd in{master_, POLLIN, 0};
  int ready = ::poll(&in, 1, static_cast<int>(std::max<long>(left.count(), 0)));
  if (ready <= 0) return true;
  char buffer[4096];
  ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n > 0) {
    lastReceived_.assign(buffer, static_cast<std::size_t>(n));
    raw_.append(buffer, static_cast<std::size_t>(n));
    screen_.feed(lastReceived_);
    plain_ = stripEscapes(raw_);
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  return false;  // EIO: every end of the terminal's other side is closed
}

::testing::AssertionResult PtySession::failure(const std::string& what) const {
  std::ostringstream message;
  // The report shows the unconsumed plain output, the rendered screen and the last bytes sent and
  // received.
  message << what << "\n--- unconsumed output (escaped):\n"
          << escapeBytes(plain_.substr(consumed_)) << "\n--- screen:\n"
          << screen_.text() << "--- last sent: " << escapeBytes(lastSent_)
          << "\n--- last received: " << escapeBytes(lastReceived_) << "\n";
  return ::testing::AssertionFailure() << message.str();
}

::testing::AssertionResult PtySession::expect(const std::string& text, Timeout timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The search starts at consumed_ and a match moves it past the matched text, so an earlier
    // occurrence cannot satisfy a later expect. Text already received matches before any further
    // wait.
    auto found = plain_.find(text, consumed_);
    if (found != std::string::npos) {
      consumed_ = found + text.size();
      return ::testing::AssertionSuccess();
    }
    // The loop stops at the deadline, or when pump reports the terminal closed and no more output
    // can arrive.
    if (std::chrono::steady_clock::now() >= deadline || !pump(deadline)) break;
  }
  return failure("expected text: \"" + escapeBytes(text) + "\"");
}

::testing::AssertionResult PtySession::expect(const std::regex& pattern,
                                              const std::string& description, Timeout timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::smatch match;
    // The search runs on a copy of the unconsumed rest, so the match position is relative to
    // consumed_ and is added to it.
    std::string rest = plain_.substr(consumed_);
    if (std::regex_search(rest, match, pattern)) {
      consumed_ += static_cast<std::size_t>(match.position(0) + match.length(0));
      return ::testing::AssertionSuccess();
    }
    if (std::chrono::steady_clock::now() >= deadline || !pump(deadline)) break;
  }
  return failure("expected pattern: " + description);
}

::testing::AssertionResult PtySession::expectPrompt(Timeout timeout) {
  // The prompt is consumed like any other expected text.
  return expect(std::string(PROMPT), timeout);
}

::testing::AssertionResult PtySession::expectScreen(const std::string& text, Timeout timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The rendered screen is checked without consuming anything, so this sees what is still
    // visible after overwrites and clears, not everything that was printed.
    if (screen_.text().find(text) != std::string::npos) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= deadline || !pump(deadline)) break;
  }
  return failure("expected on screen: \"" + escapeBytes(text) + "\"");
}

::testing::AssertionResult PtySession::expectCursorColumn(int column, Timeout timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (screen_.cursorColumn() == column) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= deadline || !pump(deadline)) break;
  }
  return failure("expected the cursor in column " + std::to_string(column) + ", found it in " +
                 std::to_string(screen_.cursorColumn()));
}

::testing::AssertionResult PtySession::expectExit(int code, Timeout timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ended_) {
    // Keep reading, so that a child blocked on a full terminal can go on to its end.
    bool open = pump(std::min(deadline, std::chrono::steady_clock::now() + Timeout(50)));
    // While the terminal is open, waitpid polls with WNOHANG. Once pump reports it closed, waitpid
    // blocks until the child ends, and the deadline is not checked during that wait.
    if (::waitpid(pid_, &status_, open ? WNOHANG : 0) == pid_) ended_ = true;
    if (!ended_ && std::chrono::steady_clock::now() >= deadline) {
      return failure("expected exit with code " + std::to_string(code) + ", still running");
    }
  }
  // What the child wrote last may still be on its way.
  while (master_ >= 0 && pump(std::chrono::steady_clock::now() + Timeout(20)) &&
         raw_.size() != lastSize_) {
    // After the exit, output is read in 20 ms slices until a slice adds nothing, so checks made
    // after expectExit see the child's last output.
    lastSize_ = raw_.size();
  }
  // A child ended by a signal reports 128 + signal number, as ProcessResult does.
  int actual = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  if (actual != code) {
    return failure("expected exit code " + std::to_string(code) + ", got " +
                   std::to_string(actual));
  }
  return ::testing::AssertionSuccess();
}

std::size_t PtySession::promptCount() const {
  std::size_t count = 0;
  // Counts every prompt in all the plain output, consumed or not; each search starts one byte
  // after the last match.
  for (auto at = plain_.find(PROMPT); at != std::string::npos; at = plain_.find(PROMPT, at + 1)) {
    ++count;
  }
  return count;
}
