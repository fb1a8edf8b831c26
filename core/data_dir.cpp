// The data directory itself: whether it may be used, the lock that makes one session its only
// user, and its creation by "init".
#include "core/data_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string_view>
#include <thread>
#include <utility>

#include "core/files.hpp"
#include "core/node_cache_file.hpp"

namespace Zorbel {

namespace {

constexpr std::string_view ALREADY_INITIALIZED = "Directory is already initialized.";
constexpr std::string_view CANNOT_CREATE = "Unable to create the data directory.";
constexpr std::string_view DATA_DIR_REPLACED =
    "it is no longer the data directory this session opened";
constexpr std::string_view LOCK_REPLACED =
    "it is no longer the lock this session holds; another session may use the data directory";
constexpr std::string_view LOCK_KEPT_CHANGING = "the lock file kept changing while it was taken";

/// The standard error printer's form: the text, ": " and the system's description of the error.
void printSystemError(std::string_view text, std::string_view description) {
  std::cerr << text << ": " << description << "\n";
}

JotletEntry reservedRecord(const std::string& name, bool isLayer) {
  JotletEntry entry;
  entry.abstract = true;
  entry.isLayer = isLayer;
  entry.path = DATA_DIR / name;
  entry.name = name;
  return entry;
}

}  // namespace

bool isInitialized(const fs::path& dir) {
  std::error_code ec;
  // An error other than "not found" (no permission to look) leaves the question open; counting
  // it as initialised keeps "init" from building over something it cannot see.
  return fs::status(dir / DATA_DIR, ec).type() != fs::file_type::not_found;
}

std::string dataDirProblem(const fs::path& workingDir) {
  struct stat status;
  std::error_code ec = statNoFollow(workingDir / DATA_DIR, status);
  if (ec) return ec.message();
  if (S_ISLNK(status.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(status.st_mode)) return "it is not a folder";
  if (status.st_uid != ::geteuid()) {
    return "it is owned by another user (uid " + std::to_string(status.st_uid) + ")";
  }
  return "";
}

DataDirLock::~DataDirLock() { release(); }

void DataDirLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

DataDirLock::DataDirLock(DataDirLock&& other) noexcept { *this = std::move(other); }

DataDirLock& DataDirLock::operator=(DataDirLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    readOnly_ = std::exchange(other.readOnly_, false);
    dataDirDevice_ = other.dataDirDevice_;
    dataDirInode_ = other.dataDirInode_;
    lockDevice_ = other.lockDevice_;
    lockInode_ = other.lockInode_;
  }
  return *this;
}

ResultCode DataDirLock::checkStillHeld(const fs::path& workingDir, ReportTo report) const {
  const fs::path dataDir = workingDir / DATA_DIR;
  if (readOnly_) {
    report.fail(dataDir, std::make_error_code(std::errc::read_only_file_system));
    return REFUSED;
  }
  // No lock was taken: there is nothing that could have changed hands.
  if (fd_ < 0) return SUCCESS;
  struct stat status;
  if (statNoFollow(dataDir, status) || status.st_dev != dataDirDevice_ ||
      status.st_ino != dataDirInode_) {
    report.fail(dataDir, std::string(DATA_DIR_REPLACED));
    return REFUSED;
  }
  if (statNoFollow(workingDir / LOCK_PATH, status) || status.st_dev != lockDevice_ ||
      status.st_ino != lockInode_) {
    report.fail(workingDir / LOCK_PATH, std::string(LOCK_REPLACED));
    return REFUSED;
  }
  return SUCCESS;
}

namespace {

/// How often the lock is tried again when its file changed hands while it was taken.
constexpr int LOCK_ATTEMPTS = 64;

/// The process id the holder wrote into the lock file; 0 when it cannot be read.
long lockHolder(int fd) {
  char buffer[32] = {};
  ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return 0;
  long pid = 0;
  for (ssize_t i = 0; i < n && buffer[i] >= '0' && buffer[i] <= '9'; ++i) {
    pid = pid * 10 + (buffer[i] - '0');
    if (pid > 1L << 40) return 0;
  }
  return pid;
}

/// A lock file that may be written in place: a regular file of this user with no other name.
bool ownedAlone(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_uid == ::geteuid();
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// True when path (not followed) is the file of that status.
bool namesFile(const fs::path& path, const struct stat& status) {
  struct stat now;
  return !statNoFollow(path, now) && sameFile(now, status);
}

/// Makes a new file beside the lock's name, holding this process's id and locked; no one else
/// knows it yet, so its lock is never contended. made is its name.
std::error_code makeFreshLock(const fs::path& file, int& fd, fs::path& made) {
  const std::string pid = std::to_string(::getpid()) + "\n";
  std::error_code ec = makeUnderRandomName(file, ".tmp-", made, [&](const fs::path& path) {
    fd = fileOpen(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd < 0 ? lastError() : std::error_code();
  });
  if (ec) return ec;
  if (fileWrite(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size()) ||
      fileLock(fd, LOCK_EX | LOCK_NB) != 0) {
    ec = errno != 0 ? lastError() : std::make_error_code(std::errc::io_error);
    fileUnlink(made.c_str());
    ::close(fd);
    fd = -1;
    return ec;
  }
  return {};
}

}  // namespace

ResultCode lockDataDir(const fs::path& workingDir, DataDirLock& lock, long& holder,
                       ReportTo report) {
  holder = 0;
  const fs::path dataDir = workingDir / DATA_DIR;
  const fs::path file = workingDir / LOCK_PATH;
  struct stat dirStatus;
  if (std::error_code ec = statNoFollow(dataDir, dirStatus)) {
    report.fail(dataDir, ec);
    return REFUSED;
  }
  // The lock is this process's once fd is locked and still named by the lock's path.
  auto adopt = [&](int fd, bool readOnly) {
    lock = DataDirLock();
    lock.fd_ = fd;
    lock.readOnly_ = readOnly;
    lock.dataDirDevice_ = dirStatus.st_dev;
    lock.dataDirInode_ = dirStatus.st_ino;
    struct stat status;
    if (fd >= 0 && ::fstat(fd, &status) == 0) {
      lock.lockDevice_ = status.st_dev;
      lock.lockInode_ = status.st_ino;
    }
    return SUCCESS;
  };
  for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
    bool writable = true;
    int fd = fileOpen(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == EROFS || errno == EACCES)) {
      // A lock can be taken on a file open for reading; it is then replaced, not written.
      writable = false;
      fd = fileOpen(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0 && errno == ENOENT) {
      int fresh = -1;
      fs::path made;
      std::error_code ec = makeFreshLock(file, fresh, made);
      // Nothing can be written there, nor by anyone else: the stores may still be viewed.
      if (ec == std::errc::read_only_file_system) return adopt(-1, true);
      if (ec) {
        report.fail(file, ec);
        return REFUSED;
      }
      // Linked in, not renamed: a lock file that another start made meanwhile is kept.
      if (fileLink(made.c_str(), file.c_str()) != 0) {
        ec = lastError();
        fileUnlink(made.c_str());
        ::close(fresh);
        if (ec == std::errc::file_exists || ec == std::errc::no_such_file_or_directory) continue;
        report.fail(file, ec);
        return REFUSED;
      }
      fileUnlink(made.c_str());
      return adopt(fresh, false);
    }
    if (fd < 0) {
      report.fail(file, errno == ELOOP ? makeError(FileRefusal::SYMBOLIC_LINK) : lastError());
      return REFUSED;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      report.fail(file, makeError(FileRefusal::NOT_REGULAR));
      ::close(fd);
      return REFUSED;
    }
    // The kernel drops the lock with the process, so a crashed session never blocks the next.
    if (fileLock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        // The holder writes its id right after taking the lock; give it a moment to do so.
        for (int wait = 0; wait < 20 && ownedAlone(status) && (holder = lockHolder(fd)) == 0;
             ++wait) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      } else {
        report.fail(file, lastError());
      }
      ::close(fd);
      return REFUSED;
    }
    // Another start may have put a fresh lock file at the name between the open and the lock:
    // this one then guards nothing, and the name is tried again.
    if (!namesFile(file, status) || !namesFile(dataDir, dirStatus)) {
      ::close(fd);
      continue;
    }
    if (writable && ownedAlone(status)) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The lock holds without the id; a refused second session then names no process.
      }
      return adopt(fd, false);
    }
    // Never written into (it may be another name of someone's file): a fresh file takes its
    // name, locked before it does, so that the lock passes over without a gap.
    int fresh = -1;
    fs::path made;
    std::error_code ec = makeFreshLock(file, fresh, made);
    if (!ec && fileRename(made.c_str(), file.c_str()) != 0) {
      ec = lastError();
      fileUnlink(made.c_str());
      ::close(fresh);
    }
    if (ec == std::errc::read_only_file_system) return adopt(fd, true);
    ::close(fd);
    if (ec) {
      report.fail(file, ec);
      return REFUSED;
    }
    return adopt(fresh, false);
  }
  report.fail(file, std::string(LOCK_KEPT_CHANGING));
  return REFUSED;
}

