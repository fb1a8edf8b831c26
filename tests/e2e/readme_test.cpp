// The README's first session, run as it stands: every link it makes must outlast a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"
#include "support/temp_workdir.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string WALK_THROUGH_MARK = "<!-- walk-through";
const std::string RESERVED_LAYERS[] = {"base", "meta"};

/// The command lines of the README's walk-through block: each line up to the two blanks that
/// start its explanation.
std::vector<std::string> walkThroughLines() {
  std::ifstream in(fs::path(ZORBEL_SOURCE_DIR) / "README.md");
  std::vector<std::string> commands;
  std::string line;
  while (std::getline(in, line) && line.rfind(WALK_THROUGH_MARK, 0) != 0) {
  }
  if (!std::getline(in, line) || line.rfind("```", 0) != 0) return {};
  while (std::getline(in, line) && line.rfind("```", 0) != 0) {
    std::string command = line.substr(0, line.find("  "));
    while (!command.empty() && command.back() == ' ') command.pop_back();
    commands.push_back(command);
  }
  return commands;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

/// Every stored layer except the ones rebuilt at each refresh.
std::map<std::string, StoredLayer> ownLayers(const fs::path& workdir) {
  std::map<std::string, StoredLayer> layers;
  for (const auto& entry : fs::directory_iterator(workdir / ".zorbel" / "connectome")) {
    const std::string name = entry.path().filename().string();
    if (name == RESERVED_LAYERS[0] || name == RESERVED_LAYERS[1]) continue;
    layers[name] = readStoredLayer(workdir, name);
  }
  return layers;
}

/// True when some layer of one's own holds the link, in both directions.
bool linkedInOwnLayer(const std::map<std::string, StoredLayer>& layers, const std::string& a,
                      const std::string& b) {
  for (const auto& [name, members] : layers) {
    auto ia = members.find(a), ib = members.find(b);
    if (ia != members.end() && ib != members.end() && ia->second.count(b) && ib->second.count(a)) {
      return true;
    }
  }
  return false;
}

TEST(ReadmeWalkThrough, EveryLinkItMakesOutlastsARestart) {
  const auto commands = walkThroughLines();
  ASSERT_FALSE(commands.empty()) << "no walk-through block in the README";
  std::vector<std::pair<std::string, std::string>> links;
  std::string input;
  for (const auto& command : commands) {
    input += command + "\n";
    const auto w = words(command);
    if (!w.empty() && (w[0] == "link" || w[0] == "ln")) {
      ASSERT_EQ(w.size(), 3u) << command;
      links.emplace_back(w[1], w[2]);
    }
  }
  ASSERT_FALSE(links.empty()) << "the walk-through makes no link";

  // The folder that the README names.
  TempWorkdir dir({{"todo.md", "- write the plan\n"}});
  ASSERT_EQ(runZorbel({"init"}, {dir.path(), "", {}}).exitCode, 0);

  auto first = runZorbel({}, {dir.path(), input, {}});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_THAT(first.out, Not(HasSubstr("Argument parsing error")));
  EXPECT_THAT(first.out, Not(HasSubstr("Failed with error")));
  EXPECT_THAT(first.out, HasSubstr("Zorbel Saved"));
  const auto afterFirst = ownLayers(dir.path());
  for (const auto& [a, b] : links) {
    SCOPED_TRACE("link " + a + " " + b);
    EXPECT_TRUE(linkedInOwnLayer(afterFirst, a, b));
  }

  // A second session refreshes (rebuilding "base" and "meta"), shows the first link's layer as
  // the README says, and saves what it then holds.
  std::string layer;
  for (const auto& [name, members] : afterFirst) {
    if (linkedInOwnLayer({{name, members}}, links.front().first, links.front().second)) {
      layer = name;
    }
  }
  ASSERT_FALSE(layer.empty());
  auto second = runZorbel({}, {dir.path(), "expand " + layer + "\nsave\nq\nn\n", {}});
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  const std::string shown = withoutColours(second.out);
  EXPECT_THAT(shown, HasSubstr("○ [" + layer + "]"));
  for (const auto& name : {links.front().first, links.front().second}) {
    EXPECT_THAT(shown, ::testing::ContainsRegex("[●○] \\[?" + name + "\\]?\n"));
  }
  const auto afterSecond = ownLayers(dir.path());
  EXPECT_EQ(afterSecond, afterFirst);
  for (const auto& [a, b] : links) {
    SCOPED_TRACE("link " + a + " " + b);
    EXPECT_TRUE(linkedInOwnLayer(afterSecond, a, b));
  }
}

}  // namespace
