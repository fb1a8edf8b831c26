#include "commands/view_commands.hpp"

#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/progress.hpp"
#include "core/navigation.hpp"
#include "core/path_search.hpp"

namespace {

ReplSession& state() { return *NormalCommand::session; }
ViewFocus& view() { return NormalCommand::displayController->view; }

/// The first name in the set's own order; the set is never empty where this is called.
const std::string& firstOf(const NameSet& names) { return *names.begin(); }

/// Takes the shown members of the target layers out of the view, except those that a link in
/// another visible layer ties to a shown jotlet outside the targets. Answers the layermask
/// without the targets. Every layer is asked for all the shown names at once, and the view
/// loses its entries in one walk: the cost grows with the view, not with the layers.
NameSet minimiseStep(const NameSet& targets) {
  const Zorbel::LayerTable& layers = state().connectome.layers;
  NameSet others = state().layermask;
  for (const auto& target : targets) others.erase(target);
  ViewFocus& focus = view();
  // The shown names: the entries in name order (views into the view, which nothing changes
  // until the names that leave are known), then the reserved names shown by their flags alone.
  Zorbel::NameBatch shown;
  shown.clear(focus.entries.size() + 3);
  for (const auto& [name, _] : focus.entries) shown.add(name);
  const std::size_t entries = shown.size();
  for (const std::string* reserved : {&Zorbel::ORIGIN, &Zorbel::BASE, &Zorbel::META}) {
    if (focus.contains(*reserved) && !focus.entries.count(*reserved)) shown.add(*reserved);
  }
  shown.finish();
  std::vector<char> member(shown.size(), 0);
  for (const auto& target : targets) {
    if (const Zorbel::Layer* layer = layers.read(target)) {
      layer->findEach(shown, [&](std::size_t i, const Zorbel::Neighbours&) { member[i] = 1; });
    }
  }
  // A member stays when another visible layer links it to a shown name that is no member.
  std::vector<char> stays(shown.size(), 0);
  for (const auto& other : others) {
    const Zorbel::Layer* layer = layers.read(other);
    if (!layer) continue;
    layer->findEach(shown, [&](std::size_t i, const Zorbel::Neighbours& linked) {
      if (!member[i] || stays[i]) return;
      linked.forEach([&](std::string_view name) {
        const std::uint32_t j = shown.find(name);
        if (j != Zorbel::NO_ID && !member[j]) stays[i] = 1;
      });
    });
  }
  std::vector<char> leaving(entries, 0);
  for (std::size_t i = 0; i < entries; ++i) leaving[i] = member[i] && !stays[i];
  std::vector<std::string> flagged;
  for (std::size_t i = entries; i < shown.size(); ++i) {
    if (member[i] && !stays[i]) flagged.emplace_back(shown.name(i));
  }
  focus.removeEntries(leaving);
  for (const auto& name : flagged) focus.remove(name);
  return others;
}

}  // namespace

// in

ResultCode In::parse(std::istream& args) {
  targets.clear();
  return readJotletSet(args, targets);
}

ResultCode In::execute() {
  return Zorbel::moveSelectionIn(state().connectome, state().nodeCache, newFocus, state().layermask,
                                 targets);
}

void In::onSuccess() {
  state().currentLayer = firstOf(targets);
  view().clear();
  view().addAll(newFocus);
  NormalCommand::onSuccess();
}

// collapse

ResultCode Collapse::parse(std::istream&) {
  targets = readKnownJotlets(state());
  return targets.empty() ? Zorbel::UNKNOWN_JOTLET : Zorbel::SUCCESS;
}

ResultCode Collapse::execute() { return Zorbel::SUCCESS; }

void Collapse::onSuccess() {
  state().layermask = minimiseStep(targets);
  NormalCommand::onSuccess();
}

// expand

ResultCode Expand::parse(std::istream&) {
  targets = readKnownJotlets(state());
  return targets.empty() ? Zorbel::UNKNOWN_JOTLET : Zorbel::SUCCESS;
}

ResultCode Expand::execute() { return Zorbel::SUCCESS; }

void Expand::onSuccess() {
  const auto& connectome = state().connectome;
  for (const auto& target : targets) {
    const Zorbel::Layer* layer = connectome.layers.read(target);
    if (!layer) continue;
    state().layermask.insert(target);
    // Read from the layer where it lies, and added in name order: a layer of the whole tree
    // has as many members as the view will have rows.
    std::vector<std::string_view> members;
    members.reserve(layer->size());
    layer->forEachMember([&](std::string_view member) { members.push_back(member); });
    std::sort(members.begin(), members.end());
    view().addSorted(members);
  }
  NormalCommand::onSuccess();
}

// explore

