// Searches along one parameter for a function whose every value is costly (a calculation of
// the column): Brent's minimiser started from a point already computed, and the bracketing
// root finder TOMS 748 (Boost.Math). Both call the function once per point they try and never
// at the ends of their interval, whose values the caller knows.
#pragma once

#include <functional>
#include <span>

namespace crtbeam::optimize {

struct ScalarPoint {
  double x = 0;
  double f = 0;
};

// A minimum of f in [a, b] by Brent's method (golden sections, parabolic steps where they
// are safe), from the interior point start; it ends when the minimum is known to within xtol
// (absolute) or after maxCalls calls. For a smooth f, points the caller knows besides (the
// ends of the interval) seed the parabola, so that the first step may be its vertex rather
// than a golden section, and with ftol > 0 it ends too when the parabola through its three best
// points promises less than ftol below the best. The best point found.
ScalarPoint brentMinimum(const std::function<double(double)>& f, double a, double b,
                         ScalarPoint start, double xtol, int maxCalls,
                         std::span<const ScalarPoint> known = {}, double ftol = 0);

// A root of f between a and b, where f has opposite signs: TOMS 748 (secant, quadratic and
// cubic inverse interpolation with bisection steps), ending when f returns exactly 0 (the
// caller's "close enough"), when the bracket is within xtol or after maxCalls calls. The end
// of the last bracket with the smaller |f|.
ScalarPoint bracketedRoot(const std::function<double(double)>& f, ScalarPoint a, ScalarPoint b,
                          double xtol, int maxCalls);

}  // namespace crtbeam::optimize