ResultCode initDataDir(const fs::path& workingDir, ReportTo report) {
  if (isInitialized(workingDir)) {
    printSystemError(ALREADY_INITIALIZED, std::strerror(EEXIST));
    return ALREADY_EXISTS;
  }
  const fs::path dataDir = workingDir / DATA_DIR;
  std::error_code ec;
  bool madeDataDir = false;
  DataDirLock lock;
  for (const fs::path& dir : {DATA_DIR, CONNECTOME_DIR, GEOMETER_DIR}) {
    bool made = fs::create_directory(workingDir / dir, ec);
    if (ec) {
      report.fail(workingDir / dir, ec);
      printSystemError(CANNOT_CREATE, std::strerror(ec.value()));
      if (madeDataDir) fs::remove_all(dataDir, ec);
      return REFUSED;
    }
    if (dir == DATA_DIR) {
      madeDataDir = made;
      long holder = 0;
      Report locked;
      if (lockDataDir(workingDir, lock, holder, &locked) != SUCCESS) {
        std::string reason = locked.failed() ? locked.failure : "another process holds its lock";
        report.fail(workingDir / LOCK_PATH, reason);
        printSystemError(CANNOT_CREATE, reason);
        // A folder another process locked is its own; one this call made and could not lock
        // goes again.
        if (madeDataDir && locked.failed()) fs::remove_all(dataDir, ec);
        return REFUSED;
      }
    }
  }

  NodeCache first;
  first.emplace(ORIGIN, reservedRecord(ORIGIN, false));
  first.emplace(BASE, reservedRecord(BASE, true));
  first.emplace(META, reservedRecord(META, true));
  Report written;
  if (writeNodeCache(first, workingDir, fsNow(), &written) != SUCCESS) {
    report.fail(written.failedPath, written.failure);
    printSystemError(CANNOT_CREATE, written.failure);
    if (madeDataDir) fs::remove_all(dataDir, ec);
    return REFUSED;
  }
  return SUCCESS;
}

}  // namespace Zorbel
