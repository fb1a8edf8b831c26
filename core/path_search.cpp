#include "core/path_search.hpp"

#include <algorithm>
#include <unordered_set>

namespace Zorbel {

ResultCode findPath(const Mpg& connectome, const NameSet& layers, const std::string& start,
                    const std::string& target, std::vector<std::string>& path) {
  // The given layers taken together are one graph; layers that do not exist add no links.
  std::vector<const Adjacency*> graph;
  for (const auto& layer : layers) {
    auto found = connectome.layers.find(layer);
    if (found != connectome.layers.end()) graph.push_back(&found->second);
  }

  std::unordered_map<std::string, std::int32_t> distance;
  std::unordered_map<std::string, std::string> predecessor;
  std::unordered_set<std::string> visited;
  PathQueue queue;
  distance[start] = 0;
  queue.push({0, start});

  while (!queue.empty()) {
    PathQueueEntry current = queue.top();
    queue.pop();
    if (current.jotlet == target) {
      reconstructPath(start, target, predecessor, path);
      return SUCCESS;
    }
    // A jotlet queued again after a shorter distance was found is expanded only once.
    if (!visited.insert(current.jotlet).second) continue;
    const std::int32_t alt = distance.at(current.jotlet) + 1;
    for (const Adjacency* adjacency : graph) {
      auto links = adjacency->find(current.jotlet);
      if (links == adjacency->end()) continue;
      for (const auto& v : links->second) {
        if (visited.count(v)) continue;
        auto [known, added] = distance.try_emplace(v, alt);
        if (!added) {
          if (alt >= known->second) continue;
          known->second = alt;
        }
        predecessor[v] = current.jotlet;
        queue.push({alt, v});
      }
    }
  }
  return NO_PATH;
}

void reconstructPath(const std::string& start, const std::string& target,
                     const std::unordered_map<std::string, std::string>& predecessor,
                     std::vector<std::string>& path) {
  // Walked from the target back to the start, then put in front of the path the right way round.
  std::vector<std::string> backwards;
  for (std::string jotlet = target; jotlet != start; jotlet = predecessor.at(jotlet)) {
    backwards.push_back(jotlet);
  }
  path.insert(path.begin(), backwards.rbegin(), backwards.rend());
}

}  // namespace Zorbel
