// The coefficients of the paraxial equations along the axis, tabulated once per design: the
// damping U'(1 + 2 er U)/(2 U*), the electrostatic lens U''(1 + 2 er U)/(4 U*), the magnetic lens
// per ampere-turn squared eta b^2/(8 U*), and the factors U*^-1.5 and 1/U* of the space charge and
// of the emittances, on a uniform grid over the column, each a quintic Hermite polynomial on
// every interval (its value and first two derivatives at both ends, worked out from U ... U''''
// and b ... b'' there). Every trace of the focus search, at whatever excitation, reads the same
// table, with no division and no root, where the fields would be evaluated afresh at every plane.
#pragma once

#include <array>
#include <vector>

#include "engine/physical/paraxial.hpp"

namespace crtbeam::physical {

class AxialTable {
 public:
  struct Coefficients {
    double damping, electric, magnetic;  // as ParaxialCoefficients has them, 1/m, 1/m^2, 1/(m A)^2
    double perveanceUnit;                 // U*^-1.5, V^-1.5
    double emittanceUnit;                 // 1/U*, 1/V
  };

  AxialTable() = default;
  // Over [from, to] on steps no longer than step (m), from the fields' potential and induction.
  AxialTable(const ColumnFields& fields, double from, double to, double step);

  bool covers(double z) const { return z >= from_ && z <= to_ && !intervals_.empty(); }
  // Within [from, to].
  Coefficients at(double z) const {
    const double x = (z - from_) * perStep_;
    int i = static_cast<int>(x);
    i = i < 0 ? 0 : (i > last_ ? last_ : i);
    const double t = x - i;
    const double* p = intervals_[i].data();
    // Horner's scheme for the five quantities side by side, in registers.
    const double* a = p + 5 * kQuantities;
    double v0 = a[0], v1 = a[1], v2 = a[2], v3 = a[3], v4 = a[4];
    for (int k = 4; k >= 0; --k) {
      a = p + k * kQuantities;
      v0 = v0 * t + a[0];
      v1 = v1 * t + a[1];
      v2 = v2 * t + a[2];
      v3 = v3 * t + a[3];
      v4 = v4 * t + a[4];
    }
    return {v0, v1, v2, v3, v4};
  }
  // The coefficients for a beam's factors.
  static ParaxialCoefficients forBeam(const Coefficients& c, const BeamFactors& beam) {
    return {c.damping,
            c.electric,
            c.magnetic,
            beam.perveanceFactor * c.perveanceUnit,
            beam.emittanceFactor * c.emittanceUnit,
            beam.fluxFactor * c.emittanceUnit};
  }
  std::size_t intervals() const { return intervals_.size(); }

 private:
  static constexpr int kQuantities = 5;
  // The coefficients of t^k (k = 0..5, t in [0, 1]) of each quantity on an interval.
  using Interval = std::array<double, 6 * kQuantities>;

  double from_ = 0, to_ = -1, step_ = 1, perStep_ = 1;
  int last_ = 0;
  std::vector<Interval> intervals_;
};

}  // namespace crtbeam::physical
