/*
 * Tests findPath, the least-step search between two jotlets over a chosen set of layers, along
 * with reconstructPath and PathQueue. On SUCCESS findPath fills the route without the start and
 * ending at the target; on NO_PATH it leaves its output alone. Links count both ways, and only the
 * layers given are walked. reconstructPath turns a predecessor map into that forward route, and
 * PathQueue hands out the least distance first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/path_search.hpp"

using namespace Zorbel;

namespace {

// One link: the layer holding it and its two ends.
struct Link {
  std::string layer, a, b;
};

// Layers come only from links, so a layer no link names is absent from the graph, as the
// missing-layer row needs.
Mpg graphOf(const std::vector<Link>& links) {
  Mpg connectome;
  for (const auto& link : links) {
    connectome.addLayer(link.layer);
    connectome.link(link.a, link.b, link.layer);
  }
  return connectome;
}

using Path = std::vector<std::string>;

// Builds names such as n0 or side10.
std::string numbered(const char* prefix, int i) {
  std::string name = prefix;
  name += std::to_string(i);
  return name;
}

// One search: the links, the allowed layers, both ends, and the expected code and route. The route
// is empty for start equal to target and for NO_PATH.
struct PathCase {
  const char* what;
  std::vector<Link> links;
  NameSet layers;
  std::string start, target;
  ResultCode expectedCode;
  Path expectedPath;
};

}  // namespace

TEST(FindPath, ShortestPathsAndMissingOnes) {
  // In the shorter-of-two-routes row, a-b-c-d takes three steps and a-e-d two, so the answer is
  // {e, d}. The next row's M link makes a-d a single step.
  const std::vector<PathCase> cases = {
      {"start equal to target, even a name that is no jotlet",
       {},
       {"L"},
       "ghost",
       "ghost",
       SUCCESS,
       {}},
      {"two links in one layer",
       {{"L", "a", "b"}, {"L", "b", "c"}},
       {"L"},
       "a",
       "c",
       SUCCESS,
       {"b", "c"}},
      {"a path that needs a layer not given",
       {{"L1", "a", "b"}, {"L2", "b", "c"}},
       {"L1"},
       "a",
       "c",
       NO_PATH,
       {}},
      {"changing layers at a shared jotlet",
       {{"L1", "a", "b"}, {"L2", "b", "c"}},
       {"L1", "L2"},
       "a",
       "c",
       SUCCESS,
       {"b", "c"}},
      {"the shorter of two routes",
       {{"L", "a", "b"}, {"L", "b", "c"}, {"L", "c", "d"}, {"L", "a", "e"}, {"L", "e", "d"}},
       {"L"},
       "a",
       "d",
       SUCCESS,
       {"e", "d"}},
      {"a shortcut through a second layer",
       {{"L", "a", "b"}, {"L", "b", "c"}, {"L", "c", "d"}, {"M", "a", "d"}},
       {"L", "M"},
       "a",
       "d",
       SUCCESS,
       {"d"}},
      {"a target in none of the layers",
       {{"L", "a", "b"}, {"M", "z", "b"}},
       {"L"},
       "a",
       "z",
       NO_PATH,
       {}},
      {"a layer that does not exist", {{"L", "a", "b"}}, {"missing"}, "a", "b", NO_PATH, {}},
      {"base is not followed unless given",
       {{BASE, "a", "origin"}, {BASE, "origin", "b"}},
       {"L"},
       "a",
       "b",
       NO_PATH,
       {}},
      {"base followed when given",
       {{BASE, "a", "origin"}, {BASE, "origin", "b"}},
       {BASE},
       "a",
       "b",
       SUCCESS,
       {"origin", "b"}},
      {"a self-link is no detour",
       {{"L", "a", "a"}, {"L", "a", "b"}},
       {"L"},
       "a",
       "b",
       SUCCESS,
       {"b"}},
      {"links are followed both ways",
       {{"L", "c", "b"}, {"L", "b", "a"}},
       {"L"},
       "a",
       "c",
       SUCCESS,
       {"b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a fresh graph from its own links.
    const Mpg connectome = graphOf(c.links);
    Path path;
    EXPECT_EQ(findPath(connectome, c.layers, c.start, c.target, path), c.expectedCode);
    EXPECT_EQ(path, c.expectedPath);
  }
}

// A failed search leaves the caller's existing path as it was.
TEST(FindPath, NoPathLeavesThePathUntouched) {
  const Mpg connectome = graphOf({{"L", "a", "b"}, {"L", "c", "d"}});
  Path path = {"kept"};
  EXPECT_EQ(findPath(connectome, {"L"}, "a", "d", path), NO_PATH);
  EXPECT_EQ(path, Path({"kept"}));
}

// a-b-d and a-c-d both take two steps, so either middle jotlet passes; only the length and the
// target are fixed.
TEST(FindPath, EqualRoutesGiveOneOfThem) {
  const Mpg connectome =
      graphOf({{"L", "a", "b"}, {"L", "b", "d"}, {"L", "a", "c"}, {"L", "c", "d"}});
  Path path;
  ASSERT_EQ(findPath(connectome, {"L"}, "a", "d", path), SUCCESS);
  ASSERT_EQ(path.size(), 2u);
  EXPECT_TRUE(path[0] == "b" || path[0] == "c") << path[0];
  EXPECT_EQ(path[1], "d");
}

// The 200-link chain from n0 must give exactly n1 through n200, in order.
TEST(FindPath, LongChainIsWalkedInOrder) {
  std::vector<Link> links;
  for (int i = 0; i < 200; ++i) {
    links.push_back({"L", numbered("n", i), numbered("n", i + 1)});
  }
  // A dead-end side branch at every step must not lengthen or bend the path.
  for (int i = 0; i < 200; i += 10) {
    links.push_back({"L", numbered("n", i), numbered("side", i)});
  }
  const Mpg connectome = graphOf(links);
  Path path;
  ASSERT_EQ(findPath(connectome, {"L"}, "n0", "n200", path), SUCCESS);
  ASSERT_EQ(path.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(path[i], numbered("n", i + 1));
}

// Walking back from d gives c, then b, then stops at the start a, so the forward route is b, c, d
// and the x entry is never used. An equal start and target give an empty route.
TEST(ReconstructPath, FollowsPredecessorsIntoForwardOrder) {
  const std::unordered_map<std::string, std::string> predecessor = {
      {"d", "c"}, {"c", "b"}, {"b", "a"}, {"x", "a"}};
  Path path;
  reconstructPath("a", "d", predecessor, path);
  EXPECT_EQ(path, Path({"b", "c", "d"}));

  Path same;
  reconstructPath("a", "a", predecessor, same);
  EXPECT_TRUE(same.empty());
}

// Entries pushed out of order come back by ascending distance, so the nearest jotlet is served
// first.
TEST(PathQueue, YieldsTheLeastDistanceFirst) {
  PathQueue queue;
  queue.push({3, "far"});
  queue.push({1, "near"});
  queue.push({2, "middle"});
  std::vector<std::string> order;
  while (!queue.empty()) {
    order.push_back(queue.top().jotlet);
    queue.pop();
  }
  EXPECT_EQ(order, std::vector<std::string>({"near", "middle", "far"}));
}
