#define NCURSES_NOMACROS
#define NCURSES_WIDECHAR 1
#include "terminal/terminal_keyboard.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include <curses.h>

#include "platform/cp866.hpp"
#include "platform/process_end.hpp"
#include "terminal/resize_watch.hpp"
#include "terminal/terminal_screen.hpp"

namespace crtbeam::terminal {

namespace {

// Reading fails like this only when the terminal has gone away.
constexpr int kFailedReadsBeforeGivingUp = 1000;

KeyDecoder::Time decoderNow() {
  return std::chrono::duration_cast<KeyDecoder::Time>(
      std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(TerminalScreen& screen)
    : screen_(screen), decoder_(screen.inputCharset()) {}

Key TerminalKeyboard::waitKey() {
  int failedReads = 0;
  for (;;) {
    if (const std::optional<Key> key = decoder_.nextKey()) {
      if (screen_.fits()) return *key;
      // While the terminal is too small, Esc and Ctrl-C end the program; nothing else counts.
      if (*key == keys::kCtrlBreak || *key == keys::kEsc) return keys::kCtrlBreak;
      continue;
    }
    screen_.present();
    // The bytes come one by one, without curses' own key decoding; a partial sequence or a
    // lone Esc waits for its next byte only until the decoder's deadline.
    const std::optional<KeyDecoder::Time> deadline = decoder_.deadline();
    int timeout = -1;
    if (deadline) {
      const auto left = (*deadline - decoderNow()).count();
      timeout = static_cast<int>(std::clamp<std::int64_t>(left + 1, 0, 60'000));
    }
    ::wtimeout(stdscr, timeout);
    const int code = ::wgetch(stdscr);
    const KeyDecoder::Time now = decoderNow();
    if (code == ERR) {
      if (deadline && now >= *deadline) {
        decoder_.idle(now);
      } else if (++failedReads >= kFailedReadsBeforeGivingUp) {
        platform::endProgram(1);
      }
      continue;
    }
    failedReads = 0;
    if (code < 0 || code > 0xFF) continue;  // KEY_RESIZE: the next present() redraws
    decoder_.feed(static_cast<unsigned char>(code), now);
  }
}

Key SuspendedTerminalKeyboard::waitKey() {
  for (;;) {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {ResizeWatch::descriptor(), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return keys::kEnter;
    }
    if ((watched[1].revents & POLLIN) && ResizeWatch::takeChange()) return kTerminalResized;
    if (watched[0].revents == 0) continue;
    unsigned char byte = 0;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || byte == '\r' || byte == '\n') return keys::kEnter;
    return keys::character(byte);
  }
}

}  // namespace crtbeam::terminal
