/*
 * Builds the table once, in the constructor, so that at() only has to evaluate polynomials. The
 * fields are sampled at every node, and Jet arithmetic carries exact first and second derivatives
 * through the coefficient formulas. Each interval is then fitted from its two end nodes, so
 * neighbouring intervals agree in value, slope and curvature.
 */
#include "engine/physical/axial_table.hpp"

#include <algorithm>
#include <cmath>

#include "engine/physical/constants.hpp"

namespace crtbeam::physical {
namespace {

// A value with its first two derivatives along z, carried through the coefficients' formulas.
struct Jet {
  double v = 0, d = 0, dd = 0;
};
Jet operator+(Jet a, Jet b) { return {a.v + b.v, a.d + b.d, a.dd + b.dd}; }
Jet operator*(double k, Jet a) { return {k * a.v, k * a.d, k * a.dd}; }
Jet operator*(Jet a, Jet b) {
  return {a.v * b.v, a.d * b.v + a.v * b.d, a.dd * b.v + 2.0 * a.d * b.d + a.v * b.dd};
}
// f^power
Jet power(Jet f, double a) {
  // The chain rule divides by f.v, so the base must not be zero.
  const double p = std::pow(f.v, a), p1 = a * p / f.v, p2 = a * (a - 1.0) * p / (f.v * f.v);
  return {p, p1 * f.d, p2 * f.d * f.d + p1 * f.dd};
}

}  // namespace

AxialTable::AxialTable(const ColumnFields& fields, double from, double to, double step)
    : from_(from), to_(to) {
  // Written negated so that NaN is refused too; the table stays empty and covers() is false
  // everywhere.
  if (!(to > from) || !(step > 0)) return;
  // Rounding up only shortens the step: a 0.1 m span at 0.03 m gets 4 intervals of 0.025 m.
  const int count = std::max(1, static_cast<int>(std::ceil((to - from) / step)));
  step_ = (to - from) / count;
  perStep_ = 1.0 / step_;
  last_ = count - 1;
  const double er = fields.epsilonR;
  // At each node each quantity with its first two derivatives along z.
  std::vector<std::array<Jet, kQuantities>> nodes(count + 1);
  for (int i = 0; i <= count; ++i) {
    const double z = i == count ? to : from + i * step_;
    const AxialPotential u = fields.potential(z);
    const AxialInduction b = fields.induction(z);
    const Jet U{u.U, u.dU, u.d2U}, dU{u.dU, u.d2U, u.d3U}, d2U{u.d2U, u.d3U, u.d4U};
    const Jet B{b.B, b.dB, b.d2B};
    const Jet gamma = Jet{1.0, 0.0, 0.0} + 2.0 * er * U;
    const Jet inverse = power(U + er * (U * U), -1.0);  // 1/U*
    nodes[i] = {0.5 * (dU * (gamma * inverse)), 0.25 * (d2U * (gamma * inverse)),
                (kEta / 8.0) * (B * B * inverse), power(inverse, 1.5), inverse};
  }
  intervals_.resize(count);
  const double h = step_, h2 = h * h;
  for (int i = 0; i < count; ++i) {
    for (int q = 0; q < kQuantities; ++q) {
      // p(t) = a0 + a1 t + ... + a5 t^5 with p, p', p'' of both ends.
      const Jet& n0 = nodes[i][q];
      const Jet& n1 = nodes[i + 1][q];
      // Derivatives along z become derivatives along t, hence the factors h and h^2.
      const double f0 = n0.v, d0 = h * n0.d, s0 = h2 * n0.dd;
      const double f1 = n1.v, d1 = h * n1.d, s1 = h2 * n1.dd;
      const double a[6] = {f0,
                           d0,
                           0.5 * s0,
                           10 * (f1 - f0) - 6 * d0 - 4 * d1 - 1.5 * s0 + 0.5 * s1,
                           -15 * (f1 - f0) + 8 * d0 + 7 * d1 + 1.5 * s0 - s1,
                           6 * (f1 - f0) - 3 * (d0 + d1) - 0.5 * s0 + 0.5 * s1};
      // Grouped by power, so at() finds the five quantities adjacent at each Horner step.
      for (int k = 0; k < 6; ++k) intervals_[i][k * kQuantities + q] = a[k];
    }
  }
}

}  // namespace crtbeam::physical
