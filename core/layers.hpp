// Giving a jotlet a layer of its own, dissolving layers, and the layers of a set of jotlets.
#pragma once

#include <string>

#include "core/zorbel.hpp"

namespace Zorbel {

/// Makes an empty layer for the name and marks its record; 9 when the layer exists.
ResultCode makeLayer(Mpg& connectome, NodeCache& nodeCache, const std::string& name);
/// Removes the name's layer and re-anchors its former members; 0, or 9 for "base" and "meta",
/// which are left untouched. The jotlet "origin" outlives its layer.
ResultCode dissolveLayer(Mpg& connectome, NodeCache& nodeCache, const std::string& name);
/// dissolveLayer for each name; 0, or 9 before any change when "base" or "meta" is among them.
ResultCode dissolveLayers(Mpg& connectome, NodeCache& nodeCache, const NameSet& names);
/// Replaces out by every layer that has one of the jotlets as a member; always 0.
ResultCode layersContainingAny(const Mpg& connectome, const NameSet& jotlets, NameSet& out);

}  // namespace Zorbel
