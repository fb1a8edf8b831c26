// The data directory: "init", the checks before it is used, and its lock.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/refresh.hpp"
#include "core/store.hpp"
#include "core/zorbel.hpp"
#include "support/capture.hpp"
#include "support/file_faults.hpp"
#include "support/file_size_limit.hpp"
#include "support/graph.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_workdir.hpp"
#include "support/unprivileged.hpp"

using namespace Zorbel;

// ---- initialisation ----

TEST(InitDataDir, FreshDirectoryGetsItsFoldersAndThreeReservedRecords) {
  TempWorkdir dir;
  EXPECT_EQ(initDataDir(dir.path()), SUCCESS);
  EXPECT_TRUE(fs::is_directory(dir / DATA_DIR));
  EXPECT_TRUE(fs::is_directory(dir / CONNECTOME_DIR));
  EXPECT_TRUE(fs::is_directory(dir / GEOMETER_DIR));
  EXPECT_TRUE(fs::is_empty(dir / CONNECTOME_DIR));

  std::string text = dir.read(NODE_CACHE_PATH);
  ASSERT_GE(text.size(), 21u);
  EXPECT_EQ(text.substr(0, 4), "0.0,");
  EXPECT_EQ(text[20], '\n');
  std::istringstream records(text.substr(21));
  std::vector<std::string> lines;
  for (std::string line; std::getline(records, line);) lines.push_back(line);
  EXPECT_EQ(lineSet(lines), (Lines{".zorbel/origin,1", ".zorbel/base,3", ".zorbel/meta,3"}));
  EXPECT_FALSE(dir.exists(NODE_CACHE_TEMP_PATH));
}

TEST(InitDataDir, SecondInitIsRefusedOnStandardErrorAndChangesNothing) {
  TempWorkdir dir;
  ASSERT_EQ(initDataDir(dir.path()), SUCCESS);
  std::string before = dir.read(NODE_CACHE_PATH);
  Capture capture;
  EXPECT_EQ(initDataDir(dir.path()), ALREADY_EXISTS);
  EXPECT_EQ(capture.err(), "Directory is already initialized.: File exists\n");
  EXPECT_EQ(capture.out(), "");
  EXPECT_EQ(dir.read(NODE_CACHE_PATH), before);
}

TEST(InitDataDir, PlainFileNamedLikeTheDataDirCountsAsInitialised) {
  TempWorkdir dir({{".zorbel", "not a folder"}});
  EXPECT_TRUE(isInitialized(dir.path()));
  Capture capture;
  EXPECT_EQ(initDataDir(dir.path()), ALREADY_EXISTS);
  EXPECT_EQ(dir.read(".zorbel"), "not a folder");
}

TEST(InitDataDir, MissingWorkingDirectoryIsRefusedWithTheSystemReason) {
  TempWorkdir dir;
  Report report;
  Capture capture;
  EXPECT_EQ(initDataDir(dir / "nowhere", &report), REFUSED);
  EXPECT_EQ(capture.err(), "Unable to create the data directory.: No such file or directory\n");
  EXPECT_EQ(report.failedPath, dir / "nowhere" / DATA_DIR);
  EXPECT_FALSE(dir.exists("nowhere"));
}

TEST(InitDataDir, UnwritableNodeCacheLeavesNoHalfMadeDataDirectory) {
  // A working directory whose path is so long that its folders can still be made but the
  // node-cache file's path passes the system's limit of 4096 bytes.
  TempWorkdir dir;
  fs::path deep = dir.path();
  const std::size_t wanted = 4075;
  while (deep.native().size() + 201 < wanted) deep /= std::string(200, 'd');
  deep /= std::string(wanted - deep.native().size() - 1, 'e');
  ASSERT_EQ(deep.native().size(), wanted);
  fs::create_directories(deep);
  Report report;
  Capture capture;
  EXPECT_EQ(initDataDir(deep, &report), REFUSED);
  EXPECT_TRUE(report.failed());
  EXPECT_EQ(capture.err(), "Unable to create the data directory.: File name too long\n");
  EXPECT_FALSE(fs::exists(deep / DATA_DIR));
}

