#include "core/files.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace Zorbel {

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

}  // namespace Zorbel
