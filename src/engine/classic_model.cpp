/*
 * Runs the float calculation of the beam (gun, first pass, lens placement, second pass, final
 * results) behind the engine's Model interface. A Design is narrowed to float inputs, then
 * computed either by the batch, which yields figures alone, or step by step with the
 * CalculationState kept, when the request asks for more. Both ways end in fillEvaluation, so
 * figures, verdict and warnings are derived alike. Summary, trajectory, plot and column picture
 * are read from the kept state afterwards. The two passes share one table: the second pass writes
 * its rows after the lens row, so the state is copied after the first pass wherever the whole of
 * that pass is wanted.
 */
#include "engine/classic_model.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>

#include "engine/classic/batch.hpp"
#include "engine/classic/formulas/immersion_lens.hpp"
#include "engine/classic/formulas/pierce_gun.hpp"
#include "engine/classic/pipeline.hpp"
#include "engine/column_picture.hpp"
#include "engine/json.hpp"
#include "files/results_file.hpp"
#include "platform/float_text.hpp"
#include "platform/math_errors.hpp"
#include "platform/work_pool.hpp"
#include "terminal/console.hpp"

namespace crtbeam::engine {

namespace {

using classic::PointResult;
using formulas::InputParameters;

// ---- The tables -----------------------------------------------------------------------------

constexpr std::size_t kInputCount = formulas::kInputParameters.size();

// The keys of the gun's table, the only values of Rk/Ra the model computes.
constexpr std::array<double, formulas::LangmuirTable.size()> kRkRaKeys = [] {
  // Taken from the gun's table at compile time, so that a row added to the table becomes an
  // accepted key without a change here.
  std::array<double, formulas::LangmuirTable.size()> keys{};
  for (std::size_t k = 0; k < keys.size(); ++k) keys[k] = formulas::LangmuirTable[k].RkRa;
  return keys;
}();

// The span each slider of the design page covers, by input.
constexpr SliderSpan kSliders[] = {
    {"j", 500, 30000}, {"R0", 0.0002, 0.004}, {"Ua", 200, 5000},     {"RkRa", 1.1, 3.2},
    {"TK", 300, 2500}, {"Z0", 0.01, 0.1},     {"Rc", 0.004, 0.03},   {"S", 0.0005, 0.015},
    {"U2", 2000, 80000}, {"Rx", 0.002, 0.025}, {"Lscreen", 0.05, 0.5}, {"Rm", 0.02, 0.15},
};

// Every input takes any float, Rk/Ra a key of the gun's table; the start values are those of
// the input form.
constexpr std::array<InputSpec, kInputCount> kInputs = [] {
  // A default InputParameters supplies the start values. They are read through the member pointer
  // of each table entry, so the name, unit and start value of input k cannot come apart, and index
  // k means the same input in kInputs and in kInputParameters.
  constexpr InputParameters start{};
  std::array<InputSpec, kInputCount> inputs{};
  for (std::size_t k = 0; k < kInputCount; ++k) {
    const formulas::InputParameterInfo& info = formulas::kInputParameters[k];
    InputSpec& input = inputs[k];
    input.name = info.name;
    input.symbol = info.symbol;
    input.unit = info.unit;
    input.meaning = info.meaning;
    input.start = start.*(info.field);
    // The bounds are the largest finite floats because classicInputs narrows each value to float:
    // 1e39 is an ordinary double but lies beyond what a float can hold.
    input.range = {-std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    input.precision = Precision::Float;
    // the calculation's own check of the inputs (classic::addInputWarnings)
    input.column = input.range;
    // Only column is narrowed for a positive input; range keeps its full span.
    if (info.positive) input.column = {0, std::numeric_limits<float>::max(), false, true};
    // This joins two inputs, so no fixed bounds can express it. The field window starts at Z0 - 2
    // Rc (samplePotential uses the same bound), so with Rc = 0.01 a Z0 of 0.05 starts the field at
    // 0.03 m, while a Z0 of 0.02 would start it at the cathode itself.
    if (info.field == &InputParameters::Z0) input.columnCondition = "above 2 Rc";
    if (info.field == &InputParameters::RkRa) {
      input.keys = kRkRaKeys;
      input.keysOf = "the gun's table";
    }
  }
  setSliders(inputs, kSliders);
  return inputs;
}();

// Position of Rk/Ra among the inputs, found by its member pointer so that reordering the parameter
// table does no harm. The loop has no end test: it runs at compile time, where stepping past the
// array is an error that stops the build.
constexpr std::size_t kRkRaInput = [] {
  std::size_t k = 0;
  while (formulas::kInputParameters[k].field != &InputParameters::RkRa) ++k;
  return k;
}();

using Figure = FigureEntry<PointResult>;

// The member is a template argument, so each figure gets a plain function whose address fits the
// value pointer of its entry. The float is widened to double without loss.
template <float classic::Figures::*field>
std::optional<double> numberOf(const PointResult& result) {
  return result.figures.*field;
}
// Flags travel in the same optional double as numbers, as 1 or 0.
template <bool classic::Figures::*field>
std::optional<double> flagOf(const PointResult& result) {
  return result.figures.*field ? 1.0 : 0.0;
}

constexpr Figure number(std::string_view name, std::string_view unit, std::string_view meaning,
                        std::optional<double> (*value)(const PointResult&)) {
  return {{name, unit, meaning, FigureKind::Number, Precision::Float}, value};
}
constexpr Figure flag(std::string_view name, std::string_view meaning,
                      std::optional<double> (*value)(const PointResult&)) {
  return {{name, "", meaning, FigureKind::Flag, Precision::Float}, value};
}

// The figures of a completed calculation, in the order of the sweep's records.
constexpr std::array<Figure, 11> kFigureEntries = {{
    number("lensZ", "m", "Z of the stored point of the first pass that takes the magnetic lens",
           numberOf<&classic::Figures::lensZ>),
    number("screenZ", "m", "Z of the beam waist behind the lens, where the screen stands",
           numberOf<&classic::Figures::screenZ>),
    number("throw", "m", "screenZ - lensZ", numberOf<&classic::Figures::throwDistance>),
    number("minRadius", "m", "the beam radius at the waist: the spot radius",
           numberOf<&classic::Figures::minRadius>),
    number("beta", "rad", "convergence angle of the beam on the screen",
           numberOf<&classic::Figures::beta>),
    number("lensPower", "1/m", "optical power of the magnetic lens",
           numberOf<&classic::Figures::lensPower>),
    number("NI", "A", "ampere-turns of the coil", numberOf<&classic::Figures::NI>),
    number("Rk", "m", "radius of curvature of the cathode", numberOf<&classic::Figures::Rk>),
    number("Ra", "m", "radius of curvature of the anode", numberOf<&classic::Figures::Ra>),
    flag("firstPassConverged", "the first pass met the integrator's error bound to its end",
         flagOf<&classic::Figures::firstPassConverged>),
    flag("secondPassConverged", "the second pass met the integrator's error bound to its end",
         flagOf<&classic::Figures::secondPassConverged>),
}};
// Specs in the order of the entries: fillEvaluation sets figure k from entry k, so the index has
// to mean the same in both arrays.
constexpr auto kFigures = specsOf(kFigureEntries);
// An input or figure added beyond the engine's limits stops the build here.
static_assert(kFigures.size() <= kMaxFigures && kInputs.size() <= kMaxInputs);

using Column = TrajectoryColumn;
// The order is a contract with appendRow, which fills its values by position. A column added,
// removed or moved here needs the same change there.
constexpr std::array<Column, 10> kTrajectoryColumns = {{
    {"pass", "pass", ColumnKind::Integer, Precision::Float},
    {"row", "row", ColumnKind::Integer, Precision::Float},
    {"Z", "Z (m)", ColumnKind::Number, Precision::Float},
    {"R", "R (m)", ColumnKind::Number, Precision::Float},
    {"dRdZ", "dR/dZ", ColumnKind::Number, Precision::Float},
    {"U", "U (V)", ColumnKind::Number, Precision::Float},
    {"D2U", "D2U (V/m^2)", ColumnKind::Number, Precision::Float},
    {"halvings", "halvings", ColumnKind::Integer, Precision::Float},
    {"listed", "listed", ColumnKind::Flag, Precision::Float},
    // Z not above every Z before it in the pass: the integrator's last double step, cut to end
    // at the pass's bound, can be shorter than the float spacing of Z there, so that its middle
    // point lies a float step or two below the row before it and its end at that row's Z
    {"stepBack", "stepBack", ColumnKind::Flag, Precision::Float},
}};

// MathError and Done give an empty text: they have no wording of their own here, and a run-time
// error is told by its code and step instead.
std::string_view failureOf(classic::OutcomeKind kind, bool plural) {
  switch (kind) {
    case classic::OutcomeKind::LensRejected:
      return plural ? "lens positions rejected" : "lens position rejected";
    case classic::OutcomeKind::UnknownRkRa:
      return plural ? "Rk/Ra that are no keys" : "Rk/Ra that is no key";
    case classic::OutcomeKind::MathError:
    case classic::OutcomeKind::Done:
      break;
  }
  return {};
}

// Whether the request asks for more than the figures, which the batch of points computes.
bool wantsMore(const Request& request) {
  // A new part of Request that needs the calculation's state has to be added here, or the batch
  // path would pass over it in silence. The note callback is left out on purpose of this test: a
  // request with only a note still takes the batch and gets no notes.
  return request.trajectory || request.summary || request.resultsFile || request.picture ||
         request.plot || request.listing || request.results;
}

// What a pass did, for --verbose.
std::string passNote(const char* pass, const classic::PassFigures& figures) {
  return std::string(pass) + ": rows up to " + std::to_string(figures.lastRow) + ", last Z = " +
         platform::shortestText(figures.lastZ) + " m, " +
         std::to_string(figures.derivativeEvaluations) + " derivative evaluations, halving count " +
         std::to_string(figures.halvings) + ", " + std::to_string(figures.listedRows) +
         " rows listed";
}

// The order of the tests decides which verdict wins. A rejected lens is picked out before the
// general failure test, which would catch it too. A missing waist in the second pass goes before
// convergence, so a result with both troubles counts as NoFocus.
Verdict verdictOf(const PointResult& result) {
  if (result.outcome.kind == classic::OutcomeKind::LensRejected) return Verdict::NoLensPosition;
  if (!result.outcome.ok()) return Verdict::Failed;
  if (result.warnings.has(classic::WarningKind::NoWaist, 2)) return Verdict::NoFocus;
  if (!result.figures.firstPassConverged || !result.figures.secondPassConverged) {
    return Verdict::NotConverged;
  }
  return Verdict::Design;
}

// The kind goes into the engine's warning as a bare code, which classicWarning turns back into the
// kind. The two functions must stay inverse to each other.
Warning doorWarning(const classic::Warning& warning) {
  return {classic::warningName(warning.kind), static_cast<std::uint8_t>(warning.kind),
          static_cast<std::int8_t>(warning.pass), warning.input, warning.Z, warning.value};
}

// Valid only for warnings that came from doorWarning: a code from another model would be cast to
// an unrelated kind. Z and value began as floats, so narrowing them again gives back the same
// numbers.
classic::Warning classicWarning(const Warning& warning) {
  return {static_cast<classic::WarningKind>(warning.code), warning.pass,
          static_cast<float>(warning.Z), static_cast<float>(warning.value), warning.input};
}

// ---- The summary ------------------------------------------------------------------------------

void passFigures(Json& pass, const classic::PassFigures& figures, bool converged) {
  // Convergence is handed in because the callers derive it from the NotConverged warning of the
  // pass, not from the pass's own figures.
  pass["halvings"] = figures.halvings;
  pass["derivativeEvaluations"] = figures.derivativeEvaluations;
  pass["listedRows"] = figures.listedRows;
  pass["tableFull"] = figures.tableFull;
  pass["converged"] = converged;
}

// ---- The trajectory -------------------------------------------------------------------------

// Which listings of the results file were written when the calculation ended at this outcome.
struct Listings {
  // secondPassRun is kept apart from second, since a second pass that fails part-way has stored
  // rows to show but no listing.
  bool first = false, second = false, secondPassRun = false;
};

// Rests on the order of the Step values. An outcome that is not ok carries the step that failed,
// so every step before it is complete: a run-time error in SecondPass gives first and
// secondPassRun true but second false.
Listings listingsAt(const classic::Outcome& outcome) {
  using classic::Step;
  const Step step = outcome.ok() ? Step::Done : outcome.step;
  Listings listings;
  listings.first = step >= Step::LensPlacement;
  // A rejected lens is excluded by its kind, because no second pass follows a rejection.
  listings.secondPassRun =
      step >= Step::SecondPass && outcome.kind != classic::OutcomeKind::LensRejected;
  listings.second = step >= Step::FinalResults;
  return listings;
}

// A row of a pass; farthest is the largest Z of the pass's rows before it, kept up to date.
void appendRow(Trajectory& trajectory, const integration::TrajectoryTable& table, int pass,
               std::int32_t row, bool listed, float& farthest) {
  const auto i = static_cast<std::size_t>(row);
  // A negative count in the table means that the row has no halving count to show; it becomes NaN
  // rather than a number that could be taken for one.
  const double halvings =
      table.halvings[i] >= 0 ? table.halvings[i] : std::numeric_limits<double>::quiet_NaN();
  // Written as a negation so that an equal Z also counts as a step back. Rows at 0.10, 0.12, 0.119
  // and 0.12 get the flags 0, 0, 1 and 1: the last row only reaches the farthest Z again.
  const bool stepBack = !(table.Z[i] > farthest);
  farthest = std::max(farthest, table.Z[i]);
  // Same order and number as kTrajectoryColumns; the loop below runs over the columns and reads
  // this array by the same index.
  const double values[] = {static_cast<double>(pass), static_cast<double>(row), table.Z[i],
                           table.R[i], table.dRdZ[i], table.U[i], table.D2U[i], halvings,
                           listed ? 1.0 : 0.0, stepBack ? 1.0 : 0.0};
  for (std::size_t c = 0; c < trajectory.values.size(); ++c) trajectory.values[c].push_back(values[c]);
}

// ---- The model --------------------------------------------------------------------------------

// A fresh evaluation filled from a result (a sweep fills millions: no outcome texts are built
// for a calculation that completed).
void fillEvaluation(Evaluation& evaluation, const PointResult& result) {
  // Figures are set only for a completed calculation, so a failed one leaves them unset instead of
  // showing half-computed values. Verdict and warnings are filled in both cases, as a failed
  // calculation can have warned before it stopped.
  if (result.outcome.ok()) {
    evaluation.outcome.status = result.outcome.status;
    for (std::size_t k = 0; k < kFigureEntries.size(); ++k) {
      evaluation.setFigure(k, kFigureEntries[k].value(result));
    }
  } else {
    evaluation.outcome = doorOutcome(result.outcome);
  }
  evaluation.verdict = verdictOf(result);
  // Warnings are added to those already held, which is one reason why the evaluation has to be a
  // fresh one.
  for (const classic::Warning& warning : result.warnings.items()) {
    evaluation.warnings.add(doorWarning(warning));
  }
}

// Holds no data of its own: each calculation lives in the locals of the call that runs it, and the
// single instance serves all designs.
class ClassicModel final : public Model {
 public:
  std::string_view name() const override { return "classic"; }
  std::string_view title() const override { return "the classic model"; }
  std::span<const InputSpec> inputs() const override { return kInputs; }
  std::span<const FigureSpec> figures() const override { return kFigures; }
  Precision precision() const override { return Precision::Float; }
  // The float nearest to 0.1, widened to double (about 0.1000000015), so that narrowing it in
  // evaluate gives back exactly the same lens position.
  double defaultLens() const override { return 0.1f; }
  FigureRoles roles() const override { return {"minRadius", "NI"}; }
  std::span<const TrajectoryColumn> trajectoryColumns() const override {
    return kTrajectoryColumns;
  }

  // A wrong Rk/Ra gets the gun's own message. Everything else, an accepted Rk/Ra included, goes on
  // to the general check.
  std::optional<std::string> checkInput(std::size_t input, double value) const override {
    if (input == kRkRaInput && !kInputs[input].accepts(value)) {
      return classic::unknownRkRaMessage(static_cast<float>(value));
    }
    return Model::checkInput(input, value);
  }

  // Within the first pass, which runs from the cathode to 0.15 m.
  Range lensSlider() const override { return {0.015, 0.14}; }

  bool hasColumnPicture() const override { return true; }
  bool hasTrajectoryPlot() const override { return true; }
  bool writesListing() const override { return true; }

  // Three ways to compute: the batch's single point when figures suffice, the listed calculation
  // when a listing or results file is wanted, and otherwise the bare steps. The last two leave the
  // same things behind (outcome, state and the state after the first pass), from which the rest of
  // the method builds the requested extras.
  Evaluation evaluate(const Design& design, const Request& request) const override {
    const InputParameters inputs = classicInputs(design);
    const auto lens = static_cast<float>(design.lens());
    if (!wantsMore(request)) return classicEvaluation(classic::computePoint(inputs, lens));
    classic::CalculationState state;
    state.inputs = inputs;
    std::optional<classic::CalculationState> afterFirstPass;
    classic::Outcome outcome;
    auto resultsFile = std::make_shared<ModelFile>();
    resultsFile->mediaType = "text/plain; charset=IBM866";
    resultsFile->fileName = "crtbeam.res";
    if (request.resultsFile || request.results || request.listing) {
      // The steps with their listing and results file, as `crtbeam run` writes them: into the
      // caller's as they are computed, or the results file in memory and no listing.
      files::ResultsFile inMemory;
      // The file writes into the bytes of resultsFile, so it lives only in this block and is gone
      // before resultsFile is handed to the evaluation.
      if (!request.results) inMemory.openInMemory(resultsFile->bytes);
      files::ResultsFile& file = request.results ? *request.results : inMemory;
      // runListedCalculation takes its console by reference, so one is needed even when no listing
      // was asked for.
      terminal::StreamConsole unwritten(-1);
      terminal::StreamConsole& listing = request.listing ? *request.listing : unwritten;
      outcome = classic::runListedCalculation(
          state, lens, listing, file, &afterFirstPass, [&](int pass) {
            // The callback is passed along even when the request has no note, and the test is made
            // here. It reads state by reference and so sees the figures of the pass it is called
            // for.
            if (!request.note) return;
            request.note(pass == 1 ? passNote("first pass", state.firstPass)
                                   : passNote("second pass", state.secondPass));
          });
    } else {
      // The steps of calculateAll one by one, keeping the state after the first pass.
      classic::Calculation calculation(inputs);
      outcome = calculation.computeGun();
      if (outcome.ok()) {
        // The copy below is taken whether or not the pass succeeded, so the trajectory can still
        // show the rows stored before a failure. It has to come before the second pass, which
        // overwrites the rows after the lens row.
        outcome = calculation.runFirstPass();
        afterFirstPass = calculation.state();
      }
      // placeLens answers only yes or no, so the refusal is turned into an outcome here. Each
      // later step is guarded by ok(), which keeps the first failure in outcome to the end.
      if (outcome.ok() && !calculation.placeLens(lens)) outcome = classic::Outcome::lensRejected();
      if (outcome.ok()) outcome = calculation.runSecondPass();
      if (outcome.ok()) outcome = calculation.computeFinalResults();
      // Copied after a failure too, since the summary reports the sections of the steps that were
      // completed.
      state = calculation.state();
    }
    Evaluation evaluation = classicEvaluation({outcome, classic::figures(state), state.warnings});
    // The message is made here and not in fillEvaluation because it needs the rows of the table,
    // which a PointResult does not carry. The caller's own text of the position is preferred, so
    // "0.10" is quoted as it was given.
    if (outcome.kind == classic::OutcomeKind::LensRejected) {
      evaluation.outcome.message = classic::lensRejectedMessage(
          state.table,
          request.lensText.empty() ? platform::shortestText(lens) : std::string(request.lensText),
          lens);
    }
    if (request.listing) evaluation.estimates = {{"NI", state.gun.NI0}, {"beta", state.gun.beta0}};
    if (request.summary) {
      Json summary = classicSummary(state, &outcome, lens);
      // classicSummary sees only the state and the outcome, so the message kept in the evaluation
      // is added afterwards.
      if (!evaluation.outcome.message.empty()) {
        summary["outcome"]["message"] = evaluation.outcome.message;
      }
      evaluation.summary = std::make_shared<const Json>(std::move(summary));
    }
    if (request.trajectory) {
      // Without a state after the first pass, as when the gun step failed, the trajectory gets its
      // columns and two empty parts.
      evaluation.trajectory = std::make_shared<const Trajectory>(
          classicTrajectory(afterFirstPass ? &*afterFirstPass : nullptr, state, outcome));
    }
    // Handed over only when the text was written into memory; with request.results it went to the
    // caller's file and these bytes were never filled.
    if (request.resultsFile && !request.results) evaluation.resultsFile = std::move(resultsFile);
    if (request.plot && outcome.ok()) {
      auto plot = std::make_shared<TrajectoryPlot>();
      const classic::PlotWindow window = classic::plotWindow(state);
      plot->zMax = window.zMax;
      plot->rMax = window.rMax;
      // The count is held to the table's capacity before it is used as a length, so that a count
      // beyond it cannot stretch the copies.
      const std::int32_t rows =
          std::clamp(state.table.rowCount, 0, integration::TrajectoryTable::kCapacity);
      // Rows are numbered from 1 and element 0 is no row, hence the shift: with 3 rows, elements
      // 1, 2 and 3 are copied.
      plot->Z.assign(state.table.Z.begin() + 1, state.table.Z.begin() + 1 + rows);
      plot->R.assign(state.table.R.begin() + 1, state.table.R.begin() + 1 + rows);
      evaluation.plot = std::move(plot);
    }
    if (request.picture && outcome.ok()) {
      evaluation.picture = std::make_shared<const ColumnPicture>(classicColumnPicture(state));
    }
    return evaluation;
  }

  // The null outcome makes classicSummary write the inputs, the lens position and an outcome of
  // "notStarted" with status 0, and no section of any step.
  std::shared_ptr<const Json> summaryNotStarted(const Design& design) const override {
    classic::CalculationState state;
    state.inputs = classicInputs(design);
    return std::make_shared<const Json>(
        classicSummary(state, nullptr, static_cast<float>(design.lens())));
  }

  // The engine's outcome carries names instead of the enum, so the kind is recognised by comparing
  // with the same outcomeName texts that doorOutcome stored.
  std::string whyNotCompleted(const Outcome& outcome) const override {
    if (outcome.kind == classic::outcomeName(classic::OutcomeKind::LensRejected)) {
      return "the lens position was rejected";
    }
    if (outcome.kind == classic::outcomeName(classic::OutcomeKind::UnknownRkRa)) {
      return "Rk/Ra is no key of the gun's table";
    }
    std::string why = "the calculation ended in its " + std::string(outcome.step) + " step";
    if (!outcome.code.empty()) why += " with run-time error " + std::string(outcome.code);
    return why;
  }

  std::vector<Evaluation> evaluateAll(std::span<const Design> designs, int jobs,
                                      const Request& request,
                                      const Progress& progress) const override {
    if (wantsMore(request)) {
      return Model::evaluateAll(designs, jobs, request, progress);
    }
    std::vector<classic::PointInputs> points(designs.size());
    for (std::size_t k = 0; k < designs.size(); ++k) {
      // Narrowing happens before the batch sees the points, so two designs that differ by less
      // than a float step become identical points.
      points[k] = {classicInputs(designs[k]), static_cast<float>(designs[k].lens())};
    }
    // Each evaluation filled where it stands, by the thread that computed its point; points that
    // share a result take a copy of the first one's evaluation.
    std::vector<Evaluation> evaluations(points.size());
    // The vector has its full size before the batch starts and must not be resized while it runs,
    // as the threads write straight into its elements.
    classic::computePoints(
        points, jobs,
        [&](std::span<const std::size_t> shared, const PointResult& result) {
          // Relies on shared holding at least one index. The first element is filled completely
          // before it is copied to the others.
          Evaluation& first = evaluations[shared.front()];
          fillEvaluation(first, result);
          for (const std::size_t point : shared.subspan(1)) evaluations[point] = first;
        },
        progress);
    return evaluations;
  }

  void evaluateEach(std::size_t count, const DesignSource& design, int jobs,
                    const EvaluationSink& deliver, const Request& request,
                    const Progress& progress) const override {
    if (wantsMore(request)) {
      Model::evaluateEach(count, design, jobs, deliver, request, progress);
      return;
    }
    // The batch's points made on the sweep's threads.
    classic::computePoints(
        count,
        [&](std::size_t k) {
          // The design is made on the thread that needs it, so the source cannot count on being
          // called from one thread. The Design is kept in a local because both its inputs and its
          // lens are read.
          const Design made = design(k);
          return classic::PointInputs{classicInputs(made), static_cast<float>(made.lens())};
        },
        jobs,
        [&](std::span<const std::size_t> shared, const PointResult& result) {
          Evaluation evaluation;
          fillEvaluation(evaluation, result);
          // each point its own evaluation, which the sink may take
          for (const std::size_t point : shared.first(shared.size() - 1)) {
            // Without a copy, a sink that moves from what it is given would leave the next point
            // of the group an emptied evaluation.
            Evaluation copy = evaluation;
            deliver(point, copy);
          }
          // The last point gets the original, which spares a copy: a group of three makes two
          // copies and a group of one makes none.
          deliver(shared.back(), evaluation);
        },
        progress);
  }

  // The Z of the stored rows of the design's first pass between the bounds, each one that
  // places the lens (the last row does not).
  LensPlaces lensPlaces(const Design& design, double from, double to) const override {
    // The first pass does not depend on the lens position, so it is run once and each of its rows
    // is then tried as a place for the lens.
    LensPlaces places;
    places.anywhere = false;
    classic::Calculation calculation(classicInputs(design));
    classic::Outcome outcome = calculation.computeGun();
    if (outcome.ok()) outcome = calculation.runFirstPass();
    if (!outcome.ok()) {
      // The run-time error code is the more exact reason; the name of the outcome's kind serves
      // when there is no code.
      places.failure = "the first pass did not complete (" +
                       std::string(outcome.code.empty() ? classic::outcomeName(outcome.kind)
                                                        : outcome.code) +
                       " in its " + std::string(classic::stepName(outcome.step)) + " step)";
      return places;
    }
    const integration::TrajectoryTable& table = calculation.state().table;
    // The bounds may come in either order. The search uses the sorted pair, and the direction
    // asked for is restored at the end.
    const double low = std::min(from, to), high = std::max(from, to);
    for (std::int32_t row = 1; row <= table.rowCount; ++row) {
      const double Z = table.Z[static_cast<std::size_t>(row)];
      if (Z < low || Z > high) continue;
      // Neighbouring rows can share one Z; the position is offered once.
      if (!places.positions.empty() && places.positions.back() == Z) continue;
      // Each row is tried on a copy, so that a lens placed for one row leaves no trace in the
      // trial of the next.
      classic::Calculation placed = calculation;
      if (placed.placeLens(static_cast<float>(Z))) places.positions.push_back(Z);
    }
    // Positions were collected in row order, so a range given from high to low is answered by
    // turning the list round.
    if (from > to) std::reverse(places.positions.begin(), places.positions.end());
    return places;
  }

  std::string describeWarning(const Warning& warning) const override {
    return classic::describeWarning(classicWarning(warning));
  }

  // The texts continue a sentence whose subject is a number of points, hence the plural verbs.
  // Design and Failed give an empty text.
  std::string_view verdictText(Verdict verdict) const override {
    switch (verdict) {
      case Verdict::NoFocus:
        return "found no waist behind the lens (warning noWaist): their figures describe no "
               "focus";
      case Verdict::NotConverged:
        return "did not converge in a pass (halving count 11)";
      case Verdict::NoLensPosition:
        return "have no stored row at their lens position (the lens stands only at a row of the "
               "first pass, within 0.9 % of its Z)";
      case Verdict::Design:
      case Verdict::Failed:
        break;
    }
    return {};
  }

  // Only the two verdicts with a meaning peculiar to this model are named here; the rest keep the
  // general labels.
  std::string_view verdictLabel(Verdict verdict) const override {
    switch (verdict) {
      case Verdict::NoFocus:
        return "no waist";
      case Verdict::NoLensPosition:
        return "no stored row";
      case Verdict::Design:
      case Verdict::NotConverged:
      case Verdict::Failed:
        break;
    }
    return Model::verdictLabel(verdict);
  }
};

}  // namespace

// Made at the first call and kept to the end of the program, so references to it, such as the one
// given to each Design, do not dangle.
const Model& classicModel() {
  static const ClassicModel model;
  return model;
}

// Input k of a design is entry k of the parameter table. This works only because kInputs is built
// from that table in the same order.
InputParameters classicInputs(const Design& design) {
  InputParameters inputs;
  for (std::size_t k = 0; k < kInputCount; ++k) {
    inputs.*(formulas::kInputParameters[k].field) = static_cast<float>(design.value(k));
  }
  return inputs;
}

// The way back from classicInputs; widening float to double loses nothing.
Design classicDesign(const InputParameters& inputs, float lens) {
  Design design(classicModel());
  for (std::size_t k = 0; k < kInputCount; ++k) {
    design.set(k, inputs.*(formulas::kInputParameters[k].field));
  }
  design.setLens(lens);
  return design;
}

// Both wordings are stored because the engine speaks of one point or of many. The message is left
// empty here; evaluate adds it for a rejected lens.
Outcome doorOutcome(const classic::Outcome& outcome) {
  Outcome door;
  door.kind = classic::outcomeName(outcome.kind);
  door.step = classic::stepName(outcome.step);
  door.status = outcome.status;
  door.code = outcome.code;
  door.report = std::string(outcome.report());
  door.failure = failureOf(outcome.kind, false);
  door.failures = failureOf(outcome.kind, true);
  return door;
}

Evaluation classicEvaluation(const PointResult& result) {
  Evaluation evaluation;
  fillEvaluation(evaluation, result);
  return evaluation;
}

Json classicSummary(const classic::CalculationState& state, const classic::Outcome* outcome,
                    std::optional<float> lensPosition) {
  using classic::Step;
  // The steps before the one that failed are complete; their sections are written.
  const Step reached = !outcome ? Step::Gun : outcome->ok() ? Step::Done : outcome->step;
  Json root = Json::object();
  root["model"] = classicModel().name();
  if (lensPosition) root["lensPosition"] = *lensPosition;

  Json& inputs = root["inputs"] = Json::object();
  for (const formulas::InputParameterInfo& input : formulas::kInputParameters) {
    inputs[std::string(input.name)] = state.inputs.*(input.field);
  }

  // The test is strict because reached names the failed step, whose results cannot be relied on. A
  // run-time error in SecondPass therefore writes gun, firstPass and lens but no secondPass, and a
  // null outcome counts as Gun and writes none of them.
  if (reached > Step::Gun) {
    const formulas::GunResults& gun = state.gun;
    root["gun"] = {{"gunRow", gun.gunRow}, {"I", gun.I},     {"theta", gun.theta},
                   {"Y0", gun.Y0},         {"DY0", gun.DY0}, {"beta0", gun.beta0},
                   {"NI0", gun.NI0}};
  }
  if (reached > Step::FirstPass) {
    const classic::PipelineWork& work = state.work;
    Json& first = root["firstPass"] = Json::object();
    first["rows"] = state.firstPass.lastRow;
    passFigures(first, state.firstPass, !state.warnings.has(classic::WarningKind::NotConverged, 1));
    first["fieldEntryRow"] = work.fieldEntryRow;
    first["fieldCentreRow"] = work.fieldCentreRow;
    first["fieldExitRow"] = work.fieldExitRow;
  }
  if (reached > Step::LensPlacement) {
    // The lens row is the last row of the first pass that the second pass leaves in place, so its
    // Z can still be read from the final table.
    root["lens"] = {{"row", state.results.lensRow}, {"Z", state.table.Z[state.results.lensRow]}};
  }
  if (reached > Step::SecondPass) {
    Json& second = root["secondPass"] = Json::object();
    second["startZ"] = state.secondPass.startZ;
    second["lastRow"] = state.secondPass.lastRow;
    second["lastZ"] = state.secondPass.lastZ;
    passFigures(second, state.secondPass,
                !state.warnings.has(classic::WarningKind::NotConverged, 2));
  }
  if (reached > Step::FinalResults) {
    const classic::FinalResults& final = state.final;
    Json& results = root["results"] = {{"screenZ", state.results.screenZ},
                                       {"minRadius", state.table.minRadius},
                                       {"beta", final.beta},
                                       {"lensPower", final.lensPower},
                                       {"NI", final.NI},
                                       {"tableMaxZ", state.results.tableMaxZ},
                                       {"tableMaxR", state.results.tableMaxR}};
    // The radii are computed after the other results, so a failure in that step still leaves a
    // results section, only without Rk and Ra.
    if (reached > Step::Radii) {
      results["Rk"] = final.Rk;
      results["Ra"] = final.Ra;
    }
  }

  Json& warnings = root["warnings"] = Json::array();
  for (const classic::Warning& warning : state.warnings.items()) {
    Json entry = warningJson(doorWarning(warning), classicModel());
    entry["message"] = classic::describeWarning(warning);
    warnings.push_back(std::move(entry));
  }

  Json& end = root["outcome"] = Json::object();
  end["status"] = outcome ? outcome->status : 0;
  end["calculation"] = outcome ? classic::outcomeName(outcome->kind) : "notStarted";
  if (outcome && !outcome->ok()) {
    end["step"] = classic::stepName(outcome->step);
    // An outcome without a run-time error code is told by its calculation name and step alone.
    if (!outcome->code.empty()) {
      end["code"] = outcome->code;
      end["report"] = outcome->report();
    }
  }
  return root;
}

// Rows of the first pass come from the copy made after it, those of the second from the final
// table, where they begin right after the lens row. Taking both from the final table would lose
// the first pass beyond the lens.
Trajectory classicTrajectory(const classic::CalculationState* afterFirstPass,
                             const classic::CalculationState& state,
                             const classic::Outcome& outcome) {
  Trajectory trajectory;
  trajectory.columns = kTrajectoryColumns;
  trajectory.values.resize(kTrajectoryColumns.size());
  // Both parts are present even when empty, so a reader finds the same names whatever the outcome.
  if (!afterFirstPass) {
    trajectory.parts = {{"firstPass", 0, 0, 0}, {"secondPass", 0, 0, 0}};
    return trajectory;
  }
  const Listings listings = listingsAt(outcome);
  const integration::TrajectoryTable& firstTable = afterFirstPass->table;
  const std::int32_t firstCount = firstTable.rowCount;
  const std::int32_t lensRow = state.results.lensRow;
  // Without a second pass the last row is set to the lens row, which makes the count lastRow -
  // lensRow zero and the second part empty.
  const std::int32_t lastRow = listings.secondPassRun ? state.table.rowCount : lensRow;

  // Indexed by row number, which starts at 1, so at least firstCount + 1 elements are needed.
  std::vector<bool> firstListed(static_cast<std::size_t>(firstCount) + 2, false);
  std::vector<bool> secondListed(static_cast<std::size_t>(std::max(lastRow, 0)) + 2, false);
  if (listings.first) {
    classic::forEachFirstPassListedRow(*afterFirstPass, [&](std::int32_t row) {
      if (row <= firstCount) firstListed[static_cast<std::size_t>(row)] = true;
    });
  }
  if (listings.second) {
    // The second listing starts at the lens row itself, a row of the first pass.
    classic::forEachSecondPassListedRow(state, [&](std::int32_t row) {
      // The lens row is stored once, as a row of the first pass, so its mark from the second
      // listing goes there. Rows outside the stored range are ignored, which keeps the index
      // inside the vectors.
      if (row <= lensRow) {
        if (row <= firstCount) firstListed[static_cast<std::size_t>(row)] = true;
      } else if (row <= lastRow) {
        secondListed[static_cast<std::size_t>(row)] = true;
      }
    });
  }

  // With 300 rows in the first pass, the lens at row 200 and the second pass ending at row 450,
  // this is 300 + 250 = 550.
  const std::size_t rows =
      static_cast<std::size_t>(firstCount + std::max(lastRow - lensRow, 0));
  for (auto& column : trajectory.values) column.reserve(rows);
  float farthest = -std::numeric_limits<float>::infinity();
  for (std::int32_t row = 1; row <= firstCount; ++row) {
    appendRow(trajectory, firstTable, 1, row, firstListed[static_cast<std::size_t>(row)], farthest);
  }
  if (listings.secondPassRun) {
    // The second pass starts back at the lens, so the farthest Z has to start anew. With the lens
    // at 0.10 m and the first pass run to 0.15 m, the old value would mark each row up to 0.15 m
    // as a step back.
    farthest = -std::numeric_limits<float>::infinity();
    // Numbering goes on from the lens row, as in the table, and does not restart at 1.
    for (std::int32_t row = lensRow + 1; row <= lastRow; ++row) {
      appendRow(trajectory, state.table, 2, row, secondListed[static_cast<std::size_t>(row)],
                farthest);
    }
  }
  // The envelope as drawn: the first pass up to the lens row when a second pass ran, then it.
  const auto first = static_cast<std::size_t>(firstCount);
  const std::size_t drawnFirst =
      listings.secondPassRun ? std::min(first, static_cast<std::size_t>(std::max(lensRow, 0)))
                             : first;
  // Each part holds its first index, the index past its last row and the index where drawing
  // stops. In the example of 300, 200 and 450 rows these are 0, 300, 200 for the first pass and
  // 300, 550, 550 for the second, so the first pass stays complete but is drawn only up to the
  // lens.
  trajectory.parts = {{"firstPass", 0, first, drawnFirst},
                      {"secondPass", first, trajectory.rows(), trajectory.rows()}};
  return trajectory;
}

// Reads Z, Z0, Rc, S, Ua and U2 of the picture, so those must be filled first; earlier samples are
// cleared.
void samplePotential(ClassicColumnPicture& picture) {
  // Along the stored extent of the column, and over the whole field window when the first pass
  // (which always runs to 0.15 m) entered it; beyond the window the potential is U2. A point
  // where the formula fails is left out.
  constexpr int kPotentialSamples = 1200;
  formulas::ImmersionLens lens;
  lens.Z0 = picture.Z0;
  lens.Rc = picture.Rc;
  lens.S = picture.S;
  lens.U1 = picture.Ua;
  lens.U2 = picture.U2;
  float lastZ = 0;
  for (const float Z : picture.Z) lastZ = std::max(lastZ, Z);
  picture.potentialZ.clear();
  picture.potentialU.clear();
  constexpr double kFirstPassEnd = 0.15;
  // Computed in double from the float inputs. With Z0 = 0.05 and Rc = 0.01 the window runs from
  // 0.03 to 0.07 m, so a column whose last Z is 0.06 is sampled to 0.07, and one that ends at 0.3
  // stays at 0.3.
  const double windowStart = double{lens.Z0} - 2.0 * lens.Rc;
  const double windowEnd = double{lens.Z0} + 2.0 * lens.Rc;
  double end = lastZ;
  if (windowStart <= kFirstPassEnd) end = std::max(end, windowEnd);
  for (int k = 0; k <= kPotentialSamples; ++k) {
    // end is a double and is multiplied before the division, so nothing is cut to an integer. The
    // loop includes both ends: 1201 points, 0.25 mm apart for an end of 0.3 m.
    const float z = static_cast<float>(end * k / kPotentialSamples);
    float U = 0, DU = 0, D2U = 0;
    // A new status for each point, so that one failed evaluation does not drop the points after
    // it.
    platform::MathStatus status;
    formulas::lensPotential(lens, z, U, DU, D2U, status);
    if (status.failed() || !std::isfinite(U)) continue;
    picture.potentialZ.push_back(z);
    picture.potentialU.push_back(U);
  }
  // One more point at twice the end carries the curve on at the level of U2. It is added only if
  // the samples reached the end of the window, since before that the potential has not yet
  // settled.
  if (end >= windowEnd) {
    picture.potentialZ.push_back(static_cast<float>(2.0 * end));
    picture.potentialU.push_back(lens.U2);
  }
}

// Meant for a completed calculation, as evaluate calls it: the lens row, the final results and the
// row after the lens row must all exist.
ColumnPicture classicColumnPicture(const classic::CalculationState& state) {
  ClassicColumnPicture picture;
  const InputParameters& in = state.inputs;
  picture.j = in.j;
  picture.R0 = in.R0;
  picture.Ua = in.Ua;
  picture.RkRa = in.RkRa;
  picture.TK = in.TK;
  picture.Z0 = in.Z0;
  picture.Rc = in.Rc;
  picture.S = in.S;
  picture.U2 = in.U2;
  picture.Rx = in.Rx;
  picture.Lscreen = in.Lscreen;
  picture.Rm = in.Rm;
  const std::int32_t lensRow = state.results.lensRow;
  const integration::TrajectoryTable& table = state.table;
  const auto lens = static_cast<std::size_t>(lensRow);
  picture.lensZ = table.Z[lens];
  // The row after the lens row is the first one the second pass stored.
  picture.secondPassStartZ = table.Z[lens + 1];
  picture.screenZ = state.results.screenZ;
  picture.minRadius = table.minRadius;
  picture.NI = state.final.NI;
  picture.beta = state.final.beta;
  picture.Rk = state.final.Rk;
  // The final table alone suffices here, since the picture shows the first pass only up to the
  // lens; the row number tells the pass.
  for (std::int32_t row = 1; row <= table.rowCount; ++row) {
    picture.Z.push_back(table.Z[static_cast<std::size_t>(row)]);
    picture.R.push_back(table.R[static_cast<std::size_t>(row)]);
    picture.pass.push_back(row <= lensRow ? 1 : 2);
  }
  // Each warning stands where it applies, on the beam's edge at that Z in its pass.
  // A warning of an input stands in the first pass where it applies from (the cathode, or where
  // the immersion lens's field begins).
  for (const classic::Warning& warning : state.warnings.items()) {
    const bool ofInput = warning.kind == classic::WarningKind::InputOutOfRange;
    const int pass = ofInput ? 1 : warning.pass;
    // A negative Z lies before the cathode, where no row exists, so the mark is moved to Z = 0.
    const float Z = ofInput ? std::max(warning.Z, 0.0f) : warning.Z;
    float R = 0;
    // A negative value means that no row was found yet; a real distance is never negative.
    float nearest = -1;
    for (std::int32_t row = 1; row <= table.rowCount; ++row) {
      // True when the row and the warning lie on the same side of the lens row. Without it a
      // warning could land on a row of the other pass that happens to be nearer in Z.
      const bool inPass = (row <= lensRow) == (pass == 1);
      const float distance = std::fabs(table.Z[static_cast<std::size_t>(row)] - Z);
      // Of rows equally near, the first one is kept. If the pass has no rows, R stays 0 and the
      // mark sits on the axis.
      if (inPass && (nearest < 0 || distance < nearest)) {
        nearest = distance;
        R = table.R[static_cast<std::size_t>(row)];
      }
    }
    std::string label;
    switch (warning.kind) {
      case classic::WarningKind::NotConverged: label = "not converged"; break;
      case classic::WarningKind::TableFull: label = "table full, pass stopped"; break;
      case classic::WarningKind::BeamAtElectrode: label = "beam at the cylinder wall"; break;
      case classic::WarningKind::SteepSlope: label = "slope beyond 0.2 rad"; break;
      case classic::WarningKind::NoWaist: label = "no waist found"; break;
      case classic::WarningKind::InputOutOfRange:
        // The input index is read only for this kind, the one kind of warning that concerns an
        // input.
        label = std::string(formulas::kInputParameters[static_cast<std::size_t>(warning.input)].symbol) +
                " outside the values of a column";
        break;
    }
    picture.warnings.push_back({label, pass, Z, R});
  }
  // Comes last because it needs the copied inputs and the Z of all rows.
  samplePotential(picture);
  return {std::move(picture)};
}

}  // namespace crtbeam::engine
