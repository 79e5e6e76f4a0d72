#include "engine/classic/formulas/pierce_gun.hpp"

#include "platform/math_errors.hpp"

namespace crtbeam::formulas {

namespace math = platform::checked;

std::int32_t findLangmuirRow(float RkRa) {
  std::int32_t row = 0;
  for (std::int32_t i = 1; i <= static_cast<std::int32_t>(LangmuirTable.size()); ++i) {
    if (LangmuirTable[i - 1].RkRa == RkRa) row = i;
  }
  return row;
}

// Each stored value is followed by a look at the floating-point status flags, so that the first
// fault among several (a division by zero in one formula, an overflow in a later one) is the one
// recorded.
bool computeGun(const InputParameters& in, GunResults& gun, GunStart start,
                platform::MathStatus& status) {
  const std::int32_t row = findLangmuirRow(in.RkRa);
  if (row == 0) return false;
  gun.gunRow = row;
  const double alpha2 = LangmuirTable[row - 1].alpha2;
  const double dAlpha2 = LangmuirTable[row - 1].dAlpha2;

  // The factor is 3.1415 as the program has always used it, not pi to full precision.
  gun.I = static_cast<float>(double{in.R0} * in.R0 * in.j * 3.1415f);
  status.noteFlags();
  gun.beta0 = static_cast<float>(math::atan(double{in.Rx} / in.Lscreen, status));
  status.noteFlags();
  // Child-Langmuir law of the spherical diode: the perveance fixes the cone half-angle.
  gun.theta = static_cast<float>(
      2.0 * math::asin(
          math::sqrt(alpha2 * gun.I / (math::pow(in.Ua, 1.5, status) * 2.936E-5f), status),
          status));
  status.noteFlags();
  // The anode aperture acts as a diverging lens: the slope behind it.
  const float gamma = static_cast<float>(
      math::asin(math::sin(gun.theta, status) * (1.0 - double{in.RkRa} * dAlpha2 / (6.0 * alpha2)),
                 status));
  status.noteFlags();
  gun.DY0 = static_cast<float>(math::tan(gamma, status));
  status.noteFlags();
  gun.Y0 = static_cast<float>(double{in.R0} / in.RkRa);
  status.noteFlags();
  if (gun.DY0 > 0) gun.DY0 = -gun.DY0;
  // The lens must turn the incoming slope DY0 into the convergence angle beta0 at radius Rx.
  const float lensPower0 = static_cast<float>((math::tan(gun.beta0, status) - gun.DY0) / in.Rx);
  status.noteFlags();
  gun.NI0 = static_cast<float>(10.0 * math::sqrt(double{in.Rm} * in.U2 / lensPower0, status));
  status.noteFlags();

  start.lowerBound = 0.0f;
  start.upperBound = 0.15f;
  start.beam = {gun.Y0, gun.DY0};
  start.lens.U1 = in.Ua;
  start.envelope.I = gun.I;
  // Transverse thermal energy kT/e of the cathode, spread over its emitting area.
  start.envelope.thermalCoef =
      static_cast<float>(double{in.R0} * in.R0 * in.TK * 1.38E-23f / 1.6E-19f);
  status.noteFlags();
  return true;
}

}  // namespace crtbeam::formulas
