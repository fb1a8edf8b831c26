// The view and structural commands end to end, through piped input: what the session prints,
// and what "save" then writes to the stored connectome.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "initialised_workdir.hpp"
#include "process.hpp"
#include "support/temp_workdir.hpp"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string PROMPT = "\x1b[38;2;100;100;100m<zorbel> \x1b[0m";

/// The parts of the output between prompts: [0] is everything before the first prompt.
std::vector<std::string> splitAtPrompts(const std::string& out) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = out.find(PROMPT, start)) != std::string::npos;) {
    parts.push_back(out.substr(start, at - start));
    start = at + PROMPT.size();
  }
  parts.push_back(out.substr(start));
  return parts;
}

class ViewCommandsEndToEnd : public InitialisedWorkdir {
 protected:
  ViewCommandsEndToEnd() : InitialisedWorkdir({{"notes/a.md", "text"}}) {}

  /// Runs a session on the lines (each ended by a newline), then quits without saving.
  ProcessResult session(const std::string& lines) { return runExpectingSuccess(lines + "q\nn\n"); }

  /// A stored layer: each member with the names on its line.
  StoredLayer storedLayer(const std::string& layer) const {
    return readStoredLayer(dir.path(), layer);
  }
};

TEST_F(ViewCommandsEndToEnd, DrawPrintsTheLastFrameOnceMoreUnchanged) {
  for (const char* line : {"draw", "ls", "d", "draw further words"}) {
    SCOPED_TRACE(line);
    auto parts = splitAtPrompts(session(std::string(line) + "\n").out);
    ASSERT_GE(parts.size(), 3u);
    EXPECT_THAT(parts[1], HasSubstr("[origin]"));
    EXPECT_THAT(parts[1], HasSubstr("layermask: "));
    // The first frame ends the start-up output; draw repeats exactly that text.
    EXPECT_EQ(parts[0].substr(parts[0].size() - std::min(parts[0].size(), parts[1].size())),
              parts[1]);
  }
}

TEST_F(ViewCommandsEndToEnd, ClearLeavesTheNextPromptWithoutAView) {
  for (const char* line : {"clear", "clc and words"}) {
    SCOPED_TRACE(line);
    auto parts = splitAtPrompts(session(std::string(line) + "\n").out);
    ASSERT_GE(parts.size(), 3u);
    EXPECT_THAT(parts[0], HasSubstr("layermask: "));
    EXPECT_EQ(parts[1], "");
  }
}

TEST_F(ViewCommandsEndToEnd, PathReportsFoundAndMissingPathsInTheCurrentLayer) {
  auto out = session("chain a b c\npath a c\npath a zz\n").out;
  EXPECT_THAT(out, HasSubstr("Pathfinding from a to c ...\rPath found from a to c." +
                             std::string(21, ' ') + "\r\n"));
  // The failure line blanks the progress line before it is written over it.
  EXPECT_THAT(out, HasSubstr("Pathfinding from a to zz ...\r\r" + std::string(28, ' ') +
                             "\rpath: Failed with error 1\nUnknown error.\n"));
}

TEST_F(ViewCommandsEndToEnd, ChainAndStarLinksAreSaved) {
  session("chain a b c\nstar c x y\nsave\n");
  auto base = storedLayer("base");
  EXPECT_THAT(base["a"], ::testing::IsSupersetOf({"b"}));
  EXPECT_THAT(base["b"], ::testing::IsSupersetOf({"a", "c"}));
  EXPECT_THAT(base["c"], ::testing::IsSupersetOf({"b", "x", "y"}));
  EXPECT_THAT(base["x"], ::testing::IsSupersetOf({"c"}));
}

// The names avoid the words of select's sub-commands ("a", "c", "g", "i", "l").
TEST_F(ViewCommandsEndToEnd, ProjectCopiesTheSelectedLinksIntoANewLayer) {
  auto out = session("chain m n\nselect m n\nproject P\nsave\n").out;
  EXPECT_THAT(out, HasSubstr("P is now a layer\n"));
  EXPECT_THAT(storedLayer("P")["m"], ElementsAre("n"));
  EXPECT_THAT(storedLayer("base")["m"], ::testing::Contains("n"));
}

TEST_F(ViewCommandsEndToEnd, FlattenMovesTheSelectedLinksIntoANewLayer) {
  auto out = session("chain m n\nselect m n\nflatten Q\nsave\n").out;
  EXPECT_THAT(out, HasSubstr("Created layer: Q\n"));
  EXPECT_THAT(storedLayer("Q")["m"], ElementsAre("n"));
  EXPECT_FALSE(storedLayer("base")["m"].count("n"));
}

TEST_F(ViewCommandsEndToEnd, EnteringAJotletMakesItALayerThatIsSaved) {
  auto out = session("in notes\nsave\n").out;
  EXPECT_THAT(out, Not(HasSubstr("Failed with error")));
  EXPECT_TRUE(dir.exists(".zorbel/connectome/notes"));
}

TEST_F(ViewCommandsEndToEnd, UnstorableNamesCreateNothing) {
  auto out = session("chain a ../x\nstar ../y z\nproject sub/P\nsave\n").out;
  EXPECT_THAT(out, HasSubstr("Invalid name \"../x\": "));
  EXPECT_THAT(out, HasSubstr("Invalid name \"../y\": "));
  EXPECT_THAT(out, HasSubstr("Invalid name \"sub/P\": "));
  auto base = storedLayer("base");
  for (const char* name : {"a", "../x", "../y", "z"}) EXPECT_FALSE(base.count(name)) << name;
  for (const auto& record : dir.nodeCacheRecords(".zorbel/node-cache")) {
    EXPECT_THAT(record, Not(HasSubstr(".."))) << record;
  }
  EXPECT_FALSE(dir.exists(".zorbel/connectome/sub"));
  EXPECT_FALSE(dir.exists("sub"));
}

}  // namespace
