// Shortest paths over the links of a set of layers.
#pragma once

#include <cstdint>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/zorbel.hpp"

namespace Zorbel {

/// A jotlet waiting in the path search, with its distance from the start when it was queued.
struct PathQueueEntry {
  std::int32_t distance;  ///< links from the start when queued
  std::string jotlet;     ///< the jotlet to expand
};

/// Orders the path search's queue so that the least distance comes out first.
struct PathQueueOrder {
  bool operator()(const PathQueueEntry& a, const PathQueueEntry& b) const {
    return a.distance > b.distance;
  }
};

/// The jotlets waiting to be expanded, least distance first; equal distances in any order.
using PathQueue = std::priority_queue<PathQueueEntry, std::vector<PathQueueEntry>, PathQueueOrder>;

/// 0 with the path (after the start, ending with the target); 1 when none, path untouched.
ResultCode findPath(const Mpg& connectome, const NameSet& layers, const std::string& start,
                    const std::string& target, std::vector<std::string>& path);
/// Follows the predecessors back from the target and fills the path in forward order.
void reconstructPath(const std::string& start, const std::string& target,
                     const std::unordered_map<std::string, std::string>& predecessor,
                     std::vector<std::string>& path);

}  // namespace Zorbel
