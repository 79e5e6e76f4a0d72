#include <gtest/gtest.h>

#include <boost/math/quadrature/gauss.hpp>
#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <cfenv>
#include <cmath>
#include <random>

#include "engine/physical/constants.hpp"
#include "engine/physical/fields.hpp"

namespace crtbeam::physical {
namespace {

CoilGeometry loop(double Rm) { return {CoilKind::Loop, 0.0, Rm}; }
CoilGeometry solenoid(double Rm, double Lc, double Tc) {
  CoilGeometry g{CoilKind::Solenoid, 0.0, Rm};
  g.Lc = Lc;
  g.Tc = Tc;
  return g;
}
CoilGeometry shrouded(double a) {
  CoilGeometry g{CoilKind::Shrouded};
  g.halfWidth = a;
  return g;
}

std::array<double, 4> asArray(const AxialInduction& b) { return {b.B, b.dB, b.d2B, b.d3B}; }

// The largest magnitude of each of b, b', b'', b''' along the axis, sampled densely: the scale
// that the accuracy of each is measured against.
std::array<double, 4> peaks(const CoilField& coil, double reach) {
  std::array<double, 4> peak{};
  for (int i = -2000; i <= 2000; ++i) {
    const auto b = asArray(coil.perAmpereTurn(reach * i / 2000.0));
    for (int m = 0; m < 4; ++m) peak[m] = std::max(peak[m], std::fabs(b[m]));
  }
  return peak;
}

const CoilGeometry kCoils[] = {
    loop(0.065),
    loop(0.01),
    solenoid(0.065, 0.02, 0.01),
    solenoid(0.03, 0.12, 0.02),
    solenoid(0.02, 0.01, 0.03),
    shrouded(0.01),
    shrouded(0.04),
};

// The length over which the field changes: the loop's radius, the half-width of the bell, the
// smallest of a solenoid's inner radius, length and radius.
double fieldScale(const CoilGeometry& geometry) {
  switch (geometry.kind) {
    case CoilKind::Loop:
      return geometry.Rm;
    case CoilKind::Solenoid:
      return std::min({geometry.Rm - geometry.Tc / 2, geometry.Lc, geometry.Rm});
    case CoilKind::Shrouded:
      return geometry.halfWidth;
  }
  return 0;
}

// The integral over |z| <= W (Gauss-Kronrod), W a thousand times the field's scale, plus the
// two tails beyond: the loop's and the bell's in closed form, the solenoid's as its loops'
// tails averaged over the winding to the order W^-4 (the first neglected term is 1E-18).
double integralWithTails(const CoilField& coil, double scale) {
  const CoilGeometry& geometry = coil.geometry();
  const double W = 1000 * scale, mu0 = kVacuumPermeability;
  double tails = 0;
  switch (geometry.kind) {
    case CoilKind::Loop:
      tails = mu0 * (1 - W / std::hypot(geometry.Rm, W));
      break;
    case CoilKind::Solenoid: {
      const double r1 = geometry.Rm - geometry.Tc / 2, r2 = geometry.Rm + geometry.Tc / 2;
      const double r2Mean = (std::pow(r2, 3) - std::pow(r1, 3)) / (3 * geometry.Tc);
      const double r4Mean = (std::pow(r2, 5) - std::pow(r1, 5)) / (5 * geometry.Tc);
      const double L = geometry.Lc;
      tails = mu0 * (r2Mean / (2 * W * W) * (1 + L * L / (4 * W * W)) -
                     3 * r4Mean / (8 * std::pow(W, 4)));
      break;
    }
    case CoilKind::Shrouded:
      tails = 2 * mu0 / std::numbers::pi * std::atan(geometry.halfWidth / W);
      break;
  }
  double sum = 0;
  for (int i = -1000; i < 1000; ++i) {  // panels of the field's scale
    sum += boost::math::quadrature::gauss_kronrod<double, 31>::integrate(
        [&](double z) { return coil.perAmpereTurn(z).B; }, i * scale, (i + 1) * scale, 0);
  }
  return sum + tails;
}

// Composite 20-point Gauss-Legendre on n equal panels.
template <class F>
double gaussPanels(F f, double a, double b, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const double left = a + (b - a) * i / n, right = a + (b - a) * (i + 1) / n;
    sum += boost::math::quadrature::gauss<double, 20>::integrate(
               [&](double t) { return f(0.5 * (left + right) + 0.5 * (right - left) * t); }) *
           0.5 * (right - left);
  }
  return sum;
}

TEST(CoilField, EveryKindIntegratesToMu0AlongTheWholeAxis) {
  for (const CoilGeometry& geometry : kCoils) {
    const CoilField coil(geometry);
    EXPECT_NEAR(integralWithTails(coil, fieldScale(geometry)) / kVacuumPermeability, 1.0, 1e-11)
        << static_cast<int>(geometry.kind);
  }
}

TEST(CoilField, ClosedFormsAtTheCentre) {
  EXPECT_DOUBLE_EQ(CoilField(loop(0.065)).perAmpereTurn(0).B, kVacuumPermeability / 0.13);
  EXPECT_DOUBLE_EQ(CoilField(shrouded(0.01)).perAmpereTurn(0).B,
                   kVacuumPermeability / (std::numbers::pi * 0.01));
  // A long thin solenoid: mu0 n inside, cos of the half-angles of its ends.
  const double L = 1.0, R = 0.01;
  const double inside = CoilField(solenoid(R, L, 1e-5)).perAmpereTurn(0).B;
  EXPECT_NEAR(inside / (kVacuumPermeability / L), (L / 2) / std::hypot(L / 2, R), 1e-9);
  // The loop's half-value point is at z = Rm sqrt(2^(2/3) - 1).
  const double half = 0.065 * std::sqrt(std::cbrt(4.0) - 1.0);
  EXPECT_NEAR(CoilField(loop(0.065)).perAmpereTurn(half).B, kVacuumPermeability / 0.26, 1e-15);
}

TEST(CoilField, FieldFollowsTheCoilCentre) {
  for (CoilGeometry geometry : kCoils) {
    const CoilField centred(geometry);
    geometry.center = 0.1;
    const CoilField moved(geometry);
    for (const double x : {-0.05, 0.0, 0.013}) {
      const auto a = asArray(centred.perAmpereTurn(x)), b = asArray(moved.perAmpereTurn(0.1 + x));
      for (int m = 0; m < 4; ++m) EXPECT_NEAR(a[m], b[m], 1e-12 * std::fabs(a[m]) + 1e-300);
    }
  }
}

// No evaluation raises a floating-point fault, which the engine's status flags would take for a
// mathematical error: the centre, the solenoid's end faces, far along the axis.
TEST(CoilField, NoPointRaisesAFloatingPointFault) {
  for (const CoilGeometry& geometry : kCoils) {
    const CoilField coil(geometry);
    std::feclearexcept(FE_ALL_EXCEPT);
    for (const double z : {0.0, geometry.Lc / 2, -geometry.Lc / 2, 1e3, -1e4})
      EXPECT_TRUE(std::isfinite(coil.perAmpereTurn(z).d3B)) << z;
    EXPECT_FALSE(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW));
  }
}

