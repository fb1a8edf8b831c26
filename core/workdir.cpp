#include "core/workdir.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "core/faults.hpp"
#include "core/files.hpp"
#include "core/transaction.hpp"

namespace Zorbel {

namespace {

// Path-only descriptors are enough to name the folder of an entry in the *at calls, and need
// no read permission on the folders.
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::atomic<bool> oneCallResolution{true};

ResultCode refuseErrno(ReportTo report, const fs::path& path, int error) {
  return report.refuse(path, errnoMessage(error));
}

fs::file_type typeOf(mode_t mode) {
  if (S_ISREG(mode)) return fs::file_type::regular;
  if (S_ISDIR(mode)) return fs::file_type::directory;
  if (S_ISLNK(mode)) return fs::file_type::symlink;
  if (S_ISFIFO(mode)) return fs::file_type::fifo;
  if (S_ISSOCK(mode)) return fs::file_type::socket;
  if (S_ISCHR(mode)) return fs::file_type::character;
  if (S_ISBLK(mode)) return fs::file_type::block;
  return fs::file_type::unknown;
}

// The components of a relative path's text; the caller has checked that none is empty.
std::vector<std::string> componentsOf(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    parts.push_back(text.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Opens one folder below `at` without following it; on failure the error says whether a link
// (ELOOP), nothing (ENOENT) or something else stood there.
UniqueFd openFolderNoFollow(int at, const std::string& name, int& error) {
  UniqueFd fd(::openat(at, name.c_str(), FOLDER_FLAGS | O_NOFOLLOW));
  struct stat st = {};
  if (fd && ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return fd;
  error = errno;
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
  } else if (S_ISLNK(st.st_mode)) {
    error = ELOOP;
  } else if (!S_ISDIR(st.st_mode)) {
    error = ENOTDIR;
  }
  return UniqueFd();
}

// Opens the folders of the path one by one, as on kernels without the one-call resolution.
UniqueFd walkFolders(int root, const std::vector<std::string>& folders, int& error) {
  UniqueFd current(::openat(root, ".", FOLDER_FLAGS));
  if (!current) {
    error = errno;
    return current;
  }
  for (const auto& folder : folders) {
    UniqueFd next = openFolderNoFollow(current.get(), folder, error);
    if (!next) return next;
    current = std::move(next);
  }
  return current;
}

// Opens the folder that holds the last component, beneath root, following no link.
UniqueFd openFoldersBeneath(int root, const std::vector<std::string>& folders, int& error) {
  if (folders.empty() || !oneCallResolution.load()) return walkFolders(root, folders, error);
  std::string joined;
  for (const auto& folder : folders) {
    if (!joined.empty()) joined += '/';
    joined += folder;
  }
  struct open_how how = {};
  how.flags = FOLDER_FLAGS;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // glibc has no wrapper for it.
  const long fd = ::syscall(SYS_openat2, root, joined.c_str(), &how, sizeof how);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
  error = errno;
  // Older kernels, or a sandbox that filters the call: the walk is as safe, only slower.
  if (error == ENOSYS || error == EPERM) {
    oneCallResolution = false;
    return walkFolders(root, folders, error);
  }
  return UniqueFd();
}

ResultCode renameNoReplace(int fromDir, const std::string& fromName, int toDir,
                           const std::string& toName, const fs::path& from, const fs::path& to,
                           ReportTo report) {
  const int error = renameAtNoReplace(fromDir, fromName, toDir, toName);
  if (error == 0) return SUCCESS;
  return refuseErrno(report, error == EEXIST ? to : from, error);
}

// Checks a name that an entry is to be given.
ResultCode checkNewName(const std::string& name, const fs::path& shown, ReportTo report) {
  if (!isStorableName(name)) return report.refuse(shown, unstorableReason(name));
  if (isHiddenName(name)) return report.refuse(shown, REASON_HIDDEN);
  return SUCCESS;
}

// The refusal of an entry that must exist and be a regular file; empty when it is one.
std::string regularFileRefusal(const WorkEntry& entry) {
  if (entry.refused()) return entry.refusal;
  if (!entry.exists()) return errnoMessage(ENOENT);
  if (entry.type == fs::file_type::symlink) return REASON_SYMLINK;
  if (entry.type != fs::file_type::regular) return REASON_NOT_REGULAR;
  return {};
}

// Opens the regular file the entry names; O_NONBLOCK so that whatever was swapped in since the
// look cannot block, and fstat decides, not the name.
ResultCode openRegular(const WorkEntry& entry, int flags, const fs::path& shown, WorkFile& file,
                       ReportTo report) {
  UniqueFd fd(::openat(entry.folder.get(), entry.name.c_str(),
                       flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd) {
    if (errno == ELOOP) return report.refuse(shown, REASON_SYMLINK);
    return refuseErrno(report, shown, errno);
  }
  struct stat st = {};
  if (::fstat(fd.get(), &st) != 0) return refuseErrno(report, shown, errno);
  if (!S_ISREG(st.st_mode)) return report.refuse(shown, REASON_NOT_REGULAR);
  file.fd = std::move(fd);
  file.device = st.st_dev;
  file.inode = st.st_ino;
  file.size = st.st_size;
  return SUCCESS;
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

std::string errnoMessage(int error) {
  return std::error_code(error, std::generic_category()).message();
}

int renameAtNoReplace(int fromDir, const std::string& fromName, int toDir,
                      const std::string& toName) {
  if (::renameat2(fromDir, fromName.c_str(), toDir, toName.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot refuse atomically: check, then rename, as the next best thing.
  struct stat st = {};
  if (::fstatat(toDir, toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(fromDir, fromName.c_str(), toDir, toName.c_str()) == 0 ? 0 : errno;
}

bool isSameRegularFile(const struct stat& status, dev_t device, ino_t inode) {
  return S_ISREG(status.st_mode) && status.st_dev == device && status.st_ino == inode;
}

bool isHiddenName(std::string_view name) { return !name.empty() && name.front() == '.'; }

void useOneCallResolution(bool enabled) { oneCallResolution = enabled; }

WorkEntry reachWorkEntry(const fs::path& workingDir, const fs::path& relative) {
  WorkEntry entry;
  const std::string& text = relative.native();
  // Records hold plain relative paths; "..", "." or a leading slash would leave the folder.
  if (text.empty() || !isStorableRelativePath(std::string_view(text))) {
    entry.refusal = REASON_NOT_BELOW;
    return entry;
  }
  std::vector<std::string> folders = componentsOf(text);
  entry.name = folders.back();
  folders.pop_back();

  UniqueFd root(::open(workingDir.c_str(), FOLDER_FLAGS));
  if (!root) {
    entry.refusal = errnoMessage(errno);
    return entry;
  }
  int error = 0;
  UniqueFd folder = openFoldersBeneath(root.get(), folders, error);
  if (!folder) {
    if (error == ENOENT || error == ENOTDIR) {
      // Nothing can be at the path: no error for a caller that only removes.
      entry.type = fs::file_type::not_found;
    } else {
      entry.refusal = error == ELOOP ? REASON_LINK_ON_THE_WAY : errnoMessage(error);
      return entry;
    }
  } else {
    struct stat st = {};
    if (::fstatat(folder.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.type = typeOf(st.st_mode);
    } else if (errno == ENOENT) {
      entry.type = fs::file_type::not_found;
    } else {
      entry.refusal = errnoMessage(errno);
      return entry;
    }
  }
  bool hiddenFolder = false;
  for (const auto& name : folders) hiddenFolder = hiddenFolder || isHiddenName(name);
  // Refresh never tracks hidden entries, the data directory among them, so nothing in them is
  // a jotlet's file; the look above only says whether anything is there.
  if (hiddenFolder) {
    entry.refusal = REASON_IN_HIDDEN_FOLDER;
  } else if (isHiddenName(entry.name)) {
    entry.refusal = REASON_HIDDEN;
  } else {
    entry.folder = std::move(folder);
  }
  return entry;
}

ResultCode removeWorkEntry(const fs::path& workingDir, const fs::path& relative, ReportTo report) {
  WorkEntry entry = reachWorkEntry(workingDir, relative);
  // A path that has gone already is no error: the refresh reporter deletes jotlets whose files
  // went missing.
  if (entry.type == fs::file_type::not_found) return SUCCESS;
  if (entry.refused()) return report.refuse(workingDir / relative, entry.refusal);
  faultPoint();
  const bool folder = entry.type == fs::file_type::directory;
  FileJournal* journal = openFileJournal();
  // Within a command a file is moved aside, so that the command can still be taken back.
  if (journal && !folder &&
      journal->removeAside(workingDir, relative, entry.folder.get(), entry.name)) {
    return SUCCESS;
  }
  // An empty folder is removed at once and made again should the command be taken back.
  FileJournal::Step step;
  if (journal && folder) {
    struct stat status = {};
    if (::fstatat(entry.folder.get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return refuseErrno(report, workingDir / relative, errno);
    }
    step = FileJournal::Step(FileJournal::Step::Kind::FOLDER_REMOVED, workingDir, relative);
    step.mode = status.st_mode;
    journal->reserve();
  }
  // Non-recursive, as before: a folder that still holds entries is refused by the system.
  if (::unlinkat(entry.folder.get(), entry.name.c_str(), folder ? AT_REMOVEDIR : 0) != 0) {
    if (errno == ENOENT) return SUCCESS;
    return refuseErrno(report, workingDir / relative, errno);
  }
  if (journal && folder) journal->add(std::move(step));
  return SUCCESS;
}

ResultCode removeMadeFile(const fs::path& workingDir, const fs::path& relative,
                          const WorkFile& file) {
  WorkEntry entry = reachWorkEntry(workingDir, relative);
  if (!entry.exists() || entry.refused()) return SUCCESS;
  struct stat status = {};
  if (::fstatat(entry.folder.get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !isSameRegularFile(status, file.device, file.inode)) {
    return REFUSED;
  }
  return ::unlinkat(entry.folder.get(), entry.name.c_str(), 0) == 0 ? SUCCESS : REFUSED;
}

namespace {

// Renames as renameNoReplace does and, within a command, records how to rename it back.
ResultCode renameRecorded(int fromDir, const std::string& fromName, int toDir,
                          const std::string& toName, const fs::path& workingDir,
                          const fs::path& relative, const fs::path& target, ReportTo report) {
  faultPoint();
  FileJournal* journal = openFileJournal();
  FileJournal::Step step;
  if (journal) {
    step = FileJournal::Step(FileJournal::Step::Kind::RENAMED, workingDir, relative, target);
    journal->reserve();
  }
  ResultCode code = renameNoReplace(fromDir, fromName, toDir, toName, workingDir / relative,
                                    workingDir / target, report);
  if (code == SUCCESS && journal) journal->add(std::move(step));
  return code;
}

}  // namespace

ResultCode renameWorkEntry(const fs::path& workingDir, const fs::path& relative,
                           const std::string& newName, ReportTo report) {
  const fs::path target = relative.parent_path() / newName;
  if (ResultCode code = checkNewName(newName, workingDir / target, report)) return code;
  WorkEntry entry = reachWorkEntry(workingDir, relative);
  if (entry.refused()) return report.refuse(workingDir / relative, entry.refusal);
  if (!entry.exists()) return refuseErrno(report, workingDir / relative, ENOENT);
  return renameRecorded(entry.folder.get(), entry.name, entry.folder.get(), newName, workingDir,
                        relative, target, report);
}

ResultCode moveWorkEntryInto(const fs::path& workingDir, const fs::path& relative,
                             const fs::path& folderPath, const std::string& name, ReportTo report) {
  const fs::path target = folderPath / name;
  if (ResultCode code = checkNewName(name, workingDir / target, report)) return code;
  WorkEntry entry = reachWorkEntry(workingDir, relative);
  if (entry.refused()) return report.refuse(workingDir / relative, entry.refusal);
  if (!entry.exists()) return refuseErrno(report, workingDir / relative, ENOENT);
  WorkEntry into = reachWorkEntry(workingDir, folderPath);
  if (into.refused()) return report.refuse(workingDir / folderPath, into.refusal);
  if (into.type == fs::file_type::symlink)
    return report.refuse(workingDir / folderPath, REASON_SYMLINK);
  if (into.type != fs::file_type::directory) {
    return refuseErrno(report, workingDir / folderPath, into.exists() ? ENOTDIR : ENOENT);
  }
  int error = 0;
  UniqueFd folder = openFolderNoFollow(into.folder.get(), into.name, error);
  if (!folder) {
    return error == ELOOP ? report.refuse(workingDir / folderPath, REASON_SYMLINK)
                          : refuseErrno(report, workingDir / folderPath, error);
  }
  return renameRecorded(entry.folder.get(), entry.name, folder.get(), name, workingDir, relative,
                        target, report);
}

ResultCode openWorkFileForReading(const fs::path& workingDir, const fs::path& relative,
                                  WorkFile& file, ReportTo report) {
  WorkEntry entry = reachWorkEntry(workingDir, relative);
  const std::string refusal = regularFileRefusal(entry);
  if (!refusal.empty()) return report.refuse(workingDir / relative, refusal);
  return openRegular(entry, O_RDONLY, workingDir / relative, file, report);
}

namespace {

// Within a command, the step that takes back what is done to a file: readied before the file
// is made, so that recording it after cannot fail.
struct FileStep {
  FileJournal* journal = openFileJournal();
  FileJournal::Step step;

  FileStep(FileJournal::Step::Kind kind, const fs::path& workingDir, const fs::path& relative) {
    if (!journal) return;
    step = FileJournal::Step(kind, workingDir, relative);
    journal->reserve();
  }
  void record(FileJournal::Step::Kind kind, const WorkFile& file) {
    if (!journal) return;
    step.kind = kind;
    step.device = file.device;
    step.inode = file.inode;
    step.size = file.size;
    journal->add(std::move(step));
  }
};

}  // namespace

ResultCode openWorkFileForAppending(const fs::path& workingDir, const fs::path& relative,
                                    WorkFile& file, ReportTo report) {
  faultPoint();
  WorkEntry entry = reachWorkEntry(workingDir, relative);
  FileStep undo(FileJournal::Step::Kind::APPENDED, workingDir, relative);
  if (!entry.refused() && entry.type == fs::file_type::not_found) {
    if (!entry.folder) return refuseErrno(report, workingDir / relative, ENOENT);
    // O_EXCL with O_NOFOLLOW: a link planted since the look makes this fail, never followed.
    if (ResultCode code = openRegular(entry, O_WRONLY | O_APPEND | O_CREAT | O_EXCL,
                                      workingDir / relative, file, report)) {
      return code;
    }
    file.created = true;
    undo.record(FileJournal::Step::Kind::CREATED, file);
    return SUCCESS;
  }
  const std::string refusal = regularFileRefusal(entry);
  if (!refusal.empty()) return report.refuse(workingDir / relative, refusal);
  ResultCode code = openRegular(entry, O_WRONLY | O_APPEND, workingDir / relative, file, report);
  // What is appended from now on is cut off again should the command be taken back.
  if (code == SUCCESS) undo.record(FileJournal::Step::Kind::APPENDED, file);
  return code;
}

ResultCode prepareForProgram(const fs::path& workingDir, const fs::path& relative, ProgramFile kind,
                             ReportTo report) {
  WorkEntry entry = reachWorkEntry(workingDir, relative);
  if (entry.refused()) return report.refuse(workingDir / relative, entry.refusal);
  if (kind == ProgramFile::REGULAR_OR_NEW && entry.type == fs::file_type::not_found) {
    if (!entry.folder) return refuseErrno(report, workingDir / relative, ENOENT);
    faultPoint();
    FileStep undo(FileJournal::Step::Kind::CREATED, workingDir, relative);
    WorkFile file;
    ResultCode code =
        openRegular(entry, O_WRONLY | O_CREAT | O_EXCL, workingDir / relative, file, report);
    if (code == SUCCESS) undo.record(FileJournal::Step::Kind::CREATED, file);
    return code;
  }
  if (kind == ProgramFile::REGULAR_OR_FOLDER && entry.type == fs::file_type::directory) {
    return SUCCESS;
  }
  const std::string refusal = regularFileRefusal(entry);
  if (!refusal.empty()) return report.refuse(workingDir / relative, refusal);
  return SUCCESS;
}

namespace {

// Reads an open file to its end a piece at a time and hands each piece to take, stopping at its
// failure; readFailed tells a failed read from it.
template <typename Take>
std::error_code readInPieces(int fd, bool& readFailed, Take take) {
  char piece[65536];
  while (true) {
    const ssize_t got = ::read(fd, piece, sizeof piece);
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      readFailed = true;
      return lastError();
    }
    if (std::error_code error = take(std::string_view(piece, static_cast<std::size_t>(got)))) {
      return error;
    }
  }
}

}  // namespace

std::error_code readAll(int fd, std::string& content) {
  bool readFailed = false;
  return readInPieces(fd, readFailed, [&](std::string_view piece) {
    content.append(piece);
    return std::error_code();
  });
}

std::error_code writeAll(int fd, std::string_view text) {
  faultPoint();
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::error_code copyAll(int from, int to, bool& readFailed) {
  return readInPieces(from, readFailed,
                      [to](std::string_view piece) { return writeAll(to, piece); });
}

UniqueFd makeFoldersBeneath(const fs::path& root, const fs::path& relative, ReportTo report) {
  // The root is the caller's own choice and is followed; nothing below it is.
  UniqueFd current(::open(root.c_str(), FOLDER_FLAGS));
  if (!current) {
    refuseErrno(report, root, errno);
    return current;
  }
  if (relative.empty()) return current;
  if (!isStorableRelativePath(std::string_view(relative.native()))) {
    report.refuse(root / relative, REASON_NOT_BELOW);
    return UniqueFd();
  }
  fs::path walked = root;
  for (const auto& part : componentsOf(relative.native())) {
    walked /= part;
    if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      refuseErrno(report, walked, errno);
      return UniqueFd();
    }
    int error = 0;
    UniqueFd next = openFolderNoFollow(current.get(), part, error);
    if (!next) {
      if (error == ELOOP) {
        report.refuse(walked, REASON_SYMLINK);
      } else {
        refuseErrno(report, walked, error);
      }
      return next;
    }
    current = std::move(next);
  }
  return current;
}

}  // namespace Zorbel
