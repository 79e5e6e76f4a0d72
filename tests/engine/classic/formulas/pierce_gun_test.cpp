/*
 * Runs computeGun with the default inputs, with a key missing from the table and over rows with
 * either sign of the correction factor, and checks findLangmuirRow by itself. The fixture owns the
 * objects the gun writes to, so a test sets inputs, calls run and reads the results from the
 * members. Row numbers count from 1, and 0 means that no row matched.
 */
#include "engine/classic/formulas/pierce_gun.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace crtbeam::formulas {
namespace {

struct GunFixture : ::testing::Test {
  InputParameters inputs;
  GunResults gun;
  // A successful run sets the bounds to 0 and 0.15, so a bound still at -1 shows that computeGun
  // left it alone.
  float lowerBound = -1, upperBound = -1;
  BeamState beam{};
  ImmersionLens lens;
  EnvelopeCoefficients envelope;
  platform::MathStatus status;
  bool run() {
    return computeGun(inputs, gun, {lowerBound, upperBound, beam, lens, envelope}, status);
  }
};

TEST_F(GunFixture, StartValuesGiveTheWorkedExample) {
  ASSERT_TRUE(run());
  EXPECT_EQ(gun.gunRow, 17);
  EXPECT_NEAR(gun.I, 0.02661, 0.00001);
  EXPECT_NEAR(gun.theta, 0.4606, 0.0001);
  EXPECT_NEAR(gun.DY0, -0.2546, 0.0001);
  EXPECT_NEAR(gun.Y0, 3.929E-4, 0.001E-4);
  EXPECT_NEAR(gun.beta0, 0.05233, 0.00001);
  EXPECT_NEAR(gun.NI0, 96.51, 0.01);
  EXPECT_NEAR(envelope.thermalCoef, 1.096E-7, 0.001E-7);
  EXPECT_EQ(envelope.I, gun.I);
  // gamma = atan(-DY0); the slope behind the aperture
  EXPECT_NEAR(std::atan(-gun.DY0), 0.2493, 0.0001);
  EXPECT_EQ(lowerBound, 0.0f);
  EXPECT_EQ(upperBound, 0.15f);
  EXPECT_EQ(beam[kRadius], gun.Y0);
  EXPECT_EQ(beam[kSlope], gun.DY0);
  EXPECT_EQ(lens.U1, inputs.Ua);
}

TEST(LangmuirTable, RowSelectionIsExactOnTheFloatKeys) {
  struct Case {
    float RkRa;
    std::int32_t row;
  };
  // 2.1 lies between two keys and 2.8000002 is the float right after 2.8f; both give 0, so there
  // is neither interpolation nor tolerance.
  for (const Case c : {Case{1.1f, 1}, Case{2.0f, 10}, Case{2.2f, 11}, Case{2.8f, 17},
                       Case{6.0f, 22}, Case{2.1f, 0}, Case{2.8000002f, 0}, Case{0.0f, 0}}) {
    EXPECT_EQ(findLangmuirRow(c.RkRa), c.row) << c.RkRa;
  }
  EXPECT_EQ(LangmuirTable[0].alpha2, 0.096f);
  EXPECT_EQ(LangmuirTable[21].alpha2, 11.46f);
}

TEST_F(GunFixture, AKeyOutsideTheTableComputesNothing) {
  inputs.RkRa = 2.1f;
  EXPECT_FALSE(run());
  EXPECT_EQ(gun.gunRow, 0);
  EXPECT_EQ(gun.I, 0.0f);
  EXPECT_EQ(lowerBound, -1.0f);
}

TEST_F(GunFixture, TheSlopeBehindTheApertureIsNeverPositive) {
  // Rows 2 to 4 give a correction factor below zero and a negative gamma, whose tangent is
  // already negative; the other rows give a positive tangent, which is negated.
  struct Case {
    float RkRa;
    double factor;
  };
  for (const Case c : {Case{1.1f, 0.639}, Case{1.2f, -0.946}, Case{1.3f, -0.379},
                       Case{1.4f, -0.146}, Case{1.5f, 0.072}, Case{3.0f, 0.574}, Case{6.0f, 0.678}}) {
    inputs = {};
    inputs.RkRa = c.RkRa;
    inputs.j = 700;  // a current that every row of the table can carry
    ASSERT_TRUE(run()) << c.RkRa;
    // Rows count from 1 but the array from 0. The assertion on run() comes first, so row 0 cannot
    // turn into index -1 here.
    const LangmuirRow row = LangmuirTable[findLangmuirRow(c.RkRa) - 1];
    const double factor = 1.0 - double{c.RkRa} * row.dAlpha2 / (6.0 * row.alpha2);
    EXPECT_NEAR(factor, c.factor, 0.001) << c.RkRa;
    const double gamma = std::asin(std::sin(double{gun.theta}) * factor);
    EXPECT_NEAR(gun.DY0, -std::fabs(std::tan(gamma)), 1e-6) << c.RkRa;
    EXPECT_LE(gun.DY0, 0.0f);
  }
}

}  // namespace
}  // namespace crtbeam::formulas
