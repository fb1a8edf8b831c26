#include "core/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace Zorbel {

std::error_code lastError() { return {errno, std::generic_category()}; }

namespace {

// Null unless a test installed a hook; read without a lock, since it changes only while no
// file call runs.
const FileCallHook* installedHook = nullptr;

/// True, with errno set, when the hook fails this call.
bool hookFails(FileCall call, std::string_view path = {}, std::string_view other = {}) {
  if (installedHook == nullptr) return false;
  const int error = (*installedHook)(call, path, other);
  if (error == 0) return false;
  errno = error;
  return true;
}

}  // namespace

void setFileCallHook(FileCallHook hook) {
  static FileCallHook kept;
  kept = std::move(hook);
  installedHook = kept ? &kept : nullptr;
}

int fileOpen(const char* path, int flags, mode_t mode) {
  if (hookFails(FileCall::OPEN, path)) return -1;
  return ::open(path, flags, mode);
}

ssize_t fileWrite(int fd, const void* data, std::size_t size) {
  if (hookFails(FileCall::WRITE)) return -1;
  return ::write(fd, data, size);
}

int fileSync(int fd) {
  if (hookFails(FileCall::SYNC)) return -1;
  return ::fsync(fd);
}

int fileSyncFileSystem(int fd) {
  if (hookFails(FileCall::SYNC)) return -1;
  return ::syncfs(fd);
}

int fileClose(int fd) {
  // The descriptor is gone either way, as after a close that fails.
  if (hookFails(FileCall::CLOSE)) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return ::close(fd);
}

int fileStat(const char* path, struct stat& status) {
  if (hookFails(FileCall::STAT, path)) return -1;
  return ::lstat(path, &status);
}

int fileMakeDir(const char* path, mode_t mode) {
  if (hookFails(FileCall::MAKE_DIR, path)) return -1;
  return ::mkdir(path, mode);
}

int fileLink(const char* existing, const char* fresh) {
  if (hookFails(FileCall::LINK, existing, fresh)) return -1;
  // Without AT_SYMLINK_FOLLOW a link at existing gets the new name itself.
  return ::linkat(AT_FDCWD, existing, AT_FDCWD, fresh, 0);
}

int fileRename(const char* from, const char* to) {
  if (hookFails(FileCall::RENAME, from, to)) return -1;
  return ::rename(from, to);
}

int fileExchange(const char* first, const char* second) {
  if (hookFails(FileCall::EXCHANGE, first, second)) return -1;
  return ::renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE);
}

int fileUnlink(const char* path) {
  if (hookFails(FileCall::UNLINK, path)) return -1;
  return ::unlink(path);
}

int fileLock(int fd, int operation) {
  if (hookFails(FileCall::LOCK)) return -1;
  return ::flock(fd, operation);
}

namespace {

class RefusalCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "zorbel-file"; }
  std::string message(int value) const override {
    switch (static_cast<FileRefusal>(value)) {
      case FileRefusal::SYMBOLIC_LINK:
        return "is a symbolic link";
      case FileRefusal::NOT_REGULAR:
        return "not a regular file";
      case FileRefusal::NOT_FOLDER:
        return "not a folder";
      case FileRefusal::FOREIGN_OWNER:
        return "owned by another user";
    }
    return "unusable file";
  }
};

