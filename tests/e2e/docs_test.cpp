// The manual page and the command reference describe the same command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "process.hpp"
#include "support/temp_workdir.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string readSource(const std::string& relative) {
  std::ifstream in(fs::path(ZORBEL_SOURCE_DIR) / relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// roff writes a hyphen as "\-"; the words are compared as a reader sees them.
std::string manualText() {
  std::string text = readSource("docs/zorbel.1");
  for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
  return text;
}

struct CommandLineWord {
  std::string word;
  bool first;  ///< a first word, which the program must accept
};

const CommandLineWord WORDS[] = {
    {"--repl", true},    {"init", true},      {"help", true},    {"--help", true},
    {"--version", true}, {"import", true},    {"export", true},  {"--type", false},
    {"--from", false},   {"--layers", false}, {"--name", false},
};

TEST(ManualPage, EveryCommandLineWordStandsInBothDocuments) {
  const std::string reference = readSource("docs/commands.md");
  const std::string manual = manualText();
  ASSERT_THAT(manual, HasSubstr(".TH ZORBEL 1"));
  for (const auto& [word, first] : WORDS) {
    SCOPED_TRACE(word);
    EXPECT_THAT(reference, HasSubstr(word));
    EXPECT_THAT(manual, HasSubstr(word));
  }
}

// The list above holds only words the program knows, so it cannot keep a word that was
// dropped from the program.
TEST(ManualPage, TheDocumentedFirstWordsAreThoseOfTheProgram) {
  for (const auto& [word, first] : WORDS) {
    if (!first) continue;
    SCOPED_TRACE(word);
    TempWorkdir dir;
    auto result = runZorbel({word}, {dir.path(), "", {}});
    EXPECT_THAT(result.out, Not(HasSubstr("Invalid zorbel arguments.")));
  }
  TempWorkdir dir;
  EXPECT_THAT(runZorbel({"--manual"}, {dir.path(), "", {}}).out,
              HasSubstr("Invalid zorbel arguments."));
}

}  // namespace
