#include "commands/interactive_cycle.hpp"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "engine/classic/console_writers.hpp"
#include "engine/classic/pipeline.hpp"
#include "files/results_file.hpp"
#include "forms/form_editor.hpp"
#include "forms/program_forms.hpp"
#include "graphics/graphics_mode.hpp"
#include "graphics/graphics_screen.hpp"
#include "graphics/png_output.hpp"
#include "graphics/terminal_picture.hpp"
#include "graphics/trajectory_plot.hpp"
#include "platform/cp866.hpp"
#include "platform/descriptor_output.hpp"
#include "platform/escaped_text.hpp"
#include "service/exit_status.hpp"
#include "terminal/console.hpp"
#include "terminal/terminal_keyboard.hpp"
#include "terminal/terminal_screen.hpp"
#include "terminal/text_screen.hpp"

namespace crtbeam::commands {

namespace {

using platform::cp866Text;

constexpr std::string_view kEndMessage = "Stop - Program terminated.";
// Shown above the input form when Rk/Ra is none of the gun table's keys.
constexpr auto kUnknownRkRa = cp866Text(u8"Rk/Ra должно быть одним из значений таблицы пушки Пирса:");
constexpr unsigned char kMessageAttribute = 0x0E;

void writeAt(terminal::TextScreen& screen, int row, std::string_view text) {
  for (std::size_t column = 0; column < text.size() && column < terminal::TextScreen::kColumns;
       ++column) {
    screen.setCursor({row, static_cast<int>(column)});
    screen.writeCell({static_cast<unsigned char>(text[column]), kMessageAttribute});
  }
  screen.setCursor({0, 0});
}

// The message and the keys of the gun table as the three-character field takes them ("2.0",
// not "2", which typed over "2.8" would change only its first character), on the two rows above
// the form, broken between words.
void writeUnknownRkRa(terminal::TextScreen& screen) {
  std::string rows[2];
  int row = 0;
  auto add = [&](std::string_view word) {
    if (row > 1) return;
    const bool full = !rows[row].empty() &&
                      rows[row].size() + 1 + word.size() > terminal::TextScreen::kColumns;
    if (full && ++row > 1) return;
    if (!rows[row].empty()) rows[row] += ' ';
    rows[row] += word;
  };
  add(kUnknownRkRa);
  for (const formulas::LangmuirRow& key : formulas::LangmuirTable) {
    char text[8];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(key.RkRa));
    add(text);
  }
  writeAt(screen, 0, rows[0]);
  writeAt(screen, 1, rows[1]);
}

CycleEnd normalEnd(const terminal::Console& console) {
  std::string text;
  if (console.anythingWritten() && !console.atLineStart()) text += '\n';
  text.append(kEndMessage).append("\n");
  return {0, text, {}};
}

// The end by a fatal mathematical error: its report once the terminal is given back, and its
// status. The results file keeps what was written before the fault.
CycleEnd fatalEnd(const classic::Outcome& outcome) {
  return {outcome.status, std::string(outcome.report()), {}};
}

std::string plotPathBeside(const std::string& resultsPath) {
  const std::string_view extension = ".res";
  if (resultsPath.size() >= extension.size() &&
      resultsPath.compare(resultsPath.size() - extension.size(), extension.size(), extension) == 0) {
    return resultsPath.substr(0, resultsPath.size() - extension.size()) + ".png";
  }
  return resultsPath + ".png";
}

// The plot in the real terminal: curses steps aside while the picture owns the terminal.
class TerminalPlotDisplay final : public PlotDisplay {
 public:
  explicit TerminalPlotDisplay(terminal::TerminalScreen& screen) : screen_(screen) {}
  void showUntilEnter(const graphics::GraphicsScreen& graphics,
                      const std::string& savedAs) override {
    screen_.suspend();
    terminal::SuspendedTerminalKeyboard keyboard;
    const std::string status =
        savedAs.empty() ? "Enter closes the plot. The picture could not be saved."
                        : "Enter closes the plot. The picture is saved as " +
                              platform::escapeControlCharacters(savedAs) + ".";
    graphics::showAndWaitForEnter(graphics, keyboard, status, STDOUT_FILENO);
    screen_.resume();
  }

 private:
  terminal::TerminalScreen& screen_;
};

}  // namespace

