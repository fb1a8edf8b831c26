// The one way to reach a file of the working directory: every folder on the way is opened
// beneath the working directory without following a symbolic link, hidden folders are never
// acted in, and the last component is acted on without following it. A working directory may
// come from someone else, so its links must never carry an operation outside it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <system_error>

#include "core/zorbel.hpp"

namespace Zorbel {

/// Why a path is refused; each follows the quoted path in a failure line. The operations below
/// report the path joined to the working directory, as every core operation does.
inline constexpr const char* REASON_SYMLINK = "is a symbolic link";
inline constexpr const char* REASON_NOT_REGULAR = "not a regular file";
inline constexpr const char* REASON_LINK_ON_THE_WAY = "passes through a symbolic link";
inline constexpr const char* REASON_HIDDEN = "is hidden";
inline constexpr const char* REASON_IN_HIDDEN_FOLDER = "lies in a hidden folder";
inline constexpr const char* REASON_NOT_BELOW = "is not a path below the working directory";
inline constexpr const char* REASON_MERGED_INTO_ITSELF = "is one of the files merged into it";

/// A file descriptor, closed when the object goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  /// The descriptor; -1 when there is none.
  int get() const { return fd_; }
  /// True when a descriptor is held.
  explicit operator bool() const { return fd_ >= 0; }
  /// Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

/// The system's text for an error number, as a failure line gives it.
std::string errnoMessage(int error);

/// Renames between two folders without replacing what is at the new name; a file system that
/// cannot refuse atomically is checked first. 0, or the error number of the failure.
int renameAtNoReplace(int fromDir, const std::string& fromName, int toDir,
                      const std::string& toName);

/// True when the status is that of the regular file with the device and inode: the file that
/// was made or changed has not been replaced since.
bool isSameRegularFile(const struct stat& status, dev_t device, ino_t inode);

/// A name that begins with '.': refresh never tracks it, so it never becomes a jotlet's file.
bool isHiddenName(std::string_view name);

/// An entry of the working directory, reached without following any link.
struct WorkEntry {
  UniqueFd folder;   ///< the folder that holds the entry (a path-only descriptor); none when a
                     ///< folder on the way is missing
  std::string name;  ///< the last component
  /// What the last component itself is (a link is not followed): not_found when nothing is
  /// there, none when that could not be learnt.
  fs::file_type type = fs::file_type::none;
  std::string refusal;  ///< why the path may not be used; empty when it may

  /// True when the path may not be used.
  bool refused() const { return !refusal.empty(); }
  /// True when something is known to be at the path.
  bool exists() const { return type != fs::file_type::not_found && type != fs::file_type::none; }
};

/// Reaches a path relative to the working directory: it must be a plain relative path, every
/// folder on the way is opened beneath the working directory without following a link, and no
/// component may be hidden. The type of the last component is learnt even when a hidden
/// component refuses the path, so that a caller can tell that nothing is there.
WorkEntry reachWorkEntry(const fs::path& workingDir, const fs::path& relative);

/// Uses the kernel's one-call resolution when it has it (the default); false walks one folder
/// at a time, as on kernels without it. For tests of both ways.
void useOneCallResolution(bool enabled);

/// Removes the entry (a file, a link itself, or an empty folder) without recursing or following
/// it; nothing at the path is no error. 0, or 9 with the failure in the report. Within a
/// command's transaction a file is moved into the data directory until the command completes.
ResultCode removeWorkEntry(const fs::path& workingDir, const fs::path& relative, ReportTo report);

/// Renames the entry beside itself, never replacing what is there and never onto a hidden or
/// unstorable name. 0, or 9 with the failure in the report.
ResultCode renameWorkEntry(const fs::path& workingDir, const fs::path& relative,
                           const std::string& newName, ReportTo report);

/// Moves the entry into the folder at folderPath (relative too) under the name, never
/// replacing what is there. 0, or 9 with the failure in the report.
ResultCode moveWorkEntryInto(const fs::path& workingDir, const fs::path& relative,
                             const fs::path& folderPath, const std::string& name, ReportTo report);

/// A regular file of the working directory, open.
struct WorkFile {
  UniqueFd fd;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;        ///< its size when it was opened
  bool created = false;  ///< made by the opening call
};

/// Opens a regular file for reading, without blocking or following it. 0, or 9 with the
/// failure ("is a symbolic link", "not a regular file", ...) in the report.
ResultCode openWorkFileForReading(const fs::path& workingDir, const fs::path& relative,
                                  WorkFile& file, ReportTo report);

/// Opens a regular file for appending, without blocking or following it; a missing file is
/// created, never through a link. 0, or 9 with the failure in the report.
ResultCode openWorkFileForAppending(const fs::path& workingDir, const fs::path& relative,
                                    WorkFile& file, ReportTo report);

/// Removes a file that an opening call made, when it is still that file; never taken back.
ResultCode removeMadeFile(const fs::path& workingDir, const fs::path& relative,
                          const WorkFile& file);

/// What may be at a path handed to an external program.
enum class ProgramFile {
  REGULAR_OR_FOLDER,  ///< a regular file or a folder, which exists
  REGULAR_OR_NEW,     ///< a regular file; a missing one is created empty first
};

/// Checks (and, for REGULAR_OR_NEW, makes) the file at the path before a program gets it.
/// 0, or 9 with the failure in the report.
ResultCode prepareForProgram(const fs::path& workingDir, const fs::path& relative, ProgramFile kind,
                             ReportTo report);

/// Reads the rest of an open file.
std::error_code readAll(int fd, std::string& content);
/// Writes the whole text to an open file.
std::error_code writeAll(int fd, std::string_view text);
/// Copies the rest of an open file to another a piece at a time, so that a source of any size
/// needs no more memory than the piece; readFailed tells which side failed.
std::error_code copyAll(int from, int to, bool& readFailed);

/// Opens (making each missing one) the folders of relative beneath root, never following a
/// link; the path-only descriptor of the last one, or none with the failure in the report.
UniqueFd makeFoldersBeneath(const fs::path& root, const fs::path& relative, ReportTo report);

}  // namespace Zorbel
