/*
 * Lays out the heading, trajectory rows and result lines of the results file in fixed columns.
 * Each line is assembled in a temporary Line, which lives until the end of the statement, long
 * enough for writeLine to read its view. The labels are converted to code page 866 at compile
 * time, where a Cyrillic letter takes one byte, so bytes and columns agree.
 */
#include "engine/classic/results_writers.hpp"

#include "engine/classic/console_writers.hpp"
#include "engine/classic/formulas/immersion_lens.hpp"
#include "engine/classic/formulas/input_parameters.hpp"
#include "engine/classic/formulas/pierce_gun.hpp"
#include "engine/classic/number_format.hpp"
#include "files/results_file.hpp"
#include "platform/cp866.hpp"

namespace crtbeam::classic {

namespace {

using platform::cp866Text;

constexpr auto kHeading = cp866Text(u8"       РЕЗУЛЬТАТЫ ВЫЧИСЛЕНИЙ");
constexpr auto kCurrent = cp866Text(u8"  ТОК=");
constexpr auto kCathodeRadius = cp866Text(u8"  РАД.КАТ.=");
constexpr auto kLensAt = cp866Text(u8"  Линза поставлена в точке Z=");
constexpr auto kScreenAt = cp866Text(u8"Экран должен быть в точке Z=");
constexpr auto kFromInputs = cp866Text(u8"    по исходным данным :");
constexpr auto kFromCalculation = cp866Text(u8"по результатам расчета :");
constexpr auto kBetaNote = cp866Text(u8"где BETA - угол схождения пучка на экран");
constexpr auto kCathodeCurvature = cp866Text(u8"  радиус катода Rk=");
constexpr auto kAnodeCurvature = cp866Text(u8"    радиус анода Ra=");

}  // namespace

void writeResultsHeading(files::ResultsFile& file, const formulas::InputParameters& inputs,
                         const formulas::GunResults& gun, const formulas::ImmersionLens& lens) {
  file.writeLine(kHeading);
  file.writeEmptyLine();
  file.writeLine(Line().text(" Y0=").exponent(gun.Y0, 10, 4).text("  DY0=").exponent(gun.DY0, 10, 4));
  // The widths leave little room. A U1 of 1100 prints as "1100." and fills its five places, and an
  // Rc of 0.016 prints as ".016" and fills four. A length of 1 m or more, or a negative one, turns
  // into asterisks in a 4.3 field.
  file.writeLine(Line()
                     .text(" U1=").fixed(lens.U1, 5, 0)
                     .text("  U2=").fixed(inputs.U2, 6, 0)
                     .text("  R=").fixed(inputs.Rc, 4, 3)
                     .text("  S=").fixed(inputs.S, 4, 3));
  file.writeLine(Line()
                     .text(" Z0=").fixed(inputs.Z0, 4, 3)
                     .text(kCurrent).exponent(gun.I, 10, 4)
                     .text(kCathodeRadius).fixed(inputs.R0, 5, 4)
                     .text("  TK=").fixed(inputs.TK, 5, 0));
}

// Appends to the line it is given, so the line must be empty for the space to come first;
// consoleListingLine counts on that space.
void trajectoryRow(Line& line, float Z, float R, float dRdZ, float U, float D2U) {
  line.text(" ");
  trajectoryLine(line, Z, R, dRdZ, U, D2U);
}

// The result points into row and must not outlive it. An empty row would make substr throw, so
// call it only after trajectoryRow.
std::string_view consoleListingLine(const Line& row) { return row.view().substr(1); }

void writeResultLines(files::ResultsFile& file, const ResultLines& results) {
  file.writeEmptyLine();
  file.writeLine(Line().text(kLensAt).fixed(results.lensZ, 5, 4));
  file.writeLine(Line()
                     .blanks(2).text(kScreenAt).fixed(results.screenZ, 5, 4)
                     .blanks(5).text("R=").exponent(results.minRadius, 9, 4));
  file.writeEmptyLine();
  file.writeLine(Line().blanks(5).text(kFromInputs).blanks(5).text(kFromCalculation));
  // An exponent number with four decimals takes nine characters, as in ".1235E+02". The first
  // column therefore has no place for a minus sign, while the second, ten wide, has one to spare.
  file.writeLine(Line().text("I*N=").blanks(10).exponent(results.NI0, 9, 4)
                     .blanks(12).exponent(results.NI, 10, 4));
  file.writeLine(Line().text("BETA=").blanks(10).exponent(results.beta0, 9, 4)
                     .blanks(12).exponent(results.beta, 10, 4));
  file.writeLine(Line().blanks(10).text(kBetaNote));
  file.writeEmptyLine();
}

// Kept apart from writeResultLines so that the results can be written without it when the radii
// could not be computed.
void writeRadiiLine(files::ResultsFile& file, float Rk, float Ra) {
  file.writeLine(Line().text(kCathodeCurvature).exponent(Rk, 9, 4)
                     .text(kAnodeCurvature).exponent(Ra, 9, 4));
}

}  // namespace crtbeam::classic
