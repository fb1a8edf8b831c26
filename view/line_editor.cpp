#include "view/line_editor.hpp"

// readline's headers expect stdio to be declared first on some systems.
#include <cstdio>
// clang-format off
#include <readline/readline.h>
#include <readline/history.h>
// clang-format on
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <iostream>
#include <utility>
#include <vector>

#include "core/files.hpp"
#include "core/zorbel.hpp"

namespace {

constexpr std::size_t KEY_COUNT = 10;
constexpr const char* CLEAR_SEQUENCE = "\x1b[H\x1b[2J";
constexpr const char* INTERRUPT_ECHO = "^C";

// readline is one set of globals, so the adapter's state is one set too.
struct EditorState {
  bool interactive = false;
  bool initialized = false;   // rl_initialize has run
  bool inInput = false;       // inside readline(): output has to go around the edited line
  bool interrupted = false;   // Control-C was pressed while the line was edited
  bool followResize = false;  // re-read the terminal size before each line
  int addedThisSession = 0;   // entries the next history_sync appends
  int maxHistory = -1;        // -1: no cap
  std::string prompt;         // the current prompt, with readline's markers
  std::string completionBreaks;
  LineEditor::CompletionCallback completion;
  std::array<LineEditor::KeyHandler, KEY_COUNT> handlers;
  std::vector<std::string> matches;  // the current completion's replacements
  std::size_t nextMatch = 0;
};

// Set by the SIGCONT handler; the redraw itself happens outside the handler.
volatile sig_atomic_t resumed = 0;

void onContinue(int) { resumed = 1; }

// readline calls this after a signal interrupted its wait for a key. After Control-Z and fg
// the shell's lines stand where the prompt was, so the prompt and the edited line are drawn
// again below them.
int afterSignal() {
  if (resumed == 0) return 0;
  resumed = 0;
  rl_forced_update_display();
  return 0;
}

// Catches SIGCONT only while a line is read, without restarting, so that readline's wait for
// a key ends and afterSignal runs; outside a line the previous disposition holds.
class ContinueWatch {
 public:
  ContinueWatch() {
    struct sigaction action {};
    action.sa_handler = onContinue;
    sigemptyset(&action.sa_mask);
    active_ = sigaction(SIGCONT, &action, &previous_) == 0;
    rl_signal_event_hook = afterSignal;
  }
  ~ContinueWatch() {
    rl_signal_event_hook = nullptr;
    if (active_) sigaction(SIGCONT, &previous_, nullptr);
    resumed = 0;
  }
  ContinueWatch(const ContinueWatch&) = delete;
  ContinueWatch& operator=(const ContinueWatch&) = delete;

 private:
  struct sigaction previous_ {};
  bool active_ = false;
};

EditorState& editor() {
  static EditorState state;
  return state;
}

// readline counts every byte of the prompt as a column unless it is told otherwise, so each
// escape sequence is wrapped in its ignore markers.
std::string withPromptMarkers(const std::string& text) {
  std::string marked;
  marked.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7e)) ++end;
      end = std::min(end + 1, text.size());
      marked += RL_PROMPT_START_IGNORE;
      marked.append(text, i, end - i);
      marked += RL_PROMPT_END_IGNORE;
      i = end;
    } else {
      marked += text[i++];
    }
  }
  return marked;
}

void writeOut(const std::string& text) {
  std::cout << text;
  std::cout.flush();
}

