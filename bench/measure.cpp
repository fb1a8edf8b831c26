// Runs one command once, the way the shell benchmarks time a whole process, and prints the wall
// time in milliseconds and the child's peak resident memory in KiB (from wait4), on one line.
//
//   bench_measure DIR INPUT PROGRAM [ARGS...]
//     in DIR, standard input from the file INPUT, output thrown away; timed to the exit.
//   bench_measure --pty DIR PROGRAM [ARGS...]
//     in DIR, in a pseudo-terminal of 50 rows and 160 columns whose output is read and
//     dropped as a terminal would take it; timed to the session's prompt, after which the
//     session is told to quit without saving ("q", then "n" at its question).
//   bench_measure --pty --commands FILE DIR PROGRAM [ARGS...]
//     the same, but at each prompt types the next line of FILE first, and prints for each
//     line, before the usual one, the time from sending it to the next prompt in milliseconds,
//     a tab and the line. Fails, once the session has quit, at the first line whose output says
//     that the command failed or that does not end in a prompt.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned short PTY_ROWS = 50;
constexpr unsigned short PTY_COLUMNS = 160;
constexpr std::string_view PROMPT = "<zorbel>";
constexpr std::string_view QUIT_QUESTION = "[y]/n";
// A start that takes longer than this is taken as hung.
constexpr auto PTY_TIMEOUT = std::chrono::seconds(120);

int usage() {
  std::cerr << "usage: bench_measure DIR INPUT PROGRAM [ARGS...]\n"
               "       bench_measure --pty [--commands FILE] DIR PROGRAM [ARGS...]\n";
  return 2;
}

double milliseconds(Clock::duration took) {
  return std::chrono::duration<double, std::milli>(took).count();
}

// Waits for the child and prints the time it took (taken now from start, unless given) and
// its peak memory. 1 when it could not be run.
int report(pid_t child, Clock::time_point start, std::optional<Clock::duration> given,
           const char* program) {
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) {
    std::perror("bench_measure: wait4");
    return 1;
  }
  const Clock::duration took = given ? *given : Clock::now() - start;
  std::printf("%.1f %ld\n", milliseconds(took), usage.ru_maxrss);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    std::cerr << "bench_measure: could not run " << program << "\n";
    return 1;
  }
  return 0;
}

int measurePiped(char** argv) {
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("bench_measure: fork");
    return 1;
  }
  if (child == 0) {
    const int input = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    const int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (input < 0 || output < 0 || ::chdir(argv[0]) != 0 || ::dup2(input, 0) < 0 ||
        ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) {
      ::_exit(127);
    }
    ::execvp(argv[2], argv + 2);
    ::_exit(127);
  }
  return report(child, start, std::nullopt, argv[2]);
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// What a command's output says when it did not run: the framework's failure lines and an
// internal error.
constexpr std::string_view FAILURE_TEXTS[] = {"Failed with error", "Argument parsing error",
                                              "internal error:"};

// The terminal's side of a session: everything the program writes is read at once and dropped,
// keeping only enough of its end to find a text that a read cut in two.
class TerminalSide {
 public:
  explicit TerminalSide(int master) : master_(master) {}

  /// Reads until the text has appeared; false at the end of the output or at the deadline.
  /// The first failure text met on the way, if any, is kept for failure().
  bool readUntil(std::string_view text, Clock::time_point deadline) {
    std::size_t keep = text.size();
    for (const std::string_view failure : FAILURE_TEXTS) keep = std::max(keep, failure.size());
    for (;;) {
      for (const std::string_view failure : FAILURE_TEXTS) {
        if (failure_.empty() && tail_.find(failure) != std::string::npos) failure_ = failure;
      }
      if (tail_.find(text) != std::string::npos) {
        tail_.clear();
        return true;
      }
      if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
      if (!readSome(deadline)) return false;
    }
  }

  /// The first failure text read since the last call to forgetFailure(); empty when none was.
  std::string_view failure() const { return failure_; }
  /// Starts looking for failure texts afresh.
  void forgetFailure() { failure_ = {}; }

