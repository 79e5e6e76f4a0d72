/*
 * Formats floats and doubles through one template, whose std::to_chars call without a precision
 * picks the shortest digits for the type it is given.
 */
#include "platform/float_text.hpp"

#include <charconv>

namespace crtbeam::platform {

namespace {

template <class Number>
void appendText(std::string& out, Number value) {
  // The longest shortest form of a double has 24 characters, as in -2.2250738585072014e-308, so
  // the conversion cannot run out of room.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

void appendShortestText(std::string& out, float value) { appendText(out, value); }
void appendShortestText(std::string& out, double value) { appendText(out, value); }

std::string shortestText(float value) {
  std::string text;
  appendText(text, value);
  return text;
}

std::string shortestText(double value) {
  std::string text;
  appendText(text, value);
  return text;
}

}  // namespace crtbeam::platform
