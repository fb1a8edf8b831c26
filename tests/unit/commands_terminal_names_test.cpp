// Command lines whose output names a jotlet with terminal controls in its name: every such
// line shows the name escaped, and no control byte but the line ends reaches the output.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>

#include "commands_fixture.hpp"

namespace {

const std::string CLEAR = "E\x1b[2J";
const std::string CLEAR_SHOWN = "E\\033[2J";
const std::string TITLE = "T\x1b]0;owned\a";
const std::string TITLE_SHOWN = "T\\033]0;owned\\007";
const std::string CSI = "S\xc2\x9b?1049h";
const std::string CSI_SHOWN = "S\\302\\233?1049h";

/// The control bytes of the text other than the line ends, shown escaped ("" when none).
std::string controlsIn(const std::string& text) {
  std::string found;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7F || c1) {
      found += Zorbel::displayText(text.substr(i, c1 ? 2 : 1));
    }
  }
  return found;
}

/// Sets an environment variable for one scope.
class EditorSetting {
 public:
  explicit EditorSetting(const char* value) {
    if (const char* old = ::getenv("EDITOR")) old_ = old;
    ::setenv("EDITOR", value, 1);
  }
  ~EditorSetting() {
    if (old_) {
      ::setenv("EDITOR", old_->c_str(), 1);
    } else {
      ::unsetenv("EDITOR");
    }
  }

 private:
  std::optional<std::string> old_;
};

class TerminalNames : public CommandFixture {
 protected:
  TerminalNames() {
    addLinked(CLEAR, TITLE);
    std::ofstream(dir / CSI) << "x";
    addFile(CSI);
  }
};

struct PrintCase {
  std::string line;
  std::string input;     ///< answers to the command's questions
  std::string expected;  ///< a part of the output (standard output, then standard error)
};

TEST_F(TerminalNames, EveryLineThatNamesAJotletShowsItEscaped) {
  EditorSetting editor("true");
  const PrintCase cases[] = {
      {"path " + CLEAR + " " + TITLE, "",
       "Pathfinding from " + CLEAR_SHOWN + " to " + TITLE_SHOWN + " ...\r"},
      {"path " + CLEAR + " " + TITLE, "",
       "Path found from " + CLEAR_SHOWN + " to " + TITLE_SHOWN + "."},
      {"rebase " + CSI, "", CSI_SHOWN + " is not a layer and will not be rebased.\n"},
      {"rebase " + CLEAR, "", CLEAR_SHOWN + " is not a layer and will not be rebased.\n"},
      {"text " + CSI, "", "editing " + CSI_SHOWN + "\n"},
      {"text " + CLEAR, "", "creating file " + CLEAR_SHOWN + "\n"},
      {"text N\x1b[6n", "", "N\\033[6n created\n"},
      {"new a,\x1b[2J", "", "Invalid name \"a,\\033[2J\": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Zorbel::displayText(c.line));
    const LineOutput output = run(c.line, c.input);
    const std::string all = output.out + output.err;
    EXPECT_NE(all.find(c.expected), std::string::npos) << Zorbel::displayText(all);
    EXPECT_EQ(controlsIn(all), "");
  }
}

TEST_F(TerminalNames, RefreshReportsShowNamesEscaped) {
  // The file of one jotlet goes missing; a new file turns up.
  session->nodeCache[TITLE] = fileEntry(TITLE);
  const std::string added = "A\x1b]52;c;SGVsbG8=\a";
  std::ofstream(dir / added) << "new";
  const LineOutput output = run("refresh", "1\n");
  EXPECT_NE(output.out.find("missing files:\n" + TITLE_SHOWN + " \n"), std::string::npos)
      << Zorbel::displayText(output.out);
  const std::string shownAdded = "A\\033]52;c;SGVsbG8=\\007";
  EXPECT_NE(output.out.find(shownAdded + " @ \"" + shownAdded + "\"\n"), std::string::npos)
      << Zorbel::displayText(output.out);
  EXPECT_EQ(controlsIn(output.out + output.err), "");
  // The names themselves are kept as they are.
  EXPECT_TRUE(session->nodeCache.count(added));
  EXPECT_TRUE(session->nodeCache.count(TITLE));
}

}  // namespace
