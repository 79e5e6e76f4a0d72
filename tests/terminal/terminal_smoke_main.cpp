// Shows the input form in the real terminal, for the smoke test that runs it in tmux. After the
// editor returns and the terminal is restored, it prints the exit code and the current density
// read from the form.
#include <cstdio>
#include <exception>

#include "forms/program_forms.hpp"
#include "platform/process_end.hpp"
#include "terminal/terminal_keyboard.hpp"
#include "terminal/terminal_screen.hpp"

int main() {
  using namespace crtbeam;
  platform::installFatalSignalHandlers();
  forms::ProgramForms forms;
  int code = 0;
  try {
    terminal::TerminalScreen screen;
    terminal::TerminalKeyboard keyboard(screen);
    forms::FormEditor editor(screen, keyboard);
    screen.clear();
    code = forms::showInputForm(editor, forms.inputForm);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
  formulas::InputParameters parameters;
  const bool read = forms::readInputForm(forms.inputForm, parameters);
  std::printf("exit code %d, j = %g, %s\n", code, static_cast<double>(parameters.j),
              read ? "read" : "not read");
  return 0;
}
