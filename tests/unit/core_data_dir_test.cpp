// The data directory: "init", the checks before it is used, and its lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/refresh.hpp"
#include "core/store.hpp"
#include "core/zorbel.hpp"
#include "support/capture.hpp"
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
