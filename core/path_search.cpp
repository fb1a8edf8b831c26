#include "core/path_search.hpp"

#include <algorithm>
#include <unordered_set>

namespace Zorbel {

ResultCode findPath(const Mpg& connectome, const NameSet& layers, const std::string& start,
                    const std::string& target, std::vector<std::string>& path) {
  // The given layers taken together are one graph; layers that do not exist add no links.
  std::vector<const Layer*> graph;
  for (const auto& layer : layers) {
    if (const Layer* found = connectome.layers.read(layer)) graph.push_back(found);
  }

  std::unordered_map<std::string, std::int32_t> distance;
  std::unordered_map<std::string, std::string> predecessor;
  NameSet visited;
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
    for (const Layer* layer : graph) {
      layer->forEachNeighbour(current.jotlet, [&](std::string_view linked) {
        if (visited.contains(linked)) return;
        std::string v(linked);
        auto [known, added] = distance.try_emplace(v, alt);
        if (!added) {
          if (alt >= known->second) return;
          known->second = alt;
        }
        predecessor[v] = current.jotlet;
        queue.push({alt, std::move(v)});
      });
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
