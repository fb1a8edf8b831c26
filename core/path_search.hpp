// Shortest paths over the links of a set of layers.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/zorbel.hpp"

namespace Zorbel {

/// 0 with the path (after the start, ending with the target); 1 when none, path untouched.
ResultCode findPath(const Mpg& connectome, const NameSet& layers, const std::string& start,
                    const std::string& target, std::vector<std::string>& path);
/// Follows the predecessors back from the target and fills the path in forward order.
void reconstructPath(const std::string& start, const std::string& target,
                     const std::unordered_map<std::string, std::string>& predecessor,
                     std::vector<std::string>& path);

}  // namespace Zorbel
