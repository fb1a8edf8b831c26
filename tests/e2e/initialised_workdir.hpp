// The fixture of most end-to-end tests: a temporary working directory built from a list of
// entries and initialised before each test, with one way to run a session in it.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "core/zorbel.hpp"
#include "process.hpp"
#include "support/temp_workdir.hpp"

/// A working directory that "zorbel init" has initialised; a failed init fails the test.
class InitialisedWorkdir : public ::testing::Test {
 protected:
  /// Variables added to (or overriding) the environment of a run.
  using Environment = std::map<std::string, std::string>;

  /// The entries make `dir`; the working directory is `dir` itself, or its folder `sub` when
  /// one is named, so that whatever escapes the working directory can still be seen.
  explicit InitialisedWorkdir(std::initializer_list<TempEntry> entries, const std::string& sub = "")
      : dir(entries), work(sub.empty() ? dir.path() : dir / sub), sub_(sub) {}

  /// Initialises the working directory.
  void SetUp() override {
    auto init = runZorbel({"init"}, {work, "", {}});
    ASSERT_EQ(init.exitCode, 0) << init.out << init.err;
  }

  /// Runs one session in the working directory on the piped input, killed after the timeout.
  ProcessResult run(const std::string& input, int timeoutSeconds = DEFAULT_TIMEOUT_SECONDS,
                    Environment env = {}) const {
    ProcessOptions options{work, input, std::move(env)};
    options.timeoutSeconds = timeoutSeconds;
    return runZorbel({}, options);
  }

  /// The same, for a session that must end with 0.
  ProcessResult runExpectingSuccess(const std::string& input,
                                    int timeoutSeconds = DEFAULT_TIMEOUT_SECONDS,
                                    Environment env = {}) const {
    auto result = run(input, timeoutSeconds, std::move(env));
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    return result;
  }

  /// The records of the stored node cache, as a set: its lines after the header.
  std::set<std::string> nodeCacheRecords() const {
    auto lines = dir.nodeCacheRecords(sub_ / Zorbel::NODE_CACHE_PATH);
    return {lines.begin(), lines.end()};
  }

  TempWorkdir dir;
  fs::path work;  ///< the initialised working directory: `dir` or a folder in it

 private:
  fs::path sub_;  // the working directory relative to `dir`, empty when they are one
};
