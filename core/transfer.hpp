// Moving a mind-map between working directories: export of a selection, and import.
#pragma once

#include <string>

#include "core/zorbel.hpp"

namespace Zorbel {

/// Exports by type: 0 is `exportSelection`, 1 answers 8, anything else 7.
ResultCode exportMap(const Mpg& connectome, const NodeCache& nodeCache, int type,
                     const fs::path& sourceDir, const fs::path& targetDir, const NameSet& jotlets,
                     const NameSet& layers, ReportTo report = {});
/// Imports by type: 0, 1 and 2 answer 8 (nothing read or changed), anything else 7.
ResultCode importMap(Mpg& connectome, NodeCache& nodeCache, int type, const fs::path& source,
                     const NameSet& layers, const std::string& name);
/// Makes the target a workspace holding the jotlets, their links in the layers and their files.
/// Files already in the target are kept, missing sources and unknown names are skipped (each
/// with a diagnostic). 0 done; 4 the target is initialised already; 9 when the data directory,
/// a store or a copy could not be made (the failure in the report).
ResultCode exportSelection(const Mpg& connectome, const NodeCache& nodeCache,
                           const fs::path& sourceDir, const fs::path& targetDir,
                           const NameSet& jotlets, const NameSet& layers, ReportTo report = {});

}  // namespace Zorbel
