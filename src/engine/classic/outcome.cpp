/*
 * Packs the way a calculation step ended into a fixed-size value, and words warnings and refused
 * inputs for a person. The factories set kind, step and status together so that they agree, and a
 * mathematical error also carries its report text inside the outcome. Warnings are collected as
 * plain numbers, and describeWarning makes sentences of them later, so only the wording allocates
 * strings. The messages for a refused lens position or RkRa are built from the stored rows and the
 * table keys.
 */
#include "engine/classic/outcome.hpp"

#include <algorithm>
#include <limits>

#include "engine/classic/formulas/pierce_gun.hpp"
#include "platform/float_text.hpp"

namespace crtbeam::classic {

// Done leaves the switch and shares the last return, so a value outside the enumeration also reads
// "done". Without a default label, a compiler that checks switches can point out a step added
// later.
std::string_view stepName(Step step) {
  switch (step) {
    case Step::Gun:
      return "gun";
    case Step::FirstPass:
      return "firstPass";
    case Step::LensPlacement:
      return "lensPlacement";
    case Step::SecondPass:
      return "secondPass";
    case Step::FinalResults:
      return "finalResults";
    case Step::Radii:
      return "radii";
    case Step::Done:
      break;
  }
  return "done";
}

std::string_view outcomeName(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Done:
      return "done";
    case OutcomeKind::UnknownRkRa:
      return "unknownRkRa";
    case OutcomeKind::MathError:
      return "mathError";
    case OutcomeKind::LensRejected:
      break;
  }
  return "lensRejected";
}

// The step is fixed because only the gun looks up RkRa. Code and report stay empty, as they do for
// every outcome but a mathematical error.
Outcome Outcome::unknownRkRa() {
  Outcome outcome;
  outcome.kind = OutcomeKind::UnknownRkRa;
  outcome.step = Step::Gun;
  outcome.status = kStatusUnknownRkRa;
  return outcome;
}

Outcome Outcome::lensRejected() {
  Outcome outcome;
  outcome.kind = OutcomeKind::LensRejected;
  outcome.step = Step::LensPlacement;
  outcome.status = kStatusLensRejected;
  return outcome;
}

// The report is copied into the outcome's own array, so it travels with copies of the outcome; a
// view from report() is good only while that particular outcome lives.
Outcome Outcome::mathError(Step step, const platform::MathFailure& failure) {
  Outcome outcome;
  outcome.kind = OutcomeKind::MathError;
  outcome.step = step;
  outcome.failure_ = failure;
  std::size_t length = 0;
  auto append = [&](std::string_view text) {
    // Text that no longer fits the 72 characters is cut off instead of running past the array. The
    // fixed pieces and a five-character code take 39, which leaves 33 for the function name and
    // the error text.
    const std::size_t n = std::min(text.size(), outcome.report_.size() - length);
    std::copy_n(text.data(), n, outcome.report_.data() + length);
    length += n;
  };
  if (failure.kind == platform::MathFailure::Kind::Function) {
    // Elementary functions share one exit status whatever the function, while a floating-point
    // error below has a status for its kind. The report is put together here, but comes ready-made
    // in the other branch.
    outcome.status = platform::kFunctionErrorStatus;
    outcome.code = platform::functionCode(failure.function);
    append("\nrun-time error ");
    append(outcome.code);
    append(": MATH\n- ");
    append(failure.functionName);
    append(": ");
    append(platform::functionErrorText(failure.function));
    append(" error\n");
  } else {
    outcome.status = platform::floatingPointStatus(failure.floatingPoint);
    outcome.code = platform::floatingPointCode(failure.floatingPoint);
    append(platform::floatingPointReport(failure.floatingPoint));
  }
  // The length is at most 72, so the narrowing loses nothing.
  outcome.reportLength_ = static_cast<std::uint8_t>(length);
  return outcome;
}

