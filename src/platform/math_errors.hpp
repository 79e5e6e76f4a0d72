// Fatal mathematical errors as values. A floating-point invalid operation, division by zero or
// overflow in plain arithmetic is read from the floating-point status flags; an error inside an
// elementary function is caught by the checked wrappers below, before the call. Both record the
// first failure into a MathStatus that the caller passes explicitly; nothing here ends the
// program or writes anything.
#pragma once

#include <cfenv>
#include <cstdint>
#include <string_view>

namespace crtbeam::platform {

enum class FloatingPointError : std::uint8_t { Invalid = 1, DivideByZero = 3, Overflow = 4 };
enum class FunctionError : std::uint8_t {
  Domain = 1,
  Singularity = 2,
  Overflow = 3,
  TotalLossOfPrecision = 5
};

// "\nrun-time error M6103: MATH\n- floating-point error: divide by 0\n" and its status (128 + xx).
std::string_view floatingPointReport(FloatingPointError error);
int floatingPointStatus(FloatingPointError error);
// "M6101", "M6103", "M6104"; "M6201", "M6202", "M6203", "M6205" (static texts).
std::string_view floatingPointCode(FloatingPointError error);
std::string_view functionCode(FunctionError error);
// "DOMAIN", "SING", "OVERFLOW", "TLOSS".
std::string_view functionErrorText(FunctionError error);
inline constexpr int kFunctionErrorStatus = 1;

// The first mathematical failure of a calculation step.
struct MathFailure {
  enum class Kind : std::uint8_t { None, FloatingPoint, Function };
  Kind kind = Kind::None;
  FloatingPointError floatingPoint = FloatingPointError::Invalid;  // when FloatingPoint
  FunctionError function = FunctionError::Domain;                  // when Function
  std::string_view functionName;                                   // "asin", ...; static text
};

// Collects the first failure. noteFlags() looks at the status flags: a fatal flag raised since
// they were last cleared becomes the failure (when nothing was recorded before). A checked
// function that fails while a flag is already raised records that flag instead, because the
// arithmetic fault came first.
class MathStatus {
 public:
  bool failed() const { return failure_.kind != MathFailure::Kind::None; }
  const MathFailure& failure() const { return failure_; }
  void noteFlags() {
    if (!failed()) noteRaisedFlags();
  }
  void functionFailed(std::string_view function, FunctionError error);
  void clear() { failure_ = {}; }

 private:
  void noteRaisedFlags();
  MathFailure failure_;
};

// The floating-point error that a trap would have reported first among the raised flags: an
// infinity made by a division by zero or an overflow comes before the invalid operation that
// arithmetic on it gives.
FloatingPointError firstFloatingPointError(int raisedFlags);

// While it lives: the caller's floating-point status flags put aside and cleared; they come
// back with its destruction. A model runs each step inside one, so that flags raised before
// are not taken for its own and its own do not leak out.
class FloatingPointFlagsScope {
 public:
  FloatingPointFlagsScope();
  ~FloatingPointFlagsScope();
  FloatingPointFlagsScope(const FloatingPointFlagsScope&) = delete;
  FloatingPointFlagsScope& operator=(const FloatingPointFlagsScope&) = delete;

 private:
  std::fexcept_t saved_;
};

// Floating-point traps for invalid operation, division by zero and overflow while the object
// lives (on this thread); the earlier state comes back with its destruction. The programs do
// not use them: tests do, to prove that code raises no fatal floating-point exception, and to
// compare the status flags with what hardware traps report.
class FloatingPointTraps {
 public:
  FloatingPointTraps();
  ~FloatingPointTraps();
  FloatingPointTraps(const FloatingPointTraps&) = delete;
  FloatingPointTraps& operator=(const FloatingPointTraps&) = delete;

 private:
  int previous_;
};

// Elementary functions with the checks of the run-time library: where the result would be
// undefined, infinite or meaningless, the failure is recorded into the status (the function
// still returns the library's value, which the caller's next check point makes irrelevant).
namespace checked {
double sqrt(double x, MathStatus& status);
double log(double x, MathStatus& status);
double asin(double x, MathStatus& status);
double atan(double x, MathStatus& status);
double sin(double x, MathStatus& status);
double tan(double x, MathStatus& status);
double cosh(double x, MathStatus& status);
double tanh(double x, MathStatus& status);
// A negative base is a domain error unless the exponent is a whole number.
double pow(double base, double exponent, MathStatus& status);
}  // namespace checked

}  // namespace crtbeam::platform
