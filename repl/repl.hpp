// The interactive session: start-up, the read-dispatch-draw loop, completion and key handlers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/store.hpp"
#include "view/line_editor.hpp"
#include "view/session.hpp"

/// The history file, relative to the working directory (the process's current directory).
inline const std::string HISTORY_FILE = "./.zorbel/history.txt";

/// The characters that end the word being completed. Unlike the editor's own set, the
/// period, comma, hyphen, brackets and parentheses do not, so file names complete whole.
inline const std::string COMPLETION_WORD_BREAKS = " \t\n\r\v\f=+*&^%$#@!/?<>;:`~'\"{}\\|";

/// Catches the signal with a handler that does nothing: the process goes on, and a program it
/// starts gets the signal's default back.
void catchWithoutEffect(int signal);

/// Checks that the data directory is a real folder of this user and takes its lock; false
/// (with the reason on standard error) when it must not be used.
bool claimDataDir(const Zorbel::fs::path& workingDir, Zorbel::DataDirLock& lock);

/// Runs the interactive session in the current directory; its exit code.
int runRepl();

/// Completions for the text before the cursor: command names for the first word, jotlet
/// names after it. Sets the number of characters they replace.
std::vector<LineEditor::Completion> completionHook(const std::string& text, int& contextLength,
                                                   ReplSession& session, bool ignoreCase);
/// Whether the first n bytes of candidate and typed match (optionally ignoring case).
bool prefixEquals(const std::string& candidate, const std::string& typed, int n, bool ignoreCase);

// The key handlers: each changes the view or the selection, then redraws at once, keeping the
// line being edited.

/// Control-S: puts the rotation centre into the selection, or takes it out.
LineEditor::ActionResult keyToggleSelection(AppState& state, int keyCode);
/// Control-G: grows the selection as "select grow" does.
LineEditor::ActionResult keySelectGrow(AppState& state, int keyCode);
/// Control-Up, Meta-K: the centre moves to the previous shown jotlet.
LineEditor::ActionResult keyRotateUp(AppState& state, int keyCode);
/// Control-Down, Meta-J: the centre moves to the next shown jotlet.
LineEditor::ActionResult keyRotateDown(AppState& state, int keyCode);
/// Meta-H: the centre steps backwards among the jotlets next to it.
LineEditor::ActionResult keyRotateLeft(AppState& state, int keyCode);
/// Meta-L: the centre steps forwards among the jotlets next to it.
LineEditor::ActionResult keyRotateRight(AppState& state, int keyCode);
/// Page Down: the previous layer of the layermask becomes current.
LineEditor::ActionResult keyPreviousLayer(AppState& state, int keyCode);
/// Page Up: the next layer of the layermask becomes current.
LineEditor::ActionResult keyNextLayer(AppState& state, int keyCode);
