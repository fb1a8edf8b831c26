// The data directory ".zorbel": whether it may be used, the lock that makes one session its only
// user, and its creation.
#pragma once

#include <string>

#include "core/zorbel.hpp"

namespace Zorbel {

/// The file whose exclusive lock a process holds while it uses the data directory.
inline const fs::path LOCK_PATH = ".zorbel/lock";

/// Why dir/.zorbel must not be used: "" when it is a real folder (not a link) owned by the
/// user running the program, else the reason.
std::string dataDirProblem(const fs::path& workingDir);

/// An exclusive lock on a data directory, held until destroyed (or the process ends).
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

 private:
  friend ResultCode lockDataDir(const fs::path&, DataDirLock&, long&, ReportTo);
  int fd_ = -1;
};

/// Takes the exclusive lock of dir/.zorbel (its "lock" file) and writes this process's id into
/// it. 0 held; 9 refused: when another process holds it, holder is that process's id (0 if
/// unknown) and the report is empty; otherwise the report names the failure.
ResultCode lockDataDir(const fs::path& workingDir, DataDirLock& lock, long& holder,
                       ReportTo report = {});

/// Creates ".zorbel" with its connectome and geometer folders and the first node cache.
/// 0 created; 4 already initialised (refusal on stderr); 9 when something could not be made
/// ("Unable to create the data directory." on stderr, nothing left behind).
ResultCode initDataDir(const fs::path& workingDir, ReportTo report = {});
/// True when dir/.zorbel exists, whatever kind of object it is.
bool isInitialized(const fs::path& dir);

}  // namespace Zorbel
