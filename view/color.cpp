#include "view/color.hpp"

#include <charconv>

namespace Color {

std::ostream& ForegroundColor::print(std::ostream& out) const {
  std::string sequence;
  appendTo(sequence);
  return out << sequence;
}

void ForegroundColor::appendTo(std::string& out) const {
  // Black cannot be asked for: (0, 0, 0) stands for the terminal's own colour.
  if (red == 0 && green == 0 && blue == 0) {
    out += RESET;
    return;
  }
  // Written as numbers, not as characters.
  auto number = [&out](std::uint8_t component) {
    char digits[3];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, unsigned{component}).ptr);
  };
  out += "\x1b[38;2;";
  number(red);
  out += ';';
  number(green);
  out += ';';
  number(blue);
  out += 'm';
}

}  // namespace Color
