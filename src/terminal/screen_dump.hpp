// The in-memory screen as text, for tests that compare whole screens: 25 lines of its characters
// in UTF-8, and 25 lines of its attributes with one symbol a cell.
#pragma once

#include <initializer_list>
#include <string>

#include "terminal/text_screen.hpp"

namespace crtbeam::terminal {

struct AttributeSymbol {
  unsigned char attribute;
  char symbol;
};

// The attributes of the program's screens: '.' normal, 'F' form, 'f' field, 'H' highlight.
inline constexpr std::initializer_list<AttributeSymbol> kFormAttributeSymbols = {
    {0x07, '.'}, {0x1F, 'F'}, {0x1E, 'f'}, {0x70, 'H'}};

// One line per screen row, each ended by '\n', trailing blanks dropped; a cell holding byte 0
// shows as a blank, as on the display.
std::string screenText(const TextScreen& screen);
// One line of 80 symbols per screen row, each ended by '\n'; an attribute missing from the
// legend shows as '?'.
std::string screenAttributes(const TextScreen& screen,
                             std::initializer_list<AttributeSymbol> legend = kFormAttributeSymbols);

}  // namespace crtbeam::terminal
