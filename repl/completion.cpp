#include <algorithm>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_tables.hpp"
#include "repl/repl.hpp"

namespace {

bool hasUpperCase(const std::string& text) {
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

}  // namespace

std::vector<LineEditor::Completion> completionHook(const std::string& text, int& contextLength,
                                                   ReplSession& session, bool ignoreCase) {
  std::vector<LineEditor::Completion> completions;
  // The hook runs inside the line editor's C frames, which no exception may cross.
  try {
    auto lastBreak = text.find_last_of(COMPLETION_WORD_BREAKS);
    std::size_t start = lastBreak == std::string::npos ? 0 : lastBreak + 1;
    // A backslash before the word belongs to it.
    if (start > 0 && text[start - 1] == '\\') --start;
    // Counted as the adapter counts back from the cursor, so that it replaces exactly the word.
    contextLength = completionCharacters(std::string_view(text).substr(start));
    std::string typed = text.substr(start);
    // A typed upper-case letter asks for an exact match.
    bool smart = ignoreCase && !hasUpperCase(typed);
    int length = static_cast<int>(typed.size());
    auto offer = [&](const std::string& candidate) {
      if (prefixEquals(candidate, typed, length, smart)) {
        completions.push_back({candidate, COLOR_DEFAULT});
      }
    };
    if (start == 0) {
      for (const auto& command : commandTable) offer(command->name());
    } else {
      for (const auto& [name, entry] : std::as_const(session.nodeCache)) offer(name);
    }
  } catch (...) {
    completions.clear();
  }
  return completions;
}

bool prefixEquals(const std::string& candidate, const std::string& typed, int n, bool ignoreCase) {
  auto length = static_cast<std::size_t>(std::max(n, 0));
  if (candidate.size() < length || typed.size() < length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (candidate[i] == typed[i]) continue;
    // Each byte is taken as a signed character, so only single-byte letters fold.
    auto lower = [](char c) {
      return std::towlower(static_cast<std::wint_t>(static_cast<signed char>(c)));
    };
    if (!ignoreCase || lower(candidate[i]) != lower(typed[i])) return false;
  }
  return true;
}
