/*
 * Records the first mathematical failure of a calculation and supplies the codes and texts to
 * report it with. Plain arithmetic is judged afterwards from the processor's sticky status flags,
 * elementary functions beforehand from their arguments. Both ways end in MathStatus, which keeps
 * what it recorded first until it is cleared. The flags belong to the thread and outlive a
 * calculation, so the two scope classes save, clear and restore floating-point state around a
 * piece of work.
 */
#include "platform/math_errors.hpp"

#include <cfenv>
#include <cmath>
#include <limits>

namespace crtbeam::platform {

namespace {

// The floating-point exceptions that are fatal; underflow and inexact results pass silently.
constexpr int kFatalFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
// Beyond this the trigonometric argument reduction keeps no significant digit.
constexpr double kTrigonometricLimit = 9.2233720368547758e18;  // 2^63
// Largest argument whose hyperbolic cosine is finite in double precision.
constexpr double kCoshLimit = 710.4758600739439;

}  // namespace

// Invalid leaves the switch for the last return, which thus also answers for a value outside the
// enumeration; the other text functions here are built the same way.
std::string_view floatingPointReport(FloatingPointError error) {
  switch (error) {
    case FloatingPointError::DivideByZero:
      return "\nrun-time error M6103: MATH\n- floating-point error: divide by 0\n";
    case FloatingPointError::Overflow:
      return "\nrun-time error M6104: MATH\n- floating-point error: overflow\n";
    case FloatingPointError::Invalid:
      break;
  }
  return "\nrun-time error M6101: MATH\n- floating-point error: invalid\n";
}

// The enumeration values are the last digits of the M61xx codes, so a division by zero (M6103)
// gives 128 + 3 = 131.
int floatingPointStatus(FloatingPointError error) { return 128 + static_cast<int>(error); }

std::string_view floatingPointCode(FloatingPointError error) {
  switch (error) {
    case FloatingPointError::DivideByZero:
      return "M6103";
    case FloatingPointError::Overflow:
      return "M6104";
    case FloatingPointError::Invalid:
      break;
  }
  return "M6101";
}

std::string_view functionCode(FunctionError error) {
  switch (error) {
    case FunctionError::Singularity:
      return "M6202";
    case FunctionError::Overflow:
      return "M6203";
    case FunctionError::TotalLossOfPrecision:
      return "M6205";
    case FunctionError::Domain:
      break;
  }
  return "M6201";
}

std::string_view functionErrorText(FunctionError error) {
  switch (error) {
    case FunctionError::Singularity:
      return "SING";
    case FunctionError::Overflow:
      return "OVERFLOW";
    case FunctionError::TotalLossOfPrecision:
      return "TLOSS";
    case FunctionError::Domain:
      break;
  }
  return "DOMAIN";
}

// The flags carry no order of their own, so the order of these tests decides: 1.0 / 0 followed by
// infinity minus infinity raises both division by zero and invalid, and is reported as the
// division.
FloatingPointError firstFloatingPointError(int raisedFlags) {
  if (raisedFlags & FE_DIVBYZERO) return FloatingPointError::DivideByZero;
  if (raisedFlags & FE_OVERFLOW) return FloatingPointError::Overflow;
  return FloatingPointError::Invalid;
}

// Overwrites failure_ without looking at it, so callers must check failed() first. The flags stay
// raised; clearing the status alone would let the same flags be recorded again.
void MathStatus::noteRaisedFlags() {
  const int raised = std::fetestexcept(kFatalFlags);
  if (raised == 0) return;
  failure_.kind = MathFailure::Kind::FloatingPoint;
  failure_.floatingPoint = firstFloatingPointError(raised);
}

void MathStatus::functionFailed(std::string_view function, FunctionError error) {
  if (failed()) return;
  // A flag raised by now comes from arithmetic before this call, so it takes the place of the
  // function's own error.
  noteRaisedFlags();
  if (failed()) return;
  failure_.kind = MathFailure::Kind::Function;
  failure_.function = error;
  failure_.functionName = function;
}

FloatingPointFlagsScope::FloatingPointFlagsScope() {
  // Saving must come before clearing, or the destructor would bring back an empty set of flags.
  std::fegetexceptflag(&saved_, FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
}

// The caller's flags come back as flags only: raising them again would trap where the caller
// has traps enabled.
FloatingPointFlagsScope::~FloatingPointFlagsScope() {
  std::fesetexceptflag(&saved_, FE_ALL_EXCEPT);
}

// The enabled traps are read before they are changed. Old flags are cleared before the traps go
// on, because on the x87 unit a flag already raised would trap at the next floating-point
// instruction.
FloatingPointTraps::FloatingPointTraps() : previous_(fegetexcept()) {
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(kFatalFlags);
}

// The same order in reverse: flags raised meanwhile are cleared before the earlier traps return,
// so that they cannot set those off. The flags from before the constructor are not brought back.
FloatingPointTraps::~FloatingPointTraps() {
  fedisableexcept(kFatalFlags);
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(previous_);
}

namespace checked {

double sqrt(double x, MathStatus& status) {
  // The check runs before the library call, which raises a flag of its own for a bad argument; the
  // failure recorded here then stands. NaN passes this comparison and goes on to the library.
  if (x < 0) status.functionFailed("sqrt", FunctionError::Domain);
  return std::sqrt(x);
}

double log(double x, MathStatus& status) {
  if (x < 0) status.functionFailed("log", FunctionError::Domain);
  // Without this the division-by-zero flag of std::log(0) would be reported as M6103 instead of
  // M6202. Negative zero compares equal and is caught too.
  if (x == 0) status.functionFailed("log", FunctionError::Singularity);
  return std::log(x);
}

double asin(double x, MathStatus& status) {
  if (x < -1 || x > 1) status.functionFailed("asin", FunctionError::Domain);
  return std::asin(x);
}

// Defined and finite for every real argument, so there is nothing to record; the status is taken
// only to match the other wrappers.
double atan(double x, MathStatus&) { return std::atan(x); }

double sin(double x, MathStatus& status) {
  if (std::fabs(x) >= kTrigonometricLimit) {
    status.functionFailed("sin", FunctionError::TotalLossOfPrecision);
  }
  return std::sin(x);
}

double tan(double x, MathStatus& status) {
  if (std::fabs(x) >= kTrigonometricLimit) {
    status.functionFailed("tan", FunctionError::TotalLossOfPrecision);
  }
  return std::tan(x);
}

double cosh(double x, MathStatus& status) {
  // The hyperbolic cosine is even, so one limit serves both signs: 710 passes, -711 is recorded as
  // an overflow.
  if (std::fabs(x) > kCoshLimit) status.functionFailed("cosh", FunctionError::Overflow);
  return std::cosh(x);
}

double tanh(double x, MathStatus&) { return std::tanh(x); }

double pow(double base, double exponent, MathStatus& status) {
  if (base < 0 && std::trunc(exponent) != exponent) {
    status.functionFailed("pow", FunctionError::Domain);
  } else if (base == 0 && exponent <= 0) {
    // Zero to the power zero is recorded as well, although std::pow gives 1 for it.
    status.functionFailed("pow", FunctionError::Domain);
  } else if (base != 0 && std::fabs(double(std::ilogb(base)) * exponent) > 1000 &&
             exponent * std::log(std::fabs(base)) > std::log(std::numeric_limits<double>::max())) {
    // The exact test with logarithms is needed only where the binary exponents come close to
    // the end of the range.
    status.functionFailed("pow", FunctionError::Overflow);
  }
  return std::pow(base, exponent);
}

}  // namespace checked

}  // namespace crtbeam::platform
