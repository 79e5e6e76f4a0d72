// The classic calculation with its own outputs: the steps of calculation.hpp, each followed by
// what the classic model writes of it, the heading and gun block, the progress marks and the
// end-of-pass signal, the listings on the console and in the results file, the result lines.
// The interactive cycle and the headless run call these steps in order and do their own work
// between them (the lens prompt, the computing screens, the plot). A step that fails returns
// its outcome with nothing of the failed step written; the caller ends with its report.
//
// The results file gets its lines in three phases, each written in one go at the end of the
// step that completes it, whatever its outcome: the heading (startCalculation), the first
// listing (listFirstPass), and the second listing with the result lines (computeFinalResults).
// Between the steps nothing of the file is held, so the caller may wait for the user there.
#pragma once

#include <functional>
#include <optional>

#include "engine/classic/calculation.hpp"

namespace crtbeam::terminal {
class Console;
class StreamConsole;
}  // namespace crtbeam::terminal
namespace crtbeam::files {
class ResultsFile;
}  // namespace crtbeam::files

namespace crtbeam::classic {

// The gun and the heading of the results file. UnknownRkRa, with nothing computed or written,
// when RkRa is none of the keys of the Langmuir table; a MathError with nothing written.
Outcome startCalculation(CalculationState& state, files::ResultsFile& file);

// The first pass with its progress marks and end-of-pass signal on screen.
Outcome runFirstPass(CalculationState& state, terminal::Console& screen);

// The cleared screen, the listing of the first pass on the console and in the file, and an
// empty console line.
void listFirstPass(const CalculationState& state, terminal::Console& console,
                   files::ResultsFile& file);

// Matching a typed lens position to a stored row (false when it is not acceptable) and the
// start of the second pass write nothing: they are the calculation's own (placeLens,
// prepareSecondPass).

// The second pass with its progress marks and end-of-pass signal, then the extent of the
// trajectory and the screen position.
Outcome runSecondPass(CalculationState& state, terminal::Console& screen);

// The listing of the second pass, results file only; written with the result lines.
void listSecondPass(const CalculationState& state, files::ResultsFile& file);

// The lens and screen results, the ampere-turns, the convergence angle and the radii of
// curvature, written to the results file as far as they were computed.
Outcome computeFinalResults(CalculationState& state, files::ResultsFile& file);

// The steps above in order, headless, up to the first that fails: the first pass's listing on
// listing in one write, the results file in its three phases. afterFirstPass, when given,
// receives the state as the first pass left it (before the second pass replaces the rows
// behind the lens); passListed, when given, is told each pass (1, 2) once it is listed.
Outcome runListedCalculation(CalculationState& state, float lensPosition,
                             terminal::StreamConsole& listing, files::ResultsFile& file,
                             std::optional<CalculationState>* afterFirstPass,
                             const std::function<void(int pass)>& passListed = {});

}  // namespace crtbeam::classic
