#include "core/anchoring.hpp"

#include <utility>

namespace Zorbel {

bool ensureJotlet(NodeCache& nodeCache, const std::string& name) {
  // A known name is only looked at, so that a command's journal keeps nothing for it.
  if (nodeCache.count(name)) return false;
  auto [found, added] = nodeCache.try_emplace(name);
  if (!added) return false;
  JotletEntry& entry = found->second;
  entry.abstract = true;
  entry.isLayer = false;
  entry.isDirectory = false;
  entry.path = DATA_DIR / name;
  entry.name = name;
  return true;
}

ResultCode anchorToOrigin(Mpg& connectome, const std::string& jotlet, const std::string& layer) {
  if (layer == META && connectome.neighbours(jotlet, META).empty()) {
    // The layer may be gone by now; linking into a missing layer would throw.
    if (!connectome.hasLayer(META)) return MISSING_LAYER;
    connectome.link(ORIGIN, jotlet, META);
    return SUCCESS;
  }
  // Only whether the count of its links over every layer is zero matters, so the layers are
  // asked until one holds a link of it: "base" first, which holds every file and folder.
  auto linkedIn = [&](const Layer& links) { return !links.neighboursOf(jotlet).empty(); };
  const Layer* base = connectome.layers.read(BASE);
  bool linked = base && linkedIn(*base);
  for (auto layer = connectome.layers.begin(); !linked && layer != connectome.layers.end();
       ++layer) {
    linked = layer->first != BASE && linkedIn(layer->second);
  }
  if (!linked) {
    if (!connectome.hasLayer(BASE)) return MISSING_LAYER;
    connectome.link(jotlet, ORIGIN, BASE);
  }
  return SUCCESS;
}

namespace {

// Copies one layer's links into another; the member side named like the source may be renamed.
void copyLinks(Mpg& connectome, const std::string& source, const std::string& target,
               const std::string* renamedMember) {
  const Layer* found = connectome.layers.read(source);
  if (!found) return;
  // A copy, since source and target may be one layer and linking changes the target.
  std::vector<std::pair<std::string, std::string>> links;
  found->forEachMemberLinks([&](std::string_view member, const Neighbours& linked) {
    linked.forEach([&](std::string_view other) { links.emplace_back(member, other); });
  });
  for (const auto& [member, other] : links) {
    const std::string& from = renamedMember && member == source ? *renamedMember : member;
    connectome.link(from, other, target);
  }
}

}  // namespace

void copyLayerLinks(Mpg& connectome, const std::string& source, const std::string& target) {
  copyLinks(connectome, source, target, nullptr);
}

void copyLayerAs(Mpg& connectome, const std::string& source, const std::string& target) {
  copyLinks(connectome, source, target, &target);
}

void copyJotletLinks(Mpg& connectome, const std::string& source, const std::string& target) {
  for (const auto& [layer, linked] : connectome.linksByLayer(source)) {
    for (const auto& other : linked) connectome.link(target, other, layer);
  }
}

bool isHiddenPath(const fs::path& path) {
  fs::path current = path;
  while (!current.empty() && current != current.root_path()) {
    const std::string name = current.filename().native();
    if (!name.empty() && name.front() == '.') return true;
    fs::path parent = current.parent_path();
    if (parent == current) return false;
    current = std::move(parent);
  }
  return false;
}

}  // namespace Zorbel
