// Reaching files of the working directory: a table of planted entries (links, a link to a
// folder outside, a FIFO, a socket, hidden folders, the data directory, "..") against every
// operation, under both ways of resolving a path.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/workdir.hpp"
#include "support/temp_workdir.hpp"

using namespace Zorbel;

namespace {

// Each test builds a fresh Planted tree, calls a workdir operation with a path relative to "work",
// and checks the ResultCode, the Report's failure text and failed path, and that nothing outside
// or in the stores changed. The suite runs every test twice, once per value passed to
// useOneCallResolution. CASES holds one expected reason per operation for each path, and
// OPERATIONS binds each operation to the PlantedCase column it is judged by, so the main test
// crosses the two tables. MISSING is the generic-category text of ENOENT, compared with
// report.failure when nothing is at a path.
const std::string MISSING = std::error_code(ENOENT, std::generic_category()).message();

// A working directory "work" beside a folder "victim" that no operation may touch.
class Planted {
 public:
  // The links are relative to their own folder, so "work/out" names dir/victim. "dl.md" dangles
  // into victim, so an operation that followed it and created the file would leave victim/new.md
  // behind, which expectUntouched catches.
  Planted()
      : dir({{"victim/secret.txt", "secret"},
             {"work/notes/a.md", "alpha"},
             {"work/.git/config", "cfg"},
             {"work/.zorbel/node-cache", "store"},
             {"work/.env", "env"}}) {
    fs::create_symlink("../victim", dir / "work/out");
    fs::create_symlink("notes/a.md", dir / "work/link.md");
    fs::create_symlink("../victim/new.md", dir / "work/dl.md");
    // A failed mkfifo is recorded as a non-fatal failure and setup goes on with the other entries.
    if (::mkfifo((dir / "work/pipe.md").c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo";
    makeSocket(dir / "work/sock.md");
  }

  fs::path work() const { return dir / "work"; }

  /// True when nothing outside the working directory and nothing of its stores changed.
  void expectUntouched() const {
    EXPECT_EQ(dir.read("victim/secret.txt"), "secret");
    EXPECT_FALSE(dir.exists("victim/new.md"));
    EXPECT_FALSE(dir.exists("victim/renamed.md"));
    EXPECT_EQ(dir.read("work/.zorbel/node-cache"), "store");
    EXPECT_EQ(dir.read("work/.git/config"), "cfg");
  }

  TempWorkdir dir;

 private:
  // Binding a Unix socket creates a socket file at the path, and it stays on disk after the
  // descriptor is closed. The address is zeroed first, so the copied path stays terminated.
  static void makeSocket(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "bind " << path;
    }
    ::close(fd);
  }
};

// The reason each operation gives for a path; "" when it succeeds.
struct PlantedCase {
  std::string path;
  // Each field is the expected report.failure for that operation, and an empty string means
  // SUCCESS is expected.
  std::string read, append, program, remove, rename;
};

// A link as the last component may itself be removed or renamed, while a link earlier in the path
// ("out/") refuses every operation. A "." component counts as not below the root. "gone/new.md"
// fails to append because its folder is absent, yet removal succeeds.
const PlantedCase CASES[] = {
    {"notes/a.md", "", "", "", "", ""},
    {"link.md", REASON_SYMLINK, REASON_SYMLINK, REASON_SYMLINK, "", ""},
    {"dl.md", REASON_SYMLINK, REASON_SYMLINK, REASON_SYMLINK, "", ""},
    {"out/secret.txt", REASON_LINK_ON_THE_WAY, REASON_LINK_ON_THE_WAY, REASON_LINK_ON_THE_WAY,
     REASON_LINK_ON_THE_WAY, REASON_LINK_ON_THE_WAY},
    {"pipe.md", REASON_NOT_REGULAR, REASON_NOT_REGULAR, REASON_NOT_REGULAR, "", ""},
    {"sock.md", REASON_NOT_REGULAR, REASON_NOT_REGULAR, REASON_NOT_REGULAR, "", ""},
    {".git/config", REASON_IN_HIDDEN_FOLDER, REASON_IN_HIDDEN_FOLDER, REASON_IN_HIDDEN_FOLDER,
     REASON_IN_HIDDEN_FOLDER, REASON_IN_HIDDEN_FOLDER},
    {".zorbel/node-cache", REASON_IN_HIDDEN_FOLDER, REASON_IN_HIDDEN_FOLDER,
     REASON_IN_HIDDEN_FOLDER, REASON_IN_HIDDEN_FOLDER, REASON_IN_HIDDEN_FOLDER},
    {".env", REASON_HIDDEN, REASON_HIDDEN, REASON_HIDDEN, REASON_HIDDEN, REASON_HIDDEN},
    {"../victim/secret.txt", REASON_NOT_BELOW, REASON_NOT_BELOW, REASON_NOT_BELOW, REASON_NOT_BELOW,
     REASON_NOT_BELOW},
    {"notes/./a.md", REASON_NOT_BELOW, REASON_NOT_BELOW, REASON_NOT_BELOW, REASON_NOT_BELOW,
     REASON_NOT_BELOW},
    // Nothing there: reading and renaming fail, appending and preparing make the file, and
    // removing has nothing to do.
    {"notes/new.md", MISSING, "", "", "", MISSING},
    {"gone/new.md", MISSING, MISSING, MISSING, "", MISSING},
    // A hidden path with nothing at it is no error for removal alone, so that a record of a
    // file that went missing can still be deleted.
    {".zorbel/none", REASON_IN_HIDDEN_FOLDER, REASON_IN_HIDDEN_FOLDER, REASON_IN_HIDDEN_FOLDER, "",
     REASON_IN_HIDDEN_FOLDER},
};

using Operation = std::function<ResultCode(const fs::path& work, const fs::path& path, Report*)>;

struct NamedOperation {
  const char* name;
  // Member pointer selecting this operation's column of a PlantedCase.
  std::string PlantedCase::*expected;
  Operation run;
};

const NamedOperation OPERATIONS[] = {
    {"read", &PlantedCase::read,
     [](const fs::path& work, const fs::path& path, Report* report) {
       WorkFile file;
       return openWorkFileForReading(work, path, file, report);
     }},
    {"append", &PlantedCase::append,
     [](const fs::path& work, const fs::path& path, Report* report) {
       WorkFile file;
       ResultCode code = openWorkFileForAppending(work, path, file, report);
       if (code == SUCCESS) {
         // writeAll returns false on success. Writing one byte shows that the returned descriptor
         // really accepts writes.
         EXPECT_FALSE(writeAll(file.fd.get(), "+"));
       }
       return code;
     }},
    {"program", &PlantedCase::program,
     [](const fs::path& work, const fs::path& path, Report* report) {
       // With REGULAR_OR_NEW a missing file in an existing folder passes ("notes/new.md"), but one
       // in a missing folder does not.
       return prepareForProgram(work, path, ProgramFile::REGULAR_OR_NEW, report);
     }},
    {"remove", &PlantedCase::remove,
     [](const fs::path& work, const fs::path& path, Report* report) {
       return removeWorkEntry(work, path, report);
     }},
    {"rename", &PlantedCase::rename,
     [](const fs::path& work, const fs::path& path, Report* report) {
       // The new name is resolved in the source's folder, so for "out/secret.txt" it would land in
       // victim.
       return renameWorkEntry(work, path, "renamed.md", report);
     }},
};

class WorkdirPlanted : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { useOneCallResolution(GetParam()); }
  // Puts resolution back to one call whichever value the test ran with.
  void TearDown() override { useOneCallResolution(true); }
};

TEST_P(WorkdirPlanted, EveryOperationRefusesWhatItMayNotReach) {
  for (const auto& operation : OPERATIONS) {
    for (const auto& planted : CASES) {
      SCOPED_TRACE(std::string(operation.name) + " " + planted.path);
      // Built anew for each pair, because a successful remove, rename or append changes the tree.
      Planted dir;
      Report report;
      const ResultCode code = operation.run(dir.work(), planted.path, &report);
      const std::string& expected = planted.*operation.expected;
      if (expected.empty()) {
        EXPECT_EQ(code, SUCCESS) << report.failure;
        EXPECT_FALSE(report.failed());
      } else {
        EXPECT_EQ(code, REFUSED);
        EXPECT_EQ(report.failure, expected);
        // The failed path is the root joined with the path exactly as given, without normalising
        // "..".
        EXPECT_EQ(report.failedPath, dir.work() / planted.path);
      }
      dir.expectUntouched();
    }
  }
}

TEST_P(WorkdirPlanted, ActsOnTheLinkItselfNeverOnWhatItNames) {
  Planted dir;
  // A null report is accepted when no failure detail is wanted.
  ASSERT_EQ(removeWorkEntry(dir.work(), "link.md", nullptr), SUCCESS);
  EXPECT_FALSE(dir.dir.exists("work/link.md"));
  EXPECT_EQ(dir.dir.read("work/notes/a.md"), "alpha");
  ASSERT_EQ(renameWorkEntry(dir.work(), "dl.md", "moved.md", nullptr), SUCCESS);
  // The moved entry is still the link, and its dangling target was not created.
  EXPECT_TRUE(fs::is_symlink(dir.dir / "work/moved.md"));
  EXPECT_FALSE(dir.dir.exists("victim/new.md"));
}

TEST_P(WorkdirPlanted, RemovesAnEmptyFolderButNeverRecurses) {
  Planted dir;
  // A trailing "/" adds a folder instead of a file.
  dir.dir.add({"work/empty/", ""});
  EXPECT_EQ(removeWorkEntry(dir.work(), "empty", nullptr), SUCCESS);
  EXPECT_FALSE(dir.dir.exists("work/empty"));
  Report report;
  // "notes" still holds a.md, so removal is refused and its content stays.
  EXPECT_EQ(removeWorkEntry(dir.work(), "notes", &report), REFUSED);
  EXPECT_EQ(report.failedPath, dir.work() / "notes");
  EXPECT_EQ(dir.dir.read("work/notes/a.md"), "alpha");
}

TEST_P(WorkdirPlanted, RenameNeverReplacesAndNeverMakesAHiddenOrForeignName) {
  struct {
    std::string newName, failedPath, reason;
  } cases[] = {
      {"b.md", "notes/b.md", std::error_code(EEXIST, std::generic_category()).message()},
      {".hidden.md", "notes/.hidden.md", REASON_HIDDEN},
      {"..", "notes/..", unstorableReason("..")},
      {"x/y.md", "notes/x/y.md", unstorableReason("x/y.md")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.newName);
    Planted dir;
    dir.dir.add({"work/notes/b.md", "beta"});
    Report report;
    EXPECT_EQ(renameWorkEntry(dir.work(), "notes/a.md", c.newName, &report), REFUSED);
    EXPECT_EQ(report.failedPath, dir.work() / c.failedPath);
    EXPECT_EQ(report.failure, c.reason);
    EXPECT_EQ(dir.dir.read("work/notes/a.md"), "alpha");
    EXPECT_EQ(dir.dir.read("work/notes/b.md"), "beta");
  }
}

TEST_P(WorkdirPlanted, MovesIntoAFolderOnlyWhenItIsARealFolderBeneath) {
  struct {
    std::string folder, reason;
  } cases[] = {
      {"notes", ""},
      {"out", REASON_SYMLINK},  // the link itself is not followed
      {".git", REASON_HIDDEN},
      {"link.md", REASON_SYMLINK},
      {"pipe.md", std::error_code(ENOTDIR, std::generic_category()).message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Planted dir;
    dir.dir.add({"work/top.md", "top"});
    Report report;
    // The arguments are the source, the destination folder and the name it takes there.
    const ResultCode code = moveWorkEntryInto(dir.work(), "top.md", c.folder, "top.md", &report);
    if (c.reason.empty()) {
      EXPECT_EQ(code, SUCCESS) << report.failure;
      EXPECT_EQ(dir.dir.read("work/notes/top.md"), "top");
    } else {
      EXPECT_EQ(code, REFUSED);
      EXPECT_EQ(report.failedPath, dir.work() / c.folder);
      EXPECT_EQ(report.failure, c.reason);
      EXPECT_EQ(dir.dir.read("work/top.md"), "top");
    }
    dir.expectUntouched();
  }
}

TEST_P(WorkdirPlanted, AppendingCreatesAMissingFileAndKeepsExistingText) {
  Planted dir;
  WorkFile made;
  ASSERT_EQ(openWorkFileForAppending(dir.work(), "notes/new.md", made, nullptr), SUCCESS);
  EXPECT_TRUE(made.created);
  WorkFile existing;
  ASSERT_EQ(openWorkFileForAppending(dir.work(), "notes/a.md", existing, nullptr), SUCCESS);
  EXPECT_FALSE(existing.created);
  // 5 is the length of "alpha", the size before anything is appended.
  EXPECT_EQ(existing.size, 5);
  ASSERT_FALSE(writeAll(existing.fd.get(), " more"));
  EXPECT_EQ(dir.dir.read("work/notes/a.md"), "alpha more");
  WorkFile read;
  ASSERT_EQ(openWorkFileForReading(dir.work(), "notes/a.md", read, nullptr), SUCCESS);
  std::string text;
  ASSERT_FALSE(readAll(read.fd.get(), text));
  EXPECT_EQ(text, "alpha more");
  // Equal inodes show that the reading and appending calls opened the same file.
  EXPECT_EQ(read.inode, existing.inode);
}

TEST_P(WorkdirPlanted, AProgramMayGetAFolderOnlyWhenAFolderIsAllowed) {
  Planted dir;
  EXPECT_EQ(prepareForProgram(dir.work(), "notes", ProgramFile::REGULAR_OR_FOLDER, nullptr),
            SUCCESS);
  Report report;
  EXPECT_EQ(prepareForProgram(dir.work(), "notes", ProgramFile::REGULAR_OR_NEW, &report), REFUSED);
  EXPECT_EQ(report.failure, REASON_NOT_REGULAR);
  // The same report is reused, and only the missing file's absence is checked afterwards.
  EXPECT_EQ(prepareForProgram(dir.work(), "missing.md", ProgramFile::REGULAR_OR_FOLDER, &report),
            REFUSED);
  EXPECT_FALSE(dir.dir.exists("work/missing.md"));
}

TEST_P(WorkdirPlanted, FoldersAreMadeBeneathTheRootWithoutFollowingLinks) {
  Planted dir;
  // Returns true on success and makes each missing level, here both "made" and "deeper".
  EXPECT_TRUE(makeFoldersBeneath(dir.work(), "made/deeper", nullptr));
  EXPECT_TRUE(fs::is_directory(dir.dir / "work/made/deeper"));
  Report report;
  // The first component is a link, so nothing is created behind it in victim.
  EXPECT_FALSE(makeFoldersBeneath(dir.work(), "out/inside", &report));
  EXPECT_EQ(report.failure, REASON_SYMLINK);
  EXPECT_FALSE(dir.dir.exists("victim/inside"));
}

INSTANTIATE_TEST_SUITE_P(Resolution, WorkdirPlanted, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           // Test names get "OneCall" for true and "Walk" for false.
                           return info.param ? std::string("OneCall") : std::string("Walk");
                         });

}  // namespace
