// Command lines whose output names a jotlet with terminal controls in its name: every such
// line shows the name escaped, and for every word of the command tables no control byte but
// the line ends, the tab and the program's own colours reaches the output.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands_fixture.hpp"
#include "core/store.hpp"
#include "support/env_override.hpp"
#include "support/terminal_bytes.hpp"
#include "view/line_editor.hpp"

namespace {

const std::string CLEAR = "E\x1b[2J";
const std::string CLEAR_SHOWN = "E\\033[2J";
const std::string TITLE = "T\x1b]0;owned\a";
const std::string TITLE_SHOWN = "T\\033]0;owned\\007";
const std::string CSI = "S\xc2\x9b?1049h";
const std::string CSI_SHOWN = "S\\302\\233?1049h";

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
  EnvOverride editor("EDITOR", "true");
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
      {"project L\x1b]0;owned\a", "", "L\\033]0;owned\\007 is now a layer\n"},
      {"flatten F\x1b[2J", "", "Created layer: F\\033[2J\n"},
  };
  // project and flatten act on the selection.
  session->selection = {CLEAR, TITLE};
  for (const auto& c : cases) {
    SCOPED_TRACE(Zorbel::displayText(c.line));
    const LineOutput output = run(c.line, c.input);
    const std::string all = output.out + output.err;
    EXPECT_NE(all.find(c.expected), std::string::npos) << Zorbel::displayText(all);
    EXPECT_EQ(actingControls(all), "");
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
  EXPECT_EQ(actingControls(output.out + output.err), "");
  // The names themselves are kept as they are.
  EXPECT_TRUE(session->nodeCache.count(added));
  EXPECT_TRUE(session->nodeCache.count(TITLE));
}

// Every word of the three tables, run with names that hold terminal controls.

// Typed in with "new": an escape sequence, a title ended by BEL, a C1 CSI in UTF-8, a lone
// 0x9B (octal 233: CSI to a terminal that reads single bytes), and DEL before a DCS.
const std::vector<std::string> ABSTRACT = {CLEAR, TITLE, CSI, "B\2332J", "D\x7f\x1bP+q\x1b\\"};
// Found on disk by a refresh: a file, a folder with a file in it (a lone CSI byte again), and
// a file that goes missing.
const std::string FILE_NAME = "F\x1b[1;1H";
const std::string FOLDER = "G\x1b[?25l";
const std::string INNER = "I\2330m";
const std::string MISSING = "M\x1b]8;;x\a";
// A layer named by "project", and words that name nothing.
const std::string LAYER = "L\x1b]2;layer\a";
const std::string UNKNOWN = "U\x1b[6n";
const std::string OTHER_UNKNOWN = "V\xc2\x85\x1b[3J";

class EveryCommandWord : public CommandFixture {
 protected:
  EveryCommandWord()
      : editor_("EDITOR", "true"),
        path_("PATH", stubs_.path().string() + ":" + (::getenv("PATH") ? ::getenv("PATH") : "")) {
    // The opener does nothing: the command's own lines are what is looked at.
    stubs_.add({"xdg-open", "#!/bin/sh\nexit 0\n"});
    fs::permissions(stubs_ / "xdg-open", fs::perms::owner_all);
  }

  /// Every word a command line can begin with, and each word of the select and layer tables
  /// after its command's word.
  std::vector<std::string> commandWords() const {
    std::vector<std::string> words;
    const std::pair<const CommandTable*, std::string> tables[] = {
        {&commandTable, ""}, {&selectTable, "select "}, {&layerTable, "layer "}};
    for (const auto& [table, before] : tables) {
      for (const auto& command : *table) {
        words.push_back(before + command->name());
        for (const auto& alias : command->aliases()) words.push_back(before + alias);
      }
    }
    return words;
  }

