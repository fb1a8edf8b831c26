// Runs one command once, the way the shell benchmarks time a whole process: in a given folder,
// standard input from a file, output thrown away. Prints the wall time in milliseconds and the
// child's peak resident memory in KiB (from wait4), on one line.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

namespace {

int usage() {
  std::cerr << "usage: bench_measure DIR INPUT PROGRAM [ARGS...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("bench_measure: fork");
    return 1;
  }
  if (child == 0) {
    const int input = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    const int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (input < 0 || output < 0 || ::chdir(argv[1]) != 0 || ::dup2(input, 0) < 0 ||
        ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) {
      ::_exit(127);
    }
    ::execvp(argv[3], argv + 3);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) {
    std::perror("bench_measure: wait4");
    return 1;
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%.1f %ld\n", took.count(), usage.ru_maxrss);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    std::cerr << "bench_measure: could not run " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
