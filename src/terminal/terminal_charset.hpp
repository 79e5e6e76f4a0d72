// The character set of the terminal, taken from the locale (LC_CTYPE). UTF-8 where the locale
// says so; the C locale, which names only ASCII, is taken as C.UTF-8, since terminals today
// speak UTF-8. A single-byte set that the C library's iconv knows (KOI8-R, CP866, ISO-8859-5
// and the like) is kept: curses then writes the screen's text in it, the keyboard reads typed
// bytes through the same table, and the glyphs it cannot hold are shown as "?".
#pragma once

#include <array>
#include <optional>
#include <string>

#include "terminal/key_decoder.hpp"

namespace crtbeam::terminal {

// The code point of each byte of a single-byte character set, as iconv converts it (0 for a
// byte the set does not define); nothing when iconv does not know the set or it is not one
// byte a character.
std::optional<std::array<char32_t, 256>> singleByteCharsetTable(const std::string& charset);

struct TerminalCharset {
  std::string name;  // the locale's name for it, as nl_langinfo(CODESET) gives it
  InputCharset input;
  // True when the set holds the code point (always for UTF-8).
  bool canShow(char32_t codePoint) const;
};

// The set for a locale whose character set is named codeset: UTF-8, or a single-byte set iconv
// knows; nothing for any other (the caller then uses C.UTF-8).
std::optional<TerminalCharset> terminalCharsetFor(const std::string& codeset);

// Sets LC_CTYPE from the environment and gives the terminal's set; switches to C.UTF-8 where
// the locale's set is ASCII or one this program cannot read.
TerminalCharset useTerminalLocale();

}  // namespace crtbeam::terminal
