// File-system helpers shared by the operations that move files and by the stores, which must
// never leave a half-written file behind nor be turned against the user by a planted link.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/zorbel.hpp"

namespace Zorbel {

/// The last system error (errno) as an error code, for the calls that report through errno.
std::error_code lastError();

/// Why a file of the data directory was not used: the kinds of object it must not be.
enum class FileRefusal {
  SYMBOLIC_LINK = 1,  ///< "is a symbolic link"
  NOT_REGULAR,        ///< "not a regular file"
  NOT_FOLDER,         ///< "not a folder"
  FOREIGN_OWNER,      ///< "owned by another user"
};
/// The error code of a refusal; its message is the reason, for the report.
std::error_code makeError(FileRefusal refusal);

/// Sixteen hex digits from the kernel's random source: a name part no one can predict.
std::string randomSuffix();

/// Makes something new through make at base + separator + a random suffix, tried again under
/// another suffix while the name is taken; made is the path last tried. make answers the
/// failure, which must be file_exists when something is at the name.
std::error_code makeUnderRandomName(const fs::path& base, std::string_view separator,
                                    fs::path& made,
                                    const std::function<std::error_code(const fs::path&)>& make);

/// Creates a new file at path (never following or reusing what is there) holding the text,
/// synced unless sync is false. On failure nothing of it is left.
std::error_code writeFreshFile(const fs::path& path, std::string_view text, bool sync = true,
                               mode_t mode = 0666);

/// Text passed on to an open file through a buffer of fixed size, so that a long text is never
/// held whole in memory. The first failing write is kept, and nothing more is written.
class TextOut {
 public:
  /// How much text is held before it is written.
  static constexpr std::size_t CAPACITY = std::size_t{1} << 18;

  explicit TextOut(int fd);
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;
  TextOut& operator+=(std::string_view text) {
    if (buffer_.size() + text.size() >= CAPACITY) return appendPastBuffer(text);
    buffer_ += text;
    return *this;
  }
  TextOut& operator+=(char c) {
    buffer_ += c;
    if (buffer_.size() >= CAPACITY) flush();
    return *this;
  }
  /// Writes what the buffer holds; the error of the first write that failed.
  std::error_code finish();

 private:
  TextOut& appendPastBuffer(std::string_view text);
  void flush();
  int fd_;
  std::string buffer_;
  std::error_code error_;
};

/// As writeFreshFile, with the text produced by fill, which is called once the file is made.
std::error_code writeFreshFileFrom(const fs::path& path, const std::function<void(TextOut&)>& fill,
                                   bool sync = true, mode_t mode = 0666);

/// Writes into a fresh file named base + "-" + a random suffix the text produced by fill, which
/// is called once the file is made; made is its path.
std::error_code writeTempFileFrom(const fs::path& base, const std::function<void(TextOut&)>& fill,
                                  fs::path& made, bool sync = true, mode_t mode = 0666);

/// Makes fresh (a name that must not exist yet) a hard link to the file at existing, when that
/// is a regular file of this user with no other link, holding exactly text: nothing is copied
/// or written. False, with nothing left at fresh, when it is anything else; a link at
/// existing is never followed.
bool linkIfHolding(const fs::path& existing, const fs::path& fresh, std::string_view text);

/// Replaces target in one step by a fresh temporary (tempBase + "-" + a random suffix) that
/// fill writes and that is synced first: a link at target is replaced, never followed, and on
/// failure nothing of the temporary is left. finish, when given, sees the complete temporary
/// before it takes target's place. The folder is synced afterwards.
std::error_code replaceFileFrom(const fs::path& target, const fs::path& tempBase,
                                const std::function<void(TextOut&)>& fill, mode_t mode = 0666,
                                const std::function<void(const fs::path&)>& finish = nullptr);

/// replaceFileFrom with the whole text given, the temporary named after target.
std::error_code replaceFileSafely(const fs::path& target, std::string_view text,
                                  mode_t mode = 0666);

/// Reads a regular file without following a link at its last component and without blocking
/// on a pipe; status (when given) receives its fstat.
std::error_code readRegularFile(const fs::path& path, std::string& text,
                                struct stat* status = nullptr);

/// The status of path itself (a link is not followed); the error is set when lstat fails.
std::error_code statNoFollow(const fs::path& path, struct stat& status);

/// Removes a leftover of ours: a regular file or a folder (with its content) owned by this
/// user. A link or anything else is left alone, so nothing outside is ever deleted through it.
void removeOwnLeftover(const fs::path& path);

/// Syncs everything written to the file system that holds dir: one call for many files.
std::error_code syncFileSystemOf(const fs::path& dir);

/// Syncs a directory, so that the renames inside it survive a crash; best effort.
void syncDirectory(const fs::path& dir);

/// How swapIn put a fresh entry in the place of the live one, so that it can be taken back.
struct Swap {
  enum How {
    NONE,          ///< nothing changed
    EXCHANGED,     ///< in one exchange: fresh names the previous entry
    MOVED_ASIDE,   ///< the previous entry was moved to aside first
    PUT_IN_PLACE,  ///< there was no live entry
    LIVE_ASIDE,    ///< failed half way: the live entry is at aside, fresh is still fresh
  };
  How how = NONE;
  fs::path fresh, live, aside;
};

/// Puts the complete file or folder fresh in the place of live: in one exchange where the file
/// system can (fresh then names the previous copy), else by moving live to aside first, so that
/// a crash in between leaves a complete copy under one of the names. A missing live is simply
/// replaced. swap says what was done, also after a failure; the previous copy is left for the
/// caller to remove.
std::error_code swapIn(const fs::path& fresh, const fs::path& live, const fs::path& aside,
                       Swap& swap);

/// Takes a swap back: the previous entry returns to live, the fresh one to its own name.
std::error_code undoSwap(const Swap& swap);

/// The file-system calls that the stores make through this layer.
enum class FileCall {
  OPEN,
  WRITE,
  SYNC,
  CLOSE,
  STAT,
  MAKE_DIR,
  LINK,
  RENAME,
  EXCHANGE,
  UNLINK,
  REMOVE,
  LOCK,
};

/// Decides whether one file call fails: 0 lets it run, an errno value fails it with that error.
/// It is given the call, its path (empty for a call on an open file) and the second path of a
/// link, rename or exchange (the name the call makes or replaces).
using FileCallHook =
    std::function<int(FileCall call, std::string_view path, std::string_view other)>;

/// Installs the hook that every file call of this layer asks first, for tests that fail the
/// calls of a save one by one; an empty hook lets every call run. Set it only while no call
/// runs on another thread.
void setFileCallHook(FileCallHook hook);

/// The file calls, each asking the hook first; they answer as the system calls they wrap.
int fileOpen(const char* path, int flags, mode_t mode = 0);
ssize_t fileWrite(int fd, const void* data, std::size_t size);
int fileSync(int fd);
int fileSyncFileSystem(int fd);
int fileClose(int fd);
int fileStat(const char* path, struct stat& status);
int fileMakeDir(const char* path, mode_t mode);
int fileLink(const char* existing, const char* fresh);
int fileRename(const char* from, const char* to);
int fileExchange(const char* first, const char* second);
int fileUnlink(const char* path);
int fileLock(int fd, int operation);

}  // namespace Zorbel
