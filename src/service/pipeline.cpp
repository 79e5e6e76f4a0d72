/*
 * Runs the classic calculation step by step and sends its output to the console and the results
 * file. The steps share one CalculationState, which the computing steps take to change and the
 * listing steps only read. They stand here in their working order: the gun, the first pass and its
 * listing, the second pass and its listing, the final results. The computing steps return an
 * Outcome, from which the caller learns whether the step succeeded.
 */
#include "service/pipeline.hpp"

#include "files/results_file.hpp"
#include "reports/console_writers.hpp"
#include "reports/number_format.hpp"
#include "reports/results_writers.hpp"
#include "terminal/console.hpp"

namespace crtbeam::service {

namespace {

// The engine's progress marks drawn on the screen's progress bar.
class ProgressBar final : public classic::Observer {
 public:
  explicit ProgressBar(terminal::Console& screen) : screen_(screen) {}
  // The number of the mark is dropped; the bar is drawn from the calls alone.
  void progressMark(int) override { reports::progressMark(screen_); }

 private:
  terminal::Console& screen_;
};

// A listed row, formatted once for the console (when given) and the results file.
void listRow(const integration::TrajectoryTable& table, std::int32_t row,
             terminal::Console* console, files::ResultsFile& file) {
  reports::Line line;
  reports::trajectoryRow(line, table.Z[row], table.R[row], table.dRdZ[row], table.U[row],
                         table.D2U[row]);
  if (console) console->writeLine(reports::consoleListingLine(line));
  file.writeLine(line);
}

classic::Outcome runPassOnScreen(CalculationState& state, terminal::Console& screen,
                                classic::Outcome (*pass)(CalculationState&, classic::Observer*)) {
  ProgressBar bar(screen);
  const classic::Outcome outcome = pass(state, &bar);
  // A failed pass ends without the signal; the caller learns of the failure from the outcome.
  if (outcome.ok()) reports::endOfPassSignal(screen, state.work.bell, state.work.backspace);
  return outcome;
}

}  // namespace

classic::Outcome startCalculation(CalculationState& state, files::ResultsFile& file) {
  const classic::Outcome outcome = classic::computeGun(state);
  if (outcome.ok()) reports::writeResultsHeading(file, state.inputs, state.gun, state.lens);
  // Flushed on failure too, whether or not the heading was written.
  file.flush();
  return outcome;
}

classic::Outcome runFirstPass(CalculationState& state, terminal::Console& screen) {
  return runPassOnScreen(state, screen, classic::runFirstPass);
}

void listFirstPass(const CalculationState& state, terminal::Console& console,
                   files::ResultsFile& file) {
  console.clearScreen();
  classic::forEachFirstPassListedRow(
      state, [&](std::int32_t row) { listRow(state.table, row, &console, file); });
  console.writeEmptyLine();
  file.flush();
}

classic::Outcome runSecondPass(CalculationState& state, terminal::Console& screen) {
  return runPassOnScreen(state, screen, classic::runSecondPass);
}

// Passes no console, so these rows go to the file alone; the next flush comes with
// computeFinalResults.
void listSecondPass(const CalculationState& state, files::ResultsFile& file) {
  classic::forEachSecondPassListedRow(
      state, [&](std::int32_t row) { listRow(state.table, row, nullptr, file); });
}

classic::Outcome computeFinalResults(CalculationState& state, files::ResultsFile& file) {
  const classic::Outcome outcome = classic::computeFinalResults(state);
  // When only the radii step failed, the other results are still written; the radii line below
  // needs full success.
  if (outcome.ok() || outcome.step == classic::Step::Radii) {
    reports::writeResultLines(file, {state.table.Z[state.results.lensRow], state.results.screenZ,
                                     state.table.minRadius, state.gun.NI0, state.final.NI,
                                     state.gun.beta0, state.final.beta});
  }
  if (outcome.ok()) reports::writeRadiiLine(file, state.final.Rk, state.final.Ra);
  file.flush();
  return outcome;
}

}  // namespace crtbeam::service
