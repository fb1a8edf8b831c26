// Both stores as a pair: hand-edited and planted files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/refresh.hpp"
#include "core/store.hpp"
#include "core/zorbel.hpp"
#include "support/capture.hpp"
#include "support/file_size_limit.hpp"
#include "support/graph.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_workdir.hpp"
#include "support/unprivileged.hpp"

using namespace Zorbel;

// ---- hand-edited and planted files ----

TEST_F(StoreTest, WindowsLineEndsReadAsPlainLineEndsInBothStores) {
  writeNodeCacheText(".zorbel/origin,1\r\nnotes/a.md,0\r\n.zorbel/L,3\r\n");
  dir.add({(CONNECTOME_DIR / "L").string(), "a.md,origin\r\norigin,a.md\r\n\r\n"});
  Report report;
  NodeCache cache = load(&report);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.at("a.md").path, fs::path("notes/a.md"));
  EXPECT_TRUE(cache.at("L").isLayer);
  Mpg graph = loadGraph(&report);
  EXPECT_EQ(graph.jotletsOf("L"), (NameSet{"a.md", "origin"}));
  EXPECT_EQ(graph.neighbours("a.md", "L"), (NameSet{"origin"}));
  EXPECT_TRUE(report.diagnostics.empty());
}

TEST_F(StoreTest, StoresThatAreLinksOrPipesAreRefusedWithTheReason) {
  TempWorkdir outside({{"victim", "0.0,\n"}});
  struct Case {
    std::string name;
    bool pipe;
    std::string reason;
  };
  const Case cases[] = {{"link", false, "is a symbolic link"},
                        {"pipe", true, "not a regular file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / NODE_CACHE_PATH);
    if (c.pipe) {
      ASSERT_EQ(::mkfifo((dir / NODE_CACHE_PATH).c_str(), 0600), 0);
    } else {
      fs::create_symlink(outside / "victim", dir / NODE_CACHE_PATH);
    }
    NodeCache cache;
    FsTime lastRefresh = 0;
    std::string version;
    Report report;
    EXPECT_EQ(loadNodeCache(cache, dir.path(), lastRefresh, version, &report), REFUSED);
    EXPECT_EQ(report.failedPath, dir / NODE_CACHE_PATH);
    EXPECT_EQ(report.failure, c.reason);
  }
  fs::remove(dir / NODE_CACHE_PATH);
  fs::remove(dir / CONNECTOME_DIR);
  fs::create_symlink(outside.path(), dir / CONNECTOME_DIR);
  Mpg graph;
  Report report;
  EXPECT_EQ(loadConnectome(graph, dir.path(), &report), REFUSED);
  EXPECT_EQ(report.failure, "is a symbolic link");
}
