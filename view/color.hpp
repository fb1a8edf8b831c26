// Terminal colours: 24-bit foreground colour sequences and the reset sequence.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace Color {

/// The escape sequence that restores the terminal's own colour.
inline constexpr std::string_view RESET = "\x1b[0m";

/// A colour value that can write its terminal sequence. Colours are plain values, never
/// deleted through this base.
class Color {
 public:
  /// Writes the colour's sequence and returns the same stream.
  virtual std::ostream& print(std::ostream& out) const = 0;

 protected:
  Color() = default;
  Color(const Color&) = default;
  Color& operator=(const Color&) = default;
  ~Color() = default;
};

/// A 24-bit foreground colour; (0, 0, 0) writes the reset sequence instead.
class ForegroundColor : public Color {
 public:
  constexpr ForegroundColor() = default;
  constexpr ForegroundColor(std::uint8_t r, std::uint8_t g, std::uint8_t b)
      : red(r), green(g), blue(b) {}
  std::ostream& print(std::ostream& out) const override;
  /// Appends the same sequence that print writes.
  void appendTo(std::string& out) const;
  bool operator==(const ForegroundColor& other) const {
    return red == other.red && green == other.green && blue == other.blue;
  }

  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

}  // namespace Color

/// The terminal's own colour: prints the reset sequence.
inline const Color::ForegroundColor COLOR_DEFAULT{0, 0, 0};
/// The grey of the prompt, the header and everything outside the current layer.
inline const Color::ForegroundColor COLOR_GREY{100, 100, 100};
