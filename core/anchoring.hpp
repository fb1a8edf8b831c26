// Small shared operations: creating jotlets on demand, anchoring to "origin", copying links,
// and the hidden-path rule of the scans.
#pragma once

#include <string>

#include "core/zorbel.hpp"

namespace Zorbel {

/// Adds an abstract record for an unknown name; true when one was added.
bool ensureJotlet(NodeCache& nodeCache, const std::string& name);
/// Links a jotlet that lost its links to "origin" (in "meta", or in "base"). 0; 3 when the
/// layer it must link in does not exist (nothing changed).
ResultCode anchorToOrigin(Mpg& connectome, const std::string& jotlet, const std::string& layer);
/// Makes every link of the source layer in the target layer.
void copyLayerLinks(Mpg& connectome, const std::string& source, const std::string& target);
/// As copyLayerLinks, writing a member named like the source layer as the target's name.
void copyLayerAs(Mpg& connectome, const std::string& source, const std::string& target);
/// Links the target to every jotlet linked to the source, layer by layer.
void copyJotletLinks(Mpg& connectome, const std::string& source, const std::string& target);
/// True when a component of the path below its root begins with '.'.
bool isHiddenPath(const fs::path& path);

}  // namespace Zorbel
