// One command's changes to a workspace, kept until the command completes so that a failure can
// take all of them back: the records and layers it changed (through the journals of the node
// cache and the layer table) and the files it renamed, made, appended to or removed.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/zorbel.hpp"

namespace Zorbel {

/// How to take back the file-system changes of an open transaction. The operations of the
/// working directory (workdir.hpp) record their steps here while a transaction is open.
class FileJournal {
 public:
  /// One change and how to take it back.
  struct Step {
    enum class Kind {
      RENAMED,         ///< from was renamed or moved to to
      CREATED,         ///< relative was made (a regular file of that device and inode)
      APPENDED,        ///< relative (of that device and inode) had size bytes
      REMOVED,         ///< relative was moved aside into the journal's folder as aside
      FOLDER_REMOVED,  ///< the empty folder relative was removed; it had mode
    };
    Step() = default;
    Step(Kind kind, fs::path workingDir, fs::path relative, fs::path to = {})
        : kind(kind),
          workingDir(std::move(workingDir)),
          relative(std::move(relative)),
          to(std::move(to)) {}

    Kind kind = Kind::RENAMED;
    fs::path workingDir;
    fs::path relative;  ///< RENAMED: where it was
    fs::path to;        ///< RENAMED: where it went
    std::string aside;  ///< REMOVED: its name in the folder of removed entries
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    mode_t mode = 0;
  };

  FileJournal() = default;
  FileJournal(const FileJournal&) = delete;
  FileJournal& operator=(const FileJournal&) = delete;
  ~FileJournal();

  /// Room for one more step, so that add cannot fail once the change is made.
  void reserve();
  /// Records a change made after reserve.
  void add(Step step) noexcept;

  /// Removes the entry (not a folder) at folderFd/name, relative to the working directory, by
  /// moving it into a folder of the data directory that the commit empties; false when it
  /// cannot be moved there (another file system, no data directory), for the caller to remove
  /// it at once instead.
  bool removeAside(const fs::path& workingDir, const fs::path& relative, int folderFd,
                   const std::string& name);

  /// Makes the changes final: what was moved aside is removed for good. Never fails; what
  /// cannot be removed stays in the data directory.
  void commit() noexcept;
  /// Takes the changes back, last first; each one that cannot be taken back is recorded as a
  /// diagnostic of the report ("<quoted path>: <reason>").
  void rollBack(Report& report) noexcept;

 private:
  std::vector<Step> steps_;
  fs::path asideWorkingDir_;  ///< the working directory whose data directory holds the folder
  std::string asideFolder_;   ///< the folder of removed entries in the data directory
  int asideFd_ = -1;          ///< that folder, open
  int dataDirFd_ = -1;        ///< the data directory, open
  std::size_t asideCount_ = 0;
};

/// The file journal of the open transaction; null when none is open.
FileJournal* openFileJournal();

/// Every change a command makes to a workspace, from the moment it opens until it is committed
/// or rolled back. A transaction opened while another is open joins it: only the outer one
/// commits or rolls back.
class Transaction {
 public:
  /// Opens the journals of the workspace's node cache and layers and of the files.
  explicit Transaction(Workspace& workspace);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  /// Rolls back what was neither committed nor rolled back.
  ~Transaction();

  /// Keeps every change.
  void commit() noexcept;
  /// Puts the node cache and the layers back as they were, allocating nothing, then takes the
  /// file changes back; what could not be taken back goes into the report's diagnostics.
  void rollBack(Report& report) noexcept;
  /// This transaction joined one that was open already.
  bool joined() const { return joined_; }
  /// A transaction is open.
  static bool isOpen();

 private:
  Workspace& workspace_;
  std::unique_ptr<FileJournal> files_;
  bool joined_ = false;
  bool finished_ = false;
};

}  // namespace Zorbel
