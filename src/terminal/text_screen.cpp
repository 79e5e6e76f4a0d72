/*
 * Keeps a cursor inside an 80x25 cell grid and applies writes, teletype bytes and scrolling at
 * that cursor.
 */
#include "terminal/text_screen.hpp"

#include <algorithm>

namespace crtbeam::terminal {

void TextScreen::setCursor(CursorPosition position) {
  // Cell accesses index with the cursor unchecked, so it must stay in range: row 30 becomes 24,
  // column -1 becomes 0.
  cursor_.row = std::clamp(position.row, 0, kRows - 1);
  cursor_.column = std::clamp(position.column, 0, kColumns - 1);
}

void TextScreen::writeCell(Cell cell) { cells_[cursor_.row][cursor_.column] = cell; }

void TextScreen::lineFeed() {
  if (cursor_.row < kRows - 1) {
    ++cursor_.row;
    return;
  }
  // The new bottom row takes the attribute of the cell under the cursor, as the BIOS does.
  const unsigned char attribute = cells_[cursor_.row][cursor_.column].attribute;
  std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
  cells_[kRows - 1].fill(Cell{' ', attribute});
}

void TextScreen::teletype(unsigned char character) {
  switch (character) {
    case '\r':
      cursor_.column = 0;
      return;
    case '\n':
      lineFeed();
      return;
    case '\a':
      ++bells_;
      ring();
      return;
    case '\b':
      if (cursor_.column > 0) --cursor_.column;
      return;
    default:
      cells_[cursor_.row][cursor_.column].character = character;
      if (++cursor_.column == kColumns) {
        // Reset before lineFeed(), which may read the cell under the cursor: after a write in
        // column 79 the column is 80, outside the row.
        cursor_.column = 0;
        lineFeed();
      }
  }
}

void TextScreen::clear() {
  for (auto& row : cells_) row.fill(Cell{' ', kBlankAttribute});
  cursor_ = {};
}

}  // namespace crtbeam::terminal
