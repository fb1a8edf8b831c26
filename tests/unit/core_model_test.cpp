#include <gtest/gtest.h>

#include "core/zorbel.hpp"

using namespace Zorbel;

TEST(Workspace, StartsEmptyOverItsDirectory) {
  Workspace ws("/tmp/somewhere");
  EXPECT_EQ(ws.workingDir, fs::path("/tmp/somewhere"));
  EXPECT_TRUE(ws.selection.empty());
  EXPECT_TRUE(ws.layermask.empty());
  EXPECT_TRUE(ws.connectome.layers.empty());
  EXPECT_TRUE(ws.nodeCache.empty());
  EXPECT_TRUE(ws.lastRefresh == 0);
}
