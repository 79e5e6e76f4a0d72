#include "platform/math_errors.hpp"

#include <algorithm>
#include <cfenv>
#include <cstdio>
#include <cmath>
#include <limits>

#include "platform/process_end.hpp"

namespace crtbeam::platform {

namespace {

const char* functionText(FunctionError error) {
  switch (error) {
    case FunctionError::Domain:
      return "DOMAIN";
    case FunctionError::Singularity:
      return "SING";
    case FunctionError::Overflow:
      return "OVERFLOW";
    case FunctionError::TotalLossOfPrecision:
      return "TLOSS";
  }
  return "DOMAIN";
}

constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
// Beyond this the trigonometric argument reduction keeps no significant digit.
constexpr double kTrigonometricLimit = 9.2233720368547758e18;  // 2^63
// Largest argument whose hyperbolic cosine is finite in double precision.
constexpr double kCoshLimit = 710.4758600739439;

}  // namespace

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

int floatingPointStatus(FloatingPointError error) { return 128 + static_cast<int>(error); }

std::string functionReport(const char* function, FunctionError error) {
  char report[96];
  const int length = std::snprintf(report, sizeof report, "\nrun-time error M620%d: MATH\n- %s: %s error\n",
                                   static_cast<int>(error), function, functionText(error));
  return std::string(report, static_cast<std::size_t>(std::clamp(length, 0, int{sizeof report} - 1)));
}

void failFunction(const char* function, FunctionError error) {
  fedisableexcept(kTraps);
  endProgram(kFunctionErrorStatus, functionReport(function, error));
}

FloatingPointTraps::FloatingPointTraps() : previous_(fegetexcept()) {
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(kTraps);
}

FloatingPointTraps::~FloatingPointTraps() {
  fedisableexcept(kTraps);
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(previous_);
}

namespace checked {

double sqrt(double x) {
  if (x < 0) failFunction("sqrt", FunctionError::Domain);
  return std::sqrt(x);
}

double log(double x) {
  if (x < 0) failFunction("log", FunctionError::Domain);
  if (x == 0) failFunction("log", FunctionError::Singularity);
  return std::log(x);
}

double asin(double x) {
  if (x < -1 || x > 1) failFunction("asin", FunctionError::Domain);
  return std::asin(x);
}

double atan(double x) { return std::atan(x); }

double sin(double x) {
  if (std::fabs(x) >= kTrigonometricLimit) failFunction("sin", FunctionError::TotalLossOfPrecision);
  return std::sin(x);
}

double tan(double x) {
  if (std::fabs(x) >= kTrigonometricLimit) failFunction("tan", FunctionError::TotalLossOfPrecision);
  return std::tan(x);
}

double cosh(double x) {
  if (std::fabs(x) > kCoshLimit) failFunction("cosh", FunctionError::Overflow);
  return std::cosh(x);
}

double tanh(double x) { return std::tanh(x); }

double pow(double base, double exponent) {
  if (base < 0 && std::trunc(exponent) != exponent) failFunction("pow", FunctionError::Domain);
  if (base == 0 && exponent <= 0) failFunction("pow", FunctionError::Domain);
  // The exact test with logarithms is needed only where the binary exponents come close to
  // the end of the range.
  if (base != 0 && std::fabs(double(std::ilogb(base)) * exponent) > 1000 &&
      exponent * std::log(std::fabs(base)) > std::log(std::numeric_limits<double>::max())) {
    failFunction("pow", FunctionError::Overflow);
  }
  return std::pow(base, exponent);
}

}  // namespace checked

}  // namespace crtbeam::platform
