// Validating edits of one jotlet or link: each refuses with a code before changing anything.
#pragma once

#include <string>

#include "core/zorbel.hpp"

namespace Zorbel {

/// Deletes a jotlet (and its file). 0; 9 for a reserved name or a file the system keeps.
ResultCode deleteJotlet(Mpg& connectome, NodeCache& nodeCache, const std::string& jotlet,
                        const fs::path& workingDir, ReportTo report = {});
/// Links two jotlets in a layer. 0; 2 either is in no layer; 3 no such layer.
ResultCode linkJotlets(Mpg& connectome, const std::string& first, const std::string& second,
                       const std::string& layer);
/// Creates an abstract jotlet linked to "origin" in "base". 0; 3 when "base" is missing.
ResultCode newJotlet(Mpg& connectome, NodeCache& nodeCache, const std::string& name);
/// Renames a jotlet, its file and its layer. 0; 9 refused (nothing changed).
ResultCode renameJotlet(Mpg& connectome, NodeCache& nodeCache, const std::string& oldName,
                        const std::string& newName, const fs::path& workingDir,
                        ReportTo report = {});
/// Unlinks two members of a layer and re-anchors them. 0; 2; 3; 9.
ResultCode unlinkJotlets(Mpg& connectome, const std::string& first, const std::string& second,
                         const std::string& layer);

}  // namespace Zorbel
