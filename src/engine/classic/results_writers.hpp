// The lines of the results file: the heading with the gun block, the listed rows of both
// passes and the final results.
#pragma once

#include <string_view>

namespace crtbeam::files {
class ResultsFile;
}

namespace crtbeam::formulas {
struct InputParameters;
struct GunResults;
struct ImmersionLens;
}  // namespace crtbeam::formulas

namespace crtbeam::classic {

class Line;

// The heading "РЕЗУЛЬТАТЫ ВЫЧИСЛЕНИЙ", an empty line and the three lines of the gun block.
void writeResultsHeading(files::ResultsFile& file, const formulas::InputParameters& inputs,
                         const formulas::GunResults& gun, const formulas::ImmersionLens& lens);

// A listed row of the trajectory as the results file has it: one blank, then the console's
// listing line (trajectoryLine), so that the console shows the same text from its second
// character (consoleListingLine): a row is formatted once for both.
void trajectoryRow(Line& line, float Z, float R, float dRdZ, float U, float D2U);
std::string_view consoleListingLine(const Line& row);

struct ResultLines {
  float lensZ;      // Z of the lens row, m
  float screenZ;    // m
  float minRadius;  // m
  float NI0;        // ampere-turns from the input data
  float NI;         // ampere-turns from the trajectory
  float beta0;      // convergence angle from the input data, rad
  float beta;       // convergence angle from the trajectory, rad
};

// The lens and screen lines, the two columns of ampere-turns and angle, and the note.
void writeResultLines(files::ResultsFile& file, const ResultLines& results);
// "  радиус катода Rk=" and "    радиус анода Ra=".
void writeRadiiLine(files::ResultsFile& file, float Rk, float Ra);

}  // namespace crtbeam::classic
