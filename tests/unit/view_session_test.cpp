/*
 * Checks the starting state of a ReplSession and the two argument readers. readWord splits a
 * stream on single spaces without quoting, so runs of blanks give empty words. readKnownJotlets
 * drains the rest of session.argumentStream and keeps, as a set, only the non-empty words that
 * name nodeCache entries.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "view/session.hpp"

namespace {

using Zorbel::NameSet;

TEST(ReplSession, NewSessionIsEmptyWithBaseVisible) {
  ReplSession session("/some/where");
  EXPECT_EQ(session.workingDir, Zorbel::fs::path("/some/where"));
  EXPECT_TRUE(session.selection.empty());
  EXPECT_TRUE(session.connectome.layers.empty());
  EXPECT_TRUE(session.nodeCache.empty());
  EXPECT_EQ(session.layermask, NameSet{Zorbel::BASE});
  EXPECT_EQ(session.currentLayer, "");
  EXPECT_TRUE(session.autoselect);
  EXPECT_EQ(session.argumentStream.str(), "");
}

struct WordCase {
  std::string text;
  std::vector<std::string> words;
};

// Reads until the first failed read and returns the words read.
std::vector<std::string> allWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  std::string word;
  while (readWord(in, word)) words.push_back(word);
  return words;
}

TEST(ReadWord, SplitsOnSingleBlanksWithoutQuoting) {
  // Each blank ends a word, so two blanks leave an empty word between them; a tab stays inside a
  // word and quotes group nothing.
  const WordCase cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a b", {"a", "b"}},
      {"a  b", {"a", "", "b"}},
      {"a ", {"a"}},
      {" a", {"", "a"}},
      {"  ", {"", ""}},
      {"\"a b\"", {"\"a", "b\""}},
      {"a\tb c", {"a\tb", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: [" + c.text + "]");
    EXPECT_EQ(allWords(c.text), c.words);
  }
}

class ReadKnownJotlets : public ::testing::Test {
 protected:
  ReadKnownJotlets() : session("/w") {
    // Only a and b are cached, so words such as x and y are unknown in every test.
    for (const char* name : {"a", "b"}) session.nodeCache[name].name = name;
  }
  NameSet read(const std::string& line) {
    // Replacing the stream drops any words left over from an earlier read.
    session.argumentStream = std::stringstream(line);
    return readKnownJotlets(session);
  }
  ReplSession session;
};

TEST_F(ReadKnownJotlets, KeepsKnownWordsOnceAndSkipsUnknownOnes) {
  EXPECT_EQ(read("a x a b"), (NameSet{"a", "b"}));
}

TEST_F(ReadKnownJotlets, EmptyWordsAndNoWordsGiveNothing) {
  EXPECT_EQ(read("a  b"), (NameSet{"a", "b"}));
  EXPECT_EQ(read(""), NameSet{});
  EXPECT_EQ(read("x y"), NameSet{});
}

TEST_F(ReadKnownJotlets, EmptyNameIsDroppedEvenWhenTheCacheHoldsIt) {
  // operator[] adds an entry with an empty name, yet the empty word between the two blanks is
  // still not returned.
  session.nodeCache[""];
  EXPECT_EQ(read("a  b"), (NameSet{"a", "b"}));
}

TEST_F(ReadKnownJotlets, ConsumesTheRestOfTheLine) {
  session.argumentStream = std::stringstream("a b x");
  readKnownJotlets(session);
  std::string word = "untouched";
  // The first call read all three words, so nothing is left for readWord or for a second call.
  EXPECT_FALSE(readWord(session.argumentStream, word));
  EXPECT_TRUE(readKnownJotlets(session).empty());
}

TEST_F(ReadKnownJotlets, ReadsOnlyTheWordsAfterTheOnesAlreadyTaken) {
  session.argumentStream = std::stringstream("link a b");
  std::string word;
  // A command word taken off first is not seen by readKnownJotlets.
  ASSERT_TRUE(readWord(session.argumentStream, word));
  EXPECT_EQ(word, "link");
  EXPECT_EQ(readKnownJotlets(session), (NameSet{"a", "b"}));
}

}  // namespace
