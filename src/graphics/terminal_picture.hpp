// The graphics screen shown in the terminal with chafa: sixel or kitty graphics where the
// terminal has them, Unicode symbols in colour elsewhere, fitted to the terminal's size. While
// the picture is shown it owns the terminal (its own alternate screen, no echo, no cursor) and
// gives it back as it was.
#pragma once

#include <unistd.h>

#include <string>

#include "graphics/enter_wait.hpp"

namespace crtbeam::terminal {
class Keyboard;
}  // namespace crtbeam::terminal

namespace crtbeam::graphics {

class GraphicsScreen;

enum class PictureMode { Symbols, Sixels, Kitty };
enum class PictureColours { TrueColour, Indexed256, Indexed16 };

// The terminal area the picture may fill, in character cells, and the size of a cell in pixels
// (which the sixel and kitty modes need to size the image).
struct PictureArea {
  int columns = 80;
  int rows = 24;
  int cellWidth = 10;
  int cellHeight = 20;
};

// The terminal output that draws the screen's pixels in the largest part of area that keeps
// their aspect ratio, from the screen's top left. Symbols are drawn for line art: braille dots
// in the lines' colours on the terminal's background, the texts of the picture written over it
// as characters at their places. Empty when chafa, which is loaded on first use, is not
// installed.
std::string renderPicture(const GraphicsScreen& screen, const PictureArea& area, PictureMode mode,
                          PictureColours colours);

// What the terminal on terminalFd offers, from its size and the environment (TERM, COLORTERM,
// the variables by which chafa recognises kitty, sixel terminals and tmux).
struct TerminalPictureSetup {
  PictureArea area;
  PictureMode mode = PictureMode::Symbols;
  PictureColours colours = PictureColours::Indexed16;
};
TerminalPictureSetup detectTerminalPicture(int terminalFd);

// Shows the screen on terminalFd and reads keys until Enter; the keys' characters are neither
// shown nor kept. A curses program suspends curses around it (as for a shell escape), since
// the picture takes the terminal's alternate screen for itself.
void showAndWaitForEnter(const GraphicsScreen& screen, terminal::Keyboard& keyboard,
                         int terminalFd = STDOUT_FILENO);
// The same, with a status line (UTF-8) on the terminal's last row, under the picture.
void showAndWaitForEnter(const GraphicsScreen& screen, terminal::Keyboard& keyboard,
                         const std::string& statusLine, int terminalFd);

// The status line's text cut to the width, and the sequences that place it on the given row
// (counted from 1) and clear the rest of the row.
std::string statusLineOutput(const std::string& text, int row, int columns);

// The plot's wait for Enter in the interactive program: the picture until Enter.
class TerminalPictureWait final : public EnterWait {
 public:
  TerminalPictureWait(const GraphicsScreen& screen, terminal::Keyboard& keyboard,
                      int terminalFd = STDOUT_FILENO)
      : screen_(screen), keyboard_(keyboard), fd_(terminalFd) {}
  void waitForEnter() override { showAndWaitForEnter(screen_, keyboard_, fd_); }

 private:
  const GraphicsScreen& screen_;
  terminal::Keyboard& keyboard_;
  int fd_;
};

}  // namespace crtbeam::graphics
