// A save says what happens, through the real binary: a connectome that cannot be renamed, and
// the leftovers of a save that never reached its marker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "core/store.hpp"
#include "process.hpp"
#include "pty.hpp"
#include "support/temp_workdir.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int NO_HANG_SECONDS = 10;

class SaveAndLock : public ::testing::Test {
 protected:
  SaveAndLock() : dir({{"notes/a.md", "text"}}) {}

  void SetUp() override {
    auto init = runZorbel({"init"}, {dir.path(), "", {}});
    ASSERT_EQ(init.exitCode, 0) << init.out << init.err;
  }

  ProcessResult session(const std::string& input) {
    ProcessOptions options{dir.path(), input, {}};
    options.timeoutSeconds = NO_HANG_SECONDS;
    return runZorbel({}, options);
  }

  /// The node-cache records after the header line.
  std::set<std::string> records() const {
    auto lines = dir.nodeCacheRecords(Zorbel::NODE_CACHE_PATH);
    return {lines.begin(), lines.end()};
  }

  /// Starts a session under a terminal and waits for its prompt.
  void start(PtySession& pty) {
    pty.spawn(ZORBEL_BINARY, {}, dir.path());
    ASSERT_TRUE(pty.expectPrompt());
  }

  /// Ends a session under a terminal without saving.
  static void quitWithoutSaving(PtySession& pty) {
    pty.sendLine("q");
    ASSERT_TRUE(pty.expect("Save changes before quitting? [y]/n: "));
    pty.sendLine("n");
    ASSERT_TRUE(pty.expectExit(0));
  }

  TempWorkdir dir;
};

// An immutable connectome cannot be renamed: the save fails after the node cache was put in
// place, takes it back, and the next start loads the stores from before, finishing nothing.
TEST_F(SaveAndLock, AConnectomeThatCannotBeRenamedFailsTheSaveAndChangesNeitherStore) {
  const fs::path connectome = dir / Zorbel::CONNECTOME_DIR;
  const std::string chattr = "chattr +i '" + connectome.string() + "' 2>/dev/null";
  if (std::system(chattr.c_str()) != 0) GTEST_SKIP() << "no immutable attribute here";
  // Lifted again however the test ends, or the folder could not be removed.
  const std::string lift = "chattr -i '" + connectome.string() + "'";
  struct Lift {
    const std::string& command;
    ~Lift() { (void)std::system(command.c_str()); }
  } lifted{lift};
  const std::string before = dir.read(Zorbel::NODE_CACHE_PATH);
  auto result = session("new fresh\nsave\nq\nn\n");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Save failed: \".zorbel/connectome\": " +
                                    std::string(std::strerror(EPERM)) + "\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("Zorbel Saved")));
  EXPECT_EQ(dir.read(Zorbel::NODE_CACHE_PATH), before);
  EXPECT_FALSE(dir.exists(Zorbel::SAVE_MARKER_PATH));
  ASSERT_EQ(std::system(lift.c_str()), 0);
  auto next = session("q\nn\n");
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_THAT(next.err, Not(HasSubstr("completed an interrupted save")));
  EXPECT_EQ(dir.read(Zorbel::NODE_CACHE_PATH), before);
}

// What a save interrupted before its marker left goes at the next start.
TEST_F(SaveAndLock, AStartRemovesTheTemporariesOfASaveThatNeverReachedItsMarker) {
  dir.add({".zorbel/connectome.tmp-0123456789abcdef/L", "a,b\nb,a\n"});
  dir.add({".zorbel/node-cache.tmp-0123456789abcdef", "half"});
  auto result = session("q\nn\n");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_FALSE(dir.exists(".zorbel/connectome.tmp-0123456789abcdef"));
  EXPECT_FALSE(dir.exists(".zorbel/node-cache.tmp-0123456789abcdef"));
}

}  // namespace
