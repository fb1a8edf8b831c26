// Operations on a set of named jotlets: merge, purge, isolate and remove.
#pragma once

#include <string>

#include "core/zorbel.hpp"

namespace Zorbel {

/// Folds the names into the target (links, layers, file text), then purges them.
/// 0; 6 target among the names; 7 a reserved name; 2 unknown; 9 wrong kind or a file failure.
ResultCode mergeJotlets(Mpg& connectome, NodeCache& nodeCache, const NameSet& names,
                        const std::string& target, const fs::path& workingDir,
                        ReportTo report = {});
/// Dissolves the names' layers and deletes them; the first refusal stops the deletions.
ResultCode purgeJotlets(Mpg& connectome, NodeCache& nodeCache, const NameSet& names,
                        const fs::path& workingDir, ReportTo report = {});
/// Cuts every link between the names and other jotlets in the layers; 0.
ResultCode isolateJotlets(Mpg& connectome, const NameSet& names, const NameSet& layers);
/// Takes the names out of the layers, then anchors or forgets the stranded ones; 0.
ResultCode removeJotlets(Mpg& connectome, NodeCache& nodeCache, const NameSet& names,
                         const NameSet& layers);
/// Not implemented: 8.
ResultCode transferSelection();

}  // namespace Zorbel
