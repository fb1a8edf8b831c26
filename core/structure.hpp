// Building structure from several jotlets at once: chains, stars, projection and flattening.
#pragma once

#include <string>
#include <vector>

#include "core/zorbel.hpp"

namespace Zorbel {

/// Links each name to the one before it in the layer. 0; 3 no such layer.
ResultCode chainJotlets(Mpg& connectome, NodeCache& nodeCache,
                        const std::vector<std::string>& names, const std::string& layer);
/// Links the centre to every leaf in the layer. 0; 3 no such layer.
ResultCode starJotlets(Mpg& connectome, NodeCache& nodeCache, const std::string& centre,
                       const NameSet& leaves, const std::string& layer);
/// Copies the links among the selection in the visible layers into the target layer; 0.
ResultCode projectSelection(Mpg& connectome, NodeCache& nodeCache, const NameSet& selection,
                            const NameSet& layers, const std::string& target);
/// Moves the links among the selection in the visible layers into the target layer; 0.
ResultCode flattenSelection(Mpg& connectome, NodeCache& nodeCache, const NameSet& selection,
                            const NameSet& layers, const std::string& target);

}  // namespace Zorbel