TEST(IsInitialized, FollowsTheDataDirectoryWhateverItIs) {
  TempWorkdir dir({{"plain/", ""}, {"made/.zorbel/", ""}});
  EXPECT_FALSE(isInitialized(dir / "plain"));
  EXPECT_TRUE(isInitialized(dir / "made"));
  EXPECT_FALSE(isInitialized(dir / "missing"));
}

TEST(DataDirProblem, OnlyARealFolderOfThisUserIsUsable) {
  TempWorkdir real({{".zorbel/", ""}});
  EXPECT_EQ(dataDirProblem(real.path()), "");
  TempWorkdir file({{".zorbel", "x"}});
  EXPECT_EQ(dataDirProblem(file.path()), "it is not a folder");
  TempWorkdir link;
  fs::create_symlink(real / ".zorbel", link / ".zorbel");
  EXPECT_EQ(dataDirProblem(link.path()), "it is a symbolic link");
}

TEST(LockDataDir, ASecondHolderIsRefusedAndToldWhoHoldsIt) {
  TempWorkdir dir({{".zorbel/", ""}});
  DataDirLock first;
  long holder = -1;
  ASSERT_EQ(lockDataDir(dir.path(), first, holder), SUCCESS);
  EXPECT_TRUE(first.held());
  EXPECT_EQ(dir.read(LOCK_PATH), std::to_string(::getpid()) + "\n");
  DataDirLock second;
  Report report;
  EXPECT_EQ(lockDataDir(dir.path(), second, holder, &report), REFUSED);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(holder, ::getpid());
  EXPECT_FALSE(report.failed());
  first = DataDirLock();  // released
  EXPECT_EQ(lockDataDir(dir.path(), second, holder), SUCCESS);
}

TEST(LockDataDir, ALinkAtTheLockFileIsRefusedAndItsTargetUntouched) {
  TempWorkdir outside({{"victim", "precious"}});
  TempWorkdir dir({{".zorbel/", ""}});
  fs::create_symlink(outside / "victim", dir / LOCK_PATH);
  DataDirLock lock;
  long holder = 0;
  Report report;
  EXPECT_EQ(lockDataDir(dir.path(), lock, holder, &report), REFUSED);
  EXPECT_EQ(report.failure, "is a symbolic link");
  EXPECT_EQ(outside.read("victim"), "precious");
}

namespace {

struct stat statusOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

/// Another process's hold on a lock file: an open file of its own, locked.
struct ForeignHold {
  explicit ForeignHold(const fs::path& file) : fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  ~ForeignHold() { ::close(fd); }
  int fd;
};

}  // namespace

// A lock file that is a second name of a file of the working directory (as an archive can
// carry) is never written into: a fresh lock takes its name, and the file keeps its bytes.
TEST(LockDataDir, ALockFileWithAnotherNameIsReplacedNeverWritten) {
  TempWorkdir dir({{".zorbel/", ""}, {"notes.md", "precious"}});
  ASSERT_EQ(::link((dir / "notes.md").c_str(), (dir / LOCK_PATH).c_str()), 0);
  DataDirLock lock;
  long holder = 0;
  ASSERT_EQ(lockDataDir(dir.path(), lock, holder), SUCCESS);
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(dir.read("notes.md"), "precious");
  EXPECT_EQ(statusOf(dir / "notes.md").st_nlink, 1u);
  EXPECT_EQ(dir.read(LOCK_PATH), std::to_string(::getpid()) + "\n");
  EXPECT_EQ(dataDirEntries(dir), (std::set<std::string>{"lock"}));
  EXPECT_EQ(lock.checkStillHeld(dir.path()), SUCCESS);
}

