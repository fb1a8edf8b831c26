// The data directory ".zorbel": whether it may be used, the lock that makes one session its only
// user, and its creation.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/zorbel.hpp"

namespace Zorbel {

/// The file whose exclusive lock a process holds while it uses the data directory.
inline const fs::path LOCK_PATH = ".zorbel/lock";

/// Why dir/.zorbel must not be used: "" when it is a real folder (not a link) owned by the
/// user running the program, else the reason.
std::string dataDirProblem(const fs::path& workingDir);

/// An exclusive lock on a data directory, held until destroyed (or the process ends), and the
/// identities (device and inode) of the data directory and the lock file it was taken on.
class DataDirLock {
 public:
  DataDirLock() = default;
  ~DataDirLock();
  DataDirLock(DataDirLock&& other) noexcept;
  DataDirLock& operator=(DataDirLock&& other) noexcept;
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;
  /// True while the lock is held.
  bool held() const { return fd_ >= 0; }
  /// True when the data directory lies on a read-only file system: it may be read, and
  /// nothing can be saved there (the lock is then held if a lock file was there to take).
  bool readOnly() const { return readOnly_; }
  /// Whether the stores may be written: 0 when dir/.zorbel and its lock file are still the
  /// ones this lock was taken on, and when no lock was taken; 9 with the path and the reason
  /// otherwise, and when the data directory is read-only.
  ResultCode checkStillHeld(const fs::path& workingDir, ReportTo report = {}) const;

 private:
  friend ResultCode lockDataDir(const fs::path&, DataDirLock&, long&, ReportTo);
  void release();
  int fd_ = -1;
  bool readOnly_ = false;
  dev_t dataDirDevice_ = 0;
  ino_t dataDirInode_ = 0;
  dev_t lockDevice_ = 0;
  ino_t lockInode_ = 0;
};

/// Takes the exclusive lock of dir/.zorbel (its "lock" file, which then holds this process's
/// id). Nothing is written into a lock file that is not a regular file of this user with no
/// other name: it is replaced by a fresh one. 0 held (or, on a read-only file system, opened
/// for reading only); 9 refused: when another process holds it, holder is that process's id
/// (0 if unknown) and the report is empty; otherwise the report names the failure.
ResultCode lockDataDir(const fs::path& workingDir, DataDirLock& lock, long& holder,
                       ReportTo report = {});

/// Creates ".zorbel" with its connectome and geometer folders and the first node cache.
/// 0 created; 4 already initialised (refusal on stderr); 9 when something could not be made
/// ("Unable to create the data directory." on stderr, nothing left behind).
ResultCode initDataDir(const fs::path& workingDir, ReportTo report = {});
/// True when dir/.zorbel exists, whatever kind of object it is.
bool isInitialized(const fs::path& dir);

}  // namespace Zorbel
