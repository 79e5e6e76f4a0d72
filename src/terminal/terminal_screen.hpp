// The text screen in the real terminal, through ncurses (wide-character build): the 80x25
// cells drawn at the terminal's top left, code page 866 shown as Unicode, the CGA colours on the
// terminal's 16 colours (or 8 colours and bold). Only one can exist at a time: construction
// enters curses mode and destruction restores the terminal, as does every end of the program.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "terminal/key_decoder.hpp"
#include "terminal/text_screen.hpp"

namespace crtbeam::terminal {

class TerminalScreen final : public TextScreen {
 public:
  // Throws std::runtime_error when standard input and output are not a usable terminal, or
  // when another TerminalScreen is active.
  TerminalScreen();
  ~TerminalScreen() override;
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // Draws the cells and places the terminal's cursor; a terminal smaller than 80x25 shows a
  // message instead until it is made larger.
  void present() override;
  // True when the terminal holds the whole screen.
  bool fits() const;
  // Gives the terminal to another owner for a while (as for a shell escape) and takes it back,
  // drawing the cells again.
  void suspend();
  void resume();
  // How the terminal encodes the characters typed on it.
  const InputCharset& inputCharset() const { return inputCharset_; }

 protected:
  void ring() override;

 private:
  short colourPair(unsigned char attribute);
  unsigned int colourAttributes(unsigned char attribute);

  std::array<short, 256> pairs_{};
  short nextPair_ = 1;
  int drawnLines_ = 0;
  int drawnColumns_ = 0;
  InputCharset inputCharset_;
  std::array<char32_t, 256> glyphs_{};  // what each byte shows in the terminal's character set
};

// What a terminal of columns x rows shows while it is too small: the needed and the present
// size and that Esc or Ctrl-C end the program, in Russian and in English, broken between words
// (so never inside "80x25") and cut to the rows.
std::vector<std::string> smallTerminalMessage(int columns, int rows);

// The glyph a cell shows: byte 0 as a blank, the control bytes as the PC's symbols, the rest
// as code page 866.
char32_t screenGlyph(unsigned char byte);

}  // namespace crtbeam::terminal
