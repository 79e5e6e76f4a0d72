// The paraxial envelope equation of an axially symmetric beam in the field of the immersion
// lens, with the defocusing of its own space charge and of the thermal velocities:
//   R'' = -(U'/U) R'/2 - (U''/U) R/4 + I/(6.59E-5 U^1.5 R) + thermalCoef/(U R^3)
#pragma once

#include <array>
#include <span>

#include "engine/classic/formulas/immersion_lens.hpp"
#include "platform/math_errors.hpp"

namespace crtbeam::formulas {

// The beam radius R (m) and its slope dR/dZ, in this order: the integrator's state.
using BeamState = std::array<float, 2>;
inline constexpr int kRadius = 0;
inline constexpr int kSlope = 1;

struct EnvelopeCoefficients {
  float I = 0;            // beam current, A
  float thermalCoef = 0;  // R0^2 TK k/e, m2 V
};

// The derivative procedure: dery = (dR/dZ, d2R/dZ2) at Z for the state y. Leaves the potential
// at Z in the lens. A mathematical error is recorded into status.
void envelopeDerivatives(const EnvelopeCoefficients& coefficients, ImmersionLens& lens, float Z,
                         std::span<const float> y, std::span<float> dery,
                         platform::MathStatus& status);

}  // namespace crtbeam::formulas
