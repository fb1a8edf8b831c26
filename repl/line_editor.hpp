// The session's line editor: a small adapter over GNU readline whose operations are the ones
// the session calls. It is the only place that sees readline; the rest of the program uses
// these types. When standard input is not a terminal it reads plain lines instead.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "repl/color.hpp"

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

  void set_completion_callback(CompletionCallback callback);
  void set_word_break_characters(const std::string& characters);
  void set_completion_count_cutoff(int count);
  void set_double_tab_completion(bool on);
  void set_complete_on_empty(bool on);
  void set_beep_on_ambiguous_completion(bool on);
  void set_ignore_case(bool on);
  void set_max_hint_rows(int rows);
  void set_no_color(bool on);
  void set_indent_multiline(bool on);

  /// Binds a key to a handler, replacing what the editor binds to it by default.
  void bind_key(Key key, KeyHandler handler);
  /// Shows a new frame above the line being edited (from a key handler), keeping the line.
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
