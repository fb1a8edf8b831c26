#include "core/transaction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.hpp"
#include "core/hash_index.hpp"
#include "core/workdir.hpp"

namespace Zorbel {

namespace {

// One process runs one session, and so one command at a time: the open transaction is the
// process's own.
Transaction* openTransaction = nullptr;
FileJournal* openFiles = nullptr;

// The place an entry is to come back to: its folder must be there, and nothing at its name.
std::string freePlace(const WorkEntry& place) {
  if (place.refused()) return place.refusal;
  if (!place.folder) return errnoMessage(ENOENT);
  if (place.exists()) return errnoMessage(EEXIST);
  return {};
}

// Takes one step back: empty when done, else why it could not be.
std::string undo(const FileJournal::Step& step, int asideFd) {
  using Kind = FileJournal::Step::Kind;
  switch (step.kind) {
    case Kind::RENAMED: {
      WorkEntry moved = reachWorkEntry(step.workingDir, step.to);
      if (moved.refused()) return moved.refusal;
      if (!moved.exists()) return errnoMessage(ENOENT);
      WorkEntry back = reachWorkEntry(step.workingDir, step.relative);
      if (std::string why = freePlace(back); !why.empty()) return why;
      const int error =
          renameAtNoReplace(moved.folder.get(), moved.name, back.folder.get(), back.name);
      return error == 0 ? std::string() : errnoMessage(error);
    }
    case Kind::CREATED:
    case Kind::APPENDED: {
      WorkEntry file = reachWorkEntry(step.workingDir, step.relative);
      // A file that was made and has gone again needs nothing.
      if (!file.exists() && step.kind == Kind::CREATED) return {};
      if (file.refused()) return file.refusal;
      if (!file.exists()) return errnoMessage(ENOENT);
      UniqueFd fd(::openat(file.folder.get(), file.name.c_str(),
                           O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (!fd) return errnoMessage(errno);
      struct stat status = {};
      if (::fstat(fd.get(), &status) != 0) return errnoMessage(errno);
      // Whatever took the file's place since is left alone.
      if (!isSameRegularFile(status, step.device, step.inode)) {
        return "it is no longer the file that was changed";
      }
      if (step.kind == Kind::APPENDED) {
        return ::ftruncate(fd.get(), step.size) == 0 ? std::string() : errnoMessage(errno);
      }
      return ::unlinkat(file.folder.get(), file.name.c_str(), 0) == 0 ? std::string()
                                                                      : errnoMessage(errno);
    }
    case Kind::REMOVED: {
      WorkEntry back = reachWorkEntry(step.workingDir, step.relative);
      if (std::string why = freePlace(back); !why.empty()) return why;
      const int error = renameAtNoReplace(asideFd, step.aside, back.folder.get(), back.name);
      return error == 0 ? std::string() : errnoMessage(error);
    }
    case Kind::FOLDER_REMOVED: {
      WorkEntry back = reachWorkEntry(step.workingDir, step.relative);
      if (std::string why = freePlace(back); !why.empty()) return why;
      if (::mkdirat(back.folder.get(), back.name.c_str(), step.mode & 07777) != 0) {
        return errnoMessage(errno);
      }
      // The mask of the process took bits away from the mode it was made with.
      ::fchmodat(back.folder.get(), back.name.c_str(), step.mode & 07777, 0);
      return {};
    }
  }
  return {};
}

}  // namespace

FileJournal::~FileJournal() {
  if (asideFd_ >= 0) ::close(asideFd_);
  if (dataDirFd_ >= 0) ::close(dataDirFd_);
}

void FileJournal::reserve() {
  roomForMore(steps_, 1, 8);
}

void FileJournal::add(Step step) noexcept { steps_.push_back(std::move(step)); }

bool FileJournal::removeAside(const fs::path& workingDir, const fs::path& relative, int folderFd,
                              const std::string& name) {
  if (asideFd_ < 0) {
    // Tried once per transaction: a working directory without a usable data directory removes
    // at once.
    if (!asideWorkingDir_.empty()) return false;
    asideWorkingDir_ = workingDir;
    UniqueFd root(::open(workingDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return false;
    UniqueFd data(
        ::openat(root.get(), DATA_DIR.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!data) return false;
    std::string folder = "removed-" + randomSuffix();
    if (::mkdirat(data.get(), folder.c_str(), 0700) != 0) return false;
    const int aside =
        ::openat(data.get(), folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (aside < 0) {
      ::unlinkat(data.get(), folder.c_str(), AT_REMOVEDIR);
      return false;
    }
    asideFolder_ = std::move(folder);
    asideFd_ = aside;
    dataDirFd_ = data.release();
  }
  if (workingDir != asideWorkingDir_) return false;
  Step step(Step::Kind::REMOVED, workingDir, relative);
  step.aside = std::to_string(asideCount_);
  reserve();
  // Another file system (a folder that is a mount point) cannot take it: removed at once then.
  if (renameAtNoReplace(folderFd, name, asideFd_, step.aside) != 0) return false;
  ++asideCount_;
  add(std::move(step));
  return true;
}

void FileJournal::commit() noexcept {
  if (asideFd_ < 0) return;
  for (const auto& step : steps_) {
    if (step.kind == Step::Kind::REMOVED) ::unlinkat(asideFd_, step.aside.c_str(), 0);
  }
  ::close(asideFd_);
  asideFd_ = -1;
  ::unlinkat(dataDirFd_, asideFolder_.c_str(), AT_REMOVEDIR);
  steps_.clear();
}

void FileJournal::rollBack(Report& report) noexcept {
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
    try {
      const std::string why = undo(*step, asideFd_);
      if (!why.empty()) report.note(quotedPath(step->relative) + ": " + why);
    } catch (...) {
      // Out of memory even for the message: the next step is still tried.
    }
  }
  steps_.clear();
  if (asideFd_ >= 0) {
    ::close(asideFd_);
    asideFd_ = -1;
    // Empty unless something could not be put back, which then stays there.
    ::unlinkat(dataDirFd_, asideFolder_.c_str(), AT_REMOVEDIR);
  }
}

FileJournal* openFileJournal() { return openFiles; }

Transaction::Transaction(Workspace& workspace) : workspace_(workspace) {
  if (openTransaction) {
    joined_ = true;
    return;
  }
  files_ = std::make_unique<FileJournal>();
  workspace_.nodeCache.openJournal();
  try {
    workspace_.connectome.layers.openJournal();
  } catch (...) {
    workspace_.nodeCache.closeJournal();
    throw;
  }
  openTransaction = this;
  openFiles = files_.get();
}

Transaction::~Transaction() {
  if (joined_ || finished_) return;
  Report ignored;
  rollBack(ignored);
}

void Transaction::commit() noexcept {
  if (joined_ || finished_) return;
  finished_ = true;
  workspace_.connectome.layers.closeJournal();
  workspace_.nodeCache.closeJournal();
  openTransaction = nullptr;
  openFiles = nullptr;
  files_->commit();
}

void Transaction::rollBack(Report& report) noexcept {
  if (joined_ || finished_) return;
  finished_ = true;
  workspace_.connectome.layers.rollBackJournal();
  workspace_.nodeCache.rollBackJournal();
  openTransaction = nullptr;
  openFiles = nullptr;
  files_->rollBack(report);
}

bool Transaction::isOpen() { return openTransaction != nullptr; }

}  // namespace Zorbel