// readline shows C0 and DEL of the edited line as ^X itself, but writes a C1 character (or a
// stray byte 0x80..0x9F) as it is, and a completed name may hold one. While readline draws, its
// buffer holds the line with those bytes as octal escapes; the bytes themselves stay the line.
void redisplayEscaped() {
  const int end = std::max(rl_end, 0);
  std::string shown;
  std::vector<int> shownAt;  // where each byte of the line starts in the shown text
  std::mbstate_t shift{};
  bool changed = false;
  for (int i = 0; i < end;) {
    const auto byte = static_cast<unsigned char>(rl_line_buffer[i]);
    std::size_t length = 1;
    bool control = false;
    if (byte >= 0x80) {
      wchar_t character = 0;
      length =
          std::mbrtowc(&character, rl_line_buffer + i, static_cast<std::size_t>(end - i), &shift);
      if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
        shift = {};
        length = 1;
        control = byte <= 0x9F;
      } else {
        length = std::max<std::size_t>(length, 1);
        control = character >= 0x80 && character <= 0x9F;
      }
    }
    for (std::size_t k = 0; k < length; ++k) {
      const auto part = static_cast<unsigned char>(rl_line_buffer[i + static_cast<int>(k)]);
      shownAt.push_back(static_cast<int>(shown.size()));
      if (control) {
        shown += '\\';
        shown += static_cast<char>('0' + (part >> 6));
        shown += static_cast<char>('0' + ((part >> 3) & 7));
        shown += static_cast<char>('0' + (part & 7));
      } else {
        shown += static_cast<char>(part);
      }
    }
    changed = changed || control;
    i += static_cast<int>(length);
  }
  if (!changed) {
    rl_redisplay();
    return;
  }
  shownAt.push_back(static_cast<int>(shown.size()));
  const std::string line(rl_line_buffer, static_cast<std::size_t>(end));
  const int point = rl_point, mark = rl_mark;
  auto mapped = [&](int offset) {
    return shownAt[static_cast<std::size_t>(std::clamp(offset, 0, end))];
  };
  rl_extend_line_buffer(static_cast<int>(shown.size()) + 1);
  std::memcpy(rl_line_buffer, shown.c_str(), shown.size() + 1);
  rl_end = static_cast<int>(shown.size());
  rl_point = mapped(point);
  rl_mark = mapped(mark);
  rl_redisplay();
  std::memcpy(rl_line_buffer, line.c_str(), line.size() + 1);
  rl_end = end;
  rl_point = point;
  rl_mark = mark;
}

// Writes text while readline shows the prompt and the edited line: the line is taken away,
// the text written, and the prompt with the line (and the cursor) put back below it.
void writeAroundLine(const std::string& text) {
  rl_clear_visible_line();
  writeOut(text);
  rl_on_new_line();
  (*rl_redisplay_function)();
}

// Flow control would swallow Control-S, and the interrupt character would kill the line
// editor's caller, so both are off while a line is read. readline saved the terminal's state
// before this change and restores it when the line is done.
void prepTerminal(int meta) {
  rl_prep_terminal(meta);
  int fd = fileno(rl_instream ? rl_instream : stdin);
  termios modes;
  if (tcgetattr(fd, &modes) != 0) return;
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
  modes.c_cc[VINTR] = _POSIX_VDISABLE;
  tcsetattr(fd, TCSADRAIN, &modes);
}

// Control-C while editing: the line is given up and a fresh prompt follows.
int onInterrupt(int, int) {
  editor().interrupted = true;
  rl_point = rl_end;  // so the new line starts below a line that wraps
  (*rl_redisplay_function)();
  std::fputs(INTERRUPT_ECHO, rl_outstream ? rl_outstream : stdout);
  rl_crlf();
  rl_done = 1;
  return 0;
}

template <std::size_t K>
int onKey(int, int key) {
  auto& handler = editor().handlers[K];
  // No exception may unwind through readline's C frames.
  try {
    if (handler) handler(key);
  } catch (...) {
  }
  return 0;
}

template <std::size_t... K>
constexpr std::array<rl_command_func_t*, KEY_COUNT> keyFunctions(std::index_sequence<K...>) {
  return {&onKey<K>...};
}
constexpr auto KEY_FUNCTIONS = keyFunctions(std::make_index_sequence<KEY_COUNT>());

// The sequences that terminals send for each key, in readline's key-sequence syntax. Meta
// with Shift sends the upper-case letter, which is bound as well.
std::vector<const char*> keySequences(LineEditor::Key key) {
  using Key = LineEditor::Key;
  switch (key) {
    case Key::CONTROL_S:
      return {"\\C-s"};
    case Key::CONTROL_G:
      return {"\\C-g"};
    case Key::CONTROL_UP:
      return {"\\e[1;5A", "\\eOa"};
    case Key::CONTROL_DOWN:
      return {"\\e[1;5B", "\\eOb"};
    case Key::META_K:
      return {"\\ek", "\\eK"};
    case Key::META_J:
      return {"\\ej", "\\eJ"};
    case Key::META_H:
      return {"\\eh", "\\eH"};
    case Key::META_L:
      return {"\\el", "\\eL"};
    case Key::PAGE_DOWN:
      return {"\\e[6~"};
    case Key::PAGE_UP:
      return {"\\e[5~"};
  }
  return {};
}

