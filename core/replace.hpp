// Putting a new jotlet in the place of an old one within what the view shows.
#pragma once

#include <string>

#include "core/zorbel.hpp"

namespace Zorbel {

/// 0 done; 6 same name; 10 the new name is a visible layer; 9 refused (reserved old name,
/// or the old file could not be moved).
ResultCode replaceJotlet(Mpg& connectome, NodeCache& nodeCache, const std::string& oldName,
                         const std::string& newName, const NameSet& shown, const NameSet& layers,
                         const fs::path& workingDir, ReportTo report = {});
/// Hands the old jotlet's links to shown jotlets over to the new one. 0; 6; 10.
ResultCode relinkReplaced(Mpg& connectome, const NameSet& shown, const NameSet& layers,
                          const std::string& oldName, const std::string& newName);
/// Removes the links between the replaced jotlets and the shown ones in the layers.
ResultCode unlinkReplaced(Mpg& connectome, const NameSet& shown, const NameSet& layers,
                          const NameSet& replaced);

}  // namespace Zorbel
