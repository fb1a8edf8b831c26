#include "core/special_layers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    // Hidden first: the data directory's own name is hidden, not a name the stores refuse.
    if (component.native().front() == '.') return UNTRACKABLE_HIDDEN;
    if (!isStorableName(component.native())) return UNTRACKABLE_NAME;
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

// One folder being listed: its stream of entries, its path below the working directory and
// its own index among the visited entries.
struct OpenFolder {
  DIR* stream;
  std::string relative;
  std::size_t index;
};

std::error_code lastError() { return {errno, std::generic_category()}; }

// Opens a folder below an open one (or the working directory itself, when parent is null)
// without following a link. Answers false when it is not listed: unreadable (a diagnostic), gone
// meanwhile (nothing to list), or failed (failed is set and the failure reported).
bool openFolder(const OpenFolder* parent, const char* name, const fs::path& workingDir,
                std::string relative, std::size_t index, std::vector<OpenFolder>& open,
                TreeWalk& walk, Report* report, bool& failed) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const int fd = parent ? ::openat(::dirfd(parent->stream), name, flags)
                        : ::open(workingDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!stream) {
    const std::error_code error = lastError();
    if (fd >= 0) ::close(fd);
    if (error == std::errc::permission_denied) {
      noteIfAsked(report, "skipped the unreadable folder " +
                              quotedPath(relative.empty() ? "." : relative) + ": " +
                              error.message());
      walk.skippedFolders.emplace_back(std::move(relative));
      return false;
    }
    if (parent &&
        (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)) {
      return false;
    }
    failIfAsked(report, workingDir / relative, error);
    failed = true;
    return false;
  }
  open.push_back({stream, std::move(relative), index});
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

  // The folders are listed through descriptors relative to their parents, the way find does,
  // so that no entry costs a lookup of its whole path or a status call of its own.
  bool failed = false;
  std::vector<OpenFolder> open;
  openFolder(nullptr, nullptr, workingDir, {}, NO_PARENT, open, walk, report, failed);
  std::size_t visited = 0;
  std::string relative;
  std::string resolved;
  while (!open.empty() && !failed) {
    OpenFolder& folder = open.back();
    errno = 0;
    const dirent* item = ::readdir(folder.stream);
    if (!item) {
      const std::error_code error = lastError();
      if (errno != 0) {
        failIfAsked(report, workingDir / folder.relative, error);
        failed = true;
      }
      ::closedir(folder.stream);
      open.pop_back();
      continue;
    }
    const std::string_view name = item->d_name;
    // Hidden folders are not descended into: everything below them is hidden as well. This
    // also passes over "." and "..".
    if (name.front() == '.') continue;
    relative.assign(folder.relative);
    if (!relative.empty()) relative += '/';
    relative += name;
    if (!isStorableName(name)) {
      walk.untrackable.emplace_back(relative, UNTRACKABLE_NAME);
      continue;
    }
    unsigned char type = item->d_type;
    if (type == DT_UNKNOWN) {
      struct stat status {};
      if (::fstatat(::dirfd(folder.stream), item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;  // gone since it was listed
      }
      type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : DT_REG;
    }
    TreeEntry entry;
    entry.relative = relative;
    entry.resolved = relative;
    entry.name = std::string_view(relative).substr(relative.size() - name.size());
    entry.parent = folder.index;
    if (type == DT_LNK) {
      const fs::path full = workingDir / relative;
      fs::path target;
      std::string reason = resolveLink(full, relative, canonicalRoot, target);
      if (!reason.empty()) {
        walk.untrackable.emplace_back(relative, std::move(reason));
        continue;
      }
      resolved = target.native();
      entry.resolved = resolved;
      entry.isLink = true;
      entry.isDirectory = fs::is_directory(full, ec);
      entry.index = visited++;
      visit(entry);
      continue;
    }
    entry.isDirectory = type == DT_DIR;
    entry.index = visited++;
    visit(entry);
    if (entry.isDirectory) {
      // `folder` may move when the child is pushed; the child is listed next.
      const OpenFolder parent = folder;
      openFolder(&parent, item->d_name, workingDir, relative, entry.index, open, walk, report,
                 failed);
    }
  }
  for (auto& folder : open) ::closedir(folder.stream);
  return failed ? REFUSED : SUCCESS;
}

namespace {

std::string parentName(const BaseListing& listing, const BaseEntry& entry) {
  return entry.parent == NO_PARENT ? ORIGIN : listing[entry.parent].name;
}

}  // namespace

ResultCode rebuildBaseFromListing(Mpg& connectome, NodeCache& nodeCache,
                                  const BaseListing& listing) {
  connectome.removeLayer(BASE);
  connectome.addLayer(BASE);
  connectome.layers.at(BASE).reserve(listing.size());
  for (const auto& entry : listing) {
    if (entry.isDirectory) ensureJotlet(nodeCache, entry.name);
    connectome.link(entry.name, parentName(listing, entry), BASE);
  }
  // The test is made record by record: an anchor that an earlier record pulled into "base" is
  // no longer anchored itself.
  for (const auto& [name, entry] : nodeCache) {
    if (entry.abstract && !connectome.isInLayer(name, BASE)) {
      connectome.link(name, chooseBaseAnchor(connectome, name), BASE);
    }
  }
  return SUCCESS;
}

ResultCode rebuildBaseLayer(Mpg& connectome, NodeCache& nodeCache, const fs::path& workingDir,
                            Report* report) {
  BaseListing listing;
  TreeWalk walk;
  const ResultCode listed = walkWorkingTree(
      workingDir,
      [&](const TreeEntry& entry) {
        listing.push_back({std::string(entry.name), entry.parent, entry.isDirectory});
      },
      walk, report);
  for (const auto& [path, reason] : walk.untrackable) {
    noteIfAsked(report, "left out " + quotedPath(path) + ": " + reason);
  }
  // After a failed listing "base" holds what was listed, and the abstract jotlets are still
  // anchored, so that none is left unreachable until the next refresh.
  rebuildBaseFromListing(connectome, nodeCache, listing);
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
