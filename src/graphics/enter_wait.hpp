// The wait that closes the plot: the user looks at the picture and presses Enter. The plot
// calls it; the interactive program shows the graphics screen in the terminal meanwhile
// (terminal_picture.hpp).
#pragma once

namespace crtbeam::graphics {

class EnterWait {
 public:
  virtual ~EnterWait() = default;
  virtual void waitForEnter() = 0;
};

}  // namespace crtbeam::graphics
