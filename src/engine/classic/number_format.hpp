// Numeric output fields of the listings and the results file: fixed w.d and exponent w.d,
// right-justified, rounded half away from zero on the exact value, asterisks when the text of
// a number does not fit its width. And Line, a line of code page 866 text assembled in place.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace crtbeam::classic {

// Writes exactly width characters to out (width at most 40).
// Fixed: ".0011" for 0.0011 in 5.4 (no digit before the point when the integer part is zero),
// "1100." with no decimals, "0." for zero with no decimals; a value that rounds to zero has
// no minus sign.
void formatFixed(char* out, float value, int width, int decimals);
// Exponent: a point, the mantissa digits (0.1 <= mantissa < 1), E, the exponent's sign and
// two digits: " .1235E+02" for 12.345 in 10.4, " .0000E+00" for zero.
void formatExponent(char* out, float value, int width, int decimals);

class Line {
 public:
  static constexpr std::size_t kCapacity = 160;

  Line& text(std::string_view text);
  Line& blanks(int count);
  Line& fixed(float value, int width, int decimals);
  Line& exponent(float value, int width, int decimals);
  std::string_view view() const { return {data_.data(), size_}; }
  operator std::string_view() const { return view(); }

 private:
  std::array<char, kCapacity> data_{};
  std::size_t size_ = 0;
};

}  // namespace crtbeam::classic
