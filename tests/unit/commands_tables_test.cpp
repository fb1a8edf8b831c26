/*
 * Checks that the main, select and layer command tables hold their entries in a fixed order, each
 * with its name, aliases, exact class and the base class it derives from. It also checks that
 * within each table no word names two entries. The Dispatch fixture then wraps every main-table
 * entry in a Recorder, so each line shows which class the dispatcher ran and what text it passed
 * on. The dispatch tests cover the entry a first word picks, the lines that pick none, an
 * exception escaping a run, and a failing result.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "commands/editing_commands.hpp"
#include "commands/file_commands.hpp"
#include "commands/info_commands.hpp"
#include "commands/layer_commands.hpp"
#include "commands/selection_commands.hpp"
#include "commands/session_commands.hpp"
#include "commands/structural_commands.hpp"
#include "commands/view_commands.hpp"
#include "commands_fixture.hpp"

namespace {

// The base class a table entry derives from. DIRECT means it derives from none of the four.
enum Kind { NORMAL, UTILITY, REPL, DISPLAY, DIRECT };

struct ExpectedRow {
  std::string word;
  std::vector<std::string> aliases;
  std::type_index type;
  Kind kind;
};

// The casts are tried in this order and the first match wins. An entry deriving from more than one
// of these bases is reported as the earlier one.
Kind kindOf(const Command& command) {
  if (dynamic_cast<const NormalCommand*>(&command)) return NORMAL;
  if (dynamic_cast<const UtilityCommand*>(&command)) return UTILITY;
  if (dynamic_cast<const ReplCommand*>(&command)) return REPL;
  if (dynamic_cast<const DisplayCommand*>(&command)) return DISPLAY;
  return DIRECT;
}

// Built once on first use. The order of the rows is the order the main table must keep.
const std::vector<ExpectedRow>& mainRows() {
  static const std::vector<ExpectedRow> rows = {
      {"in", {"cd", "into"}, typeid(In), NORMAL},
      {"collapse", {"--", "col"}, typeid(Collapse), NORMAL},
      {"expand", {"+"}, typeid(Expand), NORMAL},
      {"explore", {"x", "xpl"}, typeid(Explore), NORMAL},
      {"grow", {"g"}, typeid(Grow), NORMAL},
      {"hide", {"h"}, typeid(Hide), NORMAL},
      {"minimize", {"-"}, typeid(Minimize), NORMAL},
      {"out", {"outof", "out-of", "jump", "escape"}, typeid(Out), NORMAL},
      {"shrink", {"sh", "sk"}, typeid(Shrink), NORMAL},
      {"subsplore", {"sbs"}, typeid(Subsplore), NORMAL},
      {"set-rotation", {"r"}, typeid(RotateIndex), NORMAL},
      {"focus", {"f"}, typeid(Focus), NORMAL},
      {"draw", {"ls", "d"}, typeid(DrawDisplay), REPL},
      {"clear", {"clc"}, typeid(Clear), REPL},
      {"path", {}, typeid(Path), NORMAL},
      {"delete", {}, typeid(Delete), NORMAL},
      {"link", {"ln"}, typeid(Link), NORMAL},
      {"new", {"touch"}, typeid(New), NORMAL},
      {"rename", {"rn"}, typeid(Rename), NORMAL},
      {"unlink", {"ul"}, typeid(Unlink), NORMAL},
      {"chain", {}, typeid(Chain), NORMAL},
      {"clone", {}, typeid(Clone), NORMAL},
      {"star", {"sprout", "branch", "sprt", "spt"}, typeid(Star), NORMAL},
      {"subchain", {}, typeid(Subchain), NORMAL},
      {"substar", {}, typeid(Substar), NORMAL},
      {"rechain", {"rc", "rh"}, typeid(Rechain), NORMAL},
      {"replace", {}, typeid(Replace), NORMAL},
      {"restar", {}, typeid(Restar), NORMAL},
      {"flatten", {}, typeid(Flatten), NORMAL},
      {"project", {}, typeid(Project), NORMAL},
      {"merge", {}, typeid(Merge), NORMAL},
      {"pluck", {}, typeid(Pluck), NORMAL},
      {"swap-file", {"swapfile"}, typeid(SwapFile), NORMAL},
      {"swap-name", {"swapname"}, typeid(SwapName), NORMAL},
      {"swap-links", {"swaplinks"}, typeid(SwapLinks), NORMAL},
      {"transfer", {}, typeid(Transfer), NORMAL},
      {"dissolve", {}, typeid(Dissolve), NORMAL},
      {"isolate", {"iso", "isl", "island"}, typeid(Isolate), NORMAL},
      {"purge", {}, typeid(Purge), NORMAL},
      {"remove", {"rm"}, typeid(Remove), NORMAL},
      {"clean", {}, typeid(Clean), UTILITY},
      {"export", {}, typeid(Export), UTILITY},
      {"rebase", {}, typeid(Rebase), NORMAL},
      {"import", {"--import"}, typeid(Import), UTILITY},
      {"open", {"o"}, typeid(Open), NORMAL},
      {"quit", {"q", "Quit", "Exit", "exit"}, typeid(Quit), UTILITY},
      {"refresh", {}, typeid(Refresh), UTILITY},
      {"save", {"write", "sv"}, typeid(Save), UTILITY},
      {"help", {"--help", "Help", "HELP"}, typeid(Help), DIRECT},
      {"select", {"s", "selection"}, typeid(Select), NORMAL},
      {"layer", {"l", "layers", "mask", "layermask", "lmask"}, typeid(Layer), NORMAL},
      {"about", {"info", "?", "/?"}, typeid(About), DISPLAY},
      {"text", {"edit", "t"}, typeid(Text), UTILITY},
      {"folder", {}, typeid(Folder), DIRECT},
      {"stats", {"status"}, typeid(Stats), UTILITY},
      {"parse", {}, typeid(Parse), NORMAL},
      {"atomize", {}, typeid(Atomize), NORMAL},
      {"synthesize", {}, typeid(Synthesize), NORMAL},
      {"bubble", {"bb"}, typeid(Bubble), NORMAL},
      {"version", {"--version"}, typeid(Version), DIRECT},
      {"toggle", {"tgl"}, typeid(Toggle), NORMAL},
  };
  return rows;
}

const std::vector<ExpectedRow>& selectRows() {
  static const std::vector<ExpectedRow> rows = {
      {"all", {"a"}, typeid(SelectAll), NORMAL},
      {"auto", {}, typeid(SelectAuto), NORMAL},
      {"clear", {"c"}, typeid(SelectClear), UTILITY},
      {"grow", {"g"}, typeid(SelectGrow), NORMAL},
      {"layer", {"l", "layers"}, typeid(SelectLayer), UTILITY},
      {"invert", {"i"}, typeid(SelectInvert), NORMAL},
  };
  return rows;
}

const std::vector<ExpectedRow>& layerRows() {
  static const std::vector<ExpectedRow> rows = {
      {"all", {}, typeid(LayerAll), NORMAL},
      {"auto", {}, typeid(LayerAuto), NORMAL},
      {"current", {}, typeid(LayerCurrent), NORMAL},
      {"dissolve", {}, typeid(LayerDissolve), NORMAL},
      {"full", {}, typeid(LayerFull), NORMAL},
      {"hide", {"h"}, typeid(LayerHide), NORMAL},
      {"set", {"s", "focus", "f"}, typeid(LayerSet), NORMAL},
  };
  return rows;
}

class CommandTables : public CommandFixture {
 protected:
  // The size is asserted first so that table[i] stays in range. The class is compared by exact
  // typeid, so a subclass of the expected class fails.
  void expectRows(const CommandTable& table, const std::vector<ExpectedRow>& rows) {
    ASSERT_EQ(table.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "position " << i + 1 << ", word " << rows[i].word);
      const Command& command = *table[i];
      EXPECT_EQ(command.name(), rows[i].word);
      EXPECT_EQ(command.aliases(), rows[i].aliases);
      EXPECT_EQ(std::type_index(typeid(command)), rows[i].type);
      EXPECT_EQ(kindOf(command), rows[i].kind);
    }
  }

  // A table entry's name and its aliases all go into one set, and a failed insert means the word
  // was already used. An empty word fails too.
  void expectNoRepeatedWord(const CommandTable& table) {
    std::set<std::string> seen;
    for (const auto& command : table) {
      std::vector<std::string> words = command->aliases();
      words.push_back(command->name());
      for (const auto& word : words) {
        EXPECT_FALSE(word.empty()) << command->name();
        EXPECT_TRUE(seen.insert(word).second) << "repeated word " << word;
      }
    }
  }
};

TEST_F(CommandTables, MainTableHoldsItsRowsInOrder) { expectRows(commandTable, mainRows()); }

// The select table is checked by position, so the entry at index 3 must be SelectGrow.
TEST_F(CommandTables, SelectTableHoldsItsRowsInOrder) {
  expectRows(selectTable, selectRows());
  // The selection-growing key runs the fourth entry.
  EXPECT_NE(dynamic_cast<SelectGrow*>(selectTable[3].get()), nullptr);
}

TEST_F(CommandTables, LayerTableHoldsItsRowsInOrder) { expectRows(layerTable, layerRows()); }

// Each table is checked on its own. Words such as "clear", "grow" and "all" are used by both the
// main and the select table, and that is allowed.
TEST_F(CommandTables, NoWordRepeatsWithinATable) {
  for (const CommandTable* table : {&commandTable, &selectTable, &layerTable}) {
    expectNoRepeatedWord(*table);
  }
}

// Stands in for a table entry: answers to its words and records what its run was given.
class Recorder : public Command {
 public:
  // Keeps the wrapped entry's name and aliases, so dispatch finds the Recorder under the same
  // words.
  explicit Recorder(std::unique_ptr<Command> original) : original(std::move(original)) {}
  std::string name() const override { return original->name(); }
  std::vector<std::string> aliases() const override { return original->aliases(); }
  // Counts the run and keeps everything left in the argument stream, read up to a NUL. It then
  // throws if asked to, or else answers REFUSED without writing anything.
  ResultCode run(std::istream& args) override {
    ++runs;
    // Emptied first, so rest holds only this run's text even when nothing is left to read.
    rest.clear();
    std::getline(args, rest, '\0');
    if (throws) throw std::out_of_range("broken lookup");
    return Zorbel::REFUSED;
  }

  std::unique_ptr<Command> original;
  int runs = 0;
  std::string rest;
  bool throws = false;
};

class Dispatch : public CommandFixture {
 protected:
  // Swaps each main-table entry for a Recorder in place. The table owns the recorders; recorders
  // keeps raw pointers to them for reading counts.
  Dispatch() {
    for (auto& entry : commandTable) {
      auto recorder = std::make_unique<Recorder>(std::move(entry));
      recorders.push_back(recorder.get());
      entry = std::move(recorder);
    }
  }

  // The class of the command that the line ran, or "" when none ran; fails on two runs.
  std::type_index ranFor(const std::string& line, std::string* rest = nullptr,
                         std::string* out = nullptr) {
    // Counts are reset so that only this line's runs are seen.
    for (auto* recorder : recorders) recorder->runs = 0;
    LineOutput output = run(line);
    if (out) *out = output.out;
    // typeid(void) stands for "no command ran".
    std::type_index ran = typeid(void);
    int total = 0;
    for (auto* recorder : recorders) {
      total += recorder->runs;
      if (recorder->runs) {
        // The typeid of the wrapped entry gives the real command class, not Recorder.
        ran = typeid(*recorder->original);
        if (rest) *rest = recorder->rest;
      }
    }
    // One line may run at most one entry.
    EXPECT_LE(total, 1);
    return ran;
  }

  std::vector<Recorder*> recorders;
};

struct DispatchCase {
  std::string line;
  std::type_index runs;
  std::string rest;
};

// rest is the text after the first word and a single blank. "ln a  b" passes "a  b" with its inner
// double blank kept, and a word alone passes "".
TEST_F(Dispatch, TheFirstWordRunsTheCommandItNamesWithTheRestOfTheLine) {
  const DispatchCase cases[] = {
      {"ls", typeid(DrawDisplay), ""},
      {"cd notes", typeid(In), "notes"},
      {"?", typeid(About), ""},
      {"/?", typeid(About), ""},
      {"HELP", typeid(Help), ""},
      {"Help me", typeid(Help), "me"},
      {"quit now", typeid(Quit), "now"},
      {"Exit", typeid(Quit), ""},
      {"ln a  b", typeid(Link), "a  b"},
      {"--version", typeid(Version), ""},
      {"s a", typeid(Select), "a"},
      {"l base", typeid(Layer), "base"},
      {"tgl color", typeid(Toggle), "color"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    std::string rest;
    EXPECT_EQ(ranFor(c.line, &rest), c.runs);
    EXPECT_EQ(rest, c.rest);
  }
}

// These lines run nothing and write nothing. They include blank lines, a leading blank, wrong
// case, a prefix of a word, words of the select and layer tables only, and a tab or newline where
// a blank is expected. out starts as "unset", so an empty result shows it was written.
TEST_F(Dispatch, WordsThatNameNoMainCommandRunNothingAndWriteNothing) {
  const char* lines[] = {"",      " ",    "   ",       " q",      "Draw", "LS",
                         "lS",    "hel",  "invert",    "current", "q\tx", "link\ta b",
                         "xyzzy", "full", "auto base", "quit\n"};
  for (const char* line : lines) {
    SCOPED_TRACE(testing::Message() << "line \"" << line << "\"");
    std::string out = "unset";
    EXPECT_EQ(ranFor(line, nullptr, &out), typeid(void));
    EXPECT_EQ(out, "");
  }
}

// The link entry throws, and the dispatcher writes the entry's name, "internal error:" and the
// exception text, then "Nothing was changed." It clears the redraw request set just before, and
// the next line still runs as usual.
TEST_F(Dispatch, AnExceptionEscapingACommandIsReportedAndDispatchReturns) {
  for (auto* recorder : recorders) {
    if (recorder->name() == "link") recorder->throws = true;
  }
  display->redrawRequested = true;
  std::string out;
  EXPECT_EQ(ranFor("ln a b", nullptr, &out), typeid(Link));
  EXPECT_EQ(out, "link: internal error: broken lookup\nNothing was changed.\n");
  EXPECT_FALSE(display->redrawRequested);
  // The next line is dispatched as usual.
  EXPECT_EQ(ranFor("ls"), typeid(DrawDisplay));
}

TEST_F(Dispatch, TheResultOfAFailingCommandIsDropped) {
  // The recorders answer REFUSED and write nothing; dispatch adds nothing of its own.
  std::string out = "unset";
  // The Save recorder answers REFUSED, and dispatch writes no failure line of its own.
  EXPECT_EQ(ranFor("save", nullptr, &out), typeid(Save));
  EXPECT_EQ(out, "");
}

}  // namespace
