// The interactive session: start-up, the read-dispatch-draw loop, completion and key handlers.
#pragma once

#include <string>
#include <vector>

#include "repl/line_editor.hpp"
#include "repl/session.hpp"

/// The history file, relative to the working directory (the process's current directory).
inline const std::string HISTORY_FILE = "./.zorbel/history.txt";

/// Runs the interactive session in the current directory; its exit code.
int runRepl();

/// Completions for the text before the cursor: command names for the first word, jotlet
/// names after it. Sets the number of characters they replace.
std::vector<LineEditor::Completion> completionHook(const std::string& text, int& contextLength,
                                                   ReplSession& session, bool ignoreCase);
/// Whether the first n bytes of candidate and typed match (optionally ignoring case).
bool prefixEquals(const std::string& candidate, const std::string& typed, int n, bool ignoreCase);

LineEditor::ActionResult keyToggleSelection(AppState& state, int keyCode);
LineEditor::ActionResult keySelectGrow(AppState& state, int keyCode);
LineEditor::ActionResult keyRotateUp(AppState& state, int keyCode);
LineEditor::ActionResult keyRotateDown(AppState& state, int keyCode);
LineEditor::ActionResult keyRotateLeft(AppState& state, int keyCode);
LineEditor::ActionResult keyRotateRight(AppState& state, int keyCode);
LineEditor::ActionResult keyPreviousLayer(AppState& state, int keyCode);
LineEditor::ActionResult keyNextLayer(AppState& state, int keyCode);

/// The program's command line: the first word selects the action; the exit code.
int runCommandLine(int argc, char** argv);
