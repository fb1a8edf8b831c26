#include "support/terminal_bytes.hpp"

#include "core/zorbel.hpp"

namespace {

/// Skips one to three decimal digits at text[at]; false when there is none.
bool skipComponent(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && at - start < 3 && text[at] >= '0' && text[at] <= '9') ++at;
  return at > start;
}

/// The length of the colour sequence at the start of text; 0 when there is none.
std::size_t colourSequenceLength(std::string_view text) {
  constexpr std::string_view RESET = "\x1b[0m";
  constexpr std::string_view FOREGROUND = "\x1b[38;2;";
  if (text.starts_with(RESET)) return RESET.size();
  if (!text.starts_with(FOREGROUND)) return 0;
  std::size_t at = FOREGROUND.size();
  for (char separator : {';', ';', 'm'}) {
    if (!skipComponent(text, at) || at == text.size() || text[at] != separator) return 0;
    ++at;
  }
  return at;
}

}  // namespace

std::string actingControls(std::string_view output) {
  std::string found;
  std::size_t i = 0;
  while (i < output.size()) {
    const auto c = static_cast<unsigned char>(output[i]);
    std::size_t length = 1;
    bool acting = false;
    if (c == 0x1B) {
      length = colourSequenceLength(output.substr(i));
      acting = length == 0;
      if (acting) length = 1;
    } else if (c < 0x20) {
      acting = c != '\n' && c != '\r' && c != '\t';
    } else if (c == 0x7F) {
      acting = true;
    } else if (c >= 0x80) {
      length = Zorbel::utf8SequenceLength(output.substr(i));
      if (length == 0) {
        // A byte outside any sequence: a C1 control to a terminal that reads single bytes.
        length = 1;
        acting = c <= 0x9F;
      } else {
        acting = c == 0xC2 && static_cast<unsigned char>(output[i + 1]) <= 0x9F;
      }
    }
    if (acting) found += Zorbel::displayText(output.substr(i, length));
    i += length;
  }
  return found;
}
