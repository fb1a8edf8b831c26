/*
 * Tests the informational commands through the fixture. help, version, about, stats, folder and
 * the unimplemented normal stubs are run as command lines with runCode, and their exact output,
 * result code and effect on the redraw request are checked. documentAddress is tried over
 * temporary folders that stand for the installed and source locations. Small helpers split output
 * into lines and UTF-8 code points so the columns of the about banner can be counted.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "commands/info_commands.hpp"
#include "commands/documents.hpp"
#include "commands_fixture.hpp"
#include "support/temp_workdir.hpp"

namespace {

// Every spelling of help must print exactly this line.
const std::string HELP_LINE =
    std::string("The help command is under construction. Visit ") + commandsAddress() + "\n";

// getline drops the newlines; a final newline adds no empty entry, but a blank line inside the
// text does.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The code points of a UTF-8 line, one string each, so that columns can be counted.
std::vector<std::string> columns(const std::string& line) {
  std::vector<std::string> cells;
  for (size_t i = 0; i < line.size();) {
    size_t length = 1;
    const auto lead = static_cast<unsigned char>(line[i]);
    // The lead byte sets the sequence length: 0xF0 and up four bytes, 0xE0 three, 0xC0 two,
    // anything else one; a four-byte emoji thus takes one cell.
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    // A sequence cut off at the end gives a shorter substring and pushes i past the size, ending
    // the loop.
    cells.push_back(line.substr(i, length));
    i += length;
  }
  return cells;
}

// Joins the cells from index first on; with first past the end the result is empty.
std::string columnsFrom(const std::vector<std::string>& cells, size_t first) {
  std::string text;
  for (size_t i = first; i < cells.size(); ++i) text += cells[i];
  return text;
}

using InfoCommands = CommandFixture;

TEST_F(InfoCommands, EveryHelpWordWritesTheSameSingleLineAndKeepsTheScreen) {
  // The words after "help" are ignored, and help never asks for a redraw.
  for (const char* line : {"help", "--help", "Help", "HELP", "help with words"}) {
    SCOPED_TRACE(line);
    display->redrawRequested = false;
    std::string out;
    EXPECT_EQ(runCode(line, &out), Zorbel::SUCCESS);
    EXPECT_EQ(out, HELP_LINE);
    EXPECT_FALSE(display->redrawRequested);
  }
}

TEST_F(InfoCommands, TheAddressesNameDocumentsThatExist) {
  const std::string site = siteAddress();
  for (const std::string& address : {commandsAddress(), site}) {
    SCOPED_TRACE(address);
    ASSERT_TRUE(address.starts_with("file:///"));
    EXPECT_TRUE(fs::is_regular_file(address.substr(std::string("file://").size())));
  }
  EXPECT_TRUE(commandsAddress().ends_with("/commands.md"));
  EXPECT_TRUE(site.ends_with("/README.md"));
  EXPECT_EQ(gettingStartedAddress(), site + "#getting-started");
  EXPECT_EQ(bugReportAddress(), site + "#reporting-bugs");
  EXPECT_EQ(supportAddress(), site + "#contributing");
}

// The installed copy wins; before installing, the source tree's copy; with neither, the
// installed address all the same. A folder in a document's place is no document.
TEST(DocumentAddress, PrefersTheInstalledCopyThenTheSourceTree) {
  struct Case {
    const char* label;
    std::initializer_list<TempEntry> entries;
    Document document;
    const char* expected;  // below the temporary root
  };
  // An entry ending in a slash is a folder. The source copy of commands.md is looked for under
  // src/docs, the README directly under src.
  const Case cases[] = {
      {"BothPresent",
       {{"doc/commands.md", "x"}, {"src/docs/commands.md", "x"}},
       Document::COMMANDS,
       "doc/commands.md"},
      {"OnlyTheSourceTree",
       {{"src/docs/commands.md", "x"}},
       Document::COMMANDS,
       "src/docs/commands.md"},
      {"ReadmeFromTheSourceTree", {{"src/README.md", "x"}}, Document::README, "src/README.md"},
      {"InstalledReadme",
       {{"doc/README.md", "x"}, {"src/README.md", "x"}},
       Document::README,
       "doc/README.md"},
      {"Neither", {{"doc/", ""}, {"src/", ""}}, Document::COMMANDS, "doc/commands.md"},
      {"InstalledIsAFolder",
       {{"doc/commands.md/", ""}, {"src/docs/commands.md", "x"}},
       Document::COMMANDS,
       "src/docs/commands.md"},
      {"SourceCopyIsNotLookedForFlat",
       {{"src/commands.md", "x"}},
       Document::COMMANDS,
       "doc/commands.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempWorkdir root(c.entries);
    // The installed folder comes first, the source folder second.
    const DocumentPlaces places{root / "doc", root / "src"};
    EXPECT_EQ(documentAddress(places, c.document), "file://" + (root / c.expected).string());
  }
}

TEST_F(InfoCommands, VersionWritesExactlyFourLines) {
  // Extra words are ignored; the fourth line is the site address.
  for (const char* line : {"version", "--version", "version extra words"}) {
    SCOPED_TRACE(line);
    std::string out;
    EXPECT_EQ(runCode(line, &out), Zorbel::SUCCESS);
    EXPECT_EQ(out,
              std::string("zorbel cli 2025.alpha.5\nzorbelcore 2025.alpha.5\nnode cache 0.0\n") +
                  siteAddress() + "\n");
  }
}

TEST_F(InfoCommands, HelpAndVersionRunWithoutAnySession) {
  // The command line runs them before any registration.
  NormalCommand::session.reset();
  UtilityCommand::session.reset();
  Capture capture;
  std::istringstream none;
  Help help;
  Version version;
  EXPECT_EQ(help.run(none), Zorbel::SUCCESS);
  EXPECT_EQ(version.run(none), Zorbel::SUCCESS);
  // help writes one line and version four, five in all.
  EXPECT_EQ(splitLines(capture.out()).size(), 5u);
}

class AboutText : public CommandFixture {
 protected:
  std::string about(const std::string& line = "about") {
    // Preset to true so each call checks that about cancels it.
    display->redrawRequested = true;
    std::string out;
    EXPECT_EQ(runCode(line, &out), Zorbel::SUCCESS);
    EXPECT_FALSE(display->redrawRequested);
    return out;
  }
};

TEST_F(AboutText, EveryAboutWordWritesTheSameTextAndCancelsTheRedraw) {
  const std::string text = about();
  // The text starts and ends with an empty line around the rest.
  EXPECT_EQ(text.front(), '\n');
  EXPECT_TRUE(text.ends_with("\n\n"));
  for (const char* word : {"info", "?", "/?", "about with words"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(about(word), text);
  }
}

TEST_F(AboutText, TheBannerKeepsItsColumns) {
  const auto lines = splitLines(about());
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "");
  for (size_t i = 1; i <= 6; ++i) {
    SCOPED_TRACE(testing::Message() << "banner line " << i);
    const auto cells = columns(lines[i]);
    ASSERT_GE(cells.size(), 14u);
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(cells[c], " ");
    bool drawn = false;
    for (size_t c = 4; c < 14; ++c) drawn = drawn || cells[c] != " ";
    EXPECT_TRUE(drawn);
  }
  auto rightOf = [&](size_t line, size_t column) {
    return columnsFrom(columns(lines[line]), column);
  };
  EXPECT_EQ(rightOf(2, 14), std::string(16, ' ') + "Zorbel");
  EXPECT_EQ(rightOf(4, 14), "   Version 2025.alpha.5");
  EXPECT_EQ(rightOf(5, 14), "   " + siteAddress());
  for (size_t line : {1, 3, 6})
    EXPECT_EQ(rightOf(line, 14).find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(lines[7], "");
}

TEST_F(AboutText, TheDescriptionEndsWithFourAlignedLinks) {
  const auto lines = splitLines(about());
  // Fifteen lines: the blank start, six banner lines, a blank, the description, a blank, four
  // links and the closing blank.
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[8],
            "Nested mind-maps that augment your working directory. Freely create links between "
            "files of any kind. Elaborate on details with lower level mind-maps. Create a higher "
            "level mind-map to get an overview.");
  EXPECT_EQ(lines[9], "");
  const std::pair<std::string, std::string> links[] = {
      {"🐣 Get Started:    ", gettingStartedAddress()},
      {"📚 Reference Info: ", commandsAddress()},
      {"🪲 Report a Bug:   ", bugReportAddress()},
      {"🏅 Support Zorbel: ", supportAddress()},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[10 + i], links[i].first + links[i].second);
    // Each label has as many code points as the first, which lines the addresses up.
    EXPECT_EQ(columns(links[i].first).size(), columns(links[0].first).size());
  }
  EXPECT_EQ(lines[14], "");
}

TEST_F(InfoCommands, StatsReportsTheCountsAndTheQuotedPathAndFixedTextElsewhere) {
  // Jotlet Count 3 comes from origin, a and b; Layer Count 2 from base and a. The path is quoted
  // with its quotes and backslash escaped; the other values are fixed text.
  for (const char* name : {"a", "b"}) session->nodeCache[name] = abstractEntry(name);
  session->connectome.addLayer("a");
  session->workingDir = "/work/odd \"dir\"\\x";
  for (const char* line : {"stats", "status", "stats more words"}) {
    SCOPED_TRACE(line);
    std::string out;
    EXPECT_EQ(runCode(line, &out), Zorbel::SUCCESS);
    EXPECT_EQ(out,
              "Node Cache\n----------\n"
              "    Size (kB): -    Version: 0.0    State: dirty/clean    Jotlet Count: 3"
              "    Abstract Jotlet Count: -\n"
              "Connectome\n----------\n"
              "    Size (kB): -    Layer Count: 2    Average Distance from [origin]: -"
              "    Height of [meta]: -    [meta] Internal Count: -    Height of [base] : 0"
              "    [base] Internal Count: 3    Next Biggest Internal Count: -, -"
              "    Smallest Internal Count: -, -    Average Internal Count: -\n"
              "Working Directory\n-----------------\n"
              "    Size (kB, excluding hidden items): -    Occluded Items: -"
              "    Path: \"/work/odd \\\"dir\\\"\\\\x\"    Subdirectories: -\n");
  }
}

TEST_F(InfoCommands, StatsDoesNotTouchTheRedrawRequest) {
  // Both starting values are tried, so stats must leave the flag as it was.
  for (bool before : {true, false}) {
    display->redrawRequested = before;
    run("stats");
    EXPECT_EQ(display->redrawRequested, before);
  }
}

TEST_F(InfoCommands, FolderWritesTwoLinesWithoutAMessage) {
  std::string out;
  // folder writes no message line, unlike the normal stubs below, and the extra words change
  // nothing.
  EXPECT_EQ(runCode("folder with words", &out), Zorbel::NOT_IMPLEMENTED);
  EXPECT_EQ(out, "folder: Argument parsing error 8\nTry 'help'.\n");
}

TEST_F(InfoCommands, TheNormalStubsWriteThreeLinesAndCancelTheRedraw) {
  // "bb" is another word for bubble; the error line carries the command's name, not the typed
  // word.
  const std::pair<const char*, const char*> stubs[] = {
      {"parse", "parse"},       {"atomize x", "atomize"}, {"synthesize", "synthesize"},
      {"bubble a b", "bubble"}, {"bb", "bubble"},
  };
  for (const auto& [line, name] : stubs) {
    SCOPED_TRACE(line);
    display->redrawRequested = true;
    std::string out;
    EXPECT_EQ(runCode(line, &out), Zorbel::NOT_IMPLEMENTED);
    EXPECT_EQ(out,
              std::string(name) + ": Argument parsing error 8\nTry 'help'.\nNot implemented.\n");
    EXPECT_FALSE(display->redrawRequested);
  }
}

}  // namespace
