// Moving through the nested maps: the next pair of (jotlets, layermask) for the view commands.
#pragma once

#include "core/zorbel.hpp"

namespace Zorbel {

/// One step along every link of every non-hidden layer; adds the layers that gave neighbours.
ResultCode exploreSelection(const Mpg& connectome, NameSet& jotlets, NameSet& layermask);
/// One step along the links of the visible layers.
ResultCode growSelection(const Mpg& connectome, NameSet& jotlets, const NameSet& layermask);
/// Not implemented: 8.
ResultCode shrinkSelection(const Mpg& connectome, const NameSet& jotlets, const NameSet& layermask);
/// One level up: jotlets and layers replaced by the layers that contain them.
ResultCode moveSelectionOut(const Mpg& connectome, NameSet& jotlets, NameSet& layermask);
/// One level down into the targets' layers (made when missing); layermask := targets.
ResultCode moveSelectionIn(Mpg& connectome, NodeCache& nodeCache, NameSet& result,
                           NameSet& layermask, const NameSet& targets);
/// Descends into the entry points of the layers among the jotlets.
ResultCode subsploreSelection(const Mpg& connectome, NameSet& jotlets, NameSet& layermask);

}  // namespace Zorbel