// The three keymaps a user can edit in; a binding made in all of them holds in every mode.
std::vector<Keymap> editingKeymaps() {
  std::vector<Keymap> maps;
  for (const char* name : {"emacs-standard", "vi-insert", "vi-command"}) {
    if (Keymap map = rl_get_keymap_by_name(name)) maps.push_back(map);
  }
  return maps;
}

void bindInEveryKeymap(const char* sequence, rl_command_func_t* function) {
  for (Keymap map : editingKeymaps()) rl_bind_keyseq_in_map(sequence, function, map);
}

// The user's inputrc is read by the first initialisation; the program's settings and bindings
// come after it, so that they win.
void ensureInitialized() {
  auto& state = editor();
  if (!state.interactive || state.initialized) return;
  state.initialized = true;
  rl_initialize();
  rl_prep_term_function = prepTerminal;
  rl_sort_completion_matches = 0;
  rl_redisplay_function = redisplayEscaped;
  rl_variable_bind("page-completions", "off");
  bindInEveryKeymap("\\C-c", onInterrupt);
}

// The columns a text takes, counted as readline counts them when it pads its listing.
int displayWidth(const std::string& text) {
  std::mbstate_t shift{};
  int width = 0;
  for (std::size_t i = 0; i < text.size();) {
    wchar_t character = 0;
    std::size_t length = std::mbrtowc(&character, text.data() + i, text.size() - i, &shift);
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
      shift = {};
      ++width;  // a byte the locale cannot read takes one column
      ++i;
      continue;
    }
    int columns = ::wcwidth(character);
    width += columns >= 0 ? columns : 1;
    i += std::max<std::size_t>(length, 1);
  }
  return width;
}

// readline's own question before a long listing, which a display hook has to ask itself.
bool listingWanted(int count) {
  if (rl_completion_query_items <= 0 || count < rl_completion_query_items) return true;
  FILE* out = rl_outstream ? rl_outstream : stdout;
  rl_crlf();
  std::fprintf(out, "Display all %d possibilities? (y or n)", count);
  std::fflush(out);
  for (;;) {
    RL_SETSTATE(RL_STATE_MOREINPUT);
    int key = rl_read_key();
    RL_UNSETSTATE(RL_STATE_MOREINPUT);
    if (key == 'y' || key == 'Y' || key == ' ') return true;
    if (key == 'n' || key == 'N' || key == 0x7F || key == 0x07 || key < 0) return false;
    rl_ding();
  }
}

// Candidates are names of the working directory: the listing shows their escaped forms, and
// pads by the width of those, while the line itself gets the raw bytes that name the jotlet.
void displayEscapedMatches(char** matches, int count, int) {
  try {
    std::vector<std::string> shown;
    shown.reserve(static_cast<std::size_t>(count) + 1);
    int widest = 0;
    for (int i = 0; i <= count; ++i) {
      shown.push_back(Zorbel::displayText(matches[i] ? matches[i] : ""));
      if (i > 0) widest = std::max(widest, displayWidth(shown.back()));
    }
    if (listingWanted(count)) {
      std::vector<char*> list;
      list.reserve(shown.size() + 1);
      for (auto& text : shown) list.push_back(text.data());
      list.push_back(nullptr);
      rl_display_match_list(list.data(), count, widest);
    } else {
      rl_crlf();
    }
  } catch (...) {
    rl_crlf();
  }
  rl_forced_update_display();
}

char* nextMatch(const char*, int) {
  auto& state = editor();
  if (state.nextMatch >= state.matches.size()) return nullptr;
  return strdup(state.matches[state.nextMatch++].c_str());
}

