#include "core/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace Zorbel {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

bool isMissing(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

}  // namespace

std::error_code moveWithoutReplacing(const fs::path& from, const fs::path& to) {
  // A plain rename silently replaces an existing file; RENAME_NOREPLACE refuses instead.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return {error, std::generic_category()};
  // The file system cannot refuse atomically: check, then rename, as the next best thing.
  std::error_code ec;
  if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) {
    return ec ? ec : std::make_error_code(std::errc::file_exists);
  }
  fs::rename(from, to, ec);
  return ec;
}

std::error_code writeFileDurably(const fs::path& path, std::string_view text, bool sync) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return lastError();
  std::error_code result;
  const char* next = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      result = lastError();
      break;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  // A full disk may only show when the data is flushed, so fsync and close count as writes.
  if (!result && sync && ::fsync(fd) != 0) result = lastError();
  if (::close(fd) != 0 && !result) result = lastError();
  return result;
}

std::error_code syncFileSystemOf(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lastError();
  std::error_code result;
  if (::syncfs(fd) != 0) result = lastError();
  ::close(fd);
  return result;
}

void syncDirectory(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems refuse fsync on a directory; the renames are then as durable as they get.
  (void)::fsync(fd);
  ::close(fd);
}

std::error_code replaceDirectory(const fs::path& fresh, const fs::path& live, const fs::path& aside,
                                 bool exchange) {
  std::error_code ec;
  if (isMissing(live)) {
    fs::rename(fresh, live, ec);
    if (ec) return ec;
    fs::remove_all(aside, ec);
    return {};
  }
  if (exchange &&
      ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, live.c_str(), RENAME_EXCHANGE) == 0) {
    // fresh now names the old copy.
    fs::remove_all(fresh, ec);
    fs::remove_all(aside, ec);
    return {};
  }
  if (exchange && errno != EINVAL && errno != ENOSYS) return lastError();
  fs::remove_all(aside, ec);
  if (ec) return ec;
  fs::rename(live, aside, ec);
  if (ec) return ec;
  fs::rename(fresh, live, ec);
  if (ec) {
    // Put the old copy back, so that the live name keeps a complete directory.
    std::error_code back;
    fs::rename(aside, live, back);
    return ec;
  }
  fs::remove_all(aside, ec);
  return {};
}

}  // namespace Zorbel