std::string_view warningName(WarningKind kind) {
  switch (kind) {
    case WarningKind::NotConverged:
      return "notConverged";
    case WarningKind::TableFull:
      return "tableFull";
    case WarningKind::BeamAtElectrode:
      return "beamAtElectrode";
    case WarningKind::SteepSlope:
      return "steepSlope";
    case WarningKind::NoWaist:
      return "noWaist";
    case WarningKind::InputOutOfRange:
      break;
  }
  return "inputOutOfRange";
}

namespace {

using platform::shortestText;

// Any number but 1 reads as the second pass, so this is not for input warnings, whose pass is 0.
std::string passName(int pass) { return pass == 1 ? "the first pass" : "the second pass"; }

// The place of Z0 is searched for at compile time, so the table can be reordered freely. Without a
// Z0 entry the search would run past the end, which a constant expression does not allow, and the
// build would stop.
constexpr std::size_t kZ0 = [] {
  std::size_t k = 0;
  while (formulas::kInputParameters[k].field != &formulas::InputParameters::Z0) ++k;
  return k;
}();

// "S = -0.004 m: the gap between the cylinders makes a column only above 0 m".
std::string inputWarningText(const Warning& warning) {
  // The default input of -1 becomes a huge unsigned number here, so the one comparison below
  // catches both a missing index and one that is too large.
  const auto index = static_cast<std::size_t>(warning.input);
  if (index >= formulas::kInputParameters.size()) return "an input is outside the values that make a column";
  const formulas::InputParameterInfo& input = formulas::kInputParameters[index];
  const std::string unit = input.unit.empty() ? "" : " " + std::string(input.unit);
  const std::string value = std::string(input.symbol) + " = " + shortestText(warning.value) + unit;
  // A positive Z0 can only have been reported for the 2 Rc rule. A Z0 of zero or less, or one that
  // is not a number, gets the general sentence below.
  if (index == kZ0 && warning.value > 0) {
    return value + ": the field of the immersion lens (Z0 +- 2 Rc) begins at Z = " +
           shortestText(warning.Z) +
           " m, before the cathode; a column needs Z0 above 2 Rc";
  }
  return value + ": the " + std::string(input.meaning) + " makes a column only above 0" + unit;
}

}  // namespace

// Goes through the inputs in table order, so when several are out of range the earliest ones are
// reported.
void addInputWarnings(const formulas::InputParameters& inputs, WarningList& warnings) {
  std::size_t added = 0;
  for (std::size_t k = 0; k < formulas::kInputParameters.size(); ++k) {
    const formulas::InputParameterInfo& input = formulas::kInputParameters[k];
    const float value = inputs.*(input.field);
    Warning warning{WarningKind::InputOutOfRange, 0, 0, value, static_cast<std::int8_t>(k)};
    // Written as a negated comparison so that a value that is not a number counts as out of range
    // too.
    bool out = input.positive && !(value > 0);
    // Z0 gets the second test only after passing the first, so it yields one warning at most. With
    // Z0 = 0.045 and Rc = 0.016 the field begins at 0.013 m and passes; with Z0 = 0.03 it begins
    // at about -0.002 m and is reported.
    if (k == kZ0 && !out) {
      // where the lens's field begins: it must lie behind the cathode
      const double begins = double{inputs.Z0} - 2.0 * inputs.Rc;
      // held as a float without the overflow flag that the calculation would take for its own
      constexpr double kLargest = std::numeric_limits<float>::max();
      warning.Z = static_cast<float>(std::clamp(begins, -kLargest, kLargest));
      // Tests the double, not the stored float. A field that begins exactly at the cathode is out
      // of range as well.
      out = !(begins > 0);
    }
    // The limit holds for one call, as added starts at zero each time; clear the list before
    // checking new inputs.
    if (out && added < WarningList::kInputWarnings) {
      warnings.add(warning);
      ++added;
    }
  }
}