// readline replaces the text from its own word start; the hook's candidates replace the text
// from the hook's start. The two can differ (a backslash breaks readline's word but belongs
// to the hook's), so each candidate is shifted to readline's start.
char** attemptCompletion(const char*, int start, int end) {
  auto& state = editor();
  rl_attempted_completion_over = 1;  // never fall back to file names
  rl_completion_suppress_append = 1;
  state.matches.clear();
  state.nextMatch = 0;
  if (!state.completion) return nullptr;
  try {
    std::string context(rl_line_buffer, static_cast<std::size_t>(std::max(rl_point, 0)));
    int contextLength = 0;
    auto completions = state.completion(context, contextLength);
    std::size_t hookStart = completionSpanStart(context, contextLength);
    std::size_t wordStart = static_cast<std::size_t>(std::clamp(start, 0, end));
    for (const auto& completion : completions) {
      if (wordStart >= hookStart) {
        std::size_t skip = wordStart - hookStart;
        if (completion.text.size() >= skip) state.matches.push_back(completion.text.substr(skip));
      } else {
        state.matches.push_back(context.substr(wordStart, hookStart - wordStart) + completion.text);
      }
    }
  } catch (...) {
    state.matches.clear();
  }
  if (state.matches.empty()) return nullptr;
  return rl_completion_matches("", nextMatch);
}

// The length of the character that begins at the byte: that of a well-formed UTF-8 sequence,
// else 1, so that stray bytes count one each.
std::size_t characterLength(std::string_view text, std::size_t at) {
  return std::max<std::size_t>(1, Zorbel::utf8SequenceLength(text.substr(at)));
}

}  // namespace

int completionCharacters(std::string_view text) {
  int characters = 0;
  for (std::size_t at = 0; at < text.size(); at += characterLength(text, at)) ++characters;
  return characters;
}

std::size_t completionSpanStart(std::string_view text, int characters) {
  // Taken apart from the start: only there are the sequences known. A word starts after an
  // ASCII break character, which no sequence spans, so it starts on a character's boundary.
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size(); at += characterLength(text, at)) {
    starts.push_back(at);
  }
  if (characters <= 0) return text.size();
  if (static_cast<std::size_t>(characters) >= starts.size()) return 0;
  return starts[starts.size() - static_cast<std::size_t>(characters)];
}

LineEditor::LineEditor() {
  auto& state = editor();
  state.interactive = ::isatty(STDIN_FILENO) == 1;
  // readline edits characters, not bytes, only under the user's multibyte locale.
  std::setlocale(LC_CTYPE, "");
  rl_readline_name = "zorbel";
  // Programs the session starts would otherwise inherit stale LINES and COLUMNS.
  rl_change_environment = 0;
  using_history();
}

LineEditor::~LineEditor() = default;

bool LineEditor::interactive() const { return editor().interactive; }

std::optional<std::string> LineEditor::input(const std::string& prompt) {
  auto& state = editor();
  // End of input at a question may have left std::cin, or the stdio stream below it, at its
  // end; the prompt must read afresh from the terminal.
  if (!std::cin.good() || std::feof(stdin)) {
    std::cin.clear();
    std::clearerr(stdin);
  }
  std::cout.flush();
  if (!state.interactive) {
    // Plain lines from the same buffer that the commands' questions read.
    writeOut(prompt);
    std::string line;
    if (!std::getline(std::cin, line)) {
      writeOut("\n");
      return std::nullopt;
    }
    return line;
  }
  ensureInitialized();
  state.prompt = withPromptMarkers(prompt);
  for (;;) {
    state.interrupted = false;
    // A resize during a command or a question is noticed only here.
    if (state.followResize) rl_reset_screen_size();
    state.inInput = true;
    char* raw = nullptr;
    {
      ContinueWatch watch;
      raw = readline(state.prompt.c_str());
    }
    state.inInput = false;
    if (raw == nullptr) return std::nullopt;
    std::string line(raw);
    std::free(raw);
    if (!state.interrupted) return line;
  }
}

void LineEditor::history_load(std::istream& in) {
  // The file format is one entry per line; readline skips empty lines when it loads them.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) add_history(line.c_str());
  }
}

void LineEditor::history_add(const std::string& line) {
  add_history(line.c_str());
  ++editor().addedThisSession;
}

