/*
 * Runs the zorbel binary as a child process, with pipes to its standard input, output and error,
 * and collects its output and exit status. runZorbel builds the child's environment from the test
 * process's own, forks, then polls in one loop: it feeds the input, reads both outputs and kills
 * the child at the deadline. withoutColours and readStoredLayer are helpers used on the results.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The test process's own environment; it is copied into the child's, so only TERM, EDITOR and the
// options' entries differ.
extern char** environ;

namespace {

// Closes a descriptor at most once and sets it to -1, which the poll loop reads as finished; a
// second call does nothing.
void closeQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ProcessResult runZorbel(const std::vector<std::string>& args, const ProcessOptions& options) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of the exec'd binary. dup2 onto 0, 1 and 2 clears the flag
  // on those copies only, so the child holds just its standard streams, and the reader sees end of
  // file when it exits.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argStrings{ZORBEL_BINARY};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // TERM is fixed and EDITOR dropped so runs do not depend on the tester's terminal or editor;
  // options.env is applied last and can set either again.
  env["TERM"] = "xterm-256color";
  env.erase("EDITOR");
  for (const auto& [key, value] : options.env) env[key] = value;
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The child reports a directory it cannot enter as exit code 126, and a binary it cannot
    // execute as 127.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.beforeExec) options.beforeExec();
    std::vector<char*> argv, envp;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);

  ProcessResult result;
  size_t written = 0;
  int inFd = in[1], outFd = out[0], errFd = err[0];
  ::signal(SIGPIPE, SIG_IGN);
  // Closing at once gives the child end of file on its first read.
  if (options.input.empty()) closeQuietly(inFd);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  // The loop ends only when both output pipes have reached end of file; unsent input alone does
  // not keep it going.
  while (outFd >= 0 || errFd >= 0) {
    std::vector<pollfd> fds;
    if (inFd >= 0) fds.push_back({inFd, POLLOUT, 0});
    if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
    if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // At the deadline the child is killed and reaped below, so its exit code becomes 128 + 9 =
    // 137.
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    // A failed poll, such as one interrupted by a signal, is retried with the time that is left.
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == inFd) {
        ssize_t n = ::write(inFd, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // A full pipe gives partial writes; written keeps the offset, and the pipe is closed after
        // the last byte or on an error.
        if (n < 0 || written == options.input.size()) closeQuietly(inFd);
      } else {
        char buffer[4096];
        ssize_t n = ::read(p.fd, buffer, sizeof buffer);
        // A read of zero (end of file) or an error closes that stream.
        if (n > 0) {
          (p.fd == outFd ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        } else if (p.fd == outFd) {
          closeQuietly(outFd);
        } else {
          closeQuietly(errFd);
        }
      }
    }
  }
  closeQuietly(inFd);
  closeQuietly(outFd);
  closeQuietly(errFd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exitCode = 128 + WTERMSIG(status);
  return result;
}

std::string withoutColours(const std::string& out) {
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // ESC [ starts a CSI sequence. Its parameters are skipped up to the final byte in '@'..'~',
    // which the loop's ++i then passes, so "\x1b[1;31mred" becomes "red". An ESC that is not
    // followed by '[' is kept.
    if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
      i += 2;
      while (i < out.size() && !(out[i] >= '@' && out[i] <= '~')) ++i;
      continue;
    }
    text += out[i];
  }
  return text;
}

StoredLayer readStoredLayer(const std::filesystem::path& workdir, const std::string& layer) {
  StoredLayer members;
  // A missing file leaves the stream failed, so no line is read and the map stays empty.
  std::ifstream in(workdir / ".zorbel" / "connectome" / layer, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    std::stringstream fields(line);
    // The line "a.md,b.md,c.md" maps "a.md" to {"b.md", "c.md"}; a line without a comma gives its
    // member an empty set, and a member on two lines gets the names of both.
    std::string member, linked;
    std::getline(fields, member, ',');
    auto& set = members[member];
    while (std::getline(fields, linked, ',')) set.insert(linked);
  }
  return members;
}
