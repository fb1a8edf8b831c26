// The session's line editor: a small adapter over GNU readline whose operations are the ones
// the session calls. It is the only place that sees readline; the rest of the program uses
// these types. When standard input is not a terminal it reads plain lines instead.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "view/color.hpp"

/// The characters of a text as completion counts them: a well-formed UTF-8 sequence is one
/// character, and so is every byte that belongs to none. The hook reports its word's length
/// this way and the adapter finds the word again from it, so the two always agree, also on
/// names that are not valid UTF-8.
int completionCharacters(std::string_view text);
/// Where the last `characters` characters of the text begin, counted as completionCharacters
/// counts them (0 when the text holds fewer).
std::size_t completionSpanStart(std::string_view text, int characters);

class LineEditor {
 public:
  /// What a key handler tells the editor to do next.
  enum class ActionResult { CONTINUE };

  /// One completion candidate.
  struct Completion {
    std::string text;
    Color::ForegroundColor color;  ///< COLOR_DEFAULT: the terminal's own colour
  };

  /// Keys the session binds (each maps to the terminal sequences that deliver it).
  enum class Key {
    CONTROL_S,
    CONTROL_G,
    CONTROL_UP,
    CONTROL_DOWN,
    META_K,
    META_J,
    META_H,
    META_L,
    PAGE_DOWN,
    PAGE_UP,
  };

  /// The hook gets the text before the cursor and sets how many characters it replaces.
  using CompletionCallback =
      std::function<std::vector<Completion>(const std::string& context, int& contextLength)>;
  using KeyHandler = std::function<ActionResult(int keyCode)>;

  LineEditor();
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  /// Reads one line under the prompt; no value at the end of input.
  std::optional<std::string> input(const std::string& prompt);

  /// Loads history entries, one per line.
  void history_load(std::istream& in);
  /// Adds one entry.
  void history_add(const std::string& line);
  /// Merges this session's entries into the file as it is now, keeping the newest entries.
  bool history_sync(const std::string& file);
  /// Caps the history.
  void set_max_history_size(int size);

  /// Installs the completion hook; its candidates replace the word it chose, nothing appended.
  void set_completion_callback(CompletionCallback callback);
  /// Accepted and without effect: readline's word-wise editing keeps its own word boundaries.
  void set_word_break_characters(const std::string& characters);
  /// The characters that end the word being completed; should match the completion hook's own.
  void set_completion_word_break_characters(const std::string& characters);
  /// Asks before listing this many candidates or more.
  void set_completion_count_cutoff(int count);
  /// Off: one TAB inserts the common part and lists every candidate.
  void set_double_tab_completion(bool on);
  /// Accepted and without effect: readline completes an empty word as it does any other.
  void set_complete_on_empty(bool on);
  /// Whether an ambiguous completion rings the bell.
  void set_beep_on_ambiguous_completion(bool on);
  /// Whether the common part of the candidates is found regardless of case.
  void set_ignore_case(bool on);
  /// Accepted and without effect: readline shows no hints.
  void set_max_hint_rows(int rows);
  /// Accepted and without effect: readline does not colour the edited line.
  void set_no_color(bool on);
  /// Accepted and without effect: readline does not indent the rows of a wrapped line.
  void set_indent_multiline(bool on);

  /// Binds a key to a handler, replacing what the editor binds to it by default.
  void bind_key(Key key, KeyHandler handler);
  /// Shows everything up to the text's last newline above the line being edited (from a key
  /// handler) and makes the rest the prompt; a text ending in a newline keeps the prompt.
  void set_prompt(const std::string& text);
  /// Clears the screen (skipped when standard output is no terminal).
  void clear_screen();
  /// Writes text literally.
  void print(const std::string& text);
  /// Keeps the editor in step with the terminal's size.
  void install_window_change_handler();

  /// True when input comes from a terminal (and so is edited).
  bool interactive() const;
};
