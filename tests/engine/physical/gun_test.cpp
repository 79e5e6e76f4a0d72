#include "engine/physical/gun.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <numbers>
#include <random>

#include "engine/classic/formulas/pierce_gun.hpp"
#include "engine/physical/constants.hpp"

namespace crtbeam::physical {
namespace {

// The series summed with many terms: it converges over the whole range of the gun (its
// coefficients fall by about 8 per order), so it checks the integration far from where the
// integration starts.
LangmuirBlodgett bySeries(double gamma, int terms = 60) {
  const std::vector<double> a = langmuirBlodgettSeries(terms);
  LangmuirBlodgett sum;
  for (int n = terms - 1; n >= 1; --n) {
    sum.alpha = sum.alpha * gamma + a[n];
    sum.slope = sum.slope * gamma + n * a[n];
  }
  sum.alpha *= gamma;
  return sum;
}

TEST(LangmuirBlodgett, SeriesStartsAsTheKnownExpansion) {
  const std::vector<double> a = langmuirBlodgettSeries(6);
  EXPECT_EQ(a[0], 0.0);
  EXPECT_EQ(a[1], 1.0);
  EXPECT_DOUBLE_EQ(a[2], -0.3);
  EXPECT_DOUBLE_EQ(a[3], 0.075);
  EXPECT_NEAR(a[4], -0.0143182, 5e-8);
  EXPECT_NEAR(a[5], 0.0021609, 5e-8);
}

TEST(LangmuirBlodgett, IntegrationAgreesWithTheSeriesOverTheWholeGun) {
  for (const double gamma :
       {0.0, -0.01, -0.05, -0.0501, -0.2, -std::log(2.8), -1.0, -1.5, -std::log(6.0)}) {
    const LangmuirBlodgett integrated = langmuirBlodgett(gamma), summed = bySeries(gamma);
    EXPECT_NEAR(integrated.alpha, summed.alpha, 1e-11 * (1 + std::fabs(summed.alpha))) << gamma;
    EXPECT_NEAR(integrated.slope, summed.slope, 1e-11 * summed.slope) << gamma;
    // and the solution satisfies the equation (alpha'' by a central difference)
    if (gamma < -0.1) {
      const double h = 1e-4;
      const double curvature =
          (langmuirBlodgett(gamma + h).slope - langmuirBlodgett(gamma - h).slope) / (2 * h);
      const double a = integrated.alpha, s = integrated.slope;
      EXPECT_NEAR(3 * a * curvature + s * s + 3 * a * s, 1.0, 1e-7) << gamma;
    }
  }
}

// The classic model's table of (-alpha)^2, row by row: within 0.1 % except at Rk/Ra = 1.1,
// 1.2 and 1.4, where the table is wrong and the equation gives 0.0096, 0.03716 and 0.1395.
TEST(LangmuirBlodgett, AgreesWithTheClassicTableExceptItsThreeWrongRows) {
  for (const auto& row : crtbeam::formulas::LangmuirTable) {
    const double RkRa = static_cast<double>(row.RkRa);
    const double squared = std::pow(langmuirBlodgett(-std::log(RkRa)).alpha, 2);
    if (row.RkRa == 1.1f) {
      EXPECT_NEAR(squared, 0.0096, 0.00005);
      EXPECT_GT(std::fabs(squared - row.alpha2), 0.08);
    } else if (row.RkRa == 1.2f) {
      EXPECT_NEAR(squared, 0.03716, 0.000005);
    } else if (row.RkRa == 1.4f) {
      EXPECT_NEAR(squared, 0.1395, 0.00005);
      EXPECT_GT(std::fabs(squared - row.alpha2), 0.005);
    } else {
      EXPECT_NEAR(squared, row.alpha2, 0.001 * row.alpha2) << RkRa;
    }
  }
}

TEST(Gun, AnyRatioFromOnePointOneToSixGivesAGrowingAlpha) {
  double previous = 0;
  for (int i = 0; i <= 98; ++i) {
    const double RkRa = 1.1 + 0.05 * i;
    const GunSolution gun = solveGun({7000, 0.0005, 1100, std::min(RkRa, 6.0)});
    ASSERT_TRUE(gun.ok()) << gun.error;
    EXPECT_GT(gun.alphaSquared, previous);
    previous = gun.alphaSquared;
  }
}

const GunInputs kGuns[] = {
    {7000, 0.0011, 1100, 2.8},  // the worked design
    {2000, 0.0005, 500, 1.1},
    {15000, 0.0008, 3000, 6.0},
    {500, 0.002, 800, 1.75},
};

// Child's law: the current density that the radius Rk brings back, the current over the
// emitting cap of the sphere, and the field at the anode against the slope of
// V(r) = Ua (alpha/alpha_a)^(4/3) by a central difference.
TEST(Gun, ChildsLawAndTheCapGiveTheCurrent) {
  for (const GunInputs& in : kGuns) {
    const GunSolution gun = solveGun(in);
    ASSERT_TRUE(gun.ok()) << gun.error;
    const double child = 4 * kVacuumPermittivity / 9 * std::sqrt(2 * kEta) * std::pow(in.Ua, 1.5) /
                         (gun.Rk * gun.Rk * gun.alphaSquared);
    EXPECT_NEAR(child, in.j, 1e-12 * in.j);
    EXPECT_NEAR(gun.Ra * in.RkRa, gun.Rk, 1e-15);
    const double theta = std::asin(in.R0 / gun.Rk);
    EXPECT_NEAR(gun.current, in.j * 2 * std::numbers::pi * gun.Rk * gun.Rk * (1 - std::cos(theta)),
                1e-12 * gun.current);
    // a cap is larger than its projection: I > j pi R0^2
    EXPECT_GT(gun.current, in.j * std::numbers::pi * in.R0 * in.R0);

    const auto potential = [&](double r) {
      const double a = langmuirBlodgett(std::log(r / gun.Rk)).alpha;
      return in.Ua * std::pow(a / gun.alpha, 4.0 / 3.0);
    };
    const double h = 1e-4 * gun.Ra;
    const double field = -(potential(gun.Ra + h) - potential(gun.Ra - h)) / (2 * h);
    EXPECT_NEAR(gun.anodeField, field, 1e-6 * field);
    EXPECT_NEAR(gun.apertureFocalLength, -4 * in.Ua / field, 1e-6 * gun.Ra);
    EXPECT_NEAR(gun.Y0, gun.Ra * in.R0 / gun.Rk, 1e-15);
    EXPECT_NEAR(gun.DY0, -std::tan(theta) - gun.Y0 / gun.apertureFocalLength, 1e-12);
    EXPECT_NEAR(gun.cathodeZ, gun.Ra - gun.Rk, 1e-15);
  }
}

TEST(Gun, WorkedDesign) {
  const GunSolution gun = solveGun(kGuns[0]);
  ASSERT_TRUE(gun.ok());
  EXPECT_NEAR(gun.alphaSquared, 2.098, 0.0005);  // the table's row
  // Rk from Child's law: about 2.4 mm for 7000 A/m2 at 1100 V; the aperture diverges.
  EXPECT_NEAR(gun.Rk, 2.41e-3, 0.01e-3);
  EXPECT_LT(gun.apertureFocalLength, 0);
  EXPECT_LT(gun.DY0, 0);
  EXPECT_GT(gun.DY0, -std::tan(std::asin(gun.sinTheta)));
}

TEST(Gun, RefusedInputsAreNamed) {
  struct Case {
    GunInputs inputs;
    const char* named;
  };
  const Case cases[] = {
      {{7000, 0.0011, 1100, 1.0}, "RkRa = 1"},
      {{7000, 0.0011, 1100, 6.5}, "RkRa = 6.5"},
      {{7000, 0.0011, 1100, std::nan("")}, "RkRa = nan"},
      {{7000, 0.0011, 0, 2.8}, "Ua = 0"},
      {{7000, 0.0011, -100, 2.8}, "Ua = -100"},
      {{0, 0.0011, 1100, 2.8}, "j = 0"},
      {{-5, 0.0011, 1100, 2.8}, "j = -5"},
      {{7000, 0, 1100, 2.8}, "R0 = 0"},
      {{7000, 0.003, 1100, 2.8}, "R0 = 0.003"},   // wider than the cathode's sphere
      {{1e9, 0.0011, 1100, 2.8}, "R0 = 0.0011"},  // a tiny sphere at a huge current density
  };
  for (const Case& c : cases) {
    // refused without a floating-point fault (NaN compared, a division by zero), which the
    // engine's status flags would take for a mathematical error
    std::feclearexcept(FE_ALL_EXCEPT);
    const GunSolution gun = solveGun(c.inputs);
    EXPECT_FALSE(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW)) << c.named;
    EXPECT_FALSE(gun.ok());
    EXPECT_NE(gun.error.find(c.named), std::string::npos) << gun.error;
  }
  EXPECT_NE(solveGun(cases[8].inputs).error.find("Rk = "), std::string::npos);
}

}  // namespace
}  // namespace crtbeam::physical
