// Every stored value of the gun, the lens potential and the envelope equation is the float
// nearest to its formula evaluated at full precision, with only the named quantities rounded
// on the way. The references below write each formula a second time on purpose, in long
// double, in the grouping of the model; a single-precision product hidden inside an
// expression (float * float is a float product in C++) makes them differ in the last place.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "engine/classic/formulas/beam_envelope.hpp"
#include "engine/classic/formulas/immersion_lens.hpp"
#include "engine/classic/formulas/pierce_gun.hpp"

namespace crtbeam::formulas {
namespace {

using Wide = long double;

float stored(Wide value) { return static_cast<float>(value); }

struct PotentialReference {
  float U, DU, D2U;
};

PotentialReference referencePotential(const ImmersionLens& lens, float Z) {
  const Wide start = Wide{lens.Z0} - 2 * Wide{lens.Rc};
  const Wide end = Wide{lens.Z0} + 2 * Wide{lens.Rc};
  if (Z < start) return {lens.U1, 0, 0};
  if (Z > end) return {lens.U2, 0, 0};
  const float w = stored(Wide{lens.omega} / lens.Rc);
  const float a1 = stored((Wide{Z} - lens.Z0 + Wide{lens.S} / 2) * w);
  const float a2 = stored((Wide{Z} - lens.Z0 - Wide{lens.S} / 2) * w);
  const float c1 = stored(std::cosh(Wide{a1}));
  const float c2 = stored(std::cosh(Wide{a2}));
  const float t1 = stored(std::tanh(Wide{a1}));
  const float t2 = stored(std::tanh(Wide{a2}));
  const float k = stored((Wide{lens.U2} - lens.U1) / (Wide{lens.S} * w * 2));
  return {stored((Wide{lens.U1} + lens.U2) * 0.5L + std::log(Wide{c1} / c2) * k),
          stored((Wide{t1} - t2) * k * w), stored((Wide{t2} * t2 - Wide{t1} * t1) * k * w * w)};
}

// The second derivative of the radius: acceleration, space charge, focusing and thermal terms.
float referenceCurvature(const EnvelopeCoefficients& coefficients, const PotentialReference& p,
                         float R, float dRdZ) {
  const float invU = stored(1 / Wide{p.U});
  const Wide root = std::sqrt(Wide{p.U});
  const Wide U15 = root * root * root;
  const Wide R3 = Wide{R} * R * R;
  return stored((-(Wide{dRdZ} * p.DU * invU * 0.5L) +
                 Wide{coefficients.I} / (U15 * R * Wide{6.59E-5f})) -
                Wide{p.D2U} * invU * R * 0.25L + Wide{coefficients.thermalCoef} * invU / R3);
}

struct GunReference {
  float I, beta0, theta, DY0, Y0, NI0, thermalCoef;
};

GunReference referenceGun(const InputParameters& in) {
  const LangmuirRow& row = LangmuirTable[findLangmuirRow(in.RkRa) - 1];
  GunReference gun{};
  gun.I = stored(Wide{in.R0} * in.R0 * in.j * Wide{3.1415f});
  gun.beta0 = stored(std::atan(Wide{in.Rx} / in.Lscreen));
  gun.theta = stored(2 * std::asin(std::sqrt(Wide{row.alpha2} * gun.I /
                                             (std::pow(Wide{in.Ua}, 1.5L) * Wide{2.936E-5f}))));
  const float gamma = stored(std::asin(
      std::sin(Wide{gun.theta}) * (1 - Wide{in.RkRa} * row.dAlpha2 / (6 * Wide{row.alpha2}))));
  gun.DY0 = stored(std::tan(Wide{gamma}));
  gun.Y0 = stored(Wide{in.R0} / in.RkRa);
  if (gun.DY0 > 0) gun.DY0 = -gun.DY0;
  const float lensPower0 = stored((std::tan(Wide{gun.beta0}) - gun.DY0) / in.Rx);
  gun.NI0 = stored(10 * std::sqrt(Wide{in.Rm} * in.U2 / lensPower0));
  gun.thermalCoef =
      stored(Wide{in.R0} * in.R0 * in.TK * Wide{1.38E-23f} / Wide{1.6E-19f});
  return gun;
}

struct GunRun {
  GunResults gun;
  EnvelopeCoefficients coefficients;
  ImmersionLens lens;
};

GunRun runGun(const InputParameters& inputs) {
  GunRun run;
  float lower = 0, upper = 0;
  BeamState beam{};
  run.lens.Z0 = inputs.Z0;
  run.lens.Rc = inputs.Rc;
  run.lens.S = inputs.S;
  run.lens.U2 = inputs.U2;
  platform::MathStatus status;
  EXPECT_TRUE(computeGun(inputs, run.gun, {lower, upper, beam, run.lens, run.coefficients}, status));
  return run;
}

InputParameters withChanges(float RkRa, float j, float R0, float Ua, float TK, float U2) {
  InputParameters inputs;
  inputs.RkRa = RkRa;
  inputs.j = j;
  inputs.R0 = R0;
  inputs.Ua = Ua;
  inputs.TK = TK;
  inputs.U2 = U2;
  return inputs;
}

// Gun inputs, from the start values to columns a user might try.
const InputParameters kGunInputs[] = {
    InputParameters{},
    withChanges(1.3f, 7000, 0.0011f, 1100, 1050, 40000),
    withChanges(1.1f, 3000, 0.0008f, 900, 1100, 25000),
    withChanges(2.0f, 12000, 0.0015f, 2000, 950, 60000),
    withChanges(4.0f, 500, 0.0005f, 1500, 1200, 15000),
    withChanges(6.0f, 20000, 0.002f, 3000, 1300, 8000),
};

TEST(FullPrecision, TheDerivativeOfTheSixtyFirstCallOfARunWithTheLensAtTheStart) {
  // Outside the lens window (U = 1100, no field), with the start values of the form.
  GunRun run = runGun(InputParameters{});
  const std::array<float, 2> y = {0x1.8035c4p-14f, -0x1.2bef58p-3f};
  std::array<float, 2> dery{};
  platform::MathStatus status;
  envelopeDerivatives(run.coefficients, run.lens, 0x1.6872b4p-10f, y, dery, status);
  EXPECT_EQ(run.lens.U, 1100.0f);
  EXPECT_EQ(dery[0], y[1]);
  EXPECT_EQ(dery[1], 0x1.f4d84ep+7f) << std::hexfloat << dery[1];
}

TEST(FullPrecision, LensPotentialAndEnvelopeEqualTheirWideReferenceOnRandomStates) {
  struct Geometry {
    float Z0, Rc, S, U2;
  };
  const Geometry geometries[] = {
      {0.045f, 0.016f, 0.004f, 40000},  // the start values
      {0.03f, 0.008f, 0.002f, 25000},
      {0.06f, 0.02f, 0.01f, 60000},
      {0.045f, 0.016f, 0.004f, 500},   // a decelerating lens
      {0.02f, 0.005f, 0.0005f, 12000},
  };
  std::mt19937 random(20261222);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int compared = 0;
  for (const InputParameters& inputs : kGunInputs) {
    for (const Geometry& g : geometries) {
      GunRun run = runGun(inputs);
      run.lens.Z0 = g.Z0;
      run.lens.Rc = g.Rc;
      run.lens.S = g.S;
      run.lens.U2 = g.U2;
      for (int i = 0; i < 200; ++i) {
        // Three in four inside the window, the rest up to a window's width either side of it.
        const double spread = i % 4 == 0 ? 4.0 : 2.0;
        const float Z = static_cast<float>(g.Z0 + (2 * unit(random) - 1) * spread * g.Rc);
        const float R = static_cast<float>(std::pow(10.0, -6 + 4 * unit(random)));
        const float dRdZ = static_cast<float>(2 * unit(random) - 1);
        const PotentialReference p = referencePotential(run.lens, Z);
        float U, DU, D2U;
        ImmersionLens lens = run.lens;
        platform::MathStatus status;
        lensPotential(lens, Z, U, DU, D2U, status);
        ASSERT_EQ(U, p.U) << "Z " << std::hexfloat << Z;
        ASSERT_EQ(DU, p.DU) << "Z " << std::hexfloat << Z;
        ASSERT_EQ(D2U, p.D2U) << "Z " << std::hexfloat << Z;
        const std::array<float, 2> y = {R, dRdZ};
        std::array<float, 2> dery{};
        envelopeDerivatives(run.coefficients, lens, Z, y, dery, status);
        ASSERT_EQ(dery[0], dRdZ);
        ASSERT_EQ(dery[1], referenceCurvature(run.coefficients, p, R, dRdZ))
            << std::hexfloat << "Z " << Z << " R " << R << " dR/dZ " << dRdZ;
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 6000);
}

TEST(FullPrecision, TheGunStoresTheNearestFloatOfEachFormula) {
  std::mt19937 random(866);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<InputParameters> inputSets(std::begin(kGunInputs), std::end(kGunInputs));
  // Random columns over the ranges of real guns, every key of the table among them.
  for (int i = 0; i < 300; ++i) {
    InputParameters in;
    in.RkRa = LangmuirTable[static_cast<std::size_t>(i) % LangmuirTable.size()].RkRa;
    in.j = static_cast<float>(500 + 15000 * unit(random));
    in.R0 = static_cast<float>(0.0003 + 0.002 * unit(random));
    in.Ua = static_cast<float>(500 + 4000 * unit(random));
    in.TK = static_cast<float>(800 + 700 * unit(random));
    in.U2 = static_cast<float>(5000 + 60000 * unit(random));
    in.Rx = static_cast<float>(0.002 + 0.05 * unit(random));
    in.Lscreen = static_cast<float>(0.05 + 0.4 * unit(random));
    in.Rm = static_cast<float>(0.02 + 0.1 * unit(random));
    const Wide perveance = Wide{LangmuirTable[findLangmuirRow(in.RkRa) - 1].alpha2} * in.R0 *
                           in.R0 * in.j * 3.1415L / (std::pow(Wide{in.Ua}, 1.5L) * 2.936E-5L);
    if (perveance < 0.95L) inputSets.push_back(in);  // the arcsine of the cone angle is defined
  }
  ASSERT_GT(inputSets.size(), 200u);
  for (const InputParameters& in : inputSets) {
    const GunRun run = runGun(in);
    const GunReference expected = referenceGun(in);
    const std::string where = "RkRa " + std::to_string(in.RkRa) + " j " + std::to_string(in.j);
    EXPECT_EQ(run.gun.I, expected.I) << where;
    EXPECT_EQ(run.gun.beta0, expected.beta0) << where;
    EXPECT_EQ(run.gun.theta, expected.theta) << where;
    EXPECT_EQ(run.gun.DY0, expected.DY0) << where;
    EXPECT_EQ(run.gun.Y0, expected.Y0) << where;
    EXPECT_EQ(run.gun.NI0, expected.NI0) << where;
    EXPECT_EQ(run.coefficients.I, expected.I) << where;
    EXPECT_EQ(run.coefficients.thermalCoef, expected.thermalCoef) << where;
  }
}

}  // namespace
}  // namespace crtbeam::formulas
