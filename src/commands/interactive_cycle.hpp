// The program as the user sees it: the input form until the user leaves or confirms readable
// values, the results file, the first pass with its listing, the lens prompt, the second pass,
// the plot and the end. It works on a text screen and a keyboard, real or in memory.
#pragma once

#include <string>

#include "graphics/font_files.hpp"

namespace crtbeam::graphics {
class GraphicsScreen;
}  // namespace crtbeam::graphics
namespace crtbeam::terminal {
class Keyboard;
class TextScreen;
}  // namespace crtbeam::terminal

namespace crtbeam::commands {

// Shows the graphics screen until the user presses Enter. savedAs names the PNG file of the
// picture, empty when it could not be saved.
class PlotDisplay {
 public:
  virtual ~PlotDisplay() = default;
  virtual void showUntilEnter(const graphics::GraphicsScreen& screen,
                              const std::string& savedAs) = 0;
};

// How the cycle ended: the status, the text for standard output once the terminal is given
// back (the end message or the font failure's message), and any warning for standard error,
// written before that text.
struct CycleEnd {
  int status = 0;
  std::string text;
  std::string warning;
};

CycleEnd runInteractiveCycle(terminal::TextScreen& screen, terminal::Keyboard& keyboard,
                             PlotDisplay& plotDisplay, const graphics::FontSearch& fonts);

// The interactive program in the terminal; an error message and status 2 without a terminal.
int runInteractiveProgram();

}  // namespace crtbeam::commands
