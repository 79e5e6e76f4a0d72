#include "platform/float_text.hpp"

#include <charconv>

namespace crtbeam::platform {

void appendShortestText(std::string& out, float value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

std::string shortestText(float value) {
  std::string text;
  appendShortestText(text, value);
  return text;
}

}  // namespace crtbeam::platform
