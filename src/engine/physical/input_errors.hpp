// The text of an input the physical column refuses: the input's name and its value as typed
// back (shortest round-trip form), for the error that names it.
#pragma once

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace crtbeam::physical {

inline std::string namedValue(std::string_view name, double value) {
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  std::string text(name);
  text += " = ";
  text.append(digits, end);
  return text;
}

inline bool positiveFinite(double value) { return std::isfinite(value) && value > 0; }

}  // namespace crtbeam::physical
