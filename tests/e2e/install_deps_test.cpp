// scripts/install-deps.sh against stub package tools: what it says, what it runs, its exit code.
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_workdir.hpp"

namespace {

using ::testing::HasSubstr;

constexpr uid_t NOBODY = 65534;

struct ScriptResult {
  int exitCode = -1;
  std::string output;  ///< standard output and standard error together
};

// A folder that the unprivileged user can read, holding the stub package tools and a copy of
// the script. The stub dpkg-query reports every package installed except the missing ones;
// the stub apt-get logs each call with its DEBIAN_FRONTEND, chatters like dpkg does, and
// exits with the given code.
class StubTools {
 public:
  StubTools(const std::string& missing, int aptExit) {
    ::chmod(dir_.path().c_str(), 0755);
    addExecutable("bin/dpkg-query", "#!/bin/bash\npkg=\"${@: -1}\"\ncase ' " + missing +
                                        " ' in *\" $pkg \"*) exit 1 ;; esac\n"
                                        "printf 'install ok installed'\n");
    addExecutable("bin/apt-get", "#!/bin/bash\necho \"DEBIAN_FRONTEND=$DEBIAN_FRONTEND $*\" >> '" +
                                     (dir_ / "apt.log").string() +
                                     "'\necho 'Selecting previously unselected package x.'\n"
                                     "echo 'debconf: unable to initialize frontend' >&2\nexit " +
                                     std::to_string(aptExit) + "\n");
    ::chmod(dir_.path().c_str(), 0755);
    fs::copy_file(fs::path(ZORBEL_SOURCE_DIR) / "scripts/install-deps.sh",
                  dir_ / "install-deps.sh");
    ::chmod((dir_ / "install-deps.sh").c_str(), 0755);
  }

  /// Runs the script with the profile; PATH holds only the stubs, or the stubs before the
  /// system's tools. As the unprivileged user when asked.
  ScriptResult run(const std::string& profile, bool unprivileged, bool systemPath) const {
    int out[2];
    if (::pipe(out) != 0) return {};
    std::string path = (dir_ / "bin").string();
    if (systemPath) path += ":/usr/bin:/bin";
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(out[0]);
      ::close(out[1]);
      if (unprivileged && ::getuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) {
          _exit(126);
        }
      }
      std::string script = (dir_ / "install-deps.sh").string();
      std::string pathEntry = "PATH=" + path;
      char* argv[] = {const_cast<char*>("/bin/bash"), script.data(),
                      const_cast<char*>(profile.c_str()), nullptr};
      char* envp[] = {pathEntry.data(), nullptr};
      ::execve("/bin/bash", argv, envp);
      _exit(127);
    }
    ::close(out[1]);
    ScriptResult result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
      result.output.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  /// The apt-get calls, one per line; empty when apt-get never ran.
  std::string aptLog() const { return dir_.exists("apt.log") ? dir_.read("apt.log") : ""; }

 private:
  void addExecutable(const std::string& relative, const std::string& content) {
    dir_.add({relative, content});
    ::chmod((dir_ / relative).c_str(), 0755);
    ::chmod((dir_ / "bin").c_str(), 0755);
  }

  TempWorkdir dir_;
};

struct RefusalCase {
  std::string label;
  std::string profile;
  std::string missing;
};

class InstallDepsRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Neither root nor sudo: one line that says what to run, a failure code, and no install.
TEST_P(InstallDepsRefusal, SaysWhatToRunAndInstallsNothing) {
  const RefusalCase& c = GetParam();
  StubTools tools(c.missing, 0);
  auto result = tools.run(c.profile, true, false);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output,
            "install-deps: missing packages; as root, run: apt-get install "
            "--no-install-recommends " +
                c.missing + "\n");
  EXPECT_EQ(tools.aptLog(), "");
}

const RefusalCase REFUSAL_CASES[] = {
    {"BuildMissesReadline", "build", "libreadline-dev"},
    {"TestMissesBoth", "test", "libgtest-dev libgmock-dev"},
    {"DefaultIsTest", "", "libgmock-dev"},
    {"BenchMissesBenchmark", "bench", "libbenchmark-dev"},
    {"FuzzMissesClang", "fuzz", "clang"},
};

INSTANTIATE_TEST_SUITE_P(Profiles, InstallDepsRefusal, ::testing::ValuesIn(REFUSAL_CASES),
                         [](const auto& info) { return info.param.label; });

// A package of another profile does not count: each profile checks only its own list.
TEST(InstallDeps, NothingMissingIsSilentForAnyUser) {
  struct Case {
    std::string profile;
    std::string missing;
  };
  const Case cases[] = {
      {"build", ""},
      {"build", "libgtest-dev libbenchmark-dev clang"},
      {"test", "libbenchmark-dev clang"},
      {"fuzz", "libgtest-dev libbenchmark-dev"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile + " with missing: " + c.missing);
    StubTools tools(c.missing, 0);
    auto result = tools.run(c.profile, true, false);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(tools.aptLog(), "");
  }
}

TEST(InstallDeps, UnknownProfileIsRefused) {
  StubTools tools("", 0);
  auto result = tools.run("everything", false, false);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_THAT(result.output, HasSubstr("unknown profile 'everything'"));
  EXPECT_EQ(tools.aptLog(), "");
}

// As root: the package manager runs non-interactively and its chatter is kept back unless it
// fails.
TEST(InstallDeps, RootInstallsQuietlyAndShowsTheLogOnlyOnFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "installing needs root";
  {
    StubTools tools("libreadline-dev", 0);
    auto result = tools.run("build", false, true);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "install-deps: installing libreadline-dev\n");
    EXPECT_EQ(tools.aptLog(),
              "DEBIAN_FRONTEND=noninteractive -qq -y -o Dpkg::Use-Pty=0 update\n"
              "DEBIAN_FRONTEND=noninteractive -qq -y -o Dpkg::Use-Pty=0 install "
              "--no-install-recommends libreadline-dev\n");
  }
  {
    StubTools tools("libreadline-dev", 100);
    auto result = tools.run("build", false, true);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.output, HasSubstr("Selecting previously unselected package x."));
    EXPECT_THAT(result.output,
                HasSubstr("installing failed; run: apt-get install --no-install-recommends "
                          "libreadline-dev\n"));
  }
}

}  // namespace
