// A start under the limits an ordinary user may meet: no thread to spare, few open files, a
// limited address space. The start-up's threads and its heap reservation only speed it up, so
// under such limits the session starts as a start without them would.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "process.hpp"
#include "support/temp_workdir.hpp"
#include "support/unprivileged.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

/// A working directory large enough that the start walks it and reads its layers on several
/// threads: more entries than one thread lists alone, in many folders, and a few layers.
void addLargeTree(const TempWorkdir& dir) {
  for (int folder = 0; folder < 40; ++folder) {
    for (int file = 0; file < 40; ++file) {
      dir.add({"d" + std::to_string(folder) + "/s" + std::to_string(file % 4) + "/f" +
                   std::to_string(folder) + "-" + std::to_string(file) + ".md",
               "x"});
    }
  }
}

class StartUnderLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    addLargeTree(dir);
    // The session runs as an ordinary user, whom the kernel holds to the process limit; the
    // data directory must be that user's own.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(dir.path().c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0);
    }
    openToEveryone(dir.path());
    std::string layers;
    for (int layer = 0; layer < 40; ++layer) {
      layers += "new L" + std::to_string(layer) + "\nin L" + std::to_string(layer) + "\nlink L" +
                std::to_string(layer) + " f" + std::to_string(layer) + "-1.md\n";
    }
    const ProcessResult init = run({"init"}, "", {});
    ASSERT_EQ(init.exitCode, 0) << init.out << init.err;
    const ProcessResult made = run({}, layers + "save\nq\nn\n", {});
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  }

  /// Runs the binary as the ordinary user, after limits applies its limits.
  ProcessResult run(const std::vector<std::string>& args, const std::string& input,
                    const std::function<void()>& limits) {
    ProcessOptions options{dir.path(), input, {}};
    // The leak check at exit stops the world with a thread of its own, which a process limit
    // forbids as well.
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    options.beforeExec = [limits] {
      if (!dropToUnprivileged()) _exit(125);
      if (limits) limits();
    };
    return runZorbel(args, options);
  }

  /// A session that shows a file of the tree and a layer, then quits: it must start, refresh
  /// and draw as without the limit.
  void expectFullSession(const std::function<void()>& limits) {
    const ProcessResult session = run({}, "expand base\nexpand L7\nq\nn\n", limits);
    const std::string all = session.out + session.err;
    // Only the start of a failing session matters, not its frames of a thousand rows.
    const std::string shown = all.substr(0, 600) + "\n...\n" + session.err;
    EXPECT_EQ(session.exitCode, 0) << shown;
    for (const char* expected : {"Refresh Complete", "f7-1.md", "s2"}) {
      EXPECT_NE(all.find(expected), std::string::npos) << expected << " missing from:\n" << shown;
    }
    for (const char* refused : {"internal error", "Too many open files", "Failed with error"}) {
      EXPECT_EQ(all.find(refused), std::string::npos) << refused << " in:\n" << shown;
    }
  }

  TempWorkdir dir;
};

void limit(int resource, rlim_t value) {
  struct rlimit bound {
    value, value
  };
  if (::setrlimit(resource, &bound) != 0) _exit(124);
}

TEST_F(StartUnderLimits, NoThreadToSpareRunsTheStartOnTheMainThread) {
  for (rlim_t processes : {rlim_t{1}, rlim_t{2}}) {
    SCOPED_TRACE(processes);
    expectFullSession([processes] { limit(RLIMIT_NPROC, processes); });
  }
}

TEST_F(StartUnderLimits, FewOpenFilesRunTheStartOnFewerThreads) {
  for (rlim_t files : {rlim_t{24}, rlim_t{40}, rlim_t{64}}) {
    SCOPED_TRACE(files);
    expectFullSession([files] { limit(RLIMIT_NOFILE, files); });
  }
}

TEST_F(StartUnderLimits, ALimitedAddressSpaceLeavesRoomForTheThreads) {
  // A sanitized build maps shadow memory far beyond any such limit.
  if (SANITIZED) GTEST_SKIP() << "the sanitizers' own address space does not fit a limit";
  // Just above what the heap reservation alone would take, and ample for the start itself.
  for (rlim_t kib : {rlim_t{1'054'000}, rlim_t{1'062'000}, rlim_t{1'070'000}, rlim_t{400'000}}) {
    SCOPED_TRACE(kib);
    expectFullSession([kib] { limit(RLIMIT_AS, kib * 1024); });
  }
}

}  // namespace