// Each derivative against the fourth-order central difference of the one below it.
TEST(CoilField, DerivativesMatchFiniteDifferences) {
  std::mt19937_64 random(16);
  for (const CoilGeometry& geometry : kCoils) {
    const CoilField coil(geometry);
    const double scale = fieldScale(geometry);
    const auto peak = peaks(coil, 5 * scale);
    std::uniform_real_distribution<double> position(-4 * scale, 4 * scale);
    const double h = 2e-3 * scale;
    for (int sample = 0; sample < 50; ++sample) {
      const double z = position(random);
      const auto at = [&](double offset) { return asArray(coil.perAmpereTurn(z + offset)); };
      const auto b = at(0), p1 = at(h), m1 = at(-h), p2 = at(2 * h), m2 = at(-2 * h);
      for (int m = 0; m < 3; ++m) {
        const double difference = (8 * (p1[m] - m1[m]) - (p2[m] - m2[m])) / (12 * h);
        EXPECT_NEAR(b[m + 1], difference, 1e-8 * peak[m + 1])
            << "kind " << static_cast<int>(geometry.kind) << " order " << m + 1 << " at " << z;
      }
    }
  }
}

// The solenoid's closed form against the loop's field averaged over its cross-section by
// Gauss-Legendre panels no wider than the winding's inner radius (the nearest singularity of
// the integrand), derivatives included.
TEST(CoilField, SolenoidIsTheAverageOfItsLoops) {
  std::mt19937_64 random(1600);
  for (const CoilGeometry& geometry : {kCoils[2], kCoils[3], kCoils[4]}) {
    const CoilField coil(geometry);
    const auto peak = peaks(coil, 5 * geometry.Rm);
    const double r1 = geometry.Rm - geometry.Tc / 2, r2 = geometry.Rm + geometry.Tc / 2;
    const int alongPanels = static_cast<int>(std::ceil(geometry.Lc / r1));
    const int acrossPanels = static_cast<int>(std::ceil(geometry.Tc / r1));
    std::uniform_real_distribution<double> position(-3 * geometry.Rm, 3 * geometry.Rm);
    for (int sample = 0; sample < 12; ++sample) {
      const double z = position(random);
      for (int m = 0; m < 4; ++m) {
        const auto overRadius = [&](double r) {
          const CoilField ring(loop(r));
          const auto overLength = [&](double zeta) {
            return asArray(ring.perAmpereTurn(z - zeta))[m];
          };
          return gaussPanels(overLength, -geometry.Lc / 2, geometry.Lc / 2, alongPanels);
        };
        const double average =
            gaussPanels(overRadius, r1, r2, acrossPanels) / (geometry.Lc * geometry.Tc);
        EXPECT_NEAR(asArray(coil.perAmpereTurn(z))[m], average, 1e-11 * peak[m])
            << "order " << m << " at " << z;
      }
    }
  }
}

