#include <gtest/gtest.h>

#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <boost/math/special_functions/bessel.hpp>
#include <cfenv>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "engine/physical/fields.hpp"
#include "engine/physical/gap_function.hpp"
#include "laplace_grid.hpp"

namespace crtbeam::physical {
namespace {

std::array<double, 6> asArray(const AxialPotential& p) {
  return {p.U, p.dU, p.d2U, p.d3U, p.d4U, p.d5U};
}

// U and its five derivatives straight from the Laplace integral,
//   U = (Ua + U2)/2 + (U2 - Ua)/pi int_0^inf sin(k x) sinc(k S/2) / (k I0(k Rc)) dk,
// (the gap's factor sin(k S/2) / (k S/2) is 1 for touching cylinders), by the 61-point
// Gauss-Kronrod rule on panels of width 0.5/Rc up to k Rc = 80.
std::array<double, 6> byTheIntegral(const CylinderLensGeometry& g, double Z) {
  using Rule = boost::math::quadrature::gauss_kronrod<double, 61>;
  const double x = Z - g.Z0;
  std::array<double, 6> sums{};
  const double panel = 0.5 / g.Rc;
  const auto add = [&](double k, double weight) {
    const double gap = g.S > 0 ? std::sin(0.5 * k * g.S) / (0.5 * k * g.S) : 1.0;
    double factor = weight * gap / (k * boost::math::cyl_bessel_i(0, k * g.Rc));
    // d^m/dx^m sin(k x) = k^m sin(k x + m pi/2)
    const double sine = std::sin(k * x), cosine = std::cos(k * x);
    const double turned[4] = {sine, cosine, -sine, -cosine};
    for (int m = 0; m < 6; ++m) {
      sums[m] += factor * turned[m % 4];
      factor *= k;
    }
  };
  for (int i = 0; i < 160; ++i) {
    const double middle = (i + 0.5) * panel, halfWidth = 0.5 * panel;
    for (std::size_t n = 0; n < Rule::abscissa().size(); ++n) {
      const double t = Rule::abscissa()[n], weight = Rule::weights()[n] * halfWidth;
      add(middle + halfWidth * t, weight);
      if (t != 0) add(middle - halfWidth * t, weight);
    }
  }
  for (double& sum : sums) sum *= (g.U2 - g.Ua) / std::numbers::pi;
  sums[0] += 0.5 * (g.Ua + g.U2);
  return sums;
}

// The scale each quantity's error is measured against: U2 - Ua for U, the largest magnitude
// along the axis for each derivative.
std::array<double, 6> scales(const ImmersionPotential& lens) {
  const CylinderLensGeometry& g = lens.geometry();
  std::array<double, 6> peak{};
  for (int i = -3000; i <= 3000; ++i) {
    const auto p = asArray(lens.at(g.Z0 + (g.S / 2 + 3 * g.Rc) * i / 3000.0));
    for (int m = 1; m < 6; ++m) peak[m] = std::max(peak[m], std::fabs(p[m]));
  }
  peak[0] = std::fabs(g.U2 - g.Ua);
  return peak;
}

const CylinderLensGeometry kWorked{0.045, 0.016, 0.004, 1100, 40000};
const CylinderLensGeometry kLenses[] = {
    kWorked,
    {0.05, 0.01, 0.01, 2000, 25000},   // gap as wide as the radius
    {0.08, 0.008, 0.02, 500, 50000},   // a long gap: its middle lies beyond the table
    {0.0, 0.02, 0.0, 1000, 30000},     // touching cylinders
    {0.03, 0.015, 3e-5, 30000, 1200},  // a hair's gap, decelerating
    {0.1, 0.005, 0.0006, 1100, 40000},
};

TEST(ImmersionPotential, AgreesWithTheIntegralToOnePartInABillion) {
  std::mt19937_64 random(2018);
  for (const CylinderLensGeometry& g : kLenses) {
    const ImmersionPotential lens(g);
    const auto scale = scales(lens);
    const double reach = g.S / 2 + 8 * g.Rc;
    std::uniform_real_distribution<double> near(g.Z0 - reach, g.Z0 + reach);
    for (int sample = 0; sample < 40; ++sample) {
      const double Z = near(random);
      const auto exact = byTheIntegral(g, Z);
      const auto table = asArray(lens.at(Z));
      for (int m = 0; m < 6; ++m) {
        EXPECT_NEAR(table[m], exact[m], 1e-9 * scale[m])
            << "Rc " << g.Rc << " S " << g.S << " derivative " << m << " at " << Z;
      }
    }
  }
}

TEST(ImmersionPotential, WorkedDesignStartsAboveTheAnodePotential) {
  // The gap's field reaches back to the anode plane: the beam starts at 1136.5 V, not Ua.
  EXPECT_NEAR(ImmersionPotential(kWorked).at(0.0).U, 1136.5, 0.05);
}

// Also: no evaluation raises a floating-point fault, which the engine's status flags would
// take for a mathematical error (the gap's centre and edges, far tails included).
TEST(ImmersionPotential, OddAboutTheGapCentre) {
  std::mt19937_64 random(7);
  for (const CylinderLensGeometry& g : kLenses) {
    std::feclearexcept(FE_ALL_EXCEPT);
    const ImmersionPotential lens(g);
    for (const double Z : {g.Z0, g.Z0 + g.S / 2, g.Z0 - g.S / 2, g.Z0 + 1e3, g.Z0 - 1e3, 0.0})
      EXPECT_TRUE(std::isfinite(lens.at(Z).d4U));
    EXPECT_FALSE(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW));
    const auto scale = scales(lens);
    EXPECT_DOUBLE_EQ(lens.at(g.Z0).U, 0.5 * (g.Ua + g.U2));
    std::uniform_real_distribution<double> offset(0, g.S + 10 * g.Rc);
    for (int sample = 0; sample < 100; ++sample) {
      const double x = offset(random);
      const auto p = asArray(lens.at(g.Z0 + x)), q = asArray(lens.at(g.Z0 - x));
      EXPECT_NEAR(p[0] + q[0], g.Ua + g.U2, 1e-12 * scale[0]);
      for (int m = 1; m < 6; ++m) {
        const double mirrored = m % 2 == 1 ? q[m] : -q[m];
        EXPECT_NEAR(p[m], mirrored, 1e-12 * scale[m]) << m << " at " << x;
      }
    }
  }
}

// Far from the gap the potential reaches the cylinders' exactly, and the remainder dies away
// as the lowest mode of the cylinder, exp(-j1 |x| / Rc).
TEST(ImmersionPotential, TailsReachTheCylindersPotentialsExponentially) {
  const double j1 = boost::math::cyl_bessel_j_zero(0.0, 1);
  for (const CylinderLensGeometry& g : kLenses) {
    const ImmersionPotential lens(g);
    const double far = g.S / 2 + 400 * g.Rc;
    EXPECT_EQ(lens.at(g.Z0 + far).U, g.U2);
    EXPECT_EQ(lens.at(g.Z0 - far).U, g.Ua);
    EXPECT_EQ(lens.at(g.Z0 - far).d2U, 0.0);
    for (const double side : {-1.0, 1.0}) {
      const double z1 = g.Z0 + side * (g.S / 2 + 5 * g.Rc), z2 = g.Z0 + side * (g.S / 2 + 7 * g.Rc);
      const double level = side > 0 ? g.U2 : g.Ua;
      const double rate =
          std::log((lens.at(z2).U - level) / (lens.at(z1).U - level)) / std::fabs(z2 - z1);
      EXPECT_NEAR(rate * g.Rc, -j1, 1e-6) << g.Rc << " " << g.S;
      // each derivative decays at the same rate: U^(m) = (-/+ j1/Rc)^m (U - level)
      const auto p = asArray(lens.at(z2));
      EXPECT_NEAR(p[1] / (p[0] - level), -side * j1 / g.Rc, 1e-6 / g.Rc);
      EXPECT_NEAR(p[4] / (p[0] - level), std::pow(j1 / g.Rc, 4), 1e-5 * std::pow(j1 / g.Rc, 4));
    }
  }
}

// A hair's gap is continuous with touching cylinders, and a narrow gap close to them.
TEST(ImmersionPotential, TouchingCylindersAreTheLimitOfANarrowGap) {
  CylinderLensGeometry touching{0.0, 0.016, 0.0, 1000, 20000};
  const ImmersionPotential closed(touching);
  const auto scale = scales(closed);
  for (const double S : {1e-9, 4e-8, 1e-6}) {
    CylinderLensGeometry g = touching;
    g.S = S;
    const ImmersionPotential narrow(g);
    // the gap changes the shape by (S/Rc)^2/24 of the next-but-one derivative
    const double expected = std::pow(S / touching.Rc, 2);
    for (const double Z : {-0.05, -0.01, -0.001, 0.0, 0.002, 0.02, 0.07}) {
      const auto a = asArray(closed.at(Z)), b = asArray(narrow.at(Z));
      for (int m = 0; m < 5; ++m) {
        EXPECT_NEAR(a[m], b[m], (2e-10 + 10 * expected) * scale[m]) << S << " " << m << " " << Z;
      }
    }
  }
}

// The finite-difference solution of Laplace's equation on the axis (tests/.../laplace_grid.hpp).
std::vector<double> laplaceOnTheAxis(const CylinderLensGeometry& g, int perRadius, double& Zfirst,
                                     double& step) {
  const testing::LaplaceGrid grid = testing::solveLaplace(g, perRadius);
  std::vector<double> axis(grid.M + 1);
  for (int j = 0; j <= grid.M; ++j) axis[j] = grid.at(j, 0);
  Zfirst = grid.Zfirst;
  step = grid.step;
  return axis;
}

TEST(ImmersionPotential, MatchesAFiniteDifferenceSolutionOfLaplacesEquation) {
  const CylinderLensGeometry lenses[] = {kWorked, kLenses[1], kLenses[2]};
  for (const CylinderLensGeometry& g : lenses) {
    double Z0, h, Z0fine, hFine;
    const std::vector<double> coarse = laplaceOnTheAxis(g, 16, Z0, h);
    const std::vector<double> fine = laplaceOnTheAxis(g, 32, Z0fine, hFine);
    ASSERT_EQ(fine.size(), 2 * coarse.size() - 1);
    const ImmersionPotential lens(g);
    double worst = 0;
    for (std::size_t j = 0; j < coarse.size(); ++j) {
      const double extrapolated = (4 * fine[2 * j] - coarse[j]) / 3;
      worst = std::max(worst, std::fabs(lens.at(Z0 + j * h).U - extrapolated));
    }
    EXPECT_LT(worst, 0.005 * (g.U2 - g.Ua)) << "Rc " << g.Rc << " S " << g.S;
  }
}

TEST(ImmersionPotential, OneTableServesEveryThread) {
  const ImmersionPotential lens(kLenses[1]);
  std::vector<std::array<double, 6>> expected;
  for (int i = 0; i < 200; ++i) expected.push_back(asArray(lens.at(0.05 + 1e-4 * (i - 100))));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const ImmersionPotential copy(kLenses[1]);
      for (int i = 0; i < 200; ++i)
        if (asArray(copy.at(0.05 + 1e-4 * (i - 100))) != expected[i]) ++mismatches[t];
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const int count : mismatches) EXPECT_EQ(count, 0);
}

