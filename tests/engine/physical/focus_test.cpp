// The focus search against Glaser's bell field, where the excitation that puts the focal point
// of a parallel beam on a given plane is known in closed form.
#include "engine/physical/focus.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "analytic_fields.hpp"
#include "engine/physical/constants.hpp"

namespace crtbeam::physical {
namespace {

using std::numbers::pi;

constexpr double kU = 40000, kA = 0.01, kCenter = 0.1;

// A parallel beam of radius 1 mm from 300 a in front of the bell, with a trace of emittance
// and no space charge: R(Zs) is least where the focal point lies on the screen.
FocusProblem bellProblem(const ColumnFields& fields, double screen) {
  FocusProblem p;
  p.fields = &fields;
  p.beam = beamFactors({0.0, 1e-3, 1e-3});
  p.from = kCenter - 300 * kA;
  p.to = screen;
  p.R = 1e-3;
  p.dR = 0;
  p.NIunit = testing::excitationUnit(kU);
  p.scales = {1e-3, 1e-3 / 0.3, p.NIunit};
  p.maxStep = kA;
  return p;
}

class BellFocus : public ::testing::TestWithParam<double> {};

// The focal point of a parallel ray lies at -a cot(pi/omega) from the centre, omega^2 = 1 + k^2,
// k = NI / (pi NIu).
TEST_P(BellFocus, SolvesTheExcitationThatPutsTheFocalPointOnTheScreen) {
  const double omega = GetParam();
  const ColumnFields fields{testing::constantPotential(kU), testing::bellField(kCenter, kA)};
  const FocusProblem problem = bellProblem(fields, kCenter - kA / std::tan(pi / omega));
  const FocusResult focus = solveFocus(problem);
  ASSERT_EQ(focus.end, FocusEnd::Found);
  const double expected = pi * problem.NIunit * std::sqrt(omega * omega - 1);
  EXPECT_NEAR(focus.NI / expected, 1.0, 2e-5);
  // The scan stopped at the first bracket.
  EXPECT_LE(focus.scanPoints, static_cast<int>(8 * expected / problem.NIunit) + 9);
}

// A scan at a tolerance so cheap that it puts signs of dR/dNI wrong and brackets where there is
// no minimum: the full tolerance finds out, and the search still ends at the minimum.
TEST_P(BellFocus, SurvivesAScanAtACheapTolerance) {
  const double omega = GetParam();
  const ColumnFields fields{testing::constantPotential(kU), testing::bellField(kCenter, kA)};
  const FocusProblem problem = bellProblem(fields, kCenter - kA / std::tan(pi / omega));
  FocusSettings settings;
  settings.scanTolerance = 1e-2;
  const FocusResult focus = solveFocus(problem, settings);
  ASSERT_EQ(focus.end, FocusEnd::Found);
  EXPECT_NEAR(focus.NI / (pi * problem.NIunit * std::sqrt(omega * omega - 1)), 1.0, 2e-5);
}

INSTANTIATE_TEST_SUITE_P(Strengths, BellFocus, ::testing::Values(1.05, 1.2, 1.5, 1.8));

TEST(Focus, ACoilThatCannotReachTheScreenIsTooWeak) {
  // Up to 2 NIu (k = 0.64, omega = 1.18) the focal point stays 1.9 a or more behind the centre:
  // a screen 0.5 a behind it is out of reach, and R(Zs) falls all the way to the range's end.
  const ColumnFields fields{testing::constantPotential(kU), testing::bellField(kCenter, kA)};
  FocusProblem problem = bellProblem(fields, kCenter + 0.5 * kA);
  FocusSettings settings;
  settings.units = 2;
  settings.stepsPerUnit = 8;
  const FocusResult focus = solveFocus(problem, settings);
  EXPECT_EQ(focus.end, FocusEnd::CoilTooWeak);
  EXPECT_EQ(focus.scanPoints, 17);
  EXPECT_DOUBLE_EQ(focus.NI, 2 * problem.NIunit);
}

// A beam whose space charge holds its waist off the screen. Behind a thin lens a beam of
// perveance K that converges from radius R at the slope -alpha comes to its waist after
// sqrt(2/K) R D(alpha / sqrt(2K)) (the universal beam-spread curve; D is Dawson's function,
// at most 0.541 at 0.924): no excitation brings a waist to a screen farther than 0.541
// sqrt(2/K) R, and the search says so (waistShort, the excitation bringing the waist nearest,
// where R'(Zs) stays positive); a screen well inside that reach is met by a waist.
TEST(Focus, SaysWhenSpaceChargeKeepsTheWaistFromTheScreenAtEveryExcitation) {
  constexpr double kU2 = 10000, kThin = 0.002, kK = 1e-3;
  const ColumnFields fields{testing::constantPotential(kU2), testing::bellField(kCenter, kThin)};
  const double perAmpere = beamFactors({1.0, 1e-3, 0.0}).perveanceFactor /
                           std::pow(correctedPotential(kU2), 1.5);
  FocusProblem p;
  p.fields = &fields;
  p.beam = beamFactors({kK / perAmpere, 1e-3, 0.0});
  p.from = kCenter - 10 * kThin;
  p.R = 1e-3;
  p.dR = 0;
  p.NIunit = testing::excitationUnit(kU2);
  p.scales = {1e-3, 1e-3 / 0.1, p.NIunit};
  p.maxStep = kThin;
  // The beam reaches the lens at about 1.2 mm: the waist comes at most 29 mm behind it.
  const double reach = 0.541 * std::sqrt(2 / kK) * 1.2e-3;
  for (const double behind : {2.0 * reach, 0.5 * reach}) {
    p.to = kCenter + behind;
    const FocusResult focus = solveFocus(p);
    ASSERT_EQ(focus.end, FocusEnd::Found) << behind;
    if (behind > reach) {
      ASSERT_TRUE(focus.waistShortSlope);
      EXPECT_GT(*focus.waistShortSlope, 0);
    } else {
      EXPECT_FALSE(focus.waistShortSlope) << *focus.waistShortSlope;
    }
  }
}

}  // namespace
}  // namespace crtbeam::physical
