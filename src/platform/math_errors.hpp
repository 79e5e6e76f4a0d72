// Fatal mathematical errors and their run-time error reports. A floating-point invalid
// operation, division by zero or overflow in plain arithmetic is caught by a trap; an error
// inside an elementary function is caught by the checked wrappers below, before the call.
#pragma once

#include <string>
#include <string_view>

namespace crtbeam::platform {

enum class FloatingPointError { Invalid = 1, DivideByZero = 3, Overflow = 4 };
enum class FunctionError { Domain = 1, Singularity = 2, Overflow = 3, TotalLossOfPrecision = 5 };

// "\nrun-time error M6103: MATH\n- floating-point error: divide by 0\n" and its status (128 + xx).
// The texts are static, so that a signal handler may write them.
std::string_view floatingPointReport(FloatingPointError error);
int floatingPointStatus(FloatingPointError error);
// "\nrun-time error M6201: MATH\n- asin: DOMAIN error\n"; the status is 1.
std::string functionReport(const char* function, FunctionError error);
inline constexpr int kFunctionErrorStatus = 1;

[[noreturn]] void failFunction(const char* function, FunctionError error);

// Floating-point traps for invalid operation, division by zero and overflow while the object
// lives (on this thread); the earlier state comes back with its destruction.
class FloatingPointTraps {
 public:
  FloatingPointTraps();
  ~FloatingPointTraps();
  FloatingPointTraps(const FloatingPointTraps&) = delete;
  FloatingPointTraps& operator=(const FloatingPointTraps&) = delete;

 private:
  int previous_;
};

// Elementary functions with the checks of the run-time library: each ends the program with
// its report where the result would be undefined, infinite or meaningless.
namespace checked {
double sqrt(double x);
double log(double x);
double asin(double x);
double atan(double x);
double sin(double x);
double tan(double x);
double cosh(double x);
double tanh(double x);
// A negative base is a domain error unless the exponent is a whole number.
double pow(double base, double exponent);
}  // namespace checked

}  // namespace crtbeam::platform
