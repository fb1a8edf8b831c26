// The completion hook and its prefix match: which candidates a typed word gets, and how many
// characters before the cursor they replace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_tables.hpp"
#include "commands_fixture.hpp"
#include "repl/repl.hpp"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class CompletionHook : public CommandFixture {
 protected:
  CompletionHook() {
    for (const char* name :
         {"README.md", "readme.txt", "my-file.v2.txt", "\\abc", "äöx.txt", "lisa"}) {
      session->nodeCache[name] = fileEntry(name);
    }
  }

  /// The texts the hook offers for the line before the cursor.
  std::vector<std::string> complete(const std::string& text, bool ignoreCase = true) {
    contextLength = -1;
    std::vector<std::string> texts;
    for (const auto& completion : completionHook(text, contextLength, *session, ignoreCase)) {
      EXPECT_EQ(completion.color, COLOR_DEFAULT);
      texts.push_back(completion.text);
    }
    return texts;
  }

  int contextLength = -1;
};

TEST_F(CompletionHook, EmptyLineOffersEveryCommandNameInTableOrder) {
  std::vector<std::string> names;
  for (const auto& command : commandTable) names.push_back(command->name());
  EXPECT_EQ(complete(""), names);
  EXPECT_EQ(contextLength, 0);
}

TEST_F(CompletionHook, FirstWordIsCompletedWithCommandNamesOnly) {
  EXPECT_THAT(complete("li"), ElementsAre("link"));
  EXPECT_EQ(contextLength, 2);
  // Aliases are no candidates: "q" names quit but only "quit" is offered.
  EXPECT_THAT(complete("q"), ElementsAre("quit"));
}

TEST_F(CompletionHook, UpperCaseLetterAsksForAnExactMatch) {
  EXPECT_THAT(complete("L"), IsEmpty());
  EXPECT_THAT(complete("open Read"), IsEmpty());
  EXPECT_THAT(complete("open REA"), ElementsAre("README.md"));
}

TEST_F(CompletionHook, LowerCaseWordMatchesRegardlessOfCase) {
  EXPECT_THAT(complete("open read"), UnorderedElementsAre("README.md", "readme.txt"));
  EXPECT_EQ(contextLength, 4);
}

TEST_F(CompletionHook, WithoutIgnoreCaseEveryWordMatchesExactly) {
  EXPECT_THAT(complete("open read", false), ElementsAre("readme.txt"));
}

TEST_F(CompletionHook, HyphenAndPeriodStayInsideTheWord) {
  EXPECT_THAT(complete("open my-file.v"), ElementsAre("my-file.v2.txt"));
  EXPECT_EQ(contextLength, 9);
}

TEST_F(CompletionHook, BackslashBeforeTheWordBelongsToIt) {
  EXPECT_THAT(complete("open \\ab"), ElementsAre("\\abc"));
  EXPECT_EQ(contextLength, 3);
}

TEST_F(CompletionHook, ContextLengthCountsCharactersNotBytes) {
  EXPECT_THAT(complete("open äö"), ElementsAre("äöx.txt"));
  EXPECT_EQ(contextLength, 2);
}

// Names need not be valid UTF-8; whatever they hold, the span the hook reports is the one the
// adapter replaces, so that completing keeps every byte that was typed.
TEST_F(CompletionHook, ContextLengthFindsTheTypedWordAgainWhateverItsBytes) {
  struct Case {
    std::string typed;
    int characters;
  };
  const Case cases[] = {
      {"5\xb0\x43", 3},         // a stray continuation byte, then C
      {"x\xe9t\xe9", 4},        // lead bytes without their continuations
      {"\xc3\xa4\xc3\xb6", 2},  // well-formed: one each
      {"\xe2\x82", 2},          // a sequence cut short
      {"\xed\xa0\x80", 3},      // an encoded surrogate is no character
      {"\xf0\x9f\x98\x80", 1},  // four bytes, one character
      {"\\a\xff", 3},           // the backslash belongs to the word
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.typed));
    const std::string name = c.typed.substr(c.typed.front() == '\\' ? 1 : 0) + ".txt";
    session->nodeCache[name] = fileEntry(name);
    const std::string line = "open " + c.typed;
    const auto offered = complete(line);
    EXPECT_EQ(contextLength, c.characters);
    const std::size_t start = completionSpanStart(line, contextLength);
    EXPECT_EQ(line.substr(start), c.typed);
    if (c.typed.front() != '\\') {
      EXPECT_THAT(offered, Contains(name));
    }
  }
}

TEST_F(CompletionHook, LineStartingWithABlankCompletesJotletNames) {
  EXPECT_THAT(complete(" li"), ElementsAre("lisa"));
}

TEST_F(CompletionHook, BreakCharacterStartsANewWord) {
  EXPECT_THAT(complete("open x=lis"), ElementsAre("lisa"));
  EXPECT_EQ(contextLength, 3);
  EXPECT_THAT(complete("open x/lis"), ElementsAre("lisa"));
}

TEST_F(CompletionHook, WordThatMatchesNothingGetsAnEmptyList) {
  EXPECT_THAT(complete("zz"), IsEmpty());
  EXPECT_THAT(complete("open zz"), IsEmpty());
}

struct PrefixCase {
  std::string candidate;
  std::string typed;
  int n;
  bool ignoreCase;
  bool matches;
};

class PrefixEquals : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(PrefixEquals, ComparesTheFirstNBytes) {
  const auto& c = GetParam();
  EXPECT_EQ(prefixEquals(c.candidate, c.typed, c.n, c.ignoreCase), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrefixEquals,
    ::testing::Values(PrefixCase{"link", "li", 2, false, true},
                      PrefixCase{"link", "LI", 2, false, false},
                      PrefixCase{"link", "LI", 2, true, true},
                      PrefixCase{"li", "link", 4, true, false},  // candidate too short
                      PrefixCase{"link", "li", 3, true, false},  // typed too short
                      PrefixCase{"link", "lx", 2, true, false}, PrefixCase{"", "", 0, false, true},
                      PrefixCase{"a", "b", -1, false, true}, PrefixCase{"é", "é", 2, true, true},
                      // Bytes outside ASCII are compared as they are: no folding of Ä to ä.
                      PrefixCase{"Ä", "ä", 2, true, false}));

}  // namespace