// Two starts at once: between one's open and its lock, the other puts a fresh lock file at the
// name. The first then holds nothing that guards the name, sees so and tries the name again.
TEST(LockDataDir, ALockFileReplacedBeforeItIsLockedIsTriedAgain) {
  for (bool othersHold : {false, true}) {
    SCOPED_TRACE(othersHold ? "held by the other start" : "left unlocked");
    TempWorkdir dir({{".zorbel/lock", "1\n"}});
    std::unique_ptr<ForeignHold> other;
    int locks = 0;
    FileCallFaults faults([&](FileCall call, std::string_view, std::string_view) {
      if (call == FileCall::LOCK && ++locks == 1) {
        dir.add({".zorbel/fresh", "4242\n"});
        fs::rename(dir / ".zorbel/fresh", dir / LOCK_PATH);
        if (othersHold) other = std::make_unique<ForeignHold>(dir / LOCK_PATH);
      }
      return 0;
    });
    DataDirLock lock;
    long holder = 0;
    const ResultCode code = lockDataDir(dir.path(), lock, holder);
    if (othersHold) {
      EXPECT_EQ(code, REFUSED);
      EXPECT_EQ(holder, 4242);
      EXPECT_FALSE(lock.held());
    } else {
      ASSERT_EQ(code, SUCCESS);
      EXPECT_EQ(lock.checkStillHeld(dir.path()), SUCCESS);
      EXPECT_EQ(dir.read(LOCK_PATH), std::to_string(::getpid()) + "\n");
    }
  }
}

// The session checks before each save that the data directory and the lock file are still the
// ones it locked: one deleted, replaced or moved away and made anew may be another session's.
TEST(DataDirLock, ASaveIsAllowedOnlyWhileTheDataDirectoryAndItsLockAreTheOnesLocked) {
  struct Case {
    const char* what;
    std::function<void(const TempWorkdir&)> change;
    fs::path path;  ///< the path the refusal names, none when the save may go on
  };
  const Case cases[] = {
      {"nothing changed", [](const TempWorkdir&) {}, ""},
      {"lock deleted", [](const TempWorkdir& d) { fs::remove(d / LOCK_PATH); }, LOCK_PATH},
      {"lock replaced",
       [](const TempWorkdir& d) {
         d.add({".zorbel/other", "1\n"});
         fs::rename(d / ".zorbel/other", d / LOCK_PATH);
       },
       LOCK_PATH},
      {"data directory made anew",
       [](const TempWorkdir& d) {
         fs::rename(d / DATA_DIR, d / ".zorbel-away");
         ASSERT_EQ(initDataDir(d.path()), SUCCESS);
       },
       DATA_DIR},
      {"data directory gone",
       [](const TempWorkdir& d) { fs::rename(d / DATA_DIR, d / ".zorbel-away"); }, DATA_DIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempWorkdir dir({{".zorbel/", ""}});
    DataDirLock lock;
    long holder = 0;
    ASSERT_EQ(lockDataDir(dir.path(), lock, holder), SUCCESS);
    c.change(dir);
    Report report;
    if (c.path.empty()) {
      EXPECT_EQ(lock.checkStillHeld(dir.path(), &report), SUCCESS);
      EXPECT_FALSE(report.failed());
    } else {
      EXPECT_EQ(lock.checkStillHeld(dir.path(), &report), REFUSED);
      EXPECT_EQ(report.failedPath, dir / c.path);
      EXPECT_THAT(report.failure, testing::HasSubstr("no longer"));
    }
  }
}

// On a read-only file system the lock cannot be written: the data directory opens for reading
// only, whether a lock file was there to hold or not, and no save is allowed.
TEST(LockDataDir, AReadOnlyFileSystemOpensTheDataDirectoryForReadingOnly) {
  for (bool lockFileThere : {true, false}) {
    SCOPED_TRACE(lockFileThere ? "lock file there" : "no lock file");
    TempWorkdir dir({{".zorbel/", ""}});
    if (lockFileThere) dir.add({LOCK_PATH.string(), "1\n"});
    int opens = 0;
    FileCallFaults faults([&](FileCall call, std::string_view path, std::string_view) {
      if (call != FileCall::OPEN) return 0;
      // The lock file may be opened for reading (the second open), nothing else.
      if (path.ends_with("/.zorbel/lock")) return ++opens == 1 ? EROFS : 0;
      return EROFS;
    });
    DataDirLock lock;
    long holder = 0;
    Report report;
    ASSERT_EQ(lockDataDir(dir.path(), lock, holder, &report), SUCCESS) << report.failure;
    EXPECT_TRUE(lock.readOnly());
    EXPECT_EQ(lock.held(), lockFileThere);
    EXPECT_EQ(lock.checkStillHeld(dir.path(), &report), REFUSED);
    EXPECT_EQ(report.failedPath, dir / DATA_DIR);
    EXPECT_EQ(report.failure, std::strerror(EROFS));
  }
}
