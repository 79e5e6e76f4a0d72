// Code page 866, the program's text encoding: one byte per character, per screen cell and per
// byte of the results file. UTF-8 appears only at the edges (the terminal, literals in source).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace crtbeam::platform {

// Unicode code points of the bytes 0x80 to 0xFF (generated once with iconv; the bytes below
// 0x80 are ASCII).
inline constexpr std::array<char32_t, 128> kCp866Upper = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 0x80
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 0x88
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 0x90
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 0x98
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // 0xA0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // 0xE0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // 0xE8
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,  // 0xF8
};

constexpr char32_t unicodeFromCp866(unsigned char byte) {
  return byte < 0x80 ? char32_t{byte} : kCp866Upper[byte - 0x80];
}

constexpr std::optional<unsigned char> cp866FromUnicode(char32_t codePoint) {
  if (codePoint < 0x80) return static_cast<unsigned char>(codePoint);
  for (std::size_t i = 0; i < kCp866Upper.size(); ++i) {
    if (kCp866Upper[i] == codePoint) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

// Decodes one UTF-8 sequence at text[position]; advances position. Malformed input gives U+FFFD.
constexpr char32_t decodeUtf8(std::u8string_view text, std::size_t& position) {
  const auto lead = static_cast<unsigned char>(text[position++]);
  int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  char32_t codePoint = extra == 0 ? lead : lead & (0x3F >> extra);
  for (; extra > 0; --extra) {
    if (position >= text.size()) return U'\uFFFD';
    codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[position++]) & 0x3F);
  }
  return codePoint;
}

// A literal text converted at compile time: cp866Text(u8"ВЫХОД") holds the code page 866 bytes.
template <std::size_t N>
struct Cp866Text {
  std::array<char, N> bytes{};
  std::size_t size = 0;
  constexpr std::string_view view() const { return {bytes.data(), size}; }
  constexpr operator std::string_view() const { return view(); }
};

template <std::size_t N>
consteval Cp866Text<N> cp866Text(const char8_t (&utf8)[N]) {
  Cp866Text<N> text;
  const std::u8string_view source(utf8, N - 1);
  std::size_t position = 0;
  while (position < source.size()) {
    const auto byte = cp866FromUnicode(decodeUtf8(source, position));
    if (!byte) throw "character not in code page 866";  // a compile-time error
    text.bytes[text.size++] = static_cast<char>(*byte);
  }
  return text;
}

// Run-time conversions at the edges. Characters that code page 866 cannot hold are dropped.
std::string cp866FromUtf8(std::string_view utf8);
std::string utf8FromCp866(std::string_view cp866);
void appendUtf8(std::string& out, char32_t codePoint);
// Writes the UTF-8 bytes of a code point to out (room for 4) and returns their number.
std::size_t encodeUtf8(char32_t codePoint, char* out);

}  // namespace crtbeam::platform
