/*
 * Writes the console texts of a calculation and builds its listing rows. The cursor is the only
 * link between the progress functions: progressBox parks it on the bar, each progressMark fills
 * one cell and endOfPassSignal closes the line, so other output in between would displace the bar.
 */
#include "engine/classic/console_writers.hpp"

#include <array>

#include "engine/classic/number_format.hpp"
#include "platform/cp866.hpp"
#include "terminal/console.hpp"

namespace crtbeam::classic {

namespace {

using platform::cp866Text;

constexpr auto kComputing = cp866Text(u8"                          ВЫЧИСЛЕНИЕ РЕЗУЛЬТАТОВ... ");
constexpr auto kBoxTop = cp866Text(
    u8"           ╔══════════════════════════════════════════════════════╗");
// The bar's first cell is at column 14, counted from 0.
constexpr auto kBoxMiddle = cp866Text(
    u8"           ║  ░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░  ║");
constexpr auto kBoxBottom = cp866Text(
    u8"           ╚══════════════════════════════════════════════════════╝");
constexpr auto kMark = cp866Text(u8"█");
// From the cell after the box's bottom right corner back to the bar's first cell.
constexpr int kBackToBar = 133;

}  // namespace

void computingScreen(terminal::Console& console) {
  for (int i = 0; i < 9; ++i) console.writeEmptyLine();
  console.writeLine(kComputing);
  for (int i = 0; i < 5; ++i) console.writeEmptyLine();
}

void progressBox(terminal::Console& console) {
  console.writeLine(kBoxTop);
  console.writeLine(kBoxMiddle);
  // The line stays open because kBackToBar counts from column 67 of this row; with 80-column rows,
  // 80 + 67 - 14 = 133.
  console.writeLine(kBoxBottom, true);
  console.moveCursorBack(kBackToBar);
}

void progressMark(terminal::Console& console) { console.writeLine(kMark, true); }

void endOfPassSignal(terminal::Console& console, char bell, char backspace) {
  const std::array<char, 3> signal = {' ', bell, backspace};
  // Ends the row that the marks left open.
  console.writeLine({signal.data(), signal.size()});
}

// Appends to the line without clearing it, so a caller's leading blank stays.
void trajectoryLine(Line& line, float Z, float R, float dRdZ, float U, float D2U) {
  line.text("Z=").fixed(Z, 5, 4);
  line.text("   R=").exponent(R, 9, 4);
  line.text("   dR/dZ=").exponent(dRdZ, 10, 4);
  line.text("   U=").fixed(U, 6, 0);
  line.text("   D2U=").exponent(D2U, 10, 4);
}

}  // namespace crtbeam::classic
