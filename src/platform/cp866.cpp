/*
 * Converts text between UTF-8 and code page 866 at run time, character by character through the
 * lookups in the header. Both directions go by way of the Unicode code point.
 */
#include "platform/cp866.hpp"

namespace crtbeam::platform {

std::size_t encodeUtf8(char32_t codePoint, char* out) {
  if (codePoint < 0x80) {
    out[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    // The upper 4 bits go into the lead byte and 6 into each byte after it: U+2500 becomes E2 94
    // 80.
    out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
  out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 4;
}

void appendUtf8(std::string& out, char32_t codePoint) {
  char bytes[4];
  out.append(bytes, encodeUtf8(codePoint, bytes));
}

std::string cp866FromUtf8(std::string_view utf8) {
  const std::u8string_view source(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
  std::string out;
  std::size_t position = 0;
  while (position < source.size()) {
    // decodeUtf8 moves position on by at least one byte, so the loop ends on malformed input too;
    // its U+FFFD has no code page 866 byte and is dropped.
    if (const auto byte = cp866FromUnicode(decodeUtf8(source, position))) {
      out += static_cast<char>(*byte);
    }
  }
  return out;
}

std::string utf8FromCp866(std::string_view cp866) {
  std::string out;
  // Two bytes suffice for Cyrillic letters; box-drawing characters take three, and the string then
  // grows as needed.
  out.reserve(cp866.size() * 2);
  for (const char byte : cp866) appendUtf8(out, unicodeFromCp866(static_cast<unsigned char>(byte)));
  return out;
}

}  // namespace crtbeam::platform
