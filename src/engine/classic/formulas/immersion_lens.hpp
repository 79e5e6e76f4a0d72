// The electrostatic immersion lens of two coaxial cylinders with a gap: the potential on the
// axis and its first two derivatives, from the closed form with a logarithm of a ratio of
// hyperbolic cosines, limited to two cylinder radii on either side of the centre.
#pragma once

#include "platform/math_errors.hpp"

namespace crtbeam::formulas {

struct ImmersionLens {
  float Z0 = 0;             // axial position of the lens centre (middle of the gap), m
  float Rc = 0;             // radius of both cylinders, m
  float S = 0;              // gap between the cylinders, m
  float U1 = 0;             // potential of the first cylinder, V
  float U2 = 0;             // potential of the second cylinder, V
  float omega = 1.13158f;   // field constant
  float U = 0;              // potential at the latest evaluation, V
  float DU = 0;             // dU/dZ there, V/m
  float D2U = 0;            // d2U/dZ2 there, V/m2
};

// Evaluates the potential at Z into U, DU and D2U, and leaves the same values in the lens.
// A mathematical error is recorded into status.
void lensPotential(ImmersionLens& lens, float Z, float& U, float& DU, float& D2U,
                   platform::MathStatus& status);

}  // namespace crtbeam::formulas
