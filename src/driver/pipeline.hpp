// The calculation pipeline: the gun, the first pass through the immersion lens with its
// listing, the placement of the magnetic lens, the second pass to the beam waist, its listing
// and the final results. The interactive cycle and the headless run call these steps in order
// and do their own work between them (the lens prompt, the computing screens, the plot).
#pragma once

#include "driver/calculation_state.hpp"

namespace crtbeam::platform {
class Console;
class ResultsFile;
}  // namespace crtbeam::platform

namespace crtbeam::driver {

// The gun and the heading of the results file. False, with nothing computed or written, when
// RkRa is none of the keys of the Langmuir table.
bool startCalculation(CalculationState& state, platform::ResultsFile& file);

// The first pass with its progress marks and end-of-pass signal on screen.
void runFirstPass(CalculationState& state, platform::Console& screen);

// The field markers, the cleared screen, the listing of the first pass on the console and in
// the file, and an empty console line.
void listFirstPass(CalculationState& state, platform::Console& console,
                   platform::ResultsFile& file);

// Matches a typed lens position to a stored row; false when it is not acceptable.
bool placeLens(CalculationState& state, float typedPosition);

// The start of the second pass: radius Rx, the gun's slope, bound 0.8.
void prepareSecondPass(CalculationState& state);

// The second pass with its progress marks and end-of-pass signal, then the extent of the
// trajectory and the screen position.
void runSecondPass(CalculationState& state, platform::Console& screen);

// The window of the plot.
struct PlotWindow {
  float zMax;
  float rMax;
};
PlotWindow plotWindow(const CalculationState& state);

// The listing of the second pass, results file only.
void listSecondPass(CalculationState& state, platform::ResultsFile& file);

// The lens and screen results, the ampere-turns, the convergence angle and the radii of
// curvature, written to the results file.
void computeFinalResults(CalculationState& state, platform::ResultsFile& file);

}  // namespace crtbeam::driver
