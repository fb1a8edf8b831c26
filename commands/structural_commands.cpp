/*
 * Implements parse and execute for the chain, star, replace, project and flatten commands. Each
 * parse reads its words into the command's fields and refuses names the stores cannot hold, so it
 * must run before execute. Chain reads the stream it is given, while the others read the session's
 * argument stream. Each execute shows the relevant names, then passes the fields with the
 * session's connectome, node cache and layers to a core operation and returns that operation's
 * code.
 */
#include "commands/structural_commands.hpp"

#include <iostream>

#include "core/replace.hpp"
#include "core/structure.hpp"

namespace {

// Both helpers dereference the static session and display controller, so those must be set before
// any command here runs.
ReplSession& state() { return *NormalCommand::session; }
ViewFocus& view() { return NormalCommand::displayController->view; }

/// Refuses a word the stores cannot hold. The empty word is let through: among a chain's or a
/// star's words it separates names and creates nothing.
bool refuseUnstorableWord(const std::string& word) {
  // The empty word passes and a non-empty unstorable word is refused, so "a  b" is accepted while
  // a bad name in it refuses the whole command.
  return !word.empty() && refuseUnstorableName(word);
}

/// The names without the empty word, for the view.
NameSet withoutEmptyWord(NameSet names) {
  names.erase("");
  return names;
}

}  // namespace

// chain

ResultCode Chain::parse(std::istream& args) {
  // Clearing first keeps a reused command object from carrying words over from an earlier parse.
  chain.clear();
  words.clear();
  std::string word;
  while (readWord(args, word)) {
    if (refuseUnstorableWord(word)) return Zorbel::REFUSED;
    chain.push_back(word);
    words.insert(word);
  }
  return Zorbel::SUCCESS;
}

ResultCode Chain::execute() {
  // The set drops repeats while the chain keeps them: "a b a" links a, b, a but shows only {a, b}.
  view().addAll(withoutEmptyWord(words));
  return Zorbel::chainJotlets(state().connectome, state().nodeCache, chain, state().currentLayer);
}

// star

ResultCode Star::parse(std::istream&) {
  // The parameter is ignored; the session's argument stream supplies the words.
  auto& args = state().argumentStream;
  centre.clear();
  if (!readWord(args, centre)) return Zorbel::REFUSED;
  // Unlike a leaf, an empty centre would become a jotlet, so it is refused like any other name
  // the stores cannot hold.
  if (refuseUnstorableName(centre)) return Zorbel::REFUSED;
  leaves.clear();
  std::string word;
  while (readWord(args, word)) {
    if (refuseUnstorableWord(word)) return Zorbel::REFUSED;
    leaves.insert(word);
  }
  return Zorbel::SUCCESS;
}

ResultCode Star::execute() {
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
  // "replace x" lacks a word and gives MISSING_ARGUMENT; a third word gives NOT_APPLICABLE.
  if (!readWord(args, oldName) || !readWord(args, newName)) return Zorbel::MISSING_ARGUMENT;
  std::string extra;
  if (readWord(args, extra)) return Zorbel::NOT_APPLICABLE;
  // Only the old name must exist; an unknown new name is allowed.
  if (!state().nodeCache.count(oldName)) return Zorbel::UNKNOWN_JOTLET;
  if (refuseUnstorableName(newName)) return Zorbel::REFUSED;
  return Zorbel::SUCCESS;
}

ResultCode Replace::execute() {
  // The shown set is taken before replacing and bounds which links are moved.
  const NameSet shown = view().shownJotlets();
  Zorbel::Report report;
  ResultCode code = Zorbel::replaceJotlet(state().connectome, state().nodeCache, oldName, newName,
                                          shown, state().layermask, state().workingDir, &report);
  printReport(name(), report);
  return code;
}

void Replace::onSuccess() {
  view().add(newName);
  NormalCommand::onSuccess();
}

// project

ResultCode Project::parse(std::istream&) {
  layer.clear();
  if (!readWord(state().argumentStream, layer)) return Zorbel::MISSING_ARGUMENT;
  return refuseUnstorableName(layer) ? Zorbel::REFUSED : Zorbel::SUCCESS;
}

ResultCode Project::execute() {
  auto& s = state();
  if (s.selection.empty()) {
    std::cout << "selection required\n";
    return Zorbel::MISSING_ARGUMENT;
  }
  // The check runs before projecting, since projecting may create the layer.
  if (!s.connectome.hasLayer(layer)) std::cout << Zorbel::displayText(layer) << " is now a layer\n";
  ResultCode code =
      Zorbel::projectSelection(s.connectome, s.nodeCache, s.selection, s.layermask, layer);
  // The target joins the layermask after projecting, whatever the returned code.
  s.layermask.insert(layer);
  return code;
}

// flatten

ResultCode Flatten::parse(std::istream&) {
  layer.clear();
  if (!readWord(state().argumentStream, layer)) return Zorbel::REFUSED;
  return refuseUnstorableName(layer) ? Zorbel::REFUSED : Zorbel::SUCCESS;
}

ResultCode Flatten::execute() {
  auto& s = state();
  // An empty selection is refused silently, unlike in Project.
  if (s.selection.empty()) return Zorbel::REFUSED;
  if (!s.connectome.hasLayer(layer)) {
    std::cout << "Created layer: " << Zorbel::displayText(layer) << "\n";
  }
  // Here the target joins the layermask before the links are moved.
  s.layermask.insert(layer);
  return Zorbel::flattenSelection(s.connectome, s.nodeCache, s.selection, s.layermask, layer);
}
