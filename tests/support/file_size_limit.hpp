// Runs a piece of code with writes limited to a file size, the way a nearly full disk fails
// them, and with the address space limited, the way `ulimit -v` limits it, in a child process
// so that the limits never reach the test itself. Works as root.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

/// How the child meets a write beyond the limit.
enum class FileSizeSignal {
  IGNORED,  ///< the write fails with EFBIG: for code that runs in the child itself
  DEFAULT,  ///< as a shell's ulimit -f leaves it: a program must catch it to see EFBIG
};

/// Runs body in a forked child whose files cannot grow beyond bytes (a longer write fails
/// with EFBIG); the child's exit code is body's answer, or -1 when it did not exit normally.
inline int runWithFileSizeLimit(rlim_t bytes, const std::function<int()>& body,
                                FileSizeSignal signal = FileSizeSignal::IGNORED) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::signal(SIGXFSZ, signal == FileSizeSignal::IGNORED ? SIG_IGN : SIG_DFL);
    struct rlimit limit {
      bytes, bytes
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int code = body();
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

/// The address space the calling process has mapped (VmSize), in bytes; 0 when unknown.
inline rlim_t mappedBytes() {
  std::ifstream status("/proc/self/status");
  std::string field;
  while (status >> field) {
    if (field == "VmSize:") {
      rlim_t kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024;
    }
  }
  return 0;
}

/// Runs body in a forked child whose files cannot grow beyond fileBytes and which may map at
/// most spareBytes more address space than it had when it started (so that what a sanitizer
/// reserved at start-up does not count); the child's exit code is body's answer, or -1 when it
/// did not exit normally.
inline int runWithLimits(rlim_t fileBytes, rlim_t spareBytes, const std::function<int()>& body) {
  return runWithFileSizeLimit(fileBytes, [&] {
    const rlim_t mapped = mappedBytes();
    if (mapped == 0) return 125;
    struct rlimit limit {
      mapped + spareBytes, mapped + spareBytes
    };
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 126;
    return body();
  });
}
