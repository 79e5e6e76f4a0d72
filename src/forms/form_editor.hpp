// The form editor, the program's only means of input: it shows a FormTemplate on the text
// screen, lets the user move a highlight between its fields and overwrite their characters, and
// on exit writes the form's text back into the template, restores the screen beneath and
// reports the key that ended the editing and where the cursor was.
#pragma once

#include <cstdint>
#include <optional>

#include "forms/form_template.hpp"
#include "terminal/keyboard.hpp"
#include "terminal/text_screen.hpp"

namespace crtbeam::forms {

class FormEditor {
 public:
  FormEditor(terminal::TextScreen& screen, terminal::Keyboard& keyboard)
      : screen_(screen), keyboard_(keyboard) {}

  // Shows form with formRows rows of formWidth characters with its top left cell at screenRow,
  // screenColumn (counted from 1; screenRow 0 puts the form inline, just above the cursor, and
  // keeps it on the screen). Only the low bytes of the four sizes and positions count. The
  // colour word: its low byte is the form's attribute, a negative word keeps the form on the
  // screen after exit, an odd number of set bits in its high byte selects text mode.
  //
  // On return formRows holds the exit code (0 Esc, the form row of the cursor for Enter, that
  // row plus 100 for a resumable exit) and formWidth the number of the cursor's field in its
  // row (0 for Esc). A form without any field waits for one key and leaves both unchanged.
  // Ctrl-Break ends the program with status 1.
  //
  // The editor allocates nothing; the characters beneath the form are parked in the template
  // while the form is shown, so the template is the form's text again only after the call.
  void edit(FormTemplate& form, std::int16_t& formRows, std::int16_t& formWidth,
            const std::int16_t& screenRow, const std::int16_t& screenColumn,
            const std::int16_t& colour);

  // The screen position a resumable exit left for the next call, if any.
  std::optional<terminal::CursorPosition> resumePosition() const { return resume_; }

 private:
  terminal::TextScreen& screen_;
  terminal::Keyboard& keyboard_;
  std::optional<terminal::CursorPosition> resume_;
};

}  // namespace crtbeam::forms
