// The fields a column is traced through, as callables (the real immersion potential and coil,
// or the analytic fields of the tests), and the coefficients of the paraxial equations that
// they give at a plane: the relativistic envelope and ray equations share them.
#pragma once

#include <cmath>
#include <functional>
#include <numbers>

#include "engine/physical/constants.hpp"
#include "engine/physical/fields.hpp"

namespace crtbeam::physical {

struct ColumnFields {
  // The potential on the axis and its derivatives at Z (V measured from the cathode).
  std::function<AxialPotential(double)> potential;
  // The coil's induction per ampere-turn b(Z) = B / NI and its derivatives.
  std::function<AxialInduction(double)> induction;
  // e/(2 m c^2), or 0 to trace the same column non-relativistically.
  double epsilonR = kEpsilonR;
  // The potential with U, U' and U'' alone, where that is cheaper; none: potential.
  std::function<AxialPotential(double)> paraxialPotential = {};

  double corrected(double U) const { return U * (1.0 + epsilonR * U); }
  AxialPotential paraxial(double Z) const {
    return paraxialPotential ? paraxialPotential(Z) : potential(Z);
  }
};

// The beam that the cathode emits: its space charge and its thermal emittance.
struct BeamSource {
  double current = 0;             // I, A
  double cathodeRadius = 0;       // R0, m (radius of the emitting area)
  double cathodeTemperature = 0;  // TK, K
};

// The coefficients of R'' = -damping R' - (electric + NI^2 magnetic) R + K/R
// + (eps^2 + NI^2 flux2)/R^3.
struct ParaxialCoefficients {
  double damping = 0;   // U' (1 + 2 er U) / (2 U*): the acceleration along the axis, 1/m
  double electric = 0;  // U'' (1 + 2 er U) / (4 U*): the electrostatic lens, 1/m^2
  double magnetic = 0;  // eta b^2 / (8 U*): the magnetic lens per (ampere-turn)^2, 1/(m A)^2
  double perveance = 0;   // K: the space charge of a round KV beam
  double emittance2 = 0;  // eps^2: the thermal (KV edge) emittance squared, m^2
  // (p_theta / p)^2 of the edge electron per (ampere-turn)^2: the cathode's flux, m^2/A^2
  double flux2 = 0;
};

// The beam's constant factors: K = perveanceFactor / U*^1.5, eps^2 = emittanceFactor / U*, and
// the flux term (e Phi_c / (2 pi p))^2 = NI^2 fluxFactor / U*.
struct BeamFactors {
  double perveanceFactor = 0;
  double emittanceFactor = 0;
  double fluxFactor = 0;
};

// The flux term's factor for a flux phi (Wb per ampere-turn) through the emitting cap: by
// Busch's theorem the edge electron carries p_theta = e Phi_c / (2 pi), and p^2 = 2 m e U*, so
// (p_theta / p)^2 = eta Phi_c^2 / (8 pi^2 U*).
inline double fluxFactor(double fluxPerAmpereTurn) {
  return kEta * fluxPerAmpereTurn * fluxPerAmpereTurn /
         (8.0 * std::numbers::pi * std::numbers::pi);
}

inline BeamFactors beamFactors(const BeamSource& beam) {
  // K = I / (4 pi eps0 sqrt(2 eta) U*^1.5), the generalised perveance 2I / (I0 (beta gamma)^3).
  const double perveance =
      beam.current / (4.0 * std::numbers::pi * kVacuumPermittivity * std::sqrt(2.0 * kEta));
  // eps = 2 R0 sqrt(k TK / (2 e U*)): four times the cathode's rms emittance.
  const double emittance = 2.0 * beam.cathodeRadius * beam.cathodeRadius * kBoltzmann *
                           beam.cathodeTemperature / kElementaryCharge;
  return {perveance, emittance, 0.0};
}

// The coefficients at a plane where the potential is U (raised by shift volts for a ray of
// another energy) with derivatives dU and d2U, the coil's b there, and the beam's factors.
inline ParaxialCoefficients paraxialCoefficients(double epsilonR, double U, double dU, double d2U,
                                                 double b, const BeamFactors& beam) {
  ParaxialCoefficients c;
  const double inverse = 1.0 / (U * (1.0 + epsilonR * U));  // 1/U*
  const double gamma = 1.0 + 2.0 * epsilonR * U;
  c.damping = 0.5 * dU * gamma * inverse;
  c.electric = 0.25 * d2U * gamma * inverse;
  c.magnetic = (kEta / 8.0) * b * b * inverse;
  c.perveance = beam.perveanceFactor * inverse * std::sqrt(inverse);
  c.emittance2 = beam.emittanceFactor * inverse;
  c.flux2 = beam.fluxFactor * inverse;
  return c;
}

}  // namespace crtbeam::physical