/// Writes all of text to fd; the error of the first write that fails.
std::error_code writeAll(int fd, std::string_view text) {
  const char* next = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = fileWrite(fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace

std::error_code makeError(FileRefusal refusal) {
  static const RefusalCategory category;
  return {static_cast<int>(refusal), category};
}

std::string randomSuffix() {
  std::uint64_t bits = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&bits);
  std::size_t got = 0;
  while (got < sizeof bits) {
    ssize_t n = ::getrandom(bytes + got, sizeof bits - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No random source: the name is still made with O_EXCL, so a planted file only makes
      // the attempt fail, never redirects it.
      bits ^= static_cast<std::uint64_t>(::getpid()) << 32 ^ static_cast<std::uint64_t>(fsNow());
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string suffix(16, '0');
  for (int i = 0; i < 16; ++i) suffix[i] = HEX[(bits >> (4 * i)) & 0xf];
  return suffix;
}

std::error_code makeUnderRandomName(const fs::path& base, std::string_view separator,
                                    fs::path& made,
                                    const std::function<std::error_code(const fs::path&)>& make) {
  std::error_code result;
  // A clash with a random name is next to impossible; a few tries cover it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    made = base;
    made += separator;
    made += randomSuffix();
    result = make(made);
    if (result != std::errc::file_exists) return result;
  }
  return result;
}

namespace {

/// Creates a new file at path (never following or reusing what is there) and fills it through
/// write; on failure nothing of it is left.
std::error_code writeFreshFileWith(const fs::path& path, bool sync, mode_t mode,
                                   const std::function<std::error_code(int)>& write) {
  // O_EXCL with O_NOFOLLOW: whatever was planted at the name, link or file, makes this fail
  // instead of being written through.
  int fd = fileOpen(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return lastError();
  std::error_code result = write(fd);
  // A full disk may only show when the data is flushed, so fsync and close count as writes.
  if (!result && sync && fileSync(fd) != 0) result = lastError();
  if (fileClose(fd) != 0 && !result) result = lastError();
  if (result) fileUnlink(path.c_str());
  return result;
}

/// writeFreshFileWith under base + "-" + a random suffix; made is its path.
std::error_code writeTempFileWith(const fs::path& base, fs::path& made, bool sync, mode_t mode,
                                  const std::function<std::error_code(int)>& write) {
  // The open fails before anything is written, so write runs once.
  return makeUnderRandomName(base, "-", made, [&](const fs::path& path) {
    return writeFreshFileWith(path, sync, mode, write);
  });
}

}  // namespace

std::error_code writeFreshFile(const fs::path& path, std::string_view text, bool sync,
                               mode_t mode) {
  return writeFreshFileWith(path, sync, mode, [&](int fd) { return writeAll(fd, text); });
}

TextOut::TextOut(int fd) : fd_(fd) { buffer_.reserve(CAPACITY); }

TextOut& TextOut::appendPastBuffer(std::string_view text) {
  // A piece too long for the buffer goes to the file as it is, after what the buffer holds.
  flush();
  if (text.size() >= CAPACITY) {
    if (!error_) error_ = writeAll(fd_, text);
  } else {
    buffer_ += text;
  }
  return *this;
}

void TextOut::flush() {
  if (!error_) error_ = writeAll(fd_, buffer_);
  buffer_.clear();
}

std::error_code TextOut::finish() {
  flush();
  return error_;
}

std::error_code writeFreshFileFrom(const fs::path& path, const std::function<void(TextOut&)>& fill,
                                   bool sync, mode_t mode) {
  return writeFreshFileWith(path, sync, mode, [&](int fd) {
    TextOut out(fd);
    fill(out);
    return out.finish();
  });
}

std::error_code writeTempFileFrom(const fs::path& base, const std::function<void(TextOut&)>& fill,
                                  fs::path& made, bool sync, mode_t mode) {
  return writeTempFileWith(base, made, sync, mode, [&](int fd) {
    TextOut out(fd);
    fill(out);
    return out.finish();
  });
}

bool linkIfHolding(const fs::path& existing, const fs::path& fresh, std::string_view text) {
  // A link at existing gets the new name itself, and is then refused by the open below; a name
  // taken at fresh makes the link fail.
  if (fileLink(existing.c_str(), fresh.c_str()) != 0) return false;
  // The content is checked through the new name, so what was compared is what the name holds.
  int fd = fileOpen(fresh.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  bool same = fd >= 0;
  struct stat status;
  if (same) {
    // Two names exactly, existing's and fresh's: a file that has a name elsewhere too is never
    // shared with the stores.
    same = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 2 &&
           status.st_uid == ::geteuid() &&
           static_cast<std::uint64_t>(status.st_size) == text.size();
  }
  if (same) {
    const std::size_t size = std::min<std::size_t>(text.size(), std::size_t{1} << 18) + 1;
    auto buffer = std::make_unique_for_overwrite<char[]>(size);
    std::size_t at = 0;
    for (;;) {
      ssize_t n = ::read(fd, buffer.get(), size);
      if (n < 0 && errno == EINTR) continue;
      // One byte more than the text holds would show a file that grew since the fstat.
      if (n < 0 || static_cast<std::size_t>(n) > text.size() - at ||
          std::memcmp(buffer.get(), text.data() + at, static_cast<std::size_t>(n)) != 0) {
        same = false;
        break;
      }
      if (n == 0) {
        same = at == text.size();
        break;
      }
      at += static_cast<std::size_t>(n);
    }
  }
  if (fd >= 0) ::close(fd);
  if (!same) fileUnlink(fresh.c_str());
  return same;
}

std::error_code replaceFileFrom(const fs::path& target, const fs::path& tempBase,
                                const std::function<void(TextOut&)>& fill, mode_t mode,
                                const std::function<void(const fs::path&)>& finish) {
  fs::path temp;
  std::error_code ec = writeTempFileFrom(tempBase, fill, temp, true, mode);
  if (ec) return ec;
  if (finish) finish(temp);
  // One rename replaces the file in one step; a link at the name is replaced, not followed.
  if (fileRename(temp.c_str(), target.c_str()) != 0) {
    ec = lastError();
    fileUnlink(temp.c_str());
    return ec;
  }
  syncDirectory(target.parent_path().empty() ? fs::path(".") : target.parent_path());
  return {};
}

std::error_code replaceFileSafely(const fs::path& target, std::string_view text, mode_t mode) {
  fs::path base = target;
  base += ".tmp";
  return replaceFileFrom(
      target, base, [&](TextOut& out) { out += text; }, mode);
}

std::error_code readRegularFile(const fs::path& path, std::string& text, struct stat* status) {
  // O_NONBLOCK keeps a planted pipe from hanging the open; it is then refused by its kind.
  int fd = fileOpen(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return errno == ELOOP ? makeError(FileRefusal::SYMBOLIC_LINK) : lastError();
  }
  struct stat own;
  struct stat& st = status ? *status : own;
  std::error_code result;
  if (::fstat(fd, &st) != 0) {
    result = lastError();
  } else if (!S_ISREG(st.st_mode)) {
    result = makeError(FileRefusal::NOT_REGULAR);
  } else {
    // Read straight into the text, at the size fstat gave and beyond it should the file have
    // grown meanwhile.
    std::size_t filled = 0;
    text.resize(static_cast<std::size_t>(st.st_size) + 1);
    for (;;) {
      if (filled == text.size()) text.resize(text.size() * 2);
      const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
      if (n < 0) {
        if (errno == EINTR) continue;
        result = lastError();
        break;
      }
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    text.resize(filled);
  }
  ::close(fd);
  return result;
}

std::error_code statNoFollow(const fs::path& path, struct stat& status) {
  if (fileStat(path.c_str(), status) != 0) return lastError();
  return {};
}

void removeOwnLeftover(const fs::path& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0 || status.st_uid != ::geteuid()) return;
  if (hookFails(FileCall::REMOVE, path.native())) return;
  std::error_code ignored;
  // remove_all never follows a link inside the folder: it removes the link itself.
  if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) fs::remove_all(path, ignored);
}

std::error_code syncFileSystemOf(const fs::path& dir) {
  int fd = fileOpen(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lastError();
  std::error_code result;
  if (fileSyncFileSystem(fd) != 0) result = lastError();
  ::close(fd);
  return result;
}

void syncDirectory(const fs::path& dir) {
  int fd = fileOpen(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems refuse fsync on a directory; the renames are then as durable as they get.
  (void)fileSync(fd);
  ::close(fd);
}

std::error_code swapIn(const fs::path& fresh, const fs::path& live, const fs::path& aside,
                       Swap& swap) {
  swap = Swap{Swap::NONE, fresh, live, aside};
  struct stat status;
  if (fileStat(live.c_str(), status) != 0) {
    // Only a live entry known to be missing is simply replaced: a rename over one that is
    // there would lose the previous copy.
    if (errno != ENOENT) return lastError();
    if (fileRename(fresh.c_str(), live.c_str()) != 0) return lastError();
    swap.how = Swap::PUT_IN_PLACE;
    return {};
  }
  if (fileExchange(fresh.c_str(), live.c_str()) == 0) {
    swap.how = Swap::EXCHANGED;
    return {};
  }
  // Only a file system that cannot exchange is worked around; any other failure is one.
  if (errno != EINVAL && errno != ENOSYS) return lastError();
  if (fileRename(live.c_str(), aside.c_str()) != 0) return lastError();
  if (fileRename(fresh.c_str(), live.c_str()) != 0) {
    const std::error_code failed = lastError();
    // The previous copy goes back, so that the live name keeps a complete one.
    swap.how = fileRename(aside.c_str(), live.c_str()) == 0 ? Swap::NONE : Swap::LIVE_ASIDE;
    return failed;
  }
  swap.how = Swap::MOVED_ASIDE;
  return {};
}

std::error_code undoSwap(const Swap& swap) {
  switch (swap.how) {
    case Swap::NONE:
      return {};
    case Swap::EXCHANGED:
      if (fileExchange(swap.fresh.c_str(), swap.live.c_str()) != 0) return lastError();
      return {};
    case Swap::PUT_IN_PLACE:
      if (fileRename(swap.live.c_str(), swap.fresh.c_str()) != 0) return lastError();
      return {};
    case Swap::MOVED_ASIDE:
      // The fresh copy leaves first: a folder cannot be renamed over one that is not empty.
      if (fileRename(swap.live.c_str(), swap.fresh.c_str()) != 0) return lastError();
      [[fallthrough]];
    case Swap::LIVE_ASIDE:
      if (fileRename(swap.aside.c_str(), swap.live.c_str()) != 0) return lastError();
      return {};
  }
  return {};
}

}  // namespace Zorbel
