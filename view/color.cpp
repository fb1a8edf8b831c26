#include "view/color.hpp"

namespace Color {

std::ostream& ForegroundColor::print(std::ostream& out) const {
  // Black cannot be asked for: (0, 0, 0) stands for the terminal's own colour.
  if (red == 0 && green == 0 && blue == 0) return out << RESET;
  // Widened so that the components print as numbers, not as characters.
  return out << "\x1b[38;2;" << unsigned{red} << ';' << unsigned{green} << ';' << unsigned{blue}
             << 'm';
}

}  // namespace Color
