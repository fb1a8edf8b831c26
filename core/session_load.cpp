#include "core/session_load.hpp"

#include <exception>
#include <future>

#include "core/refresh.hpp"
#include "core/special_layers.hpp"
#include "core/store.hpp"
#include "core/threads.hpp"

namespace Zorbel {

OpenedStores openStoresForSession(Workspace& workspace,
                                  const std::function<void(const Report&)>& nodeCacheRead) {
  OpenedStores opened;
  const fs::path& workingDir = workspace.workingDir;
  // Checked once here: the loaders below neither check nor recover again.
  if (!isInitialized(workingDir)) {
    opened.failed = OpenedStores::Failed::NODE_CACHE;
    opened.code = REFUSED;
    return opened;
  }
  // An interrupted save is finished before either store is read, so that the two stores can be
  // read side by side: they are different files, read into different parts of the workspace.
  if (ResultCode code = recoverStores(workingDir, opened.nodeCache); code != SUCCESS) {
    opened.failed = OpenedStores::Failed::INTERRUPTED_SAVE;
    opened.code = code;
    return opened;
  }
  // Layers in the writer's form stay as their bytes until something changes them. Shared: the
  // first refresh's draft of "base" waits for them too.
  std::shared_future<ResultCode> connectome =
      startAside([&] {
        return loadConnectomeRecovered(workspace.connectome, workingDir, opened.connectome,
                                       LayerFiles::KEPT_AS_READ);
      }).share();
  // The tree is walked meanwhile too, for the first refresh.
  auto walk = std::make_unique<RecordedWalk>();
  std::future<void> walking = startAside([&] { recordWorkingTree(workingDir, *walk); });
  // The first refresh lists every entry with its type, so the folder flags are left to it.
  ResultCode code =
      loadNodeCacheRecovered(workspace.nodeCache, workingDir, workspace.lastRefresh, opened.version,
                             opened.nodeCache, FolderFlags::LEFT_TO_FIRST_REFRESH);
  if (code == SUCCESS && opened.version != NODE_CACHE_VERSION) {
    opened.nodeCache.fail(NODE_CACHE_PATH, "format version " + quotedText(opened.version) +
                                               ", not " + quotedText(NODE_CACHE_VERSION));
    code = REFUSED;
  }
  // The work aside writes into this frame and the workspace: it ends before anything returns.
  auto finishAside = [&] {
    waitIfStarted(connectome);
    waitIfStarted(walking);
  };
  if (code != SUCCESS) {
    finishAside();
    opened.failed = OpenedStores::Failed::NODE_CACHE;
    opened.code = code;
    return opened;
  }
  nodeCacheRead(opened.nodeCache);
  // This thread would only wait for the connectome otherwise: it gathers what the first refresh
  // needs of the node cache and, once the walk is done, scans the tree for that refresh.
  auto first = std::make_unique<FirstRefresh>();
  first->draft = std::make_unique<BaseDraft>(workspace.nodeCache.size() + 1);
  first->draft->abstracts = abstractNames(workspace.nodeCache);
  try {
    walking.get();
    first->walk = std::move(walk);
  } catch (const std::exception&) {
    // The refresh walks the tree itself then, where a failure is reported like any other.
  }
  if (first->walk) {
    scanAhead(*first, workspace.nodeCache, workingDir, workspace.lastRefresh,
              [connectome, &workspace]() -> const Mpg* {
                try {
                  return connectome.get() == SUCCESS ? &workspace.connectome : nullptr;
                } catch (const std::exception&) {
                  return nullptr;  // the session's thread meets it too, and reports it
                }
              });
  }
  code = connectome.get();
  if (code != SUCCESS) {
    finishAside();
    if (!opened.connectome.failed()) {
      opened.connectome.fail(CONNECTOME_DIR, "the connectome could not be read");
    }
    opened.failed = OpenedStores::Failed::CONNECTOME;
    opened.code = code;
    return opened;
  }
  opened.firstRefresh = std::move(first);
  return opened;
}

}  // namespace Zorbel
