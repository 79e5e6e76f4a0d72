#include "engine/classic/formulas/beam_envelope.hpp"

#include "platform/math_errors.hpp"

namespace crtbeam::formulas {

namespace math = platform::checked;

namespace {

// The real power 3.0 of a single-precision value, at full precision: it can neither overflow
// nor leave the domain of the power, so it needs no check.
double cube(double x) { return x * x * x; }

}  // namespace

void envelopeDerivatives(const EnvelopeCoefficients& coefficients, ImmersionLens& lens, float Z,
                         std::span<const float> y, std::span<float> dery,
                         platform::MathStatus& status) {
  float U, DU, D2U;
  lensPotential(lens, Z, U, DU, D2U, status);
  const double R = y[kRadius];
  const double dRdZ = y[kSlope];
  dery[kRadius] = y[kSlope];
  const float invU = static_cast<float>(1.0 / U);
  const double U15 = cube(math::sqrt(U, status));
  const double R3 = cube(R);
  const double acceleration = -(dRdZ * DU * invU * 0.5);
  const double spaceCharge = coefficients.I / (U15 * R * 6.59E-5f);
  const double focusing = double{D2U} * invU * R * 0.25;
  const double thermal = double{coefficients.thermalCoef} * invU / R3;
  dery[kSlope] = static_cast<float>((acceleration + spaceCharge) - focusing + thermal);
}

}  // namespace crtbeam::formulas
