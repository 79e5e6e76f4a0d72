/*
 * Both dumps read the cells row by row through cellAt() and gather the lines in one string.
 */
#include "terminal/screen_dump.hpp"

#include "platform/cp866.hpp"

namespace crtbeam::terminal {

std::string screenText(const TextScreen& screen) {
  std::string text;
  for (int row = 0; row < TextScreen::kRows; ++row) {
    std::string line;
    for (int column = 0; column < TextScreen::kColumns; ++column) {
      const unsigned char byte = screen.cellAt(row, column).character;
      platform::appendUtf8(line, byte == 0 ? U' ' : platform::unicodeFromCp866(byte));
    }
    // For "AB" and trailing blanks the last other character is at 1, so erasing starts at 2. A
    // line of blanks gives npos, and npos + 1 wraps to 0, which empties it.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line;
    text += '\n';
  }
  return text;
}

std::string screenAttributes(const TextScreen& screen,
                             std::initializer_list<AttributeSymbol> legend) {
  std::string text;
  for (int row = 0; row < TextScreen::kRows; ++row) {
    for (int column = 0; column < TextScreen::kColumns; ++column) {
      const unsigned char attribute = screen.cellAt(row, column).attribute;
      char symbol = '?';
      for (const AttributeSymbol& entry : legend) {
        // The search runs on after a match, so the later of two entries for one attribute wins.
        if (entry.attribute == attribute) symbol = entry.symbol;
      }
      text += symbol;
    }
    text += '\n';
  }
  return text;
}

}  // namespace crtbeam::terminal
