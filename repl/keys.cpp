#include <algorithm>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_tables.hpp"
#include "commands/selection_commands.hpp"
#include "repl/repl.hpp"
#include "view/display.hpp"

namespace {

// Writes text where the user sees it: around the line being edited when there is an editor.
void show(AppState& state, const std::string& text) {
  if (text.empty()) return;
  if (state.lineEditor) {
    state.lineEditor->print(text);
  } else {
    std::cout << text << std::flush;
  }
}

// Every key handler runs inside the line editor's C frames: a failure is reported and the
// line under edit stays as it was.
template <typename Step>
LineEditor::ActionResult handleKey(AppState& state, const std::string& what, Step step) {
  try {
    step();
    state.refreshView();
  } catch (const std::exception& error) {
    show(state, what + INTERNAL_ERROR + Zorbel::displayText(error.what()) + "\n");
  } catch (...) {
    show(state, what + INTERNAL_ERROR + "unknown exception\n");
  }
  return LineEditor::ActionResult::CONTINUE;
}

// The next (or previous) layer of the layermask in its iteration order, wrapping around; a
// current layer outside the mask starts from the mask's first (or last) layer.
void stepLayer(ReplSession& session, bool forward) {
  std::vector<std::string> layers(session.layermask.begin(), session.layermask.end());
  if (layers.empty()) return;
  auto found = std::find(layers.begin(), layers.end(), session.currentLayer);
  std::size_t count = layers.size();
  if (found == layers.end()) {
    session.currentLayer = forward ? layers.front() : layers.back();
    return;
  }
  auto position = static_cast<std::size_t>(found - layers.begin());
  session.currentLayer = layers[forward ? (position + 1) % count : (position + count - 1) % count];
}

}  // namespace

void AppState::refreshView() {
  display->renderView(display->view, session);
  if (!lineEditor) return;
  if (display->clearBeforeRedraw) lineEditor->clear_screen();
  lineEditor->set_prompt(display->lastViewText);
  lineEditor->set_prompt(display->prompt);
}

LineEditor::ActionResult keyToggleSelection(AppState& state, int) {
  return handleKey(state, "toggle selection", [&] {
    const std::string& centre = state.display->rotation.rotationCentre;
    // The renderer keeps a centre set; before the first frame there may be none to toggle.
    if (centre.empty()) return;
    auto& selection = state.session->selection;
    if (!selection.erase(centre)) selection.insert(centre);
  });
}

LineEditor::ActionResult keySelectGrow(AppState& state, int) {
  return handleKey(state, "select grow", [&] {
    for (auto& command : selectTable) {
      if (!dynamic_cast<SelectGrow*>(command.get())) continue;
      // What the sub-command writes has to go around the edited line, so it is collected
      // first and shown in one piece.
      std::ostringstream written;
      std::streambuf* previous = std::cout.rdbuf(written.rdbuf());
      try {
        std::stringstream line("select grow");
        runGuarded(*command, line);
      } catch (...) {
        std::cout.rdbuf(previous);
        throw;
      }
      std::cout.rdbuf(previous);
      show(state, written.str());
      return;
    }
  });
}

LineEditor::ActionResult keyRotateUp(AppState& state, int) {
  return handleKey(state, "rotate up", [&] {
    state.display->rotation.forward = false;
    state.display->rotation.stepVertical(state.display->view);
  });
}

LineEditor::ActionResult keyRotateDown(AppState& state, int) {
  return handleKey(state, "rotate down", [&] {
    state.display->rotation.forward = true;
    state.display->rotation.stepVertical(state.display->view);
  });
}

LineEditor::ActionResult keyRotateLeft(AppState& state, int) {
  return handleKey(state, "rotate left", [&] {
    state.display->rotation.forward = false;
    state.display->rotation.stepHorizontal(state.display->view);
  });
}

LineEditor::ActionResult keyRotateRight(AppState& state, int) {
  return handleKey(state, "rotate right", [&] {
    state.display->rotation.forward = true;
    state.display->rotation.stepHorizontal(state.display->view);
  });
}

LineEditor::ActionResult keyPreviousLayer(AppState& state, int) {
  return handleKey(state, "previous layer", [&] { stepLayer(*state.session, false); });
}

LineEditor::ActionResult keyNextLayer(AppState& state, int) {
  return handleKey(state, "next layer", [&] { stepLayer(*state.session, true); });
}
