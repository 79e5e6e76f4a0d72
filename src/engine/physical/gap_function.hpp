// The universal edge function of the two-cylinder lens, from which the axial potential of any
// geometry follows: q(w) = integral over k from 0 to infinity of (1 - cos k w) / (k^2 I0(k)),
// with w an axial distance in units of the cylinders' radius. The potential of a linear gap
// (-s, s) is the difference q(w + s) - q(w - s) (see ImmersionPotential). Tabulated once on
// [0, kReach] (q is even) with interpolation of each derivative; beyond, the residue series over
// the zeros j_n of J0, q = pi |w| / 2 - pi C1 + pi sum c_n exp(-j_n |w|), c_n = 1/(j_n^2 J1(j_n)),
// is exact with a handful of terms.
#pragma once

#include <array>
#include <vector>

namespace crtbeam::physical {

inline constexpr int kGapDerivatives = 7;  // q, q', ..., q^(6)
using GapValues = std::array<double, kGapDerivatives>;

class GapFunction {
 public:
  static constexpr double kReach = 4.0;  // the table covers |w| < kReach
  static constexpr int kIntervals = 256;
  static constexpr int kTerms = 6;  // residue terms beyond kReach
  // A residue term exp(-j_n w) with j_n w beyond this is left out: with its factors (c_n and up
  // to j_n^5) it stays below 1E-15 of every derivative's scale.
  static constexpr double kNegligibleExponent = 45.0;
  static constexpr int kHermiteOrder = 4;  // values and 3 derivatives at both ends: degree 7

  // Builds the table from the integrals (a few milliseconds).
  GapFunction();
  // The one table of the process, built on first use.
  static const GapFunction& shared();

  // q^(m)(w), m = 0..6, for any w; with count, only m < count (the rest 0).
  GapValues at(double w, int count = kGapDerivatives) const;

  // The residue series: the zeros j_n of J0, c_n and C1 = sum c_n.
  const std::array<double, kTerms>& zeros() const { return zeros_; }
  const std::array<double, kTerms>& residues() const { return residues_; }
  double seriesConstant() const { return seriesConstant_; }

 private:
  static constexpr int kCoefficients = 2 * kHermiteOrder;  // per derivative and interval
  // The coefficients of t^k of q^(m) on an interval at [k * kGapDerivatives + m].
  using Interval = std::array<double, kGapDerivatives * kCoefficients>;

  GapValues series(double w, int count) const;  // w >= kReach
  // q^(0 .. Count-1) on one interval at t in [0, 1].
  template <int Count>
  static void sumPolynomials(const Interval& p, double t, GapValues& values);

  std::vector<Interval> table_;
  std::array<double, kTerms> zeros_{}, residues_{};
  double seriesConstant_ = 0;
};

// q^(n)(w) for n = 0 .. count-1 by the integrals themselves (composite Gauss-Legendre over k),
// accurate to about 1E-15 of each derivative's scale for |w| up to a few times kReach.
std::vector<double> gapFunctionByQuadrature(double w, int count);

}  // namespace crtbeam::physical
