// Notes the terminal's changes of size (SIGWINCH) while a ResizeWatch lives, for a reader that
// waits on descriptors: descriptor() turns readable after a change. The handler installed
// before (curses') is called as well, so that its owner learns the new size too.
#pragma once

namespace crtbeam::terminal {

class ResizeWatch {
 public:
  ResizeWatch();
  ~ResizeWatch();
  ResizeWatch(const ResizeWatch&) = delete;
  ResizeWatch& operator=(const ResizeWatch&) = delete;

  // The descriptor of the watch that lives, or -1.
  static int descriptor();
  // True when the size has changed since the last call; takes the notes.
  static bool takeChange();
};

}  // namespace crtbeam::terminal
