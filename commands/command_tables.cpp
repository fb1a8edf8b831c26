#include "commands/command_tables.hpp"

#include <functional>
#include <string>

#include "commands/editing_commands.hpp"
#include "commands/file_commands.hpp"
#include "commands/info_commands.hpp"
#include "commands/layer_commands.hpp"
#include "commands/selection_commands.hpp"
#include "commands/session_commands.hpp"
#include "commands/structural_commands.hpp"
#include "commands/view_commands.hpp"

CommandTable commandTable;
CommandTable selectTable;
CommandTable layerTable;

namespace {

/// One row of a table: which table it goes into, and how its command is made.
struct Row {
  CommandTable* table;
  std::function<std::unique_ptr<Command>()> make;
};

template <typename T>
Row row(CommandTable& table) {
  return {&table, [] { return std::make_unique<T>(); }};
}

// The rows in the order of creation. The sub-commands of select and layer come right before
// the command that searches them; within each table the order is the table's fixed order.
std::vector<Row> rows() {
  CommandTable& main = commandTable;
  return {
      row<In>(main),
      row<Collapse>(main),
      row<Expand>(main),
      row<Explore>(main),
      row<Grow>(main),
      row<Hide>(main),
      row<Minimize>(main),
      row<Out>(main),
      row<Shrink>(main),
      row<Subsplore>(main),
      row<RotateIndex>(main),
      row<Focus>(main),
      row<DrawDisplay>(main),
      row<Clear>(main),
      row<Path>(main),
      row<Delete>(main),
      row<Link>(main),
      row<New>(main),
      row<Rename>(main),
      row<Unlink>(main),
      row<Chain>(main),
      row<Clone>(main),
      row<Star>(main),
      row<Subchain>(main),
      row<Substar>(main),
      row<Rechain>(main),
      row<Replace>(main),
      row<Restar>(main),
      row<Flatten>(main),
      row<Project>(main),
      row<Merge>(main),
      row<Pluck>(main),
      row<SwapFile>(main),
      row<SwapName>(main),
      row<SwapLinks>(main),
      row<Transfer>(main),
      row<Dissolve>(main),
      row<Isolate>(main),
      row<Purge>(main),
      row<Remove>(main),
      row<Clean>(main),
      row<Export>(main),
      row<Rebase>(main),
      row<Import>(main),
      row<Open>(main),
      row<Quit>(main),
      row<Refresh>(main),
      row<Save>(main),
      row<Help>(main),
      row<SelectAll>(selectTable),
      row<SelectAuto>(selectTable),
      row<SelectClear>(selectTable),
      row<SelectGrow>(selectTable),
      row<SelectLayer>(selectTable),
      row<SelectInvert>(selectTable),
      row<Select>(main),
      row<LayerAll>(layerTable),
      row<LayerAuto>(layerTable),
      row<LayerCurrent>(layerTable),
      row<LayerDissolve>(layerTable),
      row<LayerFull>(layerTable),
      row<LayerHide>(layerTable),
      row<LayerSet>(layerTable),
      row<Layer>(main),
      row<About>(main),
      row<Text>(main),
      row<Folder>(main),
      row<Stats>(main),
      row<Parse>(main),
      row<Atomize>(main),
      row<Synthesize>(main),
      row<Bubble>(main),
      row<Version>(main),
      row<Toggle>(main),
  };
}

}  // namespace

void registerCommands(AppState& state) {
  NormalCommand::session = state.session;
  NormalCommand::displayController = state.display;
  DisplayCommand::displayController = state.display;
  UtilityCommand::session = state.session;
  ReplCommand::lineEditor = state.lineEditor;
  ReplCommand::displayController = state.display;
  for (auto& r : rows()) r.table->push_back(r.make());
}

void dispatchCommand(std::istream& line) {
  Command* found = nullptr;
  std::string word;
  try {
    readWord(line, word);  // an empty or blank-led line yields the empty word, which names nothing
    for (auto& command : commandTable) {
      if (commandMatches(*command, word)) {
        found = command.get();
        break;
      }
    }
  } catch (...) {
    // Finding the command may fail for want of memory too, before anything has run.
    reportInternalError(word, std::current_exception(), Zorbel::Report());
    return;
  }
  if (found) runGuarded(*found, line);  // the run protocol has reported any failure
}
