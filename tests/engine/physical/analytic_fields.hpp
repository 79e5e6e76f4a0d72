// Fields and beams with closed forms for the tests of the physical column's optics: a constant potential,
// Glaser's bell-shaped field and the field of a single circular loop, each with its derivatives
// written out here, and the loop's field off the axis by Biot-Savart's integral, independently
// of the program's own field code.
#pragma once

#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <cmath>
#include <numbers>

#include "engine/physical/constants.hpp"
#include "engine/physical/fields.hpp"
#include "engine/physical/off_axis_fields.hpp"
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

// Biot-Savart over a loop of radius a at z = 0 carrying one ampere, at (r, 0, z): the wire
// element a (-sin f, cos f, 0) df at R = (r - a cos f, -a sin f, z).
inline MagneticPoint biotSavart(double a, double r, double z) {
  const auto distance = [=](double f) {
    return std::sqrt(r * r + a * a - 2 * a * r * std::cos(f) + z * z);
  };
  using Kronrod = boost::math::quadrature::gauss_kronrod<double, 61>;
  const auto integral = [](auto f) {
    return 2 * Kronrod::integrate(f, 0.0, std::numbers::pi, 20, 1e-13);
  };
  const double k = kVacuumPermeability * a / (4 * std::numbers::pi);
  MagneticPoint p;
  p.Br = k * integral([&](double f) { return z * std::cos(f) / std::pow(distance(f), 3); });
  p.Bz = k * integral([&](double f) { return (a - r * std::cos(f)) / std::pow(distance(f), 3); });
  p.Atheta = k * integral([&](double f) { return std::cos(f) / distance(f); });
  return p;
}

// NIu = sqrt(8 U* / (eta mu0^2)), the excitation unit of a magnetic lens in U.
inline double excitationUnit(double U, double epsilonR = kEpsilonR) {
  const double Ustar = U * (1.0 + epsilonR * U);
  return std::sqrt(8.0 * Ustar / (kEta * kVacuumPermeability * kVacuumPermeability));
}

// The radius of a beam of perveance K drifting in a constant potential, from the
// universal beam-spread curve (space charge alone).
// int_0^u exp(t^2) dt by its power series.
inline double integralOfExpSquare(double u) {
  double term = u, sum = u;
  for (int n = 1; n < 200 && std::abs(term) > 1e-17 * std::abs(sum); ++n) {
    term *= u * u / n;
    sum += term / (2 * n + 1);
  }
  return sum;
}

// The universal beam-spread curve: R'^2 = R0'^2 + 2 K ln(R/R0), i.e. with R = Rw exp(u^2),
// Z - Zw = sqrt(2/K) Rw int_0^u exp(t^2) dt. The radius at Z of a beam starting at Z = 0 with
// (R0, R0'), solved by bisection on u.
inline double universalRadius(double K, double R0, double dR0, double Z) {
  const double Rw = R0 * std::exp(-dR0 * dR0 / (2.0 * K));
  const double scale = std::sqrt(2.0 / K) * Rw;
  const double u0 = std::abs(dR0) / std::sqrt(2.0 * K);
  // Distance from the waist, signed: the start lies before it when converging.
  const double distance = Z + (dR0 < 0 ? -1.0 : 1.0) * scale * integralOfExpSquare(u0);
  double lo = 0, hi = 10;
  for (int k = 0; k < 200; ++k) {
    const double mid = 0.5 * (lo + hi);
    (scale * integralOfExpSquare(mid) < std::abs(distance) ? lo : hi) = mid;
  }
  const double u = 0.5 * (lo + hi);
  return Rw * std::exp(u * u);
}

}  // namespace crtbeam::physical::testing