CycleEnd runInteractiveCycle(terminal::TextScreen& screen, terminal::Keyboard& keyboard,
                             PlotDisplay& plotDisplay, const graphics::FontSearch& fonts) {
  classic::CalculationState state;
  forms::ProgramForms programForms;
  forms::FormEditor editor(screen, keyboard);
  terminal::ScreenConsole console(screen);
  files::ResultsFile file;

  // The input form and the file dialog, until a file is open.
  bool unknownKey = false;
  for (;;) {
    console.clearScreen();
    if (unknownKey) {
      writeUnknownRkRa(screen);
    }
    const int code = forms::showInputForm(editor, programForms.inputForm);
    if (code == 0 || code == forms::kInputFormExitRow) return normalEnd(console);
    if (code >= 100) continue;
    if (!forms::readInputForm(programForms.inputForm, state.inputs)) continue;
    unknownKey = formulas::findLangmuirRow(state.inputs.RkRa) == 0;
    if (unknownKey) continue;
    if (forms::chooseResultsFile(editor, programForms.fileNameDialog, file, console) == 2) break;
  }

  classic::computingScreen(console);
  classic::progressBox(console);
  if (const classic::Outcome outcome = classic::startCalculation(state, file); !outcome.ok()) {
    return fatalEnd(outcome);
  }
  if (const classic::Outcome outcome = classic::runFirstPass(state, console); !outcome.ok()) {
    return fatalEnd(outcome);
  }
  classic::listFirstPass(state, console, file);

  for (;;) {
    forms::showLensPositionPrompt(editor, programForms.lensPositionPrompt);
    const auto position = forms::readLensPosition(programForms.lensPositionPrompt);
    if (position && classic::placeLens(state, *position)) break;
  }

  classic::prepareSecondPass(state);
  console.clearScreen();
  classic::computingScreen(console);
  classic::progressBox(console);
  if (const classic::Outcome outcome = classic::runSecondPass(state, console); !outcome.ok()) {
    return fatalEnd(outcome);
  }

  // The plot. The picture is saved beside the results file before the wait for Enter, after
  // which the plot clears its screen. Without its font there is no plot, but the results file
  // is still completed before the font's message ends the program.
  graphics::GraphicsScreen graphicsScreen;
  const graphics::GraphicsStart start = graphics::beginGraphics(graphicsScreen, fonts);
  std::string plotWarning;
  if (start == graphics::GraphicsStart::Ok) {
    const classic::PlotWindow window = classic::plotWindow(state);
    graphics::drawTrajectoryPlot(graphicsScreen, window.zMax, window.rMax, state.table, nullptr);
    const std::string plotPath = plotPathBeside(file.path());
    const graphics::PngWriteResult png = graphics::writePng(graphicsScreen, plotPath);
    // The reason names the file.
    if (!png.written) plotWarning = "crtbeam: the plot was not saved: " + png.error + "\n";
    plotDisplay.showUntilEnter(graphicsScreen, png.written ? plotPath : std::string());
    graphicsScreen.clearScreen();
    graphics::endGraphics(graphicsScreen);
  }

  classic::listSecondPass(state, file);
  if (const classic::Outcome outcome = classic::computeFinalResults(state, file); !outcome.ok()) {
    return fatalEnd(outcome);
  }
  file.close();
  if (start != graphics::GraphicsStart::Ok) {
    // The plot, one of the program's outputs, could not be made.
    return {service::kStatusOutputFailed, std::string(graphics::graphicsStartMessage(start)) + "\n", {}};
  }
  CycleEnd end = normalEnd(console);
  end.warning = plotWarning;
  return end;
}

int runInteractiveProgram() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    platform::writeAll(STDERR_FILENO,
                       "crtbeam: the interactive program needs a terminal on standard input and "
                       "output; for a calculation without one see crtbeam run --help\n");
    return service::kStatusUsage;
  }
  CycleEnd end;
  try {
    terminal::TerminalScreen screen;
    terminal::TerminalKeyboard keyboard(screen);
    TerminalPlotDisplay plotDisplay(screen);
    end = runInteractiveCycle(screen, keyboard, plotDisplay, graphics::FontSearch{});
  } catch (const std::runtime_error& error) {
    platform::writeAll(STDERR_FILENO, std::string("crtbeam: ") + error.what() +
                                          "; for a calculation without a terminal see "
                                          "crtbeam run --help\n");
    return service::kStatusUsage;
  }
  // The terminal is given back here; the end message stands on the normal screen, below any
  // warning. Both are written past the stdio buffer, which curses used.
  platform::writeAll(STDERR_FILENO, end.warning);
  platform::writeAll(STDOUT_FILENO, end.text);
  return end.status;
}

}  // namespace crtbeam::commands
