#include "optimize/scalar_search.hpp"

#include <algorithm>
#include <boost/math/tools/toms748_solve.hpp>
#include <cmath>
#include <cstdint>
#include <limits>

namespace crtbeam::optimize {

namespace {

// What the parabola through (x, fx), (w, fw), (v, fv) promises below fx at its vertex, or
// none when the points make no parabola open upwards.
double promised(double x, double fx, double w, double fw, double v, double fv) {
  if (x == w || x == v || w == v) return -1;
  const double first = (fw - fx) / (w - x), second = (fv - fx) / (v - x);
  const double curvature = (second - first) / (v - w);  // half the second derivative
  if (!(curvature > 0)) return -1;
  const double slope = first - curvature * (w - x);  // at x
  return slope * slope / (4 * curvature);
}

}  // namespace

ScalarPoint brentMinimum(const std::function<double(double)>& f, double a, double b,
                         ScalarPoint start, double xtol, int maxCalls,
                         std::span<const ScalarPoint> known, double ftol) {
  // Brent (1973), chapter 5: x the best point so far, w the second best, v the previous w;
  // each step a parabola through x, w, v where it lands well inside the bracket and moves less
  // than half the step before last, a golden section into the larger part otherwise.
  const double golden = 0.5 * (3.0 - std::sqrt(5.0));
  const double relative = std::sqrt(std::numeric_limits<double>::epsilon());
  double x = start.x, w = x, v = x;
  double fx = start.f, fw = fx, fv = fx;
  double d = 0, e = 0;  // the last step and the one before
  // Known points seed w and v (the second and third best), and a step before last as long as
  // the interval, so that the first step may be parabolic.
  for (const ScalarPoint& p : known) {
    if (p.x == x || !std::isfinite(p.f)) continue;
    if (w == x || p.f < fw) {
      v = w, fv = fw;
      w = p.x, fw = p.f;
    } else if (v == x || v == w || p.f < fv) {
      v = p.x, fv = p.f;
    }
  }
  if (w != x && v != x && v != w) e = b - a;
  for (int calls = 0; calls < maxCalls; ++calls) {
    if (ftol > 0) {
      const double gain = promised(x, fx, w, fw, v, fv);
      if (gain >= 0 && gain <= ftol) break;
    }
    const double middle = 0.5 * (a + b);
    const double tol1 = relative * std::fabs(x) + xtol / 3;
    const double tol2 = 2 * tol1;
    if (std::fabs(x - middle) <= tol2 - 0.5 * (b - a)) break;
    bool parabolic = false;
    if (std::fabs(e) > tol1) {
      double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2 * (q - r);
      if (q > 0) p = -p;
      q = std::fabs(q);
      r = e;
      e = d;
      if (std::fabs(p) < std::fabs(0.5 * q * r) && p > q * (a - x) && p < q * (b - x)) {
        d = p / q;
        parabolic = true;
        const double u = x + d;
        // not too near an end of the bracket
        if (u - a < tol2 || b - u < tol2) d = middle >= x ? tol1 : -tol1;
      }
    }
    if (!parabolic) {
      e = x >= middle ? a - x : b - x;
      d = golden * e;
    }
    const double u = x + (std::fabs(d) >= tol1 ? d : d >= 0 ? tol1 : -tol1);
    const double fu = f(u);
    if (fu <= fx) {
      (u >= x ? a : b) = x;
      v = w, fv = fw;
      w = x, fw = fx;
      x = u, fx = fu;
    } else {
      (u < x ? a : b) = u;
      if (fu <= fw || w == x) {
        v = w, fv = fw;
        w = u, fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u, fv = fu;
      }
    }
  }
  return {x, fx};
}

ScalarPoint bracketedRoot(const std::function<double(double)>& f, ScalarPoint a, ScalarPoint b,
                          double xtol, int maxCalls) {
  if (a.x > b.x) std::swap(a, b);
  ScalarPoint best = std::fabs(a.f) <= std::fabs(b.f) ? a : b;
  if (a.f == 0 || b.f == 0 || maxCalls <= 0) return best;
  auto counted = [&](double x) {
    const double value = f(x);
    if (std::fabs(value) < std::fabs(best.f)) best = {x, value};
    return value;
  };
  auto within = [&](double low, double high) { return high - low <= xtol; };
  std::uintmax_t iterations = static_cast<std::uintmax_t>(maxCalls);
  boost::math::tools::toms748_solve(counted, a.x, b.x, a.f, b.f, within, iterations);
  return best;
}

}  // namespace crtbeam::optimize
