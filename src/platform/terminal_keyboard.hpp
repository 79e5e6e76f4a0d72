// The keyboard of the real terminal: ncurses keys and typed UTF-8 characters given as the BIOS
// gives them, character and scan code. Esc counts at once, Ctrl-C is Ctrl-Break.
#pragma once

#include <optional>

#include "platform/keyboard.hpp"

namespace crtbeam::platform {

class TerminalScreen;

class TerminalKeyboard final : public Keyboard {
 public:
  explicit TerminalKeyboard(TerminalScreen& screen) : screen_(screen) {}
  // Brings the screen up to date, then waits. Keys without a BIOS meaning, and letters that
  // code page 866 cannot hold, are passed over; while the terminal is too small only Ctrl-C
  // counts.
  Key waitKey() override;

 private:
  TerminalScreen& screen_;
};

// Keys read byte by byte from standard input while curses is suspended and another owner has
// set the terminal's modes (the picture of the plot): Enter (CR or LF) as the BIOS gives it,
// other bytes as characters. The end of the input counts as Enter, so that nothing waits for
// a terminal that has gone.
class SuspendedTerminalKeyboard final : public Keyboard {
 public:
  Key waitKey() override;
};

// The BIOS key for what ncurses' get_wch gave: isKeyCode for a KEY_ code (KEY_CODE_YES),
// otherwise a character. Nothing for keys the program does not know.
std::optional<Key> biosKey(bool isKeyCode, unsigned int code);

}  // namespace crtbeam::platform
