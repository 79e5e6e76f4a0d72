/*
 * Turns terminal input into BIOS keys, pairs of character and scan code. TerminalKeyboard reads
 * through get_wch and passes the result to biosKey, which picks one of two tables; an empty answer
 * sends the loop back for another read. SuspendedTerminalKeyboard bypasses curses and takes raw
 * bytes from standard input. Both macros must precede every include that could bring in curses.h:
 * one keeps curses from defining its functions as macros, the other makes the wide-character
 * get_wch available.
 */
#define NCURSES_NOMACROS
#define NCURSES_WIDECHAR 1
#include "platform/terminal_keyboard.hpp"

#include <unistd.h>

#include <cerrno>

#include <curses.h>

#include "platform/cp866.hpp"
#include "platform/process_end.hpp"
#include "platform/terminal_screen.hpp"

namespace crtbeam::platform {

namespace {

constexpr Key kBackspace{8, 0x0E};
constexpr Key kTab{9, 0x0F};
// Ctrl-@ gives character 0 with scan code 3, so that it is not taken for Ctrl-Break.
constexpr Key kCtrlAt{0, 0x03};

// Reading fails like this only when the terminal has gone away.
constexpr int kFailedReadsBeforeGivingUp = 1000;

std::optional<Key> biosKeyFromKeyCode(unsigned int code) {
  if (code >= static_cast<unsigned>(KEY_F(1)) && code <= static_cast<unsigned>(KEY_F(10))) {
    // F1 to F10 have consecutive scan codes, so F10 gives 0x3B + 9 = 0x44. F11 and F12 do not
    // continue the run and are cases below.
    return Key{0, static_cast<unsigned char>(0x3B + (code - KEY_F(1)))};
  }
  switch (code) {
    case KEY_UP:
      return keys::kUp;
    case KEY_DOWN:
      return keys::kDown;
    case KEY_LEFT:
      return keys::kLeft;
    case KEY_RIGHT:
      return keys::kRight;
    case KEY_ENTER:
      return keys::kEnter;
    case KEY_BACKSPACE:
      return kBackspace;
    case KEY_F(11):
      return Key{0, 0x85};
    case KEY_F(12):
      return Key{0, 0x86};
    case KEY_HOME:
      return Key{0, 0x47};
    case KEY_PPAGE:
      return Key{0, 0x49};
    case KEY_END:
      return Key{0, 0x4F};
    case KEY_NPAGE:
      return Key{0, 0x51};
    case KEY_IC:
      return Key{0, 0x52};
    case KEY_DC:
      return Key{0, 0x53};
    // Shift-Tab shares Tab's scan code; character 0 instead of 9 tells them apart.
    case KEY_BTAB:
      return Key{0, 0x0F};
    default:
      return std::nullopt;
  }
}

std::optional<Key> biosKeyFromCharacter(char32_t character) {
  switch (character) {
    case 0:
      return kCtrlAt;
    case 3:  // Ctrl-C
      return keys::kCtrlBreak;
    case '\r':
    case '\n':
      return keys::kEnter;
    case 27:
      return keys::kEsc;
    case 8:
    case 127:
      return kBackspace;
    case '\t':
      return kTab;
    default:
      break;
  }
  if (const auto byte = cp866FromUnicode(character)) return keys::character(*byte);
  return std::nullopt;
}

}  // namespace

// The flag is needed because the two ranges overlap: 259 is KEY_UP as a key code but the letter
// U+0103 as a character.
std::optional<Key> biosKey(bool isKeyCode, unsigned int code) {
  return isKeyCode ? biosKeyFromKeyCode(code) : biosKeyFromCharacter(static_cast<char32_t>(code));
}

Key TerminalKeyboard::waitKey() {
  int failedReads = 0;
  for (;;) {
    screen_.present();
    wint_t code = 0;
    const int status = get_wch(&code);
    if (status == ERR) {
      // Only failures in a row count, since a successful read resets the counter.
      if (++failedReads >= kFailedReadsBeforeGivingUp) endProgram(1);
      continue;
    }
    failedReads = 0;
    // Going round again calls present() before the next read.
    if (status == KEY_CODE_YES && code == KEY_RESIZE) continue;
    const std::optional<Key> key = biosKey(status == KEY_CODE_YES, code);
    if (!key) continue;
    if (!screen_.fits() && *key != keys::kCtrlBreak) continue;
    return *key;
  }
}

Key SuspendedTerminalKeyboard::waitKey() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    // A signal that interrupts the read is no end of input, so the read is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || byte == '\r' || byte == '\n') return keys::kEnter;
    return keys::character(byte);
  }
}

}  // namespace crtbeam::platform
