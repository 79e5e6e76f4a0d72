// The lines of the results file: the heading with the gun block, the listed rows of both
// passes and the final results.
#pragma once

namespace crtbeam::files {
class ResultsFile;
}

namespace crtbeam::physics {
struct InputParameters;
struct GunResults;
struct ImmersionLens;
}  // namespace crtbeam::physics

namespace crtbeam::reports {

// The heading "РЕЗУЛЬТАТЫ ВЫЧИСЛЕНИЙ", an empty line and the three lines of the gun block.
void writeResultsHeading(files::ResultsFile& file, const physics::InputParameters& inputs,
                         const physics::GunResults& gun, const physics::ImmersionLens& lens);

// A listed row of the trajectory: the console line with one blank in front.
void writeTrajectoryRow(files::ResultsFile& file, float Z, float R, float dRdZ, float U,
                        float D2U);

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

}  // namespace crtbeam::reports
