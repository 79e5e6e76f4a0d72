/*
 * Evaluates the lens's axial potential and its first two derivatives piecewise, constant outside a
 * window around the centre and closed-form inside, and keeps the latest result in the lens, where
 * storePoint reads U and D2U.
 */
#include "engine/classic/formulas/immersion_lens.hpp"

#include "platform/math_errors.hpp"

namespace crtbeam::formulas {

namespace math = platform::checked;

void lensPotential(ImmersionLens& lens, float Z, float& U, float& DU, float& D2U,
                   platform::MathStatus& status) {
  // The window limits are compared as the formulas they are, unrounded: a stored Z can lie a
  // few units in the last place from them.
  const double windowStart = double{lens.Z0} - 2.0 * lens.Rc;
  const double windowEnd = double{lens.Z0} + 2.0 * lens.Rc;
  // Z exactly on either limit takes the closed form, since both comparisons are strict.
  if (Z < windowStart) {
    U = lens.U1;
    DU = 0;
    D2U = 0;
  } else if (Z > windowEnd) {
    U = lens.U2;
    DU = 0;
    D2U = 0;
  } else {
    const float w = static_cast<float>(double{lens.omega} / lens.Rc);
    const float a1 = static_cast<float>((double{Z} - lens.Z0 + lens.S / 2.0) * w);
    const float a2 = static_cast<float>((double{Z} - lens.Z0 - lens.S / 2.0) * w);
    const float c1 = static_cast<float>(math::cosh(a1, status));
    const float c2 = static_cast<float>(math::cosh(a2, status));
    const float t1 = static_cast<float>(math::tanh(a1, status));
    const float t2 = static_cast<float>(math::tanh(a2, status));
    // A negative S swaps a1 and a2 and flips the sign of k, so the results stay the same.
    const float k = static_cast<float>((double{lens.U2} - lens.U1) / (double{lens.S} * w * 2.0));
    // At Z = Z0 the cosines are equal and the logarithm is 0, leaving the mean: 1100 V and 40000 V
    // give 20550 V.
    U = static_cast<float>((double{lens.U1} + lens.U2) * 0.5 +
                           math::log(double{c1} / c2, status) * k);
    DU = static_cast<float>((double{t1} - t2) * k * w);
    // The derivative of tanh is 1 - tanh², and the ones cancel in the difference.
    D2U = static_cast<float>((double{t2} * t2 - double{t1} * t1) * k * w * w);
  }
  lens.U = U;
  lens.DU = DU;
  lens.D2U = D2U;
}

}  // namespace crtbeam::formulas
