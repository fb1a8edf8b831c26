// File-system helpers shared by the operations that move files and by the stores, which must
// never leave a half-written file behind.
#pragma once

#include <string_view>
#include <system_error>

#include "core/zorbel.hpp"

namespace Zorbel {

/// Renames from to to, never replacing what exists at to; the error is empty on success.
std::error_code moveWithoutReplacing(const fs::path& from, const fs::path& to);

/// Writes the whole text to the file (created or emptied first) and, unless sync is false,
/// syncs it to the disk.
std::error_code writeFileDurably(const fs::path& path, std::string_view text, bool sync = true);

/// Syncs everything written to the file system that holds dir: one call for many files.
std::error_code syncFileSystemOf(const fs::path& dir);

/// Syncs a directory, so that the renames inside it survive a crash; best effort.
void syncDirectory(const fs::path& dir);

/// Puts the complete directory fresh in the place of live in one step, and removes what was
/// live. When live is missing, fresh is renamed into place; when the file system cannot
/// exchange (or exchange is false), live is renamed to aside first, so that a crash in between
/// leaves a complete copy under one of the three names. Errors removing the old copy are left
/// to the next call, which clears aside as a leftover.
std::error_code replaceDirectory(const fs::path& fresh, const fs::path& live, const fs::path& aside,
                                 bool exchange = true);

}  // namespace Zorbel
