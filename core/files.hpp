// File-system helpers shared by the operations that move files.
#pragma once

#include <system_error>

#include "core/zorbel.hpp"

namespace Zorbel {

/// Renames from to to, never replacing what exists at to; the error is empty on success.
std::error_code moveWithoutReplacing(const fs::path& from, const fs::path& to);

}  // namespace Zorbel