bool LineEditor::history_sync(const std::string& file) {
  auto& state = editor();
  // readline's own history-file functions follow a link planted at the name (and create a
  // dangling link's target), so the file is read and replaced here: read without following,
  // written to a fresh temporary and renamed over the name.
  std::string text;
  std::error_code error = Zorbel::readRegularFile(file, text);
  std::vector<std::string> lines;
  HIST_ENTRY** entries = history_list();
  const int length = entries ? history_length : 0;
  int count;
  if (error) {
    // No usable file: it gets this session's whole history, as readline writes a new one.
    count = length;
  } else {
    // Another session may have written the file meanwhile: keep its lines and append only
    // this session's entries.
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      lines.emplace_back(text, pos, end - pos);
      pos = end + 1;
    }
    count = state.addedThisSession;
    if (state.maxHistory >= 0) count = std::min(count, state.maxHistory);
    count = std::min(count, length);
  }
  for (int i = length - count; i < length; ++i) lines.emplace_back(entries[i]->line);
  std::size_t first = 0;
  if (state.maxHistory >= 0 && lines.size() > static_cast<std::size_t>(state.maxHistory)) {
    first = lines.size() - static_cast<std::size_t>(state.maxHistory);
  }
  std::string written;
  for (std::size_t i = first; i < lines.size(); ++i) {
    written += lines[i];
    written += '\n';
  }
  if (Zorbel::replaceFileSafely(file, written, 0600)) return false;
  state.addedThisSession = 0;
  return true;
}

void LineEditor::set_max_history_size(int size) {
  editor().maxHistory = std::max(size, 0);
  stifle_history(std::max(size, 0));
}

void LineEditor::set_completion_callback(CompletionCallback callback) {
  ensureInitialized();
  editor().completion = std::move(callback);
  rl_attempted_completion_function = attemptCompletion;
  rl_completion_display_matches_hook = displayEscapedMatches;
}

// readline's word motions use letters and digits only; it has no set to give them.
void LineEditor::set_word_break_characters(const std::string&) {}

void LineEditor::set_completion_word_break_characters(const std::string& characters) {
  auto& state = editor();
  state.completionBreaks = characters;
  rl_completer_word_break_characters = state.completionBreaks.c_str();
}

void LineEditor::set_completion_count_cutoff(int count) { rl_completion_query_items = count; }

void LineEditor::set_double_tab_completion(bool on) {
  ensureInitialized();
  rl_variable_bind("show-all-if-ambiguous", on ? "off" : "on");
}

// readline completes an empty word as it does any other.
void LineEditor::set_complete_on_empty(bool) {}

void LineEditor::set_beep_on_ambiguous_completion(bool on) {
  ensureInitialized();
  rl_variable_bind("bell-style", on ? "audible" : "none");
}

void LineEditor::set_ignore_case(bool on) {
  ensureInitialized();
  rl_variable_bind("completion-ignore-case", on ? "on" : "off");
}

// readline shows no hints.
void LineEditor::set_max_hint_rows(int) {}

// readline does not colour the edited line.
void LineEditor::set_no_color(bool) {}

// readline does not indent the rows of a wrapped line.
void LineEditor::set_indent_multiline(bool) {}

void LineEditor::bind_key(Key key, KeyHandler handler) {
  auto index = static_cast<std::size_t>(key);
  if (index >= KEY_COUNT) return;
  editor().handlers[index] = std::move(handler);
  if (!editor().interactive) return;  // plain lines have no keys
  ensureInitialized();
  for (const char* sequence : keySequences(key)) bindInEveryKeymap(sequence, KEY_FUNCTIONS[index]);
}

void LineEditor::set_prompt(const std::string& text) {
  auto& state = editor();
  auto lastNewline = text.rfind('\n');
  std::string above = lastNewline == std::string::npos ? "" : text.substr(0, lastNewline + 1);
  std::string rest = lastNewline == std::string::npos ? text : text.substr(lastNewline + 1);
  if (!state.inInput) {
    if (!above.empty()) writeOut(above);
    return;
  }
  if (!rest.empty()) {
    state.prompt = withPromptMarkers(rest);
    rl_set_prompt(state.prompt.c_str());
  }
  if (!above.empty()) {
    writeAroundLine(above);
  } else {
    (*rl_redisplay_function)();
  }
}

void LineEditor::clear_screen() {
  if (::isatty(STDOUT_FILENO) != 1) return;
  if (editor().inInput) {
    writeAroundLine(CLEAR_SEQUENCE);
  } else {
    writeOut(CLEAR_SEQUENCE);
  }
}

void LineEditor::print(const std::string& text) {
  if (editor().inInput) {
    writeAroundLine(text);
  } else {
    writeOut(text);
  }
}

void LineEditor::install_window_change_handler() {
  rl_catch_sigwinch = 1;
  editor().followResize = true;
}
