/*
 * Checks the derivatives of the beam radius and its slope at three states: in field-free space, at
 * the start of the first pass and inside the lens. Before each test the fixture runs the gun
 * formulas on the start inputs, which supplies the coefficients. The lens is input and output at
 * once, as an evaluation leaves the potential at Z in it.
 */
#include "engine/classic/formulas/beam_envelope.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/classic/formulas/pierce_gun.hpp"

namespace crtbeam::formulas {
namespace {

struct EnvelopeFixture : ::testing::Test {
  EnvelopeCoefficients coefficients;
  ImmersionLens lens;
  GunResults gun;
  platform::MathStatus status;
  void SetUp() override {
    InputParameters inputs;
    float lower, upper;
    BeamState beam{};
    lens.Z0 = inputs.Z0;
    lens.Rc = inputs.Rc;
    lens.S = inputs.S;
    lens.U2 = inputs.U2;
    ASSERT_TRUE(computeGun(inputs, gun, {lower, upper, beam, lens, coefficients}, status));
  }
  std::array<float, 2> derivatives(float Z, float R, float dRdZ) {
    const std::array<float, 2> y = {R, dRdZ};
    // An entry the call failed to write would keep this marker and miss the expected value.
    std::array<float, 2> dery = {-99.0f, -99.0f};
    envelopeDerivatives(coefficients, lens, Z, y, dery, status);
    EXPECT_EQ(y[0], R);
    EXPECT_EQ(y[1], dRdZ);
    return dery;
  }
};

TEST_F(EnvelopeFixture, FieldFreeSpaceLeavesSpaceChargeAndThermalTerms) {
  const auto dery = derivatives(0.0f, 0.001f, 0.0f);
  EXPECT_EQ(dery[0], 0.0f);
  EXPECT_NEAR(dery[1], 11.17, 0.01);
  // the two terms on their own: space charge about 11.07, thermal about 0.0996
  EXPECT_NEAR(coefficients.I / (std::pow(1100.0, 1.5) * 0.001 * 6.59E-5), 11.07, 0.01);
  // 1E-9 is the radius 0.001 cubed; 11.07 + 0.0996 gives the 11.17 above.
  EXPECT_NEAR(coefficients.thermalCoef / 1100.0 / 1E-9, 0.0996, 0.0001);
}

TEST_F(EnvelopeFixture, TheStartStateOfTheFirstPass) {
  const auto dery = derivatives(0.0f, gun.Y0, gun.DY0);
  EXPECT_EQ(dery[0], gun.DY0);
  EXPECT_NEAR(dery[1], 29.81, 0.01);
}

TEST_F(EnvelopeFixture, InsideTheLensTheFieldTermsDominate) {
  const auto dery = derivatives(0.03f, 0.002f, 0.05f);
  EXPECT_EQ(dery[0], 0.05f);
  EXPECT_NEAR(dery[1], -7.470, 0.001);
  float U, DU, D2U;
  // lensPotential gets a copy, so the fixture's lens still holds what envelopeDerivatives left
  // there.
  ImmersionLens copy = lens;
  lensPotential(copy, 0.03f, U, DU, D2U, status);
  EXPECT_EQ(lens.U, U);  // the call leaves the potential at Z in the lens
  EXPECT_EQ(lens.D2U, D2U);
}

}  // namespace
}  // namespace crtbeam::formulas
