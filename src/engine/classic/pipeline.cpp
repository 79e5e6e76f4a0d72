/*
 * Runs the calculation step by step and writes what each step yields to the console and the
 * results file. The functions here overload the calculation's own steps of the same name, adding a
 * console or file parameter and calling the plain version inside. All steps share one
 * CalculationState, whose table the second pass partly overwrites, so the first pass must be
 * listed before the second is prepared. Lines for the file are held until a flush, which comes at
 * the end of the three steps that complete a phase.
 */
#include "engine/classic/pipeline.hpp"

#include "engine/classic/console_writers.hpp"
#include "engine/classic/number_format.hpp"
#include "engine/classic/results_writers.hpp"
#include "files/results_file.hpp"
#include "terminal/console.hpp"

namespace crtbeam::classic {

namespace {

// The calculation's progress marks drawn on the screen's progress bar.
class ProgressBar final : public Observer {
 public:
  explicit ProgressBar(terminal::Console& screen) : screen_(screen) {}
  // The qualified name is needed: unqualified, it would find this member and not the function that
  // draws on a console.
  void progressMark(int) override { classic::progressMark(screen_); }

 private:
  // Borrowed, so the console must outlive the bar, which lasts for one pass.
  terminal::Console& screen_;
};

// A listed row, formatted once for the console (when given) and the results file.
void listRow(const integration::TrajectoryTable& table, std::int32_t row,
             terminal::Console* console, files::ResultsFile& file) {
  Line line;
  trajectoryRow(line, table.Z[row], table.R[row], table.dRdZ[row], table.U[row],
                         table.D2U[row]);
  // The second pass gives no console. The file gets the whole line, the console the line without
  // its leading space.
  if (console) console->writeLine(consoleListingLine(line));
  file.writeLine(line);
}

// The pointer's type selects the overload that takes an Observer, so callers can pass the bare
// name runFirstPass without calling themselves.
Outcome runPassOnScreen(CalculationState& state, terminal::Console& screen,
                                Outcome (*pass)(CalculationState&, Observer*)) {
  ProgressBar bar(screen);
  const Outcome outcome = pass(state, &bar);
  // Signalled only after success, and read from the state once the pass has run.
  if (outcome.ok()) endOfPassSignal(screen, state.work.bell, state.work.backspace);
  return outcome;
}

}  // namespace

Outcome startCalculation(CalculationState& state, files::ResultsFile& file) {
  const Outcome outcome = computeGun(state);
  if (outcome.ok()) writeResultsHeading(file, state.inputs, state.gun, state.lens);
  // Flushed on failure too, though no heading was added then.
  file.flush();
  return outcome;
}

Outcome runFirstPass(CalculationState& state, terminal::Console& screen) {
  return runPassOnScreen(state, screen, runFirstPass);
}

void listFirstPass(const CalculationState& state, terminal::Console& console,
                   files::ResultsFile& file) {
  console.clearScreen();
  forEachFirstPassListedRow(
      state, [&](std::int32_t row) { listRow(state.table, row, &console, file); });
  console.writeEmptyLine();
  file.flush();
}

Outcome runSecondPass(CalculationState& state, terminal::Console& screen) {
  return runPassOnScreen(state, screen, runSecondPass);
}

// Does not flush: the rows wait for computeFinalResults, which sends them out together with the
// result lines.
void listSecondPass(const CalculationState& state, files::ResultsFile& file) {
  forEachSecondPassListedRow(
      state, [&](std::int32_t row) { listRow(state.table, row, nullptr, file); });
}

Outcome computeFinalResults(CalculationState& state, files::ResultsFile& file) {
  const Outcome outcome = computeFinalResults(state);
  // A failure in the radii comes after the values printed here are known, so they are still
  // written and only the radii line is left out. An earlier failure leaves just the second listing
  // to be flushed.
  if (outcome.ok() || outcome.step == Step::Radii) {
    writeResultLines(file, {state.table.Z[state.results.lensRow], state.results.screenZ,
                                     state.table.minRadius, state.gun.NI0, state.final.NI,
                                     state.gun.beta0, state.final.beta});
  }
  if (outcome.ok()) writeRadiiLine(file, state.final.Rk, state.final.Ra);
  file.flush();
  return outcome;
}

Outcome runListedCalculation(CalculationState& state, float lensPosition,
                             terminal::StreamConsole& listing, files::ResultsFile& file,
                             std::optional<CalculationState>* afterFirstPass,
                             const std::function<void(int pass)>& passListed) {
  // Takes the progress marks and end-of-pass signals, keeping them out of the listing.
  terminal::NullConsole screen;
  if (Outcome outcome = startCalculation(state, file); !outcome.ok()) return outcome;
  const Outcome firstPass = runFirstPass(state, screen);
  // Copied before the outcome is checked, so the caller also gets the state of a first pass that
  // failed. If the gun fails, the optional is left untouched.
  if (afterFirstPass) *afterFirstPass = state;
  if (!firstPass.ok()) return firstPass;
  // the listing in one write; nothing else writes to standard output meanwhile
  listing.setBuffered(true);
  listFirstPass(state, listing, file);
  listing.setBuffered(false);
  if (passListed) passListed(1);
  // By now the first listing is already out, so a refused position still leaves the heading and
  // that listing in the file.
  if (!placeLens(state, lensPosition)) return Outcome::lensRejected();
  prepareSecondPass(state);
  if (Outcome outcome = runSecondPass(state, screen); !outcome.ok()) return outcome;
  listSecondPass(state, file);
  // Called before the second listing is flushed; that happens in the step below.
  if (passListed) passListed(2);
  return computeFinalResults(state, file);
}

}  // namespace crtbeam::classic