  /// Reads until the program's side is closed or the deadline passes.
  void drain(Clock::time_point deadline) {
    while (readSome(deadline)) tail_.clear();
  }

 private:
  bool readSome(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd in{master_, POLLIN, 0};
    const int ready = ::poll(&in, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    const ssize_t n = ::read(master_, buffer_, sizeof buffer_);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    // EIO once every descriptor of the program's side is closed.
    if (n <= 0) return false;
    tail_.append(buffer_, static_cast<std::size_t>(n));
    return true;
  }

  int master_;
  std::string tail_;
  std::string_view failure_;
  char buffer_[1 << 16];
};

// Types each line at a prompt and prints its time to the next prompt. An empty string when
// every line ran, else what went wrong; atPrompt tells whether the session is still waiting at a
// prompt.
std::string typeCommands(const std::vector<std::string>& lines, int master, TerminalSide& terminal,
                         bool& atPrompt) {
  for (const std::string& line : lines) {
    terminal.forgetFailure();
    const auto sent = Clock::now();
    writeAll(master, line + "\n");
    atPrompt = terminal.readUntil(PROMPT, sent + PTY_TIMEOUT);
    const Clock::duration took = Clock::now() - sent;
    if (!atPrompt) return "no prompt after \"" + line + "\"";
    if (!terminal.failure().empty()) {
      return "\"" + line + "\" wrote \"" + std::string(terminal.failure()) + "\"";
    }
    std::printf("%.1f\t%s\n", milliseconds(took), line.c_str());
  }
  return {};
}

int measurePty(char** argv, const std::vector<std::string>& commands) {
  winsize size{};
  size.ws_row = PTY_ROWS;
  size.ws_col = PTY_COLUMNS;
  int master = -1;
  const auto start = Clock::now();
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) {
    std::perror("bench_measure: forkpty");
    return 1;
  }
  if (child == 0) {
    // A terminal the line editor knows, whatever the benchmark was started from.
    ::setenv("TERM", "xterm-256color", 1);
    if (::chdir(argv[0]) != 0) ::_exit(127);
    ::execvp(argv[1], argv + 1);
    ::_exit(127);
  }
  TerminalSide terminal(master);
  bool atPrompt = terminal.readUntil(PROMPT, start + PTY_TIMEOUT);
  const Clock::duration took = Clock::now() - start;
  std::string failed = atPrompt ? "" : "no prompt";
  if (atPrompt) failed = typeCommands(commands, master, terminal, atPrompt);
  if (atPrompt) {
    writeAll(master, "q\n");
    // The answer goes only once the question is asked: the line editor may drop what was typed
    // ahead when it gives the terminal back.
    if (terminal.readUntil(QUIT_QUESTION, Clock::now() + PTY_TIMEOUT)) writeAll(master, "n\n");
    terminal.drain(Clock::now() + PTY_TIMEOUT);
  }
  // A session that has not ended by now is stopped; the child stays to be waited for.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid == 0) {
    ::kill(child, SIGKILL);
  }
  const int result = report(child, start, took, argv[1]);
  ::close(master);
  if (!failed.empty() && result == 0) {
    std::cerr << "bench_measure: " << argv[1] << ": " << failed << "\n";
    return 1;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && std::strcmp(argv[1], "--pty") == 0 && std::strcmp(argv[2], "--commands") == 0) {
    std::ifstream file(argv[3]);
    std::vector<std::string> commands;
    for (std::string line; std::getline(file, line);) commands.push_back(line);
    if (file.bad() || !file.eof()) {
      std::cerr << "bench_measure: cannot read " << argv[3] << "\n";
      return 1;
    }
    return measurePty(argv + 4, commands);
  }
  if (argc >= 4 && std::strcmp(argv[1], "--pty") == 0) return measurePty(argv + 2, {});
  if (argc < 4) return usage();
  return measurePiped(argv + 1);
}
