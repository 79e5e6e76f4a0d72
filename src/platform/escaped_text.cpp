/*
 * Copies text while turning control characters and invalid bytes into visible escapes. Printable
 * ASCII goes through directly, and bytes from 0x80 up are first offered to a strict UTF-8 check
 * that accepts or refuses a whole sequence. What is refused is escaped one byte at a time, and the
 * scan resumes at the very next byte.
 */
#include "platform/escaped_text.hpp"

namespace crtbeam::platform {

namespace {

// The length of the UTF-8 sequence at text[i] when it is a printable character, 0 when the
// bytes there are no valid UTF-8 or encode a C1 control (U+0080 to U+009F).
std::size_t printableSequence(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  char32_t code = 0;
  // Leads C0 and C1 could only begin overlong forms, and those above F4 only codes past U+10FFFF,
  // so they are refused with the stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length, this refuses overlong forms: E0 80 AF decodes to 0x2F, below the 0x800 that
  // three bytes must reach.
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code >= 0x80 && code <= 0x9F) return 0;
  return length;
}

}  // namespace

std::string escapeControlCharacters(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      escaped += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // A length of 0 falls through to the escapes: C2 85 (U+0085) comes out as \xc2\x85.
      if (const std::size_t length = printableSequence(text, i)) {
        escaped.append(text.substr(i, length));
        i += length;
        continue;
      }
    }
    switch (c) {
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      default:
        escaped += "\\x";
        escaped += kHex[c >> 4];
        escaped += kHex[c & 0xF];
    }
    ++i;
  }
  return escaped;
}

}  // namespace crtbeam::platform
