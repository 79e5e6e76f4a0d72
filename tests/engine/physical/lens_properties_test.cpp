// The lens properties against closed forms: Glaser's bell field, whose paraxial rays are known
// exactly, and Busch's thin-lens formula for weak loops; the aberration integrals against ray
// traces.
#include "engine/physical/lens_properties.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "analytic_fields.hpp"
#include "engine/physical/fields.hpp"

namespace crtbeam::physical {
namespace {

using std::numbers::pi;

constexpr double kU2 = 40000.0;

CoilLensProblem bellLens(double k2, double a = 0.01, double center = 0.1) {
  CoilLensProblem p;
  p.induction = testing::bellField(center, a);
  p.center = center;
  p.width = a;
  p.U2 = kU2;
  p.epsilonR = kEpsilonR;
  // k^2 = eta B0^2 a^2 / (8 U*) with B0 = mu0 NI / (pi a): NI = pi NIu k.
  p.NI = pi * testing::excitationUnit(kU2) * std::sqrt(k2);
  return p;
}

class GlaserBell : public ::testing::TestWithParam<double> {};

TEST_P(GlaserBell, FocalLengthsAndFocalPointAreExact) {
  const double k2 = GetParam(), a = 0.01, center = 0.1;
  const double omega = std::sqrt(1.0 + k2);
  const std::optional<CoilLens> lens = coilLens(bellLens(k2, a, center));
  ASSERT_TRUE(lens);
  const double objective = a / std::sin(pi / omega);
  const double asymptotic = -omega * a / std::sin(omega * pi);
  const double point = -a / std::tan(pi / omega);
  EXPECT_NEAR(lens->focalLength / objective, 1.0, 1e-6);
  EXPECT_NEAR(lens->asymptoticFocalLength / asymptotic, 1.0, 1e-6);
  EXPECT_NEAR(lens->focalPoint - center, point, 1e-6 * std::max(std::abs(point), a));
}

TEST_P(GlaserBell, AberrationIntegralsAgreeWithRayTraces) {
  const std::optional<CoilLens> lens = coilLens(bellLens(GetParam()));
  ASSERT_TRUE(lens && lens->CsTrace && lens->CcTrace);
  EXPECT_GT(lens->Cs, 0);
  EXPECT_NEAR(*lens->CsTrace / lens->Cs, 1.0, 0.01);
  EXPECT_NEAR(*lens->CcTrace / lens->Cc, 1.0, 0.01);
}

// k^2 = 5.25 (omega = 2.5): the ray crosses the axis and leaves diverging, f_asymptotic = -2.5 a.
INSTANTIATE_TEST_SUITE_P(Strengths, GlaserBell, ::testing::Values(0.2, 0.7, 1.3, 2.0, 2.8, 5.25));

// The objective power sin(pi/omega)/a of a bell is greatest at omega = 2: 1/a.
TEST(CoilPower, TheStrongestOfABellIsOneOverItsHalfWidth) {
  const double a = 0.01;
  CoilLensProblem p = bellLens(0.5, a);
  EXPECT_NEAR(strongestCoilPower(p, 40 * testing::excitationUnit(kU2)) * a, 1.0, 1e-6);
  // Up to k^2 = 0.5 (omega = 1.22) the power grows all the way: the end's.
  const double omega = std::sqrt(1.5);
  EXPECT_NEAR(strongestCoilPower(p, p.NI) * a / std::sin(pi / omega), 1.0, 1e-6);
}

struct CoilCase {
  CoilKind kind;
  double strength;  // NI in units of NIu
};

class CoilAberrations : public ::testing::TestWithParam<CoilCase> {};

// Through the program's own coil fields: Cs and Cc by the integrals against the third-order
// and the raised rays, within 2 %.
TEST_P(CoilAberrations, IntegralsAgreeWithTheRayTraces) {
  const CoilCase c = GetParam();
  const CoilField coil({c.kind, 0.1, 0.03, 0.02, 0.01, 0.01});
  CoilLensProblem p;
  p.induction = [&coil](double z) { return coil.perAmpereTurn(z); };
  p.center = 0.1;
  p.width = c.kind == CoilKind::Shrouded ? 0.01 : 0.03;
  p.U2 = kU2;
  p.epsilonR = kEpsilonR;
  p.NI = c.strength * testing::excitationUnit(kU2);
  const std::optional<CoilLens> lens = coilLens(p);
  ASSERT_TRUE(lens && lens->CsTrace && lens->CcTrace);
  EXPECT_NEAR(*lens->CsTrace / lens->Cs, 1.0, 0.02);
  EXPECT_NEAR(*lens->CcTrace / lens->Cc, 1.0, 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CoilAberrations,
    ::testing::Values(CoilCase{CoilKind::Loop, 0.5}, CoilCase{CoilKind::Loop, 3},
                      CoilCase{CoilKind::Solenoid, 0.5}, CoilCase{CoilKind::Solenoid, 3},
                      CoilCase{CoilKind::Shrouded, 1}, CoilCase{CoilKind::Shrouded, 5}));

struct BuschCase {
  double U2, Rm, focalInRm;
};

class BuschLoop : public ::testing::TestWithParam<BuschCase> {};

// 1/f = eta/(8 U*) int B^2 dz, int B^2 dz = (3 pi / 32) mu0^2 NI^2 / Rm for a loop.
TEST_P(BuschLoop, WeakLoopFocusesAsTheThinLens) {
  const BuschCase c = GetParam();
  const double f = c.focalInRm * c.Rm;
  const double Ustar = c.U2 * (1.0 + kEpsilonR * c.U2);
  const double mu0 = kVacuumPermeability;
  CoilLensProblem p;
  p.induction = testing::loopField(0.0, c.Rm);
  p.width = c.Rm;
  p.U2 = c.U2;
  p.epsilonR = kEpsilonR;
  p.NI = std::sqrt(8.0 * Ustar * c.Rm / (kEta * 3.0 * pi / 32.0 * mu0 * mu0 * f));
  const std::optional<CoilLens> lens = coilLens(p);
  ASSERT_TRUE(lens);
  EXPECT_NEAR(lens->focalLength / f, 1.0, 0.01) << "NI " << p.NI;
}

INSTANTIATE_TEST_SUITE_P(Loops, BuschLoop,
                         ::testing::Values(BuschCase{10000, 0.03, 40}, BuschCase{10000, 0.065, 100},
                                           BuschCase{40000, 0.065, 40},
                                           BuschCase{40000, 0.03, 250},
                                           BuschCase{80000, 0.1, 60}));

}  // namespace
}  // namespace crtbeam::physical
