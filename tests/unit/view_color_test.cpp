/*
 * Checks how a foreground colour prints as a terminal escape sequence: the default colour as the
 * bare reset, any other as a 24-bit colour sequence with its three components in decimal, and that
 * print hands back its stream for chaining.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "view/color.hpp"

namespace {

std::string printed(const Color::ForegroundColor& colour) {
  std::ostringstream out;
  colour.print(out);
  return out.str();
}

struct ColourCase {
  Color::ForegroundColor colour;
  std::string expected;
};

TEST(ForegroundColor, PrintsResetForBlackAndDecimalComponentsOtherwise) {
  const ColourCase cases[] = {
      {COLOR_DEFAULT, "\x1b[0m"},
      {COLOR_GREY, "\x1b[38;2;100;100;100m"},
      {{255, 0, 7}, "\x1b[38;2;255;0;7m"},
      {{0, 0, 1}, "\x1b[38;2;0;0;1m"},
      {{10, 200, 0}, "\x1b[38;2;10;200;0m"},
  };
  for (const auto& c : cases) {
    // The trace drops the leading escape byte so that the message prints readably.
    SCOPED_TRACE(c.expected.substr(1));
    EXPECT_EQ(printed(c.colour), c.expected);
  }
}

TEST(ForegroundColor, DefaultWritesOnlyTheFourCharacterReset) {
  EXPECT_EQ(printed(COLOR_DEFAULT).size(), 4u);
  EXPECT_EQ(printed(COLOR_DEFAULT), Color::RESET);
}

TEST(ForegroundColor, PrintReturnsTheSameStreamForChaining) {
  std::ostringstream out;
  COLOR_GREY.print(out) << "x" << Color::RESET;
  EXPECT_EQ(out.str(), "\x1b[38;2;100;100;100mx\x1b[0m");
}

}  // namespace
