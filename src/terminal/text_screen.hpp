// The 80x25 colour text screen of page 0, with the operations of the video BIOS that the form
// editor and the console use. The cells are the source of truth: the editor reads field
// characters back from them. The terminal presents the same cells (see terminal_screen.hpp).
#pragma once

#include <array>
#include <cstdint>

namespace crtbeam::terminal {

struct Cell {
  unsigned char character = ' ';  // code page 866
  unsigned char attribute = 0x07;  // background in the high nibble, foreground in the low
  friend bool operator==(const Cell&, const Cell&) = default;
};

// 0-based, as the video BIOS counts.
struct CursorPosition {
  int row = 0;
  int column = 0;
  friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

class TextScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr unsigned char kBlankAttribute = 0x07;

  TextScreen() = default;
  TextScreen(const TextScreen&) = delete;
  TextScreen& operator=(const TextScreen&) = delete;
  virtual ~TextScreen() = default;

  void setCursor(CursorPosition position);
  CursorPosition cursor() const { return cursor_; }
  Cell readCell() const { return cells_[cursor_.row][cursor_.column]; }
  // Writes one cell at the cursor (count 1); the cursor does not move.
  void writeCell(Cell cell);
  // Teletype output: CR, LF (scrolling at the bottom row), bell, backspace (stops at column 1);
  // any other byte is written with the cell's attribute and the cursor advances and wraps.
  void teletype(unsigned char character);
  // Blank cells with the normal attribute, cursor at the top left.
  void clear();

  const Cell& cellAt(int row, int column) const { return cells_[row][column]; }
  int bellCount() const { return bells_; }

  // Makes pending changes visible; the terminal draws the cells here. The in-memory screen has
  // nothing to show.
  virtual void present() {}

 protected:
  virtual void ring() {}

 private:
  void lineFeed();

  std::array<std::array<Cell, kColumns>, kRows> cells_{};
  CursorPosition cursor_{};
  int bells_ = 0;
};

}  // namespace crtbeam::terminal
