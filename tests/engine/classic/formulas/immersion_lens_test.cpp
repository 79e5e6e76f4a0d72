/*
 * Checks lensPotential against listed values, at the exact centre and on both sides of the
 * window's lower end. The cases share exampleLens, whose window of Z0 plus and minus 2 Rc runs
 * from 0.013 to 0.077; outside it the potential is constant and its derivatives are zero.
 */
#include "engine/classic/formulas/immersion_lens.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace crtbeam::formulas {
namespace {

ImmersionLens exampleLens() {
  ImmersionLens lens;
  lens.Z0 = 0.045f;
  lens.Rc = 0.016f;
  lens.S = 0.004f;
  lens.U1 = 1100.0f;
  lens.U2 = 40000.0f;
  return lens;
}

TEST(LensPotential, ValuesOfTheExampleLens) {
  struct Case {
    float Z;
    double U, DU, D2U;
    double tolerance;  // relative
  };
  // The inner points lie in pairs around Z0, so their U adds up to U1 + U2 (17834.8 + 23265.2 =
  // 41100), while DU repeats and D2U changes sign. A tolerance of 0 demands derivatives of exactly
  // zero.
  const Case cases[] = {
      {0.0f, 1100, 0, 0, 0},
      {0.15f, 40000, 0, 0, 0},
      {0.043f, 17834.8, 1.340E6, 2.612E7, 2e-4},
      {0.047f, 23265.2, 1.340E6, -2.612E7, 2e-4},
      {0.013f, 1521.8, 5.900E4, 8.160E6, 2e-4},
      {0.077f, 39578.2, 5.900E4, -8.160E6, 2e-4},
  };
  for (const Case& c : cases) {
    ImmersionLens lens = exampleLens();
    float U, DU, D2U;
    platform::MathStatus status;
    lensPotential(lens, c.Z, U, DU, D2U, status);
    EXPECT_NEAR(U, c.U, std::fabs(c.U) * c.tolerance + 0.05) << c.Z;
    EXPECT_NEAR(DU, c.DU, std::fabs(c.DU) * c.tolerance) << c.Z;
    EXPECT_NEAR(D2U, c.D2U, std::fabs(c.D2U) * c.tolerance) << c.Z;
    // The call also leaves its results in the lens, which is where recordStep picks them up.
    EXPECT_EQ(lens.U, U);
    EXPECT_EQ(lens.DU, DU);
    EXPECT_EQ(lens.D2U, D2U);
  }
}

TEST(LensPotential, TheCentreIsExactlyTheMeanWithZeroCurvature) {
  ImmersionLens lens = exampleLens();
  float U, DU, D2U;
  platform::MathStatus status;
  lensPotential(lens, 0.045f, U, DU, D2U, status);
  EXPECT_EQ(U, 20550.0f);
  EXPECT_EQ(D2U, 0.0f);
  EXPECT_NEAR(DU, 1.366E6, 0.001E6);
}

TEST(LensPotential, TheWindowEndsAreComparedUnrounded) {
  // The float nearest to 0.013 lies inside the window; the next float below the window's
  // lower end lies outside it, where the potential is U1 with zero derivatives.
  ImmersionLens lens = exampleLens();
  const double start = double{lens.Z0} - 2.0 * lens.Rc;
  float inside = static_cast<float>(start);
  // The cast may round down past the end; one step up then gives the smallest float not below it.
  if (inside < start) inside = std::nextafter(inside, 1.0f);
  const float outside = std::nextafter(inside, 0.0f);
  float U, DU, D2U;
  platform::MathStatus status;
  lensPotential(lens, outside, U, DU, D2U, status);
  EXPECT_EQ(U, 1100.0f);
  EXPECT_EQ(D2U, 0.0f);
  lensPotential(lens, inside, U, DU, D2U, status);
  EXPECT_GT(D2U, 0.0f);
  EXPECT_NEAR(U, 1521.8, 0.1);
}

}  // namespace
}  // namespace crtbeam::formulas