TEST(ImmersionPotential, RefusedGeometriesNameTheirInputs) {
  struct Case {
    CylinderLensGeometry geometry;
    const char* named;
  };
  const Case cases[] = {
      {{0.045, 0.0, 0.004, 1100, 40000}, "Rc = 0"},
      {{0.045, -0.016, 0.004, 1100, 40000}, "Rc = -0.016"},
      {{0.045, 0.016, -0.001, 1100, 40000}, "S = -0.001"},
      {{std::nan(""), 0.016, 0.004, 1100, 40000}, "Z0 = nan"},
      {{0.045, 0.016, 0.004, 1100, INFINITY}, "U2 = inf"},
  };
  for (const Case& c : cases) {
    std::feclearexcept(FE_ALL_EXCEPT);
    const std::string error = cylinderLensError(c.geometry);
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_TRUE(std::isnan(ImmersionPotential(c.geometry).at(0.0).U));
    EXPECT_FALSE(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW)) << c.named;
  }
  for (const CylinderLensGeometry& g : kLenses) EXPECT_EQ(cylinderLensError(g), "");
}

// The edge function's residue series beyond the table against its integral.
TEST(GapFunction, SeriesAndTableMeetTheIntegral) {
  const GapFunction& q = GapFunction::shared();
  for (const double w : {0.0, 0.3, 1.7, 3.99, 4.0, 4.01, 5.5, 7.0}) {
    const auto exact = gapFunctionByQuadrature(w, kGapDerivatives);
    const auto value = q.at(w), mirrored = q.at(-w);
    for (int m = 0; m < kGapDerivatives; ++m) {
      EXPECT_NEAR(value[m], exact[m], 1e-12 * (1 + std::fabs(exact[m]))) << w << " " << m;
      EXPECT_EQ(mirrored[m], m % 2 ? -value[m] : value[m]);
    }
  }
}

}  // namespace
}  // namespace crtbeam::physical
