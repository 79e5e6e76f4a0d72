/*
 * Carries out the steps of the calculation through the engine and sends what they produce to the
 * screen and the results file. CalculationState passes the data from step to step, so the order
 * matters: gun, first pass, its listing, second pass, its listing, final results. Both passes
 * share runPassOnScreen and both listings share listRow. The computing steps hand the engine's
 * outcome back to the caller, who must check it before going on.
 */
#include "driver/pipeline.hpp"

#include "files/results_file.hpp"
#include "reports/console_writers.hpp"
#include "reports/number_format.hpp"
#include "reports/results_writers.hpp"
#include "terminal/console.hpp"

namespace crtbeam::driver {

namespace {

// The engine's progress marks drawn on the screen's progress bar.
class ProgressBar final : public engine::Observer {
 public:
  // Keeps a reference, so the console must outlive the bar; runPassOnScreen makes one for each
  // pass.
  explicit ProgressBar(terminal::Console& screen) : screen_(screen) {}
  void progressMark(int) override { reports::progressMark(screen_); }

 private:
  terminal::Console& screen_;
};

// A null console means the row goes to the file only, as the second pass does. The file gets the
// row in either case.
void listRow(const integration::TrajectoryTable& table, std::int32_t row,
             terminal::Console* console, files::ResultsFile& file) {
  if (console) {
    reports::Line line;
    reports::trajectoryLine(line, table.Z[row], table.R[row], table.dRdZ[row], table.U[row],
                            table.D2U[row]);
    console->writeLine(line);
  }
  reports::writeTrajectoryRow(file, table.Z[row], table.R[row], table.dRdZ[row], table.U[row],
                              table.D2U[row]);
}

// The pass is a function pointer because the two differ only in the engine function called. A pass
// that fails gives no end-of-pass signal.
engine::Outcome runPassOnScreen(CalculationState& state, terminal::Console& screen,
                                engine::Outcome (*pass)(CalculationState&, engine::Observer*)) {
  ProgressBar bar(screen);
  const engine::Outcome outcome = pass(state, &bar);
  if (outcome.ok()) reports::endOfPassSignal(screen, state.work.bell, state.work.backspace);
  return outcome;
}

}  // namespace

engine::Outcome startCalculation(CalculationState& state, files::ResultsFile& file) {
  const engine::Outcome outcome = engine::computeGun(state);
  // The heading contains the gun's results, so it waits for them; a failed gun leaves the file
  // without a heading.
  if (outcome.ok()) reports::writeResultsHeading(file, state.inputs, state.gun, state.lens);
  return outcome;
}

engine::Outcome runFirstPass(CalculationState& state, terminal::Console& screen) {
  return runPassOnScreen(state, screen, engine::runFirstPass);
}

void listFirstPass(const CalculationState& state, terminal::Console& console,
                   files::ResultsFile& file) {
  console.clearScreen();
  // The engine chooses which rows are listed; the callback only writes them, to the screen and the
  // file together.
  engine::forEachFirstPassListedRow(
      state, [&](std::int32_t row) { listRow(state.table, row, &console, file); });
  console.writeEmptyLine();
}

engine::Outcome runSecondPass(CalculationState& state, terminal::Console& screen) {
  return runPassOnScreen(state, screen, engine::runSecondPass);
}

void listSecondPass(const CalculationState& state, files::ResultsFile& file) {
  engine::forEachSecondPassListedRow(
      state, [&](std::int32_t row) { listRow(state.table, row, nullptr, file); });
}

engine::Outcome computeFinalResults(CalculationState& state, files::ResultsFile& file) {
  const engine::Outcome outcome = engine::computeFinalResults(state);
  // A failure in the radii step comes after these values are known, so their lines are still
  // written and only the radii line is left out. After any other failure nothing is written here.
  if (outcome.ok() || outcome.step == engine::Step::Radii) {
    reports::writeResultLines(file, {state.table.Z[state.results.lensRow], state.results.screenZ,
                                     state.table.minRadius, state.gun.NI0, state.final.NI,
                                     state.gun.beta0, state.final.beta});
  }
  if (outcome.ok()) reports::writeRadiiLine(file, state.final.Rk, state.final.Ra);
  return outcome;
}

}  // namespace crtbeam::driver
