// The fields off the axis against independent solutions: the loop against Biot-Savart's integral
// over the wire, the solenoid against an adaptive average of its loops, the bell field against
// its axial series summed term by term, every coil's B against the curl of its A_theta, and the
// two cylinders' potential against a finite-difference solution of Laplace's equation on its own
// grid, against the axial series close to the axis and against the wall's potential on the wall.
#include "engine/physical/off_axis_fields.hpp"

#include <gtest/gtest.h>

#include <boost/math/quadrature/gauss.hpp>
#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <cfenv>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "engine/physical/constants.hpp"
#include "analytic_fields.hpp"
#include "laplace_grid.hpp"

namespace crtbeam::physical {
namespace {

using std::numbers::pi;
using Kronrod = boost::math::quadrature::gauss_kronrod<double, 61>;

TEST(LoopField, IsBiotSavartsIntegralToOnePartInABillion) {
  const double a = 0.065;
  // (r, z) / a: on and near the axis, far away (the series), beside the wire (the elliptic
  // integrals close to k = 1), in the loop's plane inside and outside it.
  const double points[][2] = {{0, 0},     {1e-6, 0.3}, {0.01, 0},   {0.1, 0.5}, {0.3, -0.2},
                              {0.25, 2},  {0.5, 0},    {0.9, 0.05}, {0.99, 1e-3}, {1.01, -2e-3},
                              {1.5, 0.2}, {3, 4},      {0.2, 20},   {10, 0.1},  {0.6, -1.2}};
  for (const auto& point : points) {
    const double r = point[0] * a, z = point[1] * a;
    const MagneticPoint got = loopFieldOffAxis(a, r, z), want = testing::biotSavart(a, r, z);
    const double B = std::hypot(want.Br, want.Bz);
    EXPECT_NEAR(got.Br, want.Br, 1e-9 * B) << point[0] << " " << point[1];
    EXPECT_NEAR(got.Bz, want.Bz, 1e-9 * B) << point[0] << " " << point[1];
    if (r == 0) {
      EXPECT_EQ(got.Atheta, 0.0);
    } else {
      EXPECT_NEAR(got.Atheta, want.Atheta, 1e-9 * std::abs(want.Atheta)) << point[0] << " " << point[1];
    }
  }
}

const CoilGeometry kCoils[] = {
    {CoilKind::Loop, 0.1, 0.065},
    {CoilKind::Solenoid, 0.1, 0.065, 0.02, 0.01},
    {CoilKind::Solenoid, 0.2, 0.03, 0.05, 0.02},   // a thick winding close to the tube
    {CoilKind::Solenoid, 0.0, 0.04, 1e-5, 1e-5},   // a thin ring: the loop
    {CoilKind::Shrouded, 0.12, 0.05, 0.02, 0.01, 0.01},
    {CoilKind::Shrouded, 0.05, 0.05, 0.02, 0.01, 0.03},
};
constexpr double kTube = 0.016;  // Rc: the rays stay inside

// On the axis each coil is its axial field; off it, B is the curl of A_theta: B_r = -dA/dz,
// B_z = (1/r) d(r A)/dr, by fourth-order central differences, at random points inside the tube
// (within the bell's convergence).
TEST(CoilOffAxisField, IsItsAxialFieldOnTheAxisAndTheCurlOfItsVectorPotential) {
  std::mt19937_64 random(25);
  for (const CoilGeometry& coil : kCoils) {
    const CoilOffAxisField field(coil, kTube);
    const CoilField axial(coil);
    const double width = coil.kind == CoilKind::Shrouded ? coil.halfWidth : coil.Rm;
    std::uniform_real_distribution<double> rs(0.0, kTube), zs(-4 * width, 4 * width);
    for (int k = 0; k < 40; ++k) {
      const double Z = coil.center + zs(random);
      MagneticPoint p;
      ASSERT_TRUE(field.at(0.0, Z, p));
      const double b = axial.perAmpereTurn(Z).B;
      // (the closed form of a thin ring's axial field keeps 1E-7 only, as CoilField's tests say)
      const bool ring = coil.kind == CoilKind::Solenoid && coil.Lc < 1e-3 * coil.Rm;
      EXPECT_NEAR(p.Bz, b, (ring ? 1e-7 : 1e-11) * std::abs(b)) << Z;
      EXPECT_EQ(p.Br, 0.0);
      const double r = rs(random);
      if (!field.at(r, Z, p)) {
        EXPECT_EQ(coil.kind, CoilKind::Shrouded);
        continue;
      }
      const double h = 1e-3 * width;
      const auto A = [&](double rr, double zz) {
        MagneticPoint q;
        EXPECT_TRUE(field.at(rr, zz, q));
        return q.Atheta;
      };
      const auto difference = [h](auto f) {
        return (8 * (f(h) - f(-h)) - (f(2 * h) - f(-2 * h))) / (12 * h);
      };
      const double Br = -difference([&](double d) { return A(r, Z + d); });
      const double Bz = difference([&](double d) { return (r + d) * A(r + d, Z); }) / r;
      const double B = std::hypot(p.Br, p.Bz);
      EXPECT_NEAR(p.Br, Br, 1e-8 * B) << static_cast<int>(coil.kind) << " " << r << " " << Z;
      EXPECT_NEAR(p.Bz, Bz, 1e-8 * B) << static_cast<int>(coil.kind) << " " << r << " " << Z;
    }
  }
}

// The solenoid against the average of loopFieldOffAxis over its cross-section by a composite
// rule of its own: 20-point Gauss-Legendre on 8 x 8 panels.
TEST(CoilOffAxisField, SolenoidIsTheAverageOfItsLoops) {
  using Rule = boost::math::quadrature::gauss<double, 20>;
  constexpr int kPanels = 8;
  std::vector<double> x, w;  // on [0, 1]
  for (int panel = 0; panel < kPanels; ++panel) {
    for (std::size_t i = 0; i < Rule::abscissa().size(); ++i) {
      for (const double side : {-1.0, 1.0}) {
        if (side < 0 && Rule::abscissa()[i] == 0) continue;
        x.push_back((panel + 0.5 + 0.5 * side * Rule::abscissa()[i]) / kPanels);
        w.push_back(0.5 * Rule::weights()[i] / kPanels);
      }
    }
  }
  for (const CoilGeometry& coil : {kCoils[1], kCoils[2]}) {
    const CoilOffAxisField field(coil, kTube);
    for (const double rho : {0.0, 0.5, 1.0}) {
      for (const double z : {0.0, 0.5 * coil.Lc, -1.5 * coil.Rm}) {
        const double r = rho * kTube;
        MagneticPoint got, want;
        ASSERT_TRUE(field.at(r, coil.center + z, got));
        for (std::size_t i = 0; i < x.size(); ++i) {
          for (std::size_t k = 0; k < x.size(); ++k) {
            const MagneticPoint p = loopFieldOffAxis(coil.Rm + coil.Tc * (x[i] - 0.5), r,
                                                     z - coil.Lc * (x[k] - 0.5));
            want.Br += w[i] * w[k] * p.Br;
            want.Bz += w[i] * w[k] * p.Bz;
            want.Atheta += w[i] * w[k] * p.Atheta;
          }
        }
        const double B = std::hypot(want.Br, want.Bz);
        EXPECT_NEAR(got.Br, want.Br, 1e-11 * B) << coil.Rm << " " << r << " " << z;
        EXPECT_NEAR(got.Bz, want.Bz, 1e-11 * B) << coil.Rm << " " << r << " " << z;
        EXPECT_NEAR(got.Atheta, want.Atheta, 1e-11 * std::abs(want.Atheta) + 1e-30 * (r == 0))
            << coil.Rm << " " << r << " " << z;
      }
    }
  }
}

// a^n / n! d^n/dz^n 1/(1 + (z/a)^2) = (-1)^n sin^(n+1)(t) sin((n+1) t), z/a = cot t.
double bellTaylor(int n, double x) {
  const double t = std::atan2(1.0, x);
  return (n % 2 ? -1.0 : 1.0) * std::pow(std::sin(t), n + 1) * std::sin((n + 1) * t);
}

TEST(CoilOffAxisField, BellFieldIsItsAxialSeriesWhereThatConvergesAndNoneBeyond) {
  const double a = 0.01, center = 0.1;
  const CoilOffAxisField field({CoilKind::Shrouded, center, 0.05, 0.02, 0.01, a}, kTube);
  const double B0 = kVacuumPermeability / (pi * a);
  for (const double z : {0.0, 0.3 * a, -a, 2.5 * a}) {
    for (const double ratio : {0.05, 0.3, 0.6}) {  // r / sqrt(z^2 + a^2)
      const double r = ratio * std::hypot(z, a);
      // B_z = sum (-1)^k B^(2k) (r/2)^2k / k!^2, A = sum (-1)^k B^(2k) (r/2)^(2k+1) / (k!(k+1)!),
      // B_r = -sum (-1)^k B^(2k+1) (r/2)^(2k+1) / (k!(k+1)!), with B^(n) = B0 n! T_n / a^n.
      MagneticPoint series;
      const double q = r / (2 * a);
      for (int k = 0; k < 80; ++k) {
        const double sign = k % 2 ? -1.0 : 1.0;
        // (2k)! / k!^2 q^2k, (2k)! / (k!(k+1)!) q^(2k+1), (2k+1)! / (k!(k+1)!) q^(2k+1)
        const double log2k = std::lgamma(2 * k + 1.0) - 2 * std::lgamma(k + 1.0);
        const double even = std::exp(log2k + 2 * k * std::log(q));
        const double withA = even * q / (k + 1), withBr = withA * (2 * k + 1);
        series.Bz += sign * B0 * bellTaylor(2 * k, z / a) * even;
        series.Atheta += sign * B0 * bellTaylor(2 * k, z / a) * withA * a;
        series.Br -= sign * B0 * bellTaylor(2 * k + 1, z / a) * withBr;
      }
      MagneticPoint p;
      ASSERT_TRUE(field.at(r, center + z, p));
      const double B = std::hypot(series.Br, series.Bz);
      EXPECT_NEAR(p.Bz, series.Bz, 1e-12 * B) << z << " " << ratio;
      EXPECT_NEAR(p.Br, series.Br, 1e-12 * B) << z << " " << ratio;
      EXPECT_NEAR(p.Atheta, series.Atheta, 1e-12 * std::abs(series.Atheta)) << z << " " << ratio;
    }
  }
  MagneticPoint p;
  EXPECT_FALSE(field.at(a, center, p));
  EXPECT_FALSE(field.at(1.5 * a, center + a, p));
  EXPECT_TRUE(field.at(1.5 * a, center + 1.2 * a, p));
}

TEST(CoilOffAxisField, NoPointRaisesAFloatingPointFault) {
  for (const CoilGeometry& coil : kCoils) {
    const CoilOffAxisField field(coil, kTube);
    std::feclearexcept(FE_ALL_EXCEPT);
    MagneticPoint p;
    for (const double r : {0.0, 1e-12, 1e-3, kTube}) {
      for (const double z : {0.0, 0.5 * coil.Lc, 1e3, -1e4}) {
        if (field.at(r, coil.center + z, p)) {
          EXPECT_TRUE(std::isfinite(p.Br + p.Bz + p.Atheta));
        }
      }
    }
    EXPECT_FALSE(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW));
  }
}

const CylinderLensGeometry kWorked{0.045, 0.016, 0.004, 1100, 40000};
const CylinderLensGeometry kLenses[] = {
    kWorked,
    {0.05, 0.01, 0.01, 2000, 25000},   // gap as wide as the radius
    {0.08, 0.008, 0.02, 500, 50000},   // a long gap
    {0.0, 0.02, 0.0, 1000, 30000},     // touching cylinders
    {0.03, 0.015, 3e-5, 30000, 1200},  // a hair's gap, decelerating
    {0.1, 0.005, 0.0006, 1100, 40000},
};

// At r = 0, Rc/2 and 0.9 Rc, against the finite-difference solution on steps Rc/20 and Rc/40
// extrapolated (Richardson), over the whole grid along Z.
TEST(ImmersionField, MatchesAFiniteDifferenceSolutionOfLaplacesEquationOffTheAxis) {
  for (const CylinderLensGeometry& g : {kLenses[0], kLenses[1], kLenses[2]}) {
    const testing::LaplaceGrid coarse = testing::solveLaplace(g, 20);
    const testing::LaplaceGrid fine = testing::solveLaplace(g, 40);
    ASSERT_EQ(fine.M, 2 * coarse.M);
    const ImmersionField field(g);
    for (const int i : {0, 10, 18}) {
      double worst = 0;
      for (int j = 0; j <= coarse.M; ++j) {
        const double extrapolated = (4 * fine.at(2 * j, 2 * i) - coarse.at(j, i)) / 3;
        const double Z = coarse.Zfirst + j * coarse.step, r = i * coarse.step;
        worst = std::max(worst, std::abs(field.at(r, Z).U - extrapolated));
      }
      EXPECT_LT(worst, 0.005 * (g.U2 - g.Ua)) << "Rc " << g.Rc << " S " << g.S << " r " << i;
    }
  }
}

// Close to the axis (r = Rc/300) the potential is its axial series U - r^2 U''/4 + r^4 U''''/64
// (the next term is below 1E-10 of it), E_r = r U''/2 - r^3 U''''/16, E_z = -(U' - r^2 U'''/4).
TEST(ImmersionField, IsTheAxialSeriesCloseToTheAxis) {
  std::mt19937_64 random(8);
  for (const CylinderLensGeometry& g : kLenses) {
    const ImmersionField field(g);
    const ImmersionPotential axis(g);
    const double r = g.Rc / 300;
    double peak = 0, curvature = 0;
    for (int k = -400; k <= 400; ++k) {
      const AxialPotential u = axis.at(g.Z0 + (g.S / 2 + 3 * g.Rc) * k / 400.0);
      peak = std::max(peak, std::abs(u.dU));
      curvature = std::max(curvature, std::abs(u.d2U));
    }
    std::uniform_real_distribution<double> zs(g.Z0 - g.S - 6 * g.Rc, g.Z0 + g.S + 6 * g.Rc);
    for (int k = 0; k < 30; ++k) {
      const double Z = zs(random);
      const AxialPotential u = axis.at(Z);
      const ElectricPoint p = field.at(r, Z);
      const double r2 = r * r;
      EXPECT_NEAR(p.U, u.U - r2 * u.d2U / 4 + r2 * r2 * u.d4U / 64, 1e-8 * std::abs(g.U2 - g.Ua))
          << g.S << " " << Z;
      EXPECT_NEAR(p.Ez, -(u.dU - r2 * u.d3U / 4), 1e-8 * peak) << g.S << " " << Z;
      EXPECT_NEAR(p.Er, r * u.d2U / 2 - r * r2 * u.d4U / 16, 1e-8 * r * curvature / 2)
          << g.S << " " << Z;
    }
  }
}

// On the wall, away from the gap's edges, the potential is the wall's: Ua, the linear ramp, U2.
TEST(ImmersionField, HoldsTheWallsPotentialOnTheWall) {
  for (const CylinderLensGeometry& g : kLenses) {
    const ImmersionField field(g);
    const double a = g.S / 2;
    for (const double x : {-a - 0.5 * g.Rc, -0.5 * a, 0.3 * a, a + 0.1 * g.Rc, a + 3 * g.Rc}) {
      if (std::abs(std::abs(x) - a) < 0.05 * g.Rc) continue;
      const double wall = x <= -a ? g.Ua : x >= a ? g.U2 : g.Ua + (g.U2 - g.Ua) * (x + a) / g.S;
      EXPECT_NEAR(field.at(g.Rc, g.Z0 + x).U, wall, 1e-10 * std::abs(g.U2 - g.Ua)) << g.S << " " << x;
    }
  }
}

// The modes and the Fourier integral are two forms of one solution: where both close (away from
// the gap's edges and the wall) they agree.
TEST(ImmersionField, ItsModesAndItsFourierIntegralAgree) {
  for (const double s : {0.0, 0.125, 0.001, 1.25}) {
    for (const double rho : {0.0, 0.4, 0.85}) {
      for (const double xi : {0.02, 0.3, s - 0.05, s + 0.05, 1.0, 2.5}) {
        if (xi < 0) continue;
        const ImmersionField::Shape p = ImmersionField::shapeByModes(xi, rho, s);
        const ImmersionField::Shape q = ImmersionField::shapeByIntegral(xi, rho, s);
        EXPECT_NEAR(p.phi, q.phi, 1e-12) << s << " " << rho << " " << xi;
        EXPECT_NEAR(p.dxi, q.dxi, 1e-11) << s << " " << rho << " " << xi;
        EXPECT_NEAR(p.drho, q.drho, 1e-11) << s << " " << rho << " " << xi;
      }
    }
  }
}

// The tables against the formulas they are made from, at random points of the column (near the
// axis and the wall, in and beyond the gap, at the coil and far from it): every quantity within
// 1E-7 of its largest size over the points.
TEST(DesignFields, TablesKeepEveryValueWithin1E7OfTheFormulas) {
  struct Case {
    CylinderLensGeometry lens;
    CoilGeometry coil;
  };
  const Case cases[] = {
      {kWorked, kCoils[0]},
      {kLenses[3], kCoils[1]},                        // touching cylinders, a solenoid
      {kLenses[4], {CoilKind::Loop, 0.08, 0.02}},     // a hair's gap, a loop 5 mm off the tube
      {kLenses[2], kCoils[4]},                        // a long gap, the bell (no table)
      {kLenses[5], {CoilKind::Solenoid, 0.15, 0.03, 0.2, 0.005}},  // a long thin solenoid
  };
  std::mt19937_64 random(25);
  for (const Case& c : cases) {
    const double zTo = c.coil.center + 0.25;
    const DesignFields table(c.lens, c.coil, 1.0, {-0.005, zTo, true});
    const DesignFields formula(c.lens, c.coil, 1.0, {-0.005, zTo, false});
    const DesignFields::Tabulation t = table.tabulation();
    ASSERT_TRUE(t.potential);
    EXPECT_LE(*t.potential, 1e-7);
    EXPECT_EQ(t.coil.has_value(), c.coil.kind == CoilKind::Solenoid);
    if (t.coil) {
      EXPECT_LE(*t.coil, 1e-7);
    }
    std::uniform_real_distribution<double> rs(0.0, c.lens.Rc), zs(0.0, zTo);
    std::uniform_real_distribution<double> gap(c.lens.Z0 - c.lens.S - c.lens.Rc,
                                                c.lens.Z0 + c.lens.S + c.lens.Rc);
    std::array<double, 6> worst{}, largest{};
    for (int k = 0; k < 150; ++k) {
      const double r = k % 3 ? rs(random) : 0.05 * rs(random);
      const double z = k % 2 ? zs(random) : gap(random);
      const ElectricPoint e = table.electric(r, z), want = formula.electric(r, z);
      MagneticPoint b, bWant;
      const bool inField = formula.magnetic(r, z, bWant);
      ASSERT_EQ(table.magnetic(r, z, b), inField);
      const double got[6] = {e.U, e.Er, e.Ez, b.Br, b.Bz, b.Atheta};
      const double exact[6] = {want.U - c.lens.Ua, want.Er, want.Ez, bWant.Br, bWant.Bz,
                               bWant.Atheta};
      for (int q = 0; q < 6; ++q) {
        if (q >= 3 && !inField) continue;
        worst[q] = std::max(worst[q], std::abs(got[q] - (q == 0 ? c.lens.Ua : 0.0) - exact[q]));
        largest[q] = std::max(largest[q], std::abs(exact[q]));
      }
    }
    largest[0] = std::abs(c.lens.U2 - c.lens.Ua);
    for (int q = 0; q < 6; ++q) {
      EXPECT_LE(worst[q], 1e-7 * largest[q]) << "lens S " << c.lens.S << " coil Rm " << c.coil.Rm
                                             << " quantity " << q;
    }
  }
}

TEST(DesignFields, ScaleTheCoilsFieldByTheExcitation) {
  const DesignFields fields(kWorked, kCoils[0], 4000, {0, 0.31, false});
  MagneticPoint p;
  ASSERT_TRUE(fields.magnetic(0.005, 0.08, p));
  MagneticPoint unit;
  ASSERT_TRUE(CoilOffAxisField(kCoils[0], kWorked.Rc).at(0.005, 0.08, unit));
  EXPECT_DOUBLE_EQ(p.Bz, 4000 * unit.Bz);
  EXPECT_DOUBLE_EQ(p.Br, 4000 * unit.Br);
  EXPECT_DOUBLE_EQ(p.Atheta, 4000 * unit.Atheta);
  DesignFields other = fields;
  other.setNI(2000);
  ASSERT_TRUE(other.magnetic(0.005, 0.08, p));
  EXPECT_DOUBLE_EQ(p.Bz, 2000 * unit.Bz);
  EXPECT_EQ(fields.electric(0.003, 0.05).U, ImmersionField(kWorked).at(0.003, 0.05).U);
}

}  // namespace
}  // namespace crtbeam::physical