  /// Builds the working directory and the session as a user would type them in, and keeps
  /// what they hold for restoreWorld; answers everything written meanwhile, the frame included.
  std::string typeWorld() {
    Zorbel::initDataDir(dir.path());
    placeFiles();
    dir.add({MISSING, "m"});
    startSession();
    ReplCommand::lineEditor = lineEditor_;
    std::string written;
    const auto type = [&](const std::string& line, const std::string& input = "") {
      const LineOutput output = run(line, input);
      written += output.out + output.err;
    };
    for (const auto& name : ABSTRACT) type("new " + name);
    type("refresh", "1\n");
    // As a load of the stores would find it, so that the folder's layer can be rebased.
    session->nodeCache.at(FOLDER).isDirectory = true;
    fs::remove(dir / MISSING);
    type("chain " + ABSTRACT[0] + " " + ABSTRACT[1] + " " + ABSTRACT[2] + " " + FILE_NAME);
    type("link " + ABSTRACT[3] + " " + FOLDER);
    type("select " + ABSTRACT[0] + " " + ABSTRACT[1]);
    type("project " + LAYER);
    type("layer " + FOLDER);
    type("link " + FILE_NAME + " " + ABSTRACT[2]);
    written += frame();
    typed_ = {*session, session->currentLayer, display->view, display->rotation,
              display->lastViewText};
    return written;
  }

  /// Puts the files and a fresh session with the typed stores and view back, so that each
  /// command line meets the same world.
  void restoreWorld() {
    // The data directory stays: nothing reads it back, and save and quit write it.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename() != Zorbel::DATA_DIR) fs::remove_all(entry.path());
    }
    placeFiles();
    startSession();
    ReplCommand::lineEditor = lineEditor_;
    static_cast<Zorbel::Workspace&>(*session) = typed_.workspace;
    session->currentLayer = typed_.currentLayer;
    display->view = typed_.view;
    display->rotation = typed_.rotation;
    display->lastViewText = typed_.frame;
  }

  /// Renders the view as the loop does before each prompt, and answers the frame.
  std::string frame() {
    display->renderView(display->view, session);
    return display->lastViewText;
  }

 private:
  /// What the typed set-up left behind.
  struct Typed {
    Zorbel::Workspace workspace{""};
    std::string currentLayer;
    ViewFocus view;
    Rotation rotation;
    std::string frame;
  };

  /// The files of the working directory as the typed set-up leaves them.
  void placeFiles() const {
    dir.add({FILE_NAME, "f"});
    dir.add({FOLDER + "/" + INNER, "i"});
  }

  TempWorkdir stubs_;
  EnvOverride editor_;
  EnvOverride path_;
  std::shared_ptr<LineEditor> lineEditor_ = std::make_shared<LineEditor>();
  Typed typed_;
};

TEST_F(EveryCommandWord, NoNameReachesTheOutputWithItsControls) {
  // The argument words: names of every kind of jotlet, a layer, words that name nothing, and
  // names the stores cannot hold.
  const std::string arguments[] = {
      "",
      ABSTRACT[0],
      ABSTRACT[1] + " " + ABSTRACT[2],
      ABSTRACT[3] + " " + ABSTRACT[4],
      FILE_NAME + " " + ABSTRACT[0],
      FOLDER,
      INNER,
      LAYER,
      UNKNOWN,
      UNKNOWN + " " + OTHER_UNKNOWN,
      ABSTRACT[0] + " " + UNKNOWN,
      FILE_NAME + " " + OTHER_UNKNOWN,
      ABSTRACT[1] + " " + UNKNOWN + ",x",
  };
  const std::string setUp = typeWorld();
  EXPECT_EQ(actingControls(setUp), "") << Zorbel::displayText(setUp);
  for (const auto& word : commandWords()) {
    for (const auto& words : arguments) {
      const std::string line = words.empty() ? word : word + " " + words;
      SCOPED_TRACE(Zorbel::displayText(line));
      restoreWorld();
      // Every question is answered yes: the merge of the selection goes ahead and quit saves;
      // the menu of the missing files, which lists them first, then does nothing.
      const LineOutput output = run(line, "y\n");
      const std::string all = output.out + output.err + frame();
      EXPECT_EQ(actingControls(all), "") << Zorbel::displayText(all);
    }
  }
}

}  // namespace
