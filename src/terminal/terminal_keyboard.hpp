// The keyboard of the real terminal: the bytes the terminal sends, decoded into keys as the BIOS
// gives them, character and scan code (see key_decoder.hpp). Ctrl-C is Ctrl-Break.
#pragma once

#include <optional>

#include "terminal/key_decoder.hpp"
#include "terminal/keyboard.hpp"

namespace crtbeam::terminal {

class TerminalScreen;

// No key of the BIOS: the terminal has changed its size.
inline constexpr Key kTerminalResized{0, 0xFF};

class TerminalKeyboard final : public Keyboard {
 public:
  explicit TerminalKeyboard(TerminalScreen& screen);
  // Brings the screen up to date, then waits. Keys without a BIOS meaning, and letters that
  // code page 866 cannot hold, are passed over; while the terminal is too small only Esc and
  // Ctrl-C count, and both end the program as Ctrl-Break does.
  Key waitKey() override;

 private:
  TerminalScreen& screen_;
  KeyDecoder decoder_;
};

// Keys read byte by byte from standard input while curses is suspended and another owner has
// set the terminal's modes (the picture of the plot): Enter (CR or LF) as the BIOS gives it,
// other bytes as characters. The end of the input counts as Enter, so that nothing waits for
// a terminal that has gone. While a ResizeWatch lives, a change of the terminal's size is
// given as kTerminalResized.
class SuspendedTerminalKeyboard final : public Keyboard {
 public:
  Key waitKey() override;
};

}  // namespace crtbeam::terminal
