#include "commands/selection_commands.hpp"

#include "commands/command_tables.hpp"
#include "core/navigation.hpp"

// Select

ResultCode Select::parse(std::istream&) { return Zorbel::SUCCESS; }

ResultCode Select::execute() {
  lastCode = Zorbel::SUCCESS;
  auto& args = session->argumentStream;
  std::string word;
  while (readWord(args, word)) {
    Command* sub = nullptr;
    for (auto& command : selectTable) {
      if (commandMatches(*command, word)) {
        sub = command.get();
        break;
      }
    }
    if (sub) {
      // The sub-command reads its own words from the same stream, then the loop goes on.
      lastCode = sub->run(args);
      if (lastCode != Zorbel::SUCCESS) return lastCode;
    } else if (!word.empty() && session->nodeCache.count(word)) {
      if (!session->selection.erase(word)) session->selection.insert(word);
      lastCode = Zorbel::SUCCESS;
    } else {
      // A word that names nothing does not stop the loop; only the last word's code counts.
      lastCode = Zorbel::UNKNOWN_JOTLET;
    }
  }
  return lastCode;
}

// SelectAll

ResultCode SelectAll::parse(std::istream&) { return Zorbel::SUCCESS; }

ResultCode SelectAll::execute() {
  session->selection = displayController->view.shownJotlets();
  return Zorbel::SUCCESS;
}

// SelectClear

ResultCode SelectClear::parse(std::istream&) { return Zorbel::SUCCESS; }

ResultCode SelectClear::execute() {
  session->selection.clear();
  return Zorbel::SUCCESS;
}

// SelectGrow

ResultCode SelectGrow::parse(std::istream&) { return Zorbel::SUCCESS; }

ResultCode SelectGrow::execute() {
  ResultCode code =
      Zorbel::growSelection(session->connectome, session->selection, session->layermask);
  // The selection never reaches past the view, even for names selected before the growth.
  const NameSet shown = displayController->view.shownJotlets();
  std::erase_if(session->selection, [&](const std::string& name) { return !shown.count(name); });
  return code;
}

// SelectLayer

ResultCode SelectLayer::parse(std::istream& args) {
  layer.clear();
  if (!readWord(args, layer)) return Zorbel::MISSING_ARGUMENT;
  if (!session->connectome.hasLayer(layer)) return Zorbel::MISSING_LAYER;
  return Zorbel::SUCCESS;
}

ResultCode SelectLayer::execute() {
  for (const auto& member : session->connectome.jotletsOf(layer)) {
    session->selection.insert(member);
  }
  return Zorbel::SUCCESS;
}

// SelectInvert

ResultCode SelectInvert::parse(std::istream&) { return Zorbel::SUCCESS; }

ResultCode SelectInvert::execute() {
  const NameSet before = session->selection;
  session->selection = displayController->view.shownJotlets();
  for (const auto& name : before) session->selection.erase(name);
  return Zorbel::SUCCESS;
}
