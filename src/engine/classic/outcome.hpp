// What a calculation step hands back instead of writing or ending anything: where it ended and
// how (Outcome, with the exact run-time error report of a mathematical error), and the design
// warnings found on the way. Everything here is a fixed-size value: no allocation.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/classic/integration/trajectory_table.hpp"
#include "engine/classic/formulas/input_parameters.hpp"
#include "platform/math_errors.hpp"

namespace crtbeam::classic {

// The steps of a calculation. Where a calculation ended tells the programs which outputs were
// already due: Gun (nothing written yet), FirstPass (heading written), LensPlacement (first
// listing written), SecondPass (first listing written), FinalResults (second listing written,
// no result line), Radii (result lines written, no radii line), Done (everything).
enum class Step : std::uint8_t {
  Gun,
  FirstPass,
  LensPlacement,
  SecondPass,
  FinalResults,
  Radii,
  Done
};
std::string_view stepName(Step step);  // "gun", "firstPass", "lensPlacement", ...

enum class OutcomeKind : std::uint8_t {
  Done,          // the step (or the calculation) ran to its end; warnings may still apply
  UnknownRkRa,   // RkRa is none of the 22 keys of the gun's table; nothing computed
  MathError,     // M61xx (floating-point) or M620x (elementary function)
  LensRejected,  // no stored row of the first pass takes the lens (or only the last one)
};
std::string_view outcomeName(OutcomeKind kind);  // "done", "unknownRkRa", "mathError", ...

// Exit statuses the outcomes stand for (the fatal mathematical errors have their own).
inline constexpr int kStatusUnknownRkRa = 2;
inline constexpr int kStatusLensRejected = 3;

class Outcome {
 public:
  OutcomeKind kind = OutcomeKind::Done;
  Step step = Step::Done;  // for a failure the step it came from; Done otherwise
  int status = 0;          // 0; 1 (M620x); 129, 131, 132 (M6101, M6103, M6104); 2; 3
  std::string_view code;   // "M6103", "M6201", ... (static text); empty unless a MathError

  bool ok() const { return kind == OutcomeKind::Done; }
  explicit operator bool() const { return ok(); }
  // The exact run-time error report, e.g. "\nrun-time error M6103: MATH\n- floating-point
  // error: divide by 0\n"; empty unless a MathError. It lives inside the outcome.
  std::string_view report() const { return {report_.data(), reportLength_}; }
  // The failure as recorded by the checked functions and the status flags.
  const platform::MathFailure& mathFailure() const { return failure_; }

  static Outcome done() { return {}; }
  static Outcome unknownRkRa();
  static Outcome lensRejected();
  static Outcome mathError(Step step, const platform::MathFailure& failure);

 private:
  std::array<char, 72> report_{};
  std::uint8_t reportLength_ = 0;
  platform::MathFailure failure_;
};

enum class WarningKind : std::uint8_t {
  NotConverged,     // a pass ended with halving count 11: error bound not reached
  TableFull,        // a pass needed more than the table's 700 rows and was stopped
  BeamAtElectrode,  // R >= Rc at a stored row inside the lens window Z0 +- 2 Rc
  SteepSlope,       // |dR/dZ| beyond tan(0.2 rad): the paraxial model no longer holds
  NoWaist,          // the waist lies at the last row of the second pass, or none was found
  InputOutOfRange,  // an input outside the values that make a column (S <= 0, Z0 <= 2 Rc, ...)
};
std::string_view warningName(WarningKind kind);  // "notConverged", "tableFull", ...

struct Warning {
  WarningKind kind{};
  int pass = 0;     // 1 or 2; 0 for an input
  float Z = 0;      // where it applies first, m (for Z0: where the immersion lens's field begins)
  float value = 0;  // what triggered it: the halving count, the row count, R (m), the slope
                    // angle (rad), the screen Z (m; 0 when no waist was found), the input's value
  std::int8_t input = -1;  // the input out of range: its place in formulas::kInputParameters
};
// One line of English for a person, e.g. "the second pass did not converge at Z = 0.1234 m:
// the results past that point are not converged (halving count 11)". (It allocates: for the
// programs, not for the passes.)
std::string describeWarning(const Warning& warning);

// The warnings of one calculation, in the order found; at most one of each kind per pass, and
// the first kInputWarnings inputs out of range.
class WarningList {
 public:
  static constexpr std::size_t kInputWarnings = 2;
  static constexpr std::size_t kCapacity = 12;
  void add(const Warning& warning);
  bool has(WarningKind kind, int pass) const;
  std::span<const Warning> items() const { return {items_.data(), count_}; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear() { count_ = 0; }

 private:
  std::array<Warning, kCapacity> items_{};
  std::size_t count_ = 0;
};

// Why a lens position was rejected: the 0.9 % rule, the span of the first pass and the stored
// rows nearest to the typed position. table holds the first pass (rows 1 .. rowCount);
// typedText is the position as typed (a decimal number, so it is echoed as it stands).
std::string lensRejectedMessage(const integration::TrajectoryTable& table,
                                std::string_view typedText, float typedPosition);

// The inputs outside the values that make a column, as warnings (the first kInputWarnings):
// each input the table wants above 0, and Z0 above 2 Rc, so that the immersion lens's field
// (Z0 +- 2 Rc) begins behind the cathode.
void addInputWarnings(const formulas::InputParameters& inputs, WarningList& warnings);

// The message for an RkRa that is no key of the Langmuir table, listing the keys.
std::string unknownRkRaMessage(float RkRa);

}  // namespace crtbeam::classic