// The meaning of value depends on the kind: a row count, a radius, an angle, or the screen
// position. The halving count in the first sentence is fixed text and is not read from the
// warning.
std::string describeWarning(const Warning& warning) {
  const std::string at = "Z = " + shortestText(warning.Z) + " m";
  switch (warning.kind) {
    case WarningKind::NotConverged:
      return passName(warning.pass) + " did not converge at " + at +
             ": the results past that point are not converged (halving count 11)";
    case WarningKind::TableFull:
      return passName(warning.pass) + " needed more than " + shortestText(warning.value) +
             " rows; it was stopped at " + at;
    case WarningKind::BeamAtElectrode:
      return "in " + passName(warning.pass) +
             " the beam radius reaches the cylinder radius Rc "
             "inside the immersion lens at " +
             at + " (R = " + shortestText(warning.value) + " m): the beam would hit the electrode";
    case WarningKind::SteepSlope:
      return "in " + passName(warning.pass) + " the beam slope reaches " +
             shortestText(warning.value) + " rad at " + at +
             ": beyond 0.2 rad the paraxial model no longer holds";
    case WarningKind::InputOutOfRange:
      return inputWarningText(warning);
    case WarningKind::NoWaist:
      break;
  }
  // Zero is the mark for no waist at all; any other value means a waist was placed at the last
  // row, where the beam was still narrowing.
  if (warning.value == 0) {
    return "the second pass found no waist: the beam never narrowed behind its widest point "
           "(it ended at " +
           at + ")";
  }
  return "the waist lies at the last row of the second pass (" + at +
         "): the beam was still narrowing where the pass ended, so no waist was found";
}

// A warning that finds the list full is dropped silently. Duplicates are not checked here; a
// caller that wants one warning of a kind per pass asks has() first.
void WarningList::add(const Warning& warning) {
  if (count_ < items_.size()) items_[count_++] = warning;
}

// Input warnings are stored with pass 0, so they are found only when asked for with that pass.
bool WarningList::has(WarningKind kind, int pass) const {
  for (const Warning& warning : items()) {
    if (warning.kind == kind && warning.pass == pass) return true;
  }
  return false;
}

namespace {

std::string row(const integration::TrajectoryTable& table, std::int32_t i) {
  return std::to_string(i) + " at Z = " + platform::shortestText(table.Z[i]) + " m";
}

}  // namespace

// Only explains a refusal and does not repeat the match. The 0.9 % in the closing sentence is
// fixed text, so it must be changed together with the rule that placeLens applies.
std::string lensRejectedMessage(const integration::TrajectoryTable& table,
                                std::string_view typedText, float typedPosition) {
  const std::int32_t last = table.rowCount;
  std::string message = "the lens position " + std::string(typedText) +
                        " m matches no stored row of the first pass that has a row after it";
  if (last >= 1) {
    // Rows count from 1, so 0 stands for "no such row". The scan stops at the first row beyond the
    // position and so relies on Z rising from row to row. With rows at 0.1, 0.2 and 0.3 m, a
    // position of 0.25 gives below 2 and above 3, 0.05 gives 0 and 1, and 0.5 gives 3 and 0.
    std::int32_t below = 0;
    for (std::int32_t i = 1; i <= last && table.Z[i] <= typedPosition; ++i) below = i;
    const std::int32_t above = below < last ? below + 1 : 0;
    message += " (the pass runs from Z = " + platform::shortestText(table.Z[1]) +
               " m to Z = " + platform::shortestText(table.Z[last]) + " m; ";
    if (below && above) {
      message += "the nearest stored rows: " + row(table, below) + ", " + row(table, above);
    } else {
      // One of the two is nonzero here, because with at least one row a below of 0 makes above 1.
      message += "the nearest stored row: " + row(table, below ? below : above);
    }
    message += ")";
  }
  return message +
         ". A row takes the lens when the position lies within 0.9 % of that row's own Z; of "
         "several the last is taken, and it must not be the last row of the pass.";
}

std::string unknownRkRaMessage(float RkRa) {
  std::string keys;
  // The space put before each key separates the keys and also follows the word "are" in the
  // sentence.
  for (const auto& row : formulas::LangmuirTable) keys.append(" ").append(shortestText(row.RkRa));
  return "Rk/Ra = " + shortestText(RkRa) +
         " is not a key of the table of the spherical diode; the accepted keys are" + keys;
}

}  // namespace crtbeam::classic
