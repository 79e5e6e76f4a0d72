/*
 * Derives the terminal's encoding from the codeset of the locale. UTF-8 needs no table and ASCII
 * is refused; for other names iconv is asked for the code point of each byte. Where that gives no
 * usable table, the process is switched to the C.UTF-8 locale.
 */
#include "terminal/terminal_charset.hpp"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>

namespace crtbeam::terminal {

namespace {

constexpr const char* kUtf8 = "UTF-8";
// glibc's name for ASCII, the set of the C and POSIX locales.
constexpr const char* kAscii = "ANSI_X3.4-1968";

}  // namespace

std::optional<std::array<char32_t, 256>> singleByteCharsetTable(const std::string& charset) {
  // Naming the byte order keeps iconv from putting a byte order mark before the character.
  const iconv_t converter = ::iconv_open("UTF-32LE", charset.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::array<char32_t, 256> table{};
  bool singleByte = true;
  for (int byte = 0; byte < 256 && singleByte; ++byte) {
    char in = static_cast<char>(byte);
    unsigned char out[8] = {};
    char* inAt = &in;
    char* outAt = reinterpret_cast<char*>(out);
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    ::iconv(converter, nullptr, nullptr, nullptr, nullptr);  // the initial state
    const std::size_t result = ::iconv(converter, &inAt, &inLeft, &outAt, &outLeft);
    if (result == static_cast<std::size_t>(-1)) {
      // The first byte of a longer character: not a single-byte set. Undefined bytes stay 0.
      if (errno == EINVAL) singleByte = false;
      continue;
    }
    // Four bytes are one code point; a byte that yields none or two cannot be held in the table.
    if (sizeof out - outLeft != 4) {
      singleByte = false;
      continue;
    }
    // The lowest byte comes first: 0xE1 of KOI8-R arrives as 10 04 00 00 and gives 0x0410.
    table[static_cast<std::size_t>(byte)] =
        static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<std::uint32_t>(out[3]) << 24));
  }
  ::iconv_close(converter);
  // The keys of the program are ASCII; a set that moves them is no terminal's set.
  for (int byte = 0; byte < 0x80 && singleByte; ++byte) {
    singleByte = table[static_cast<std::size_t>(byte)] == static_cast<char32_t>(byte);
  }
  if (!singleByte) return std::nullopt;
  return table;
}

bool TerminalCharset::canShow(char32_t codePoint) const {
  // In the table 0 stands for an undefined byte, so 0 is answered before the search.
  if (input.utf8 || codePoint == 0) return true;
  return std::find(input.singleByte.begin(), input.singleByte.end(), codePoint) != input.singleByte.end();
}

std::optional<TerminalCharset> terminalCharsetFor(const std::string& codeset) {
  TerminalCharset charset;
  charset.name = codeset;
  if (codeset == kUtf8) return charset;
  if (codeset == kAscii) return std::nullopt;
  const auto table = singleByteCharsetTable(codeset);
  if (!table) return std::nullopt;
  charset.input.utf8 = false;
  charset.input.singleByte = *table;
  return charset;
}

TerminalCharset useTerminalLocale() {
  std::setlocale(LC_CTYPE, "");
  // nl_langinfo() reports on the locale in force, so setlocale() has to come first; until then a
  // program runs in the "C" locale.
  if (const auto charset = terminalCharsetFor(nl_langinfo(CODESET))) return *charset;
  std::setlocale(LC_CTYPE, "C.UTF-8");
  TerminalCharset utf8;
  utf8.name = nl_langinfo(CODESET);
  return utf8;
}

}  // namespace crtbeam::terminal
