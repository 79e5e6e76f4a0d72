// Fields with closed forms for the tests of the physical column's optics: a constant potential,
// Glaser's bell-shaped field and the field of a single circular loop, each with its derivatives
// written out here, independently of the program's own field code.
#pragma once

#include <cmath>
#include <numbers>

#include "engine/physical/constants.hpp"
#include "engine/physical/fields.hpp"
#include "engine/physical/paraxial.hpp"

namespace crtbeam::physical::testing {

inline auto constantPotential(double U) {
  return [U](double) { return AxialPotential{U, 0, 0, 0, 0}; };
}

inline auto noCoil() {
  return [](double) { return AxialInduction{}; };
}

// b(z) = B/NI = mu0 / (pi a) / (1 + ((z - center)/a)^2): integral mu0.
inline auto bellField(double center, double a) {
  return [center, a](double z) {
    const double u = (z - center) / a;
    const double q = 1.0 + u * u;
    const double b0 = kVacuumPermeability / (std::numbers::pi * a);
    return AxialInduction{b0 / q, b0 * -2.0 * u / (q * q) / a,
                          b0 * (6.0 * u * u - 2.0) / (q * q * q) / (a * a),
                          b0 * 24.0 * u * (1.0 - u * u) / (q * q * q * q) / (a * a * a)};
  };
}

// b(z) = mu0 Rm^2 / (2 (Rm^2 + (z - center)^2)^1.5).
inline auto loopField(double center, double Rm) {
  return [center, Rm](double z) {
    const double x = z - center;
    const double q = Rm * Rm + x * x;
    const double c = kVacuumPermeability * Rm * Rm / 2.0;
    const double root = std::sqrt(q);
    const double q32 = q * root, q52 = q32 * q, q72 = q52 * q, q92 = q72 * q;
    return AxialInduction{c / q32, c * -3.0 * x / q52, c * 3.0 * (4.0 * x * x - Rm * Rm) / q72,
                          c * 15.0 * x * (3.0 * Rm * Rm - 4.0 * x * x) / q92};
  };
}

// NIu = sqrt(8 U* / (eta mu0^2)), the excitation unit of a magnetic lens in U.
inline double excitationUnit(double U, double epsilonR = kEpsilonR) {
  const double Ustar = U * (1.0 + epsilonR * U);
  return std::sqrt(8.0 * Ustar / (kEta * kVacuumPermeability * kVacuumPermeability));
}

}  // namespace crtbeam::physical::testing
