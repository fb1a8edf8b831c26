// A save says what happens, and one session really is one, through the real binary: a lock
// file deleted, replaced or carried in as a second name of another file, a data directory made
// anew under a running session, a connectome that cannot be renamed, and a data directory on a
// read-only file system.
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
#include <sstream>
#include <string>

#include "core/store.hpp"
#include "initialised_workdir.hpp"
#include "process.hpp"
#include "pty.hpp"
#include "support/temp_workdir.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int NO_HANG_SECONDS = 10;

class SaveAndLock : public InitialisedWorkdir {
 protected:
  SaveAndLock() : InitialisedWorkdir({{"notes/a.md", "text"}}) {}

  /// Runs one session with piped input; a session that hangs is cut short.
  ProcessResult session(const std::string& input) { return run(input, NO_HANG_SECONDS); }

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
};

// The running session's lock deleted or replaced by another file: a second session can start,
// but the first can no longer save and says why, so neither change is lost without a word.
TEST_F(SaveAndLock, ASessionWhoseLockWasDeletedOrReplacedRefusesToSave) {
  struct Case {
    const char* what;
    std::function<void(const TempWorkdir&)> change;
  };
  const Case cases[] = {
      {"deleted", [](const TempWorkdir& d) { fs::remove(d / Zorbel::LOCK_PATH); }},
      {"replaced",
       [](const TempWorkdir& d) {
         d.add({".zorbel/other", "1\n"});
         fs::rename(d / ".zorbel/other", d / Zorbel::LOCK_PATH);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PtySession first;
    start(first);
    first.sendLine("new fromFirst");
    ASSERT_TRUE(first.expectPrompt());
    c.change(dir);
    auto second = session("new fromSecond\nsave\nq\nn\n");
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_THAT(second.out, HasSubstr("Zorbel Saved\n"));
    first.sendLine("save");
    ASSERT_TRUE(first.expect(
        "Save failed: \".zorbel/lock\": it is no longer the lock this session holds; another "
        "session may use the data directory"));
    ASSERT_TRUE(first.expectPrompt());
    EXPECT_TRUE(nodeCacheRecords().count(".zorbel/fromSecond,1"));
    EXPECT_FALSE(nodeCacheRecords().count(".zorbel/fromFirst,1"));
    // A quit whose save is refused keeps the session.
    first.sendLine("q");
    ASSERT_TRUE(first.expect("Save changes before quitting? [y]/n: "));
    first.sendLine("y");
    ASSERT_TRUE(first.expect("Save failed: \".zorbel/lock\""));
    ASSERT_TRUE(first.expectPrompt());
    quitWithoutSaving(first);
    EXPECT_FALSE(nodeCacheRecords().count(".zorbel/fromFirst,1"));
  }
}

// A lock file that is a second name of a file of the working directory is replaced at the
// start; the file keeps its bytes.
TEST_F(SaveAndLock, ALockFileLinkedToAFileOfTheWorkingDirectoryLeavesThatFileAlone) {
  fs::remove(dir / Zorbel::LOCK_PATH);
  ASSERT_EQ(::link((dir / "notes/a.md").c_str(), (dir / Zorbel::LOCK_PATH).c_str()), 0);
  auto result = session("q\nn\n");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(dir.read("notes/a.md"), "text");
  EXPECT_EQ(fs::hard_link_count(dir / "notes/a.md"), 1u);
  EXPECT_EQ(fs::hard_link_count(dir / Zorbel::LOCK_PATH), 1u);
}

// The data directory moved away and initialised anew under a running session: that session's
// save must not overwrite the new stores.
TEST_F(SaveAndLock, ADataDirectoryMadeAnewUnderARunningSessionIsNotSavedInto) {
  PtySession first;
  start(first);
  first.sendLine("new fromFirst");
  ASSERT_TRUE(first.expectPrompt());
  fs::rename(dir / ".zorbel", dir / ".zorbel-away");
  ASSERT_EQ(runZorbel({"init"}, {dir.path(), "", {}}).exitCode, 0);
  const std::string fresh = dir.read(Zorbel::NODE_CACHE_PATH);
  const std::string away = dir.read(".zorbel-away/node-cache");
  first.sendLine("save");
  ASSERT_TRUE(first.expect(
      "Save failed: \".zorbel\": it is no longer the data directory this session opened"));
  ASSERT_TRUE(first.expectPrompt());
  quitWithoutSaving(first);
  EXPECT_EQ(dir.read(Zorbel::NODE_CACHE_PATH), fresh);
  EXPECT_EQ(dir.read(".zorbel-away/node-cache"), away);
}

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

/// Runs body in a child that sees folder read-only, through a bind mount in a mount namespace
/// of its own; the child's exit code is body's answer. -2 when no such namespace can be made.
int runOnReadOnlyMount(const fs::path& folder, const std::function<int()>& body) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(ready[0]);
    const bool mounted =
        ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    const char answer = mounted ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    ::_exit(mounted ? body() : 0);
  }
  ::close(ready[1]);
  char answer = 'n';
  (void)!::read(ready[0], &answer, 1);
  ::close(ready[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return answer == 'y' ? WEXITSTATUS(status) : -2;
}

// A map on a read-only medium can be viewed: the session starts, says once that nothing can be
// saved there, and every save (quit's too) fails with that reason while the session goes on.
TEST_F(SaveAndLock, ADataDirectoryOnAReadOnlyFileSystemOpensForViewingAndRefusesToSave) {
  const std::string before = dir.read(Zorbel::NODE_CACHE_PATH);
  ProcessResult result;
  const int code = runOnReadOnlyMount(dir.path(), [&] {
    result = session("new x\nsave\nq\n\nq\nn\n");
    const std::string refusal =
        "Save failed: \".zorbel\": " + std::string(std::strerror(EROFS)) + "\n";
    const std::string notice =
        "The data directory is on a read-only file system: changes cannot be saved there.\n";
    auto occurrences = [&](const std::string& text) {
      std::size_t count = 0;
      for (std::size_t at = 0; (at = result.out.find(text, at)) != std::string::npos; ++at) {
        ++count;
      }
      return count;
    };
    const bool viewed = result.out.find("origin") != std::string::npos;
    if (result.exitCode != 0 || occurrences(notice) != 1 || occurrences(refusal) != 2 || !viewed) {
      std::cerr << result.out << result.err;
      return 1;
    }
    return 0;
  });
  if (code == -2) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(code, 0);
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
