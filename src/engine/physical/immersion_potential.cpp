// The axial potential of two coaxial thin cylinders with a linear gap, the Laplace solution
//   U(z) = (Ua + U2)/2 + (U2 - Ua)/S (2/pi) int_0^inf sin(k x) sin(k S/2) / (k^2 I0(k Rc)) dk,
// x = z - Z0, taken from the universal edge function q of GapFunction:
//   sin(k x) sin(k a) = ((1 - cos k(x+a)) - (1 - cos k(x-a))) / 2, a = S/2,
// so that U = (Ua + U2)/2 + (U2 - Ua) Rc / (pi S) (q((x+a)/Rc) - q((x-a)/Rc)).
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/physical/fields.hpp"
#include "engine/physical/gap_function.hpp"
#include "engine/physical/input_errors.hpp"

namespace crtbeam::physical {
namespace {

// Below this half-gap (in units of Rc) the difference of q at x +- a loses more digits than
// the gap's own effect on the shape: the potential of touching cylinders, q'(x/Rc)/pi, is
// then closer to the truth (its error, s^2/6 of q''', stays below 1E-10 of each derivative).
constexpr double kTouchingHalfGap = 2.5e-6;

}  // namespace

std::string cylinderLensError(const CylinderLensGeometry& geometry) {
  if (!positiveFinite(geometry.Rc))
    return namedValue("Rc", geometry.Rc) + " m: the cylinders' radius must be positive";
  if (!std::isfinite(geometry.S) || geometry.S < 0)
    return namedValue("S", geometry.S) + " m: the gap must be zero or positive";
  if (!std::isfinite(geometry.Z0)) return namedValue("Z0", geometry.Z0) + " m is not a number";
  if (!std::isfinite(geometry.Ua)) return namedValue("Ua", geometry.Ua) + " V is not a number";
  if (!std::isfinite(geometry.U2)) return namedValue("U2", geometry.U2) + " V is not a number";
  return {};
}

ImmersionPotential::ImmersionPotential(const CylinderLensGeometry& geometry) : geometry_(geometry) {
  valid_ = cylinderLensError(geometry).empty();
  if (!valid_) return;
  const GapFunction& gap = GapFunction::shared();
  halfGap_ = geometry.S / (2.0 * geometry.Rc);
  differenceScale_ = halfGap_ > 0 ? 1.0 / (std::numbers::pi * 2.0 * halfGap_) : 0.0;
  // Beyond the gap, U - U2 = (U2 - Ua) sum t_n exp(-j_n (x - a)/Rc), with
  // t_n = c_n (exp(-2 j_n s) - 1) / (2 s), and -j_n c_n for touching cylinders.
  for (int n = 0; n < kTailTerms; ++n) {
    const double j = gap.zeros()[n], c = gap.residues()[n];
    tail_[n] = halfGap_ > 0 ? c * std::expm1(-2.0 * j * halfGap_) / (2.0 * halfGap_) : -j * c;
  }
}

AxialPotential ImmersionPotential::at(double Z) const { return evaluate(Z, 6); }

AxialPotential ImmersionPotential::paraxialAt(double Z) const { return evaluate(Z, 3); }

// U and its first count - 1 derivatives (the others 0).
AxialPotential ImmersionPotential::evaluate(double Z, int count) const {
  static_assert(kTailTerms == GapFunction::kTerms);
  if (!valid_) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan, nan, nan, nan};
  }
  const GapFunction& gap = GapFunction::shared();
  const double Rc = geometry_.Rc;
  const double xi = (Z - geometry_.Z0) / Rc;
  const double a = std::fabs(xi);
  const double dU = geometry_.U2 - geometry_.Ua;

  // phi^(m), the derivatives of the shape (U - (Ua + U2)/2) / (U2 - Ua) in xi, on the U2 side
  // (phi is odd in xi); far beyond the gap phi - 1/2 alone, so that U reaches U2 and Ua
  // exactly.
  double phi[6] = {};
  bool beyond = false;
  const double beyondGap = a - halfGap_;  // from the gap's edge
  if (beyondGap >= GapFunction::kReach) {
    beyond = true;
    for (int n = 0; n < kTailTerms; ++n) {
      const double j = gap.zeros()[n];
      if (j * beyondGap >= GapFunction::kNegligibleExponent) break;
      double term = tail_[n] * std::exp(-j * beyondGap);
      for (int m = 0; m < count; ++m) {
        phi[m] += term;
        term *= -j;
      }
    }
  } else if (halfGap_ < kTouchingHalfGap) {
    const GapValues q = gap.at(a, count + 1);
    for (int m = 0; m < count; ++m) phi[m] = q[m + 1] / std::numbers::pi;
  } else {
    const GapValues outer = gap.at(a + halfGap_, count), inner = gap.at(beyondGap, count);
    for (int m = 0; m < count; ++m) phi[m] = (outer[m] - inner[m]) * differenceScale_;
  }

  // Back to the side of Z and to derivatives in Z: phi^(m)(-xi) = (-1)^(m+1) phi^(m)(xi).
  const double side = xi < 0 ? -1.0 : 1.0;
  AxialPotential p;
  if (beyond) {
    p.U = xi < 0 ? geometry_.Ua - dU * phi[0] : geometry_.U2 + dU * phi[0];
  } else {
    p.U = 0.5 * (geometry_.Ua + geometry_.U2) + dU * side * phi[0];
  }
  const double perRc = 1.0 / Rc;
  p.dU = dU * phi[1] * perRc;
  p.d2U = dU * side * phi[2] * perRc * perRc;
  p.d3U = dU * phi[3] * perRc * perRc * perRc;
  p.d4U = dU * side * phi[4] * perRc * perRc * perRc * perRc;
  p.d5U = dU * phi[5] * perRc * perRc * perRc * perRc * perRc;
  return p;
}

}  // namespace crtbeam::physical
