#include "core/special_layers.hpp"

#include <algorithm>
#include <system_error>

#include "core/anchoring.hpp"

namespace Zorbel {

std::string chooseBaseAnchor(const Mpg& connectome, const std::string& jotlet) {
  std::unordered_map<std::string, std::int32_t> sharedIn;  // neighbour -> layers it shares
  std::unordered_map<std::string, std::int32_t> perLayer;  // layer -> links of the jotlet
  for (const auto& [layer, linked] : connectome.linksByLayer(jotlet)) {
    if (layer == BASE || layer == META) continue;
    perLayer[layer] = static_cast<std::int32_t>(linked.size());
    for (const auto& neighbour : linked) ++sharedIn[neighbour];
  }
  const std::string* candidate = nullptr;
  std::int32_t best = 0;
  for (const auto& [neighbour, count] : sharedIn) {
    if (count > best) {
      candidate = &neighbour;
      best = count;
    }
  }
  if (best > 1) return *candidate;
  candidate = nullptr;
  best = 0;
  for (const auto& [layer, count] : perLayer) {
    if (count > best) {
      candidate = &layer;
      best = count;
    }
  }
  return candidate ? *candidate : ORIGIN;
}

bool liesBelowSkipped(const fs::path& relative, const std::vector<fs::path>& skippedFolders) {
  for (const auto& folder : skippedFolders) {
    if (folder.empty()) return true;
    auto [folderEnd, pathEnd] =
        std::mismatch(folder.begin(), folder.end(), relative.begin(), relative.end());
    if (folderEnd == folder.end()) return true;
  }
  return false;
}

namespace {

void noteIfAsked(Report* report, std::string line) {
  if (report) report->note(std::move(line));
}

void failIfAsked(Report* report, const fs::path& path, const std::error_code& error) {
  if (report) report->fail(path, error);
}

// Why a link's target cannot be tracked ("" when it can), from its canonical path.
std::string targetReason(const fs::path& inside) {
  if (inside.empty() || inside == "." || *inside.begin() == "..") return UNTRACKABLE_OUTSIDE;
  for (const auto& component : inside) {
    if (!isStorableName(component.native())) return UNTRACKABLE_NAME;
    if (component.native().front() == '.') return UNTRACKABLE_HIDDEN;
  }
  return "";
}

// Where a link entry leads, relative to the canonical working directory, or the reason it
// cannot be tracked. A link is recorded under its target, so a target outside the working
// directory or inside a hidden folder would let delete, rename or merge act there.
std::string resolveLink(const fs::path& full, const fs::path& relative,
                        const fs::path& canonicalRoot, fs::path& resolved) {
  std::error_code ec;
  fs::path target = fs::canonical(full, ec);
  if (!ec) {
    fs::path inside = target.lexically_relative(canonicalRoot);
    std::string reason = targetReason(inside);
    if (reason.empty()) resolved = std::move(inside);
    return reason;
  }
  // A dangling link stands for itself, unless what it names lies where no entry may be.
  fs::path named = fs::read_symlink(full, ec);
  if (!ec) {
    fs::path lexical = (full.parent_path() / named).lexically_normal();
    fs::path beyond = fs::weakly_canonical(lexical, ec);
    std::string reason = targetReason((ec ? lexical : beyond).lexically_relative(canonicalRoot));
    if (!reason.empty()) return reason;
  }
  resolved = relative;
  return "";
}

struct OpenFolder {
  fs::directory_iterator entries;
  fs::path relative;
};

// Opens one folder for listing; false when it cannot be read or the listing failed.
bool openFolder(const fs::path& full, const fs::path& relative, std::vector<OpenFolder>& open,
                TreeWalk& walk, Report* report, bool& failed) {
  std::error_code ec;
  fs::directory_iterator entries(full, ec);
  if (ec == std::errc::permission_denied) {
    walk.skippedFolders.push_back(relative);
    noteIfAsked(report, "skipped the unreadable folder " +
                            quotedPath(relative.empty() ? fs::path(".") : relative) + ": " +
                            ec.message());
    return false;
  }
  if (ec) {
    failIfAsked(report, full, ec);
    failed = true;
    return false;
  }
  open.push_back({std::move(entries), relative});
  return true;
}

}  // namespace

ResultCode walkWorkingTree(const fs::path& workingDir,
                           const std::function<void(const TreeEntry&)>& visit, TreeWalk& walk,
                           Report* report) {
  std::error_code ec;
  const fs::path canonicalRoot = fs::canonical(workingDir, ec);
  if (ec) {
    failIfAsked(report, workingDir, ec);
    return REFUSED;
  }
  // Every entry's full path holds the working directory's own components, so a working
  // directory inside a hidden folder has nothing but hidden entries.
  fs::path absoluteRoot = fs::absolute(workingDir, ec).lexically_normal();
  if (ec) absoluteRoot = canonicalRoot;
  if (isHiddenPath(absoluteRoot)) return SUCCESS;

  bool failed = false;
  std::vector<OpenFolder> open;
  openFolder(workingDir, {}, open, walk, report, failed);
  while (!open.empty() && !failed) {
    OpenFolder& folder = open.back();
    if (folder.entries == fs::directory_iterator()) {
      open.pop_back();
      continue;
    }
    const fs::directory_entry entry = *folder.entries;
    const fs::path relative = folder.relative / entry.path().filename();
    folder.entries.increment(ec);
    if (ec) {
      failIfAsked(report, workingDir / folder.relative, ec);
      return REFUSED;
    }
    const std::string name = relative.filename().native();
    // Hidden folders are not descended into: everything below them is hidden as well.
    if (name.front() == '.') continue;
    if (!isStorableName(name)) {
      walk.untrackable.emplace_back(relative, UNTRACKABLE_NAME);
      continue;
    }
    TreeEntry tree{relative, relative, false, false};
    const fs::file_type type = entry.symlink_status(ec).type();
    if (type == fs::file_type::symlink) {
      tree.isLink = true;
      std::string reason = resolveLink(entry.path(), relative, canonicalRoot, tree.resolved);
      if (!reason.empty()) {
        walk.untrackable.emplace_back(relative, std::move(reason));
        continue;
      }
      tree.isDirectory = fs::is_directory(entry.path(), ec);
      visit(tree);
      continue;
    }
    tree.isDirectory = type == fs::file_type::directory;
    visit(tree);
    if (tree.isDirectory) openFolder(entry.path(), relative, open, walk, report, failed);
  }
  return failed ? REFUSED : SUCCESS;
}

ResultCode rebuildBaseLayer(Mpg& connectome, NodeCache& nodeCache, const fs::path& workingDir,
                            Report* report) {
  connectome.removeLayer(BASE);
  connectome.addLayer(BASE);
  TreeWalk walk;
  const ResultCode listed = walkWorkingTree(
      workingDir,
      [&](const TreeEntry& entry) {
        const std::string name = entry.relative.filename().string();
        if (entry.isDirectory) ensureJotlet(nodeCache, name);
        const fs::path parent = entry.relative.parent_path();
        connectome.link(name, parent.empty() ? ORIGIN : parent.filename().string(), BASE);
      },
      walk, report);
  for (const auto& [path, reason] : walk.untrackable) {
    noteIfAsked(report, "left out " + quotedPath(path) + ": " + reason);
  }
  // Abstract jotlets are anchored even after a failed listing, so that none is left
  // unreachable until the next refresh.
  for (const auto& [name, entry] : nodeCache) {
    if (entry.abstract && !connectome.isInLayer(name, BASE)) {
      connectome.link(name, chooseBaseAnchor(connectome, name), BASE);
    }
  }
  return listed;
}

ResultCode rebuildMetaLayer(Mpg& connectome) {
  NameSet top = connectome.layerNames();
  top.erase(BASE);
  top.erase(META);
  for (const auto& layer : connectome.layerNames()) {
    if (layer == BASE || layer == META) continue;
    NameSet containing = connectome.layersContaining(layer);
    containing.erase(BASE);
    containing.erase(META);
    if (!containing.empty()) top.erase(layer);
  }
  if (top.empty()) return REFUSED;
  connectome.removeLayer(META);
  connectome.addLayer(META);
  if (top.size() == 1) {
    copyLayerLinks(connectome, *top.begin(), META);
  } else {
    for (const auto& layer : top) connectome.link(META, layer, META);
  }
  return SUCCESS;
}

}  // namespace Zorbel
