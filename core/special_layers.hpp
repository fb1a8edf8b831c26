// The rebuilt layers: "base" mirrors the folder tree, "meta" links the top-level layers.
#pragma once

#include <string>

#include "core/zorbel.hpp"

namespace Zorbel {

/// The jotlet under which an abstract jotlet is hung in "base".
std::string chooseBaseAnchor(const Mpg& connectome, const std::string& jotlet);
/// Rebuilds "base" from the working directory and anchors the abstract jotlets.
/// 0; 9 when listing failed (the layer is left as far as it was rebuilt).
ResultCode rebuildBaseLayer(Mpg& connectome, NodeCache& nodeCache, const fs::path& workingDir,
                            Report* report = nullptr);
/// Rebuilds "meta" from the top-level layers; 9 when there is none (nothing changed).
ResultCode rebuildMetaLayer(Mpg& connectome);

}  // namespace Zorbel
