#include "platform/cp866.hpp"

namespace crtbeam::platform {

void appendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

std::string cp866FromUtf8(std::string_view utf8) {
  const std::u8string_view source(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
  std::string out;
  std::size_t position = 0;
  while (position < source.size()) {
    if (const auto byte = cp866FromUnicode(decodeUtf8(source, position))) {
      out += static_cast<char>(*byte);
    }
  }
  return out;
}

std::string utf8FromCp866(std::string_view cp866) {
  std::string out;
  out.reserve(cp866.size() * 2);
  for (const char byte : cp866) appendUtf8(out, unicodeFromCp866(static_cast<unsigned char>(byte)));
  return out;
}

}  // namespace crtbeam::platform