TEST(CoilField, ThinSolenoidIsTheLoop) {
  const double Rm = 0.065;
  const CoilField thin(solenoid(Rm, 1e-4 * Rm, 1e-4 * Rm)), ring(loop(Rm));
  const auto peak = peaks(ring, 5 * Rm);
  for (const double z : {0.0, 0.01, -0.04, 0.065, 0.2, -0.5}) {
    const auto a = asArray(thin.perAmpereTurn(z)), b = asArray(ring.perAmpereTurn(z));
    for (int m = 0; m < 4; ++m) EXPECT_NEAR(a[m], b[m], 1e-7 * peak[m]) << m << " at " << z;
  }
}

TEST(CoilField, RefusedGeometriesNameTheirInputs) {
  struct Case {
    CoilGeometry geometry;
    const char* named;
  };
  const Case cases[] = {
      {loop(0.0), "Rm = 0"},
      {loop(-0.01), "Rm = -0.01"},
      {solenoid(0.05, 0.0, 0.01), "Lc = 0"},
      {solenoid(0.05, 0.02, -1.0), "Tc = -1"},
      {solenoid(0.05, 0.02, 0.1), "Tc = 0.1"},
      {shrouded(0.0), "halfWidth = 0"},
      {shrouded(std::nan("")), "halfWidth = nan"},
  };
  for (const Case& c : cases) {
    std::feclearexcept(FE_ALL_EXCEPT);
    const std::string error = coilGeometryError(c.geometry);
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_TRUE(std::isnan(CoilField(c.geometry).perAmpereTurn(0.0).B));
    EXPECT_FALSE(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW)) << c.named;
  }
  for (const CoilGeometry& geometry : kCoils) EXPECT_EQ(coilGeometryError(geometry), "");
  // A shrouded lens does not look at Rm, nor a loop at Lc.
  CoilGeometry bell = shrouded(0.01);
  bell.Rm = 0;
  EXPECT_EQ(coilGeometryError(bell), "");
}

}  // namespace
}  // namespace crtbeam::physical
