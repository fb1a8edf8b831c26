#include "commands/structural_commands.hpp"

#include <iostream>

#include "core/replace.hpp"
#include "core/structure.hpp"

namespace {

ReplSession& state() { return *NormalCommand::session; }
ViewFocus& view() { return NormalCommand::displayController->view; }

/// Refuses the first name the stores cannot hold; the empty word is let through, since it
/// separates words and names nothing.
bool refuseUnstorableWords(const NameSet& names) {
  for (const auto& name : names) {
    if (!name.empty() && refuseUnstorableName(name)) return true;
  }
  return false;
}

/// The names without the empty word, for the view.
NameSet withoutEmptyWord(NameSet names) {
  names.erase("");
  return names;
}

}  // namespace

// chain

ResultCode Chain::parse(std::istream& args) {
  chain.clear();
  words.clear();
  std::string word;
  while (readWord(args, word)) {
    chain.push_back(word);
    words.insert(word);
  }
  return Zorbel::SUCCESS;
}

ResultCode Chain::execute() {
  if (refuseUnstorableWords(words)) return Zorbel::REFUSED;
  view().addAll(withoutEmptyWord(words));
  return Zorbel::chainJotlets(state().connectome, state().nodeCache, chain, state().currentLayer);
}

// star

ResultCode Star::parse(std::istream&) {
  auto& args = state().argumentStream;
  centre.clear();
  if (!readWord(args, centre)) return Zorbel::REFUSED;
  leaves.clear();
  std::string word;
  while (readWord(args, word)) leaves.insert(word);
  return Zorbel::SUCCESS;
}

ResultCode Star::execute() {
  // Unlike a leaf, an empty centre would become a jotlet, so it is refused like any other
  // name the stores cannot hold.
  if (refuseUnstorableName(centre) || refuseUnstorableWords(leaves)) return Zorbel::REFUSED;
  const NameSet named = withoutEmptyWord(leaves);
  view().addAll(named);
  return Zorbel::starJotlets(state().connectome, state().nodeCache, centre, named,
                             state().currentLayer);
}

// replace

ResultCode Replace::parse(std::istream&) {
  auto& args = state().argumentStream;
  oldName.clear();
  newName.clear();
  if (!readWord(args, oldName) || !readWord(args, newName)) return Zorbel::MISSING_ARGUMENT;
  std::string extra;
  if (readWord(args, extra)) return Zorbel::NOT_APPLICABLE;
  if (!state().nodeCache.count(oldName)) return Zorbel::UNKNOWN_JOTLET;
  return Zorbel::SUCCESS;
}

ResultCode Replace::execute() {
  if (refuseUnstorableName(newName)) return Zorbel::REFUSED;
  const NameSet shown = view().shownJotlets();
  Zorbel::Report report;
  ResultCode code = Zorbel::replaceJotlet(state().connectome, state().nodeCache, oldName, newName,
                                          shown, state().layermask, state().workingDir, &report);
  printFileFailure(name(), report);
  printDiagnostics(report);
  return code;
}

void Replace::onSuccess() {
  view().add(newName);
  NormalCommand::onSuccess();
}

// project

ResultCode Project::parse(std::istream&) {
  layer.clear();
  return readWord(state().argumentStream, layer) ? Zorbel::SUCCESS : Zorbel::MISSING_ARGUMENT;
}

ResultCode Project::execute() {
  if (refuseUnstorableName(layer)) return Zorbel::REFUSED;
  auto& s = state();
  if (s.selection.empty()) {
    std::cout << "selection required\n";
    return Zorbel::MISSING_ARGUMENT;
  }
  if (!s.connectome.hasLayer(layer)) std::cout << layer << " is now a layer\n";
  ResultCode code =
      Zorbel::projectSelection(s.connectome, s.nodeCache, s.selection, s.layermask, layer);
  s.layermask.insert(layer);
  return code;
}

// flatten

ResultCode Flatten::parse(std::istream&) {
  layer.clear();
  return readWord(state().argumentStream, layer) ? Zorbel::SUCCESS : Zorbel::REFUSED;
}

ResultCode Flatten::execute() {
  if (refuseUnstorableName(layer)) return Zorbel::REFUSED;
  auto& s = state();
  if (s.selection.empty()) return Zorbel::REFUSED;
  if (!s.connectome.hasLayer(layer)) std::cout << "Created layer: " << layer << "\n";
  s.layermask.insert(layer);
  return Zorbel::flattenSelection(s.connectome, s.nodeCache, s.selection, s.layermask, layer);
}
