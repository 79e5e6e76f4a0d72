// The console texts of a calculation: the computing screen with its progress box, the
// progress marks, the end-of-pass signal and the listing lines.
#pragma once

#include <string_view>

namespace crtbeam::terminal {
class Console;
}

namespace crtbeam::classic {

class Line;

// "ВЫЧИСЛЕНИЕ РЕЗУЛЬТАТОВ... " on the tenth console line from here.
void computingScreen(terminal::Console& console);
// The box of the progress bar; the cursor is left on the bar's first cell.
void progressBox(terminal::Console& console);
// One full block on the bar, line left open.
void progressMark(terminal::Console& console);
// A blank, the bell and a backspace, closing the open line.
void endOfPassSignal(terminal::Console& console, char bell, char backspace);

// A listed row: "Z=" fixed 5.4, "   R=" exponent 9.4, "   dR/dZ=" exponent 10.4,
// "   U=" fixed 6.0, "   D2U=" exponent 10.4; the results file puts one blank in front.
void trajectoryLine(Line& line, float Z, float R, float dRdZ, float U, float D2U);

}  // namespace crtbeam::classic