ResultCode Explore::parse(std::istream& args) {
  targets.clear();
  // Reading stops at the first unknown word; whatever came before it is explored.
  readJotletSet(args, targets);
  if (targets.empty()) targets = state().selection;
  if (targets.empty()) {
    std::cout << "Specify jotlets to explore or use a selection.\n";
    return Zorbel::MISSING_ARGUMENT;
  }
  return Zorbel::SUCCESS;
}

ResultCode Explore::execute() {
  return Zorbel::exploreSelection(state().connectome, targets, state().layermask);
}

void Explore::onSuccess() {
  view().addAll(targets);
  NormalCommand::onSuccess();
}

// grow

ResultCode Grow::parse(std::istream&) {
  targets.clear();
  return readJotletSetOrSelection(targets);
}

ResultCode Grow::execute() {
  return Zorbel::growSelection(state().connectome, targets, state().layermask);
}

void Grow::onSuccess() {
  view().addAll(targets);
  NormalCommand::onSuccess();
}

// hide

ResultCode Hide::parse(std::istream&) {
  targets = readKnownJotlets(state());
  if (targets.empty()) {
    // Hiding the selection also deselects it; otherwise the next drawing would show it again.
    targets = state().selection;
    state().selection.clear();
  }
  return Zorbel::SUCCESS;
}

ResultCode Hide::execute() {
  view().removeAll(targets);
  return Zorbel::SUCCESS;
}

// minimize

ResultCode Minimize::parse(std::istream&) {
  targets = readKnownJotlets(state());
  return targets.empty() ? Zorbel::UNKNOWN_JOTLET : Zorbel::SUCCESS;
}

ResultCode Minimize::execute() {
  minimiseStep(targets);
  return Zorbel::SUCCESS;
}

// out

ResultCode Out::parse(std::istream&) { return Zorbel::SUCCESS; }

ResultCode Out::execute() {
  NameSet shown = view().shownJotlets();
  Zorbel::moveSelectionOut(state().connectome, shown, state().layermask);
  view().clear();
  view().addAll(shown);
  return Zorbel::SUCCESS;
}

// shrink

ResultCode Shrink::parse(std::istream&) {
  targets = view().shownJotlets();
  return targets.empty() ? Zorbel::REFUSED : Zorbel::SUCCESS;
}

ResultCode Shrink::execute() {
  return Zorbel::shrinkSelection(state().connectome, targets, state().layermask);
}

// subsplore

ResultCode Subsplore::parse(std::istream&) { return readJotletSetOrSelection(targets); }

ResultCode Subsplore::execute() {
  Zorbel::subsploreSelection(state().connectome, targets, state().layermask);
  view().addAll(targets);
  return Zorbel::SUCCESS;
}

// set-rotation

ResultCode RotateIndex::parse(std::istream& args) {
  targets.clear();
  return readJotletSet(args, targets);
}

ResultCode RotateIndex::execute() {
  const std::string& centre = firstOf(targets);
  if (!view().contains(centre)) return Zorbel::VISIBLE_LAYER;
  NormalCommand::displayController->rotation.rotationCentre = centre;
  return Zorbel::SUCCESS;
}

// focus

ResultCode Focus::parse(std::istream&) { return readJotletSetOrSelection(targets); }

ResultCode Focus::execute() {
  view().clear();
  view().addAll(targets);
  return Zorbel::SUCCESS;
}

// draw

ResultCode DrawDisplay::parse(std::istream&) { return Zorbel::SUCCESS; }

ResultCode DrawDisplay::execute() {
  lineEditor->print(displayController->lastViewText);
  return Zorbel::SUCCESS;
}

// clear

ResultCode Clear::parse(std::istream&) { return Zorbel::SUCCESS; }

ResultCode Clear::execute() {
  lineEditor->clear_screen();
  return Zorbel::SUCCESS;
}

// path

ResultCode Path::parse(std::istream& args) {
  from.clear();
  to.clear();
  if (!readWord(args, from) || !readWord(args, to)) return Zorbel::MISSING_ARGUMENT;
  return Zorbel::SUCCESS;
}

ResultCode Path::execute() {
  const NameSet layers{state().currentLayer};
  // The result overwrites the progress line; a failure line blanks it first (the framework).
  showProgress(state(), "Pathfinding from " + Zorbel::displayText(from) + " to " +
                            Zorbel::displayText(to) + " ...");
  std::vector<std::string> path;
  ResultCode code = Zorbel::findPath(state().connectome, layers, from, to, path);
  if (code == Zorbel::SUCCESS) {
    std::cout << "Path found from " << Zorbel::displayText(from) << " to "
              << Zorbel::displayText(to) << "." << std::string(21, ' ') << "\r\n";
    progressCovered(state());
  }
  return code;
}
