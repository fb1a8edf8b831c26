#include "core/transfer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include "core/files.hpp"
#include "core/store.hpp"
#include "core/workdir.hpp"

namespace Zorbel {

namespace {

/// The target files this export has copied so far, relative to the target directory.
using CopiedSet = std::unordered_set<std::string>;

/// Copies one open regular file into the folder under the name, never replacing anything
/// there; false (with the failure in the report) when the copy itself failed.
bool copyOpenFile(int from, int toFolder, const std::string& name, const fs::path& shown,
                  const fs::path& targetDir, CopiedSet& copied, ReportTo report) {
  struct stat st = {};
  if (::fstat(from, &st) != 0) {
    report.fail(shown, lastError());
    return false;
  }
  // O_EXCL with O_NOFOLLOW: neither an existing file nor a link planted in the target is
  // written through.
  UniqueFd to(::openat(toFolder, name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                       st.st_mode & 0777));
  if (!to) {
    if (errno == EEXIST) {
      // A folder and a file inside it may both be exported; only a file that was there before
      // the export is worth a note.
      if (!copied.count(shown.native())) {
        report.note("skipped " + quotedPath(shown) + ": it exists in the target");
      }
      return true;
    }
    report.fail(targetDir / shown, lastError());
    return false;
  }
  std::string content;
  std::error_code error = readAll(from, content);
  if (error) {
    report.fail(shown, error);
    return false;
  }
  error = writeAll(to.get(), content);
  if (error) {
    report.fail(targetDir / shown, error);
    return false;
  }
  copied.insert(shown.native());
  return true;
}

/// The files directly inside an open source folder, copied into the target folder; links and
/// other entries that are no regular file are skipped with a note.
bool copyFolderFiles(int fromFolder, int toFolder, const fs::path& shown, const fs::path& targetDir,
                     CopiedSet& copied, ReportTo report) {
  UniqueFd listing(::openat(fromFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* dir = listing ? ::fdopendir(listing.get()) : nullptr;
  if (dir == nullptr) {
    report.fail(shown, lastError());
    return false;
  }
  listing.release();  // the stream owns it now
  bool done = true;
  while (const dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat st = {};
    if (::fstatat(fromFolder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;  // sub-folders are not copied
    if (!S_ISREG(st.st_mode)) {
      report.note("skipped " + quotedPath(shown / name) + ": " +
                  (S_ISLNK(st.st_mode) ? REASON_SYMLINK : REASON_NOT_REGULAR));
      continue;
    }
    UniqueFd from(::openat(fromFolder, name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened = {};
    if (!from || ::fstat(from.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    done =
        copyOpenFile(from.get(), toFolder, name, shown / name, targetDir, copied, report) && done;
  }
  ::closedir(dir);
  return done;
}

/// The plain copy of the standard library, except that nothing in the target is replaced and
/// no link is followed on either side: a file is copied, a folder is made with copies of the
/// files directly inside it.
bool copyJotletFiles(const fs::path& sourceDir, const fs::path& targetDir, const fs::path& path,
                     CopiedSet& copied, ReportTo report) {
  WorkEntry entry = reachWorkEntry(sourceDir, path);
  if (entry.type == fs::file_type::not_found) {
    report.note("skipped " + quotedPath(path) + ": it is missing in the source");
    return true;
  }
  if (entry.refused()) {
    report.fail(sourceDir / path, entry.refusal);
    return false;
  }
  UniqueFd toFolder = makeFoldersBeneath(targetDir, path.parent_path(), report);
  if (!toFolder) return false;
  const std::string name = path.filename().string();
  if (entry.type == fs::file_type::regular) {
    WorkFile from;
    if (openWorkFileForReading(sourceDir, path, from, report) != SUCCESS) return false;
    return copyOpenFile(from.fd.get(), toFolder.get(), name, path, targetDir, copied, report);
  }
  if (entry.type != fs::file_type::directory) {
    report.fail(sourceDir / path,
                entry.type == fs::file_type::symlink ? REASON_SYMLINK : REASON_NOT_REGULAR);
    return false;
  }
  UniqueFd fromFolder(
      ::openat(entry.folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fromFolder) {
    report.fail(sourceDir / path, lastError());
    return false;
  }
  UniqueFd into = makeFoldersBeneath(targetDir, path, report);
  if (!into) return false;
  return copyFolderFiles(fromFolder.get(), into.get(), path, targetDir, copied, report);
}

/// Whether every exported file can be copied without following a link, checked before the
/// target is touched; missing files are skipped later.
bool sourcesAreSafe(const NodeCache& nodeCache, const NameSet& jotlets, const fs::path& sourceDir,
                    ReportTo report) {
  for (const auto& name : jotlets) {
    auto found = nodeCache.find(name);
    if (found == nodeCache.end() || found->second.abstract) continue;
    const fs::path& path = found->second.path;
    WorkEntry entry = reachWorkEntry(sourceDir, path);
    if (entry.type == fs::file_type::not_found) continue;
    std::string refusal = entry.refusal;
    if (refusal.empty() && entry.type == fs::file_type::symlink) refusal = REASON_SYMLINK;
    if (refusal.empty() && entry.type != fs::file_type::regular &&
        entry.type != fs::file_type::directory) {
      refusal = REASON_NOT_REGULAR;
    }
    if (!refusal.empty()) {
      report.fail(sourceDir / path, refusal);
      return false;
    }
  }
  return true;
}

}  // namespace

ResultCode exportMap(const Mpg& connectome, const NodeCache& nodeCache, int type,
                     const fs::path& sourceDir, const fs::path& targetDir, const NameSet& jotlets,
                     const NameSet& layers, ReportTo report) {
  switch (type) {
    case 0:
      return exportSelection(connectome, nodeCache, sourceDir, targetDir, jotlets, layers, report);
    case 1:
      return NOT_IMPLEMENTED;
    default:
      return NOT_APPLICABLE;
  }
}

ResultCode importMap(Mpg& /*connectome*/, NodeCache& /*nodeCache*/, int type,
                     const fs::path& /*source*/, const NameSet& /*layers*/,
                     const std::string& /*name*/) {
  return type >= 0 && type <= 2 ? NOT_IMPLEMENTED : NOT_APPLICABLE;
}

ResultCode exportSelection(const Mpg& connectome, const NodeCache& nodeCache,
                           const fs::path& sourceDir, const fs::path& targetDir,
                           const NameSet& jotlets, const NameSet& layers, ReportTo report) {
  // A file that cannot be copied safely refuses the export before its target is made.
  if (!sourcesAreSafe(nodeCache, jotlets, sourceDir, report)) return REFUSED;
  ResultCode code = initDataDir(targetDir, report);
  if (code != SUCCESS) return code;
  // Held while the target's stores are written, as any writer of a data directory does.
  DataDirLock lock;
  long holder = 0;
  code = lockDataDir(targetDir, lock, holder, report);
  if (code != SUCCESS) return code;

  NodeCache targetCache;
  FsTime lastRefresh = 0;
  std::string version;
  code = loadNodeCache(targetCache, targetDir, lastRefresh, version, report);
  if (code != SUCCESS) return code;

  NameSet known;
  for (const auto& name : jotlets) {
    auto found = nodeCache.find(name);
    if (found == nodeCache.end()) {
      report.note("skipped " + quotedText(name) + ": no such jotlet");
      continue;
    }
    known.insert(name);
    // The reserved records the target made for itself stay as they are.
    targetCache.try_emplace(name, found->second);
  }
  code = writeNodeCache(targetCache, targetDir, fsNow(), report);
  if (code != SUCCESS) return code;

  Mpg exported;
  for (const auto& layer : layers) {
    for (const auto& name : known) {
      for (const auto& linked : connectome.neighbours(name, layer)) {
        if (!known.count(linked)) continue;
        exported.addLayer(layer);
        exported.link(name, linked, layer);
      }
    }
  }
  code = saveConnectome(exported, targetDir, report);
  if (code != SUCCESS) return code;

  bool done = true;
  CopiedSet copied;
  for (const auto& name : known) {
    const JotletEntry& entry = nodeCache.at(name);
    if (entry.abstract) continue;
    done = copyJotletFiles(sourceDir, targetDir, entry.path, copied, report) && done;
  }
  return done ? SUCCESS : REFUSED;
}

}  // namespace Zorbel
