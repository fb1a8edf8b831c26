// Modification times set on entries of a test's tree, so that no test waits for the clock.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "core/zorbel.hpp"

namespace Zorbel {

/// Sets the modification time of what is at the path (a link itself, not its target), in
/// nanoseconds since 1970.
inline void setModified(const std::filesystem::path& path, FsTime time) {
  constexpr FsTime SECOND = 1'000'000'000;
  const timespec times[2] = {
      {0, UTIME_OMIT}, {static_cast<time_t>(time / SECOND), static_cast<long>(time % SECOND)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}  // namespace Zorbel
