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

#include "core/files.hpp"
#include "core/node_cache_file.hpp"

namespace Zorbel {

namespace {

constexpr std::string_view ALREADY_INITIALIZED = "Directory is already initialized.";
constexpr std::string_view CANNOT_CREATE = "Unable to create the data directory.";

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

DataDirLock::~DataDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

DataDirLock::DataDirLock(DataDirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

DataDirLock& DataDirLock::operator=(DataDirLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

namespace {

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

}  // namespace

ResultCode lockDataDir(const fs::path& workingDir, DataDirLock& lock, long& holder,
                       ReportTo report) {
  holder = 0;
  const fs::path file = workingDir / LOCK_PATH;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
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
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      // The holder writes its id right after taking the lock; give it a moment to do so.
      for (int attempt = 0; attempt < 20 && (holder = lockHolder(fd)) == 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else {
      report.fail(file, lastError());
    }
    ::close(fd);
    return REFUSED;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The lock holds without the id; a refused second session then names no process.
  }
  lock = DataDirLock();
  lock.fd_ = fd;
  return SUCCESS;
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
