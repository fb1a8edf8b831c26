#include "commands/layer_commands.hpp"

#include <string_view>

#include "commands/command_tables.hpp"
#include "core/layers.hpp"

// Layer

ResultCode Layer::parse(std::istream&) { return Zorbel::SUCCESS; }

ResultCode Layer::execute() {
  lastCode = Zorbel::SUCCESS;
  auto& args = session->argumentStream;
  std::string word;
  while (readWord(args, word)) {
    // Sub-commands are found by their name only; their aliases are layer names here.
    Command* sub = nullptr;
    for (auto& command : layerTable) {
      if (command->name() == word) {
        sub = command.get();
        break;
      }
    }
    if (sub) {
      lastCode = sub->run(args);
      if (lastCode != Zorbel::SUCCESS) return lastCode;
      continue;
    }
    // Two blanks in a row would otherwise make a jotlet and a layer without a name.
    if (word.empty()) continue;
    if (refuseUnstorableName(word)) return lastCode = Zorbel::REFUSED;
    // The word starts a list: it is taken as it is, the rest only where they name jotlets.
    NameSet names = readKnownJotlets(*session);
    names.insert(word);
    std::string added;
    for (const auto& name : names) {
      if (session->layermask.erase(name)) continue;
      session->layermask.insert(name);
      // An existing layer is kept as it is (the refusal is expected), anything else gets one.
      Zorbel::makeLayer(session->connectome, session->nodeCache, name);
      added = name;
    }
    session->currentLayer = added;
    displayController->redrawRequested = true;
    lastCode = Zorbel::SUCCESS;
  }
  return lastCode;
}

void Layer::onError(ResultCode) { displayController->redrawRequested = false; }

// LayerAll

ResultCode LayerAll::parse(std::istream&) { return Zorbel::SUCCESS; }

ResultCode LayerAll::execute() {
  session->layermask = session->connectome.layerNames();
  return Zorbel::SUCCESS;
}

// LayerCurrent

ResultCode LayerCurrent::parse(std::istream&) {
  layer.clear();
  // The rest of the line, blanks included, so that a layer name may hold blanks.
  if (!std::getline(session->argumentStream, layer)) layer.clear();
  return session->connectome.hasLayer(layer) ? Zorbel::SUCCESS : Zorbel::REFUSED;
}

ResultCode LayerCurrent::execute() {
  session->currentLayer = layer;
  return Zorbel::SUCCESS;
}

// LayerFull

ResultCode LayerFull::parse(std::istream&) { return Zorbel::SUCCESS; }

ResultCode LayerFull::execute() {
  return Zorbel::layersContainingAny(session->connectome, displayController->view.shownJotlets(),
                                     session->layermask);
}

// LayerSet

ResultCode LayerSet::parse(std::istream&) {
  names = readKnownJotlets(*session);
  if (names.empty()) names = {session->currentLayer};
  return Zorbel::SUCCESS;
}

ResultCode LayerSet::execute() {
  session->layermask.clear();
  for (const auto& name : names) {
    if (session->connectome.hasLayer(name)) session->layermask.insert(name);
  }
  return Zorbel::SUCCESS;
}

// Toggle

namespace {

bool& colored() { return NormalCommand::displayController->colored; }
bool& monochromeStyle() { return NormalCommand::displayController->monochromeStyle; }
bool& clearBeforeRedraw() { return NormalCommand::displayController->clearBeforeRedraw; }
bool& autorotate() { return NormalCommand::displayController->rotation.autorotate; }
bool& autoselect() { return NormalCommand::session->autoselect; }

/// One option word of the toggle and the flag it flips.
struct ToggleOption {
  std::string_view word;
  bool& (*flag)();
};

constexpr ToggleOption TOGGLE_OPTIONS[] = {
    {"color", colored},
    {"colour", colored},
    {"style", monochromeStyle},
    {"monochromestyle", monochromeStyle},
    {"redraw", clearBeforeRedraw},
    {"autorotate", autorotate},
    {"autoselect", autoselect},
};

}  // namespace

ResultCode Toggle::parse(std::istream& args) {
  target = nullptr;
  word.clear();
  if (!readWord(args, word)) return Zorbel::MISSING_ARGUMENT;
  for (const auto& option : TOGGLE_OPTIONS) {
    if (option.word == word) target = &option.flag();
  }
  return Zorbel::SUCCESS;
}

ResultCode Toggle::execute() {
  if (!target) return Zorbel::REFUSED;
  *target = !*target;
  return Zorbel::SUCCESS;
}
