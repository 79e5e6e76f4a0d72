/*
 * Writes lines of code page 866 text to a text screen or, as UTF-8, to a descriptor. In both
 * classes open_ records that the last line was left open for more text. The screen is presented
 * after each change, while the stream collects bytes until flush().
 */
#include "terminal/console.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/cp866.hpp"
#include "platform/descriptor_output.hpp"
#include "terminal/text_screen.hpp"

namespace crtbeam::terminal {

// The line break comes before the next line, not after this one: A and then B are sent as A,
// break, B.
void ScreenConsole::writeLine(std::string_view text, bool leaveOpen) {
  if (written_ && !open_) {
    screen_.teletype('\r');
    screen_.teletype('\n');
    atLineStart_ = true;
  }
  for (const char c : text) screen_.teletype(static_cast<unsigned char>(c));
  if (!text.empty()) atLineStart_ = false;
  written_ = true;
  open_ = leaveOpen;
  screen_.present();
}

void ScreenConsole::clearScreen() {
  screen_.clear();
  screen_.present();
}

void ScreenConsole::moveCursorBack(int cells) {
  const CursorPosition at = screen_.cursor();
  // Counts cells across rows: one step back from the start of row 1 gives the last column of row
  // 0.
  const int cell = std::max(0, at.row * TextScreen::kColumns + at.column - cells);
  screen_.setCursor({cell / TextScreen::kColumns, cell % TextScreen::kColumns});
  screen_.present();
}

void StreamConsole::writeLine(std::string_view text, bool leaveOpen) {
  for (const char c : text) {
    // A UTF-8 character takes at most four bytes, so the next one fits.
    if (used_ + 4 > buffer_.size()) flush();
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {  // code page 866 and UTF-8 share ASCII
      buffer_[used_++] = c;
      continue;
    }
    used_ += platform::encodeUtf8(platform::unicodeFromCp866(byte), buffer_.data() + used_);
  }
  if (!leaveOpen) {
    if (used_ + 1 > buffer_.size()) flush();
    buffer_[used_++] = '\n';
  }
  if (!buffered_) flush();
  written_ = true;
  open_ = leaveOpen;
}

void StreamConsole::closeLine() {
  if (open_) writeLine({});
  open_ = false;
}

void StreamConsole::flush() {
  if (used_ == 0) return;
  if (fd_ < 0) {  // a console without a descriptor discards its text
    used_ = 0;
    return;
  }
  // A closed or full console loses its text; the calculation goes on.
  const int error = platform::writeAllOrError(fd_, std::string_view(buffer_.data(), used_));
  if (error != 0 && error != EPIPE && writeError_ == 0) writeError_ = error;
  // Emptied after a failed write too, so writeLine() finds room again.
  used_ = 0;
}

}  // namespace crtbeam::terminal
