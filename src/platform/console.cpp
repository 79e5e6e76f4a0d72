/*
 * Prints code page 866 text to one of two consoles: a text screen fed byte by byte, or a file
 * descriptor that receives UTF-8. The screen holds back its line break until the next line begins,
 * while the stream writes the break at the end of a line unless that line is left open.
 */
#include "platform/console.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/cp866.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/text_screen.hpp"

namespace crtbeam::platform {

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
  // Going back may cross rows, so the position is counted in cells: with rows of 80, 5 back from
  // row 2, column 3 is cell 158, which is row 1, column 78.
  const int cell = std::max(0, at.row * TextScreen::kColumns + at.column - cells);
  screen_.setCursor({cell / TextScreen::kColumns, cell % TextScreen::kColumns});
  screen_.present();
}

namespace {

}  // namespace

void StreamConsole::writeLine(std::string_view text, bool leaveOpen) {
  std::array<char, 256> buffer;
  std::size_t used = 0;
  auto flush = [&] {
    // A closed or full console loses its text; the calculation goes on.
    write(std::string_view(buffer.data(), used));
    used = 0;
  };
  for (const char c : text) {
    // Code page 866 characters take at most 3 bytes in UTF-8, so used ends at 255 or less and the
    // newline below still fits.
    if (used + 4 > buffer.size()) flush();
    used += encodeUtf8(unicodeFromCp866(static_cast<unsigned char>(c)), buffer.data() + used);
  }
  if (!leaveOpen) buffer[used++] = '\n';
  flush();
  written_ = true;
  open_ = leaveOpen;
}

void StreamConsole::closeLine() {
  if (open_) write("\n");
  open_ = false;
}

void StreamConsole::write(std::string_view bytes) {
  const int error = writeAllOrError(fd_, bytes);
  // Only the first error is kept, and a reader that has gone away (EPIPE) does not count as one.
  if (error != 0 && error != EPIPE && writeError_ == 0) writeError_ = error;
}

}  // namespace crtbeam::platform
