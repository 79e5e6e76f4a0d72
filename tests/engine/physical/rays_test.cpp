// The rays of the spot budget against independent solutions: the third-order ray against the
// relativistic Lorentz-force motion in time through fields whose expansion about the axis is
// exact, the image plane and the chromatic ray against Glaser's closed forms, and the
// spherical shift's third-order scaling.
#include "engine/physical/rays.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "analytic_fields.hpp"
#include "engine/physical/ode.hpp"
#include "engine/physical/ray_motion.hpp"
#include "off_axis_test_fields.hpp"

namespace crtbeam::physical {
namespace {

using std::numbers::pi;

// U(r,z) = U0 + c1 z + c2 (z^2 - r^2/2) + c3 (z^3 - 3 z r^2/2) + c4 (z^4 - 3 z^2 r^2 + 3 r^4/8)
// + c5 (z^5 - 5 z^3 r^2 + 15 z r^4/8): harmonic, and exactly its expansion
// U - r^2 U''/4 + r^4 U''''/64 about the axis, whose z gradient has r^4 U^(5)/64.
struct PolynomialLens {
  double U0 = 5000, c1 = 2e5, c2 = 1e6, c3 = -2e6, c4 = 5e6, c5 = 0;

  AxialPotential axis(double z) const {
    const double z2 = z * z, z3 = z2 * z;
    return {U0 + c1 * z + c2 * z2 + c3 * z3 + c4 * z2 * z2 + c5 * z3 * z2,
            c1 + 2 * c2 * z + 3 * c3 * z2 + 4 * c4 * z3 + 5 * c5 * z2 * z2,
            2 * c2 + 6 * c3 * z + 12 * c4 * z2 + 20 * c5 * z3,
            6 * c3 + 24 * c4 * z + 60 * c5 * z2,
            24 * c4 + 120 * c5 * z,
            120 * c5};
  }
  double U(double r, double z) const {
    const double r2 = r * r, z2 = z * z;
    return U0 + c1 * z + c2 * (z2 - r2 / 2) + c3 * (z2 * z - 1.5 * z * r2) +
           c4 * (z2 * z2 - 3 * z2 * r2 + 0.375 * r2 * r2) +
           c5 * (z2 * z2 * z - 5 * z2 * z * r2 + 1.875 * z * r2 * r2);
  }
  double dUdr(double r, double z) const {
    const double z2 = z * z;
    return -c2 * r - 3 * c3 * z * r + c4 * (-6 * z2 * r + 1.5 * r * r * r) +
           c5 * (-10 * z2 * z * r + 7.5 * z * r * r * r);
  }
  double dUdz(double r, double z) const {
    const double r2 = r * r, z2 = z * z;
    return c1 + 2 * c2 * z + c3 * (3 * z2 - 1.5 * r2) + c4 * (4 * z2 * z - 6 * z * r2) +
           c5 * (5 * z2 * z2 - 15 * z2 * r2 + 1.875 * r2 * r2);
  }
};

// The electron's motion in time, tau = c t, in Cartesian coordinates with p in units of m c:
// dx/dtau = p/gamma, dp/dtau = 2 er (grad U - (p/gamma) x cB) for the charge -e.
struct LorentzMotion {
  using State = std::array<double, 6>;
  PolynomialLens lens;
  std::function<AxialInduction(double)> coil;
  double NI;

  void operator()(const State& s, State& d, double) const {
    const double x = s[0], y = s[1], z = s[2];
    const double r = std::hypot(x, y);
    const double gamma = std::sqrt(1 + s[3] * s[3] + s[4] * s[4] + s[5] * s[5]);
    const AxialInduction b = coil(z);
    // B = curl of A_theta = r B/2 - r^3 B''/16.
    const double Bz = NI * (b.B - r * r * b.d2B / 4);
    const double BrOverR = NI * (-b.dB / 2 + r * r * b.d3B / 16);
    const double Bx = BrOverR * x, By = BrOverR * y;
    const double dUdrOverR = r > 0 ? lens.dUdr(r, z) / r
                                   : -lens.c2 - 3 * lens.c3 * z - 6 * lens.c4 * z * z -
                                         10 * lens.c5 * z * z * z;
    const double vx = s[3] / gamma, vy = s[4] / gamma, vz = s[5] / gamma;
    const double k = 2 * kEpsilonR, c = kSpeedOfLight;
    d[0] = vx;
    d[1] = vy;
    d[2] = vz;
    d[3] = k * (dUdrOverR * x - c * (vy * Bz - vz * By));
    d[4] = k * (dUdrOverR * y - c * (vz * Bx - vx * Bz));
    d[5] = k * (lens.dUdz(r, z) - c * (vx * By - vy * Bx));
  }
};

struct RayStart {
  double r, dr;
};

class ThirdOrderRay : public ::testing::TestWithParam<RayStart> {};

TEST_P(ThirdOrderRay, IsTheLorentzForceMotionInItsFields) {
  const RayStart start = GetParam();
  PolynomialLens lens;
  lens.c5 = -4e8;  // so that U^(5) is no 0 (and its term in the gradient counts)
  const auto coil = testing::loopField(0.06, 0.04);
  const double NI = 1500, zEnd = 0.1;

  // The ray in z: (r, r', theta).
  auto ray = [&](const std::array<double, 3>& x, std::array<double, 3>& d, double z) {
    const RayMotion m = thirdOrderRay(kEpsilonR, lens.axis(z), coil(z), NI, x[0], x[1]);
    d = {x[1], m.d2r, m.dtheta};
  };
  std::array<double, 3> rayEnd{};
  ASSERT_EQ(integrateDense(ray, std::array<double, 3>{start.r, start.dr, 0}, 0.0, zEnd,
                           {1e-12}, rayEnd),
            IntegrationEnd::Reached);

  // The same electron in time, with momentum e A_theta about the axis (zero canonical).
  const LorentzMotion motion{lens, coil, NI};
  const double U = lens.U(start.r, 0);
  const double p = std::sqrt(4 * kEpsilonR * U * (1 + kEpsilonR * U));  // |p| / (m c)
  const double A = NI * (start.r * coil(0).B / 2 - std::pow(start.r, 3) * coil(0).d2B / 16);
  const double pTheta = 2 * kEpsilonR * kSpeedOfLight * A;  // e A / (m c)
  const double pz = std::sqrt((p * p - pTheta * pTheta) / (1 + start.dr * start.dr));
  const LorentzMotion::State s0{start.r, 0, 0, pz * start.dr, pTheta, pz};
  LorentzMotion::State atEnd{};
  double tauEnd = 0;
  auto onStep = [&](const DenseStepper<LorentzMotion::State>& stepper) {
    if (stepper.current_state()[2] < zEnd) return true;
    LorentzMotion::State inside{};
    tauEnd = locateZero(
        [&](double tau) {
          stepper.calc_state(tau, inside);
          return inside[2] - zEnd;
        },
        stepper.previous_time(), stepper.current_time(), stepper.previous_state()[2] - zEnd,
        stepper.current_state()[2] - zEnd);
    stepper.calc_state(tauEnd, atEnd);
    return false;
  };
  LorentzMotion::State unused{};
  ASSERT_EQ(integrateDense(motion, s0, 0.0, 10.0, {1e-12, 1e-6}, onStep, unused),
            IntegrationEnd::Stopped);
  // The ray's (r, theta) with r < 0 past an axis crossing, as a point in the lab frame.
  const double tolerance = 1e-9 * start.r + 1e-12;
  EXPECT_NEAR(rayEnd[0] * std::cos(rayEnd[2]), atEnd[0], tolerance);
  EXPECT_NEAR(rayEnd[0] * std::sin(rayEnd[2]), atEnd[1], tolerance);
}

INSTANTIATE_TEST_SUITE_P(Starts, ThirdOrderRay,
                         ::testing::Values(RayStart{1e-3, 0.0}, RayStart{5e-3, -0.05},
                                           RayStart{2e-3, 0.1}, RayStart{1e-2, -0.2}));

constexpr double kU = 40000, kA = 0.01, kCenter = 0.1;

SpotRayProblem bellProblem(const ColumnFields& fields, double NI, double from) {
  SpotRayProblem p;
  p.fields = &fields;
  p.NI = NI;
  p.from = from;
  p.r = 1e-3;
  p.dr = 0;
  p.lens = kCenter;
  p.Z0 = 0.0;
  p.screen = kCenter + 0.2;
  p.searchEnd = kCenter + 0.6;
  p.maxStep = kA;
  return p;
}

// A parallel ray from far in front of a bell: the image is its focal point, -a cot(pi/omega)
// from the centre; a ray raised by dE (U+dE in U* and the magnetic term) lands at the nominal
// focal point at its own slope times the distance between the two focal points.
TEST(SpotRays, ImageAndChromaticShiftOfABellField) {
  const double omega = 1.5, dE = 2.0;
  const ColumnFields fields{testing::constantPotential(kU), testing::bellField(kCenter, kA)};
  const double NI = pi * testing::excitationUnit(kU) * std::sqrt(omega * omega - 1);
  SpotRayProblem p = bellProblem(fields, NI, kCenter - 300 * kA);
  p.dE = dE;
  const SpotRays rays = traceSpotRays(p);
  ASSERT_TRUE(rays.converged);
  EXPECT_EQ(rays.plane, SpotPlane::Image);
  EXPECT_NEAR(rays.Z - kCenter, -kA / std::tan(pi / omega), 1e-5 * kA);

  const double raisedOmega = std::sqrt(1 + (omega * omega - 1) * testing::excitationUnit(kU) *
                                               testing::excitationUnit(kU) /
                                               std::pow(testing::excitationUnit(kU + dE), 2));
  const double raisedPoint = -kA / std::tan(pi / raisedOmega);
  const double raisedSlope = -p.r * std::sin(pi / raisedOmega) / kA;
  const double expected = std::abs(raisedSlope * (-kA / std::tan(pi / omega) - raisedPoint));
  EXPECT_NEAR(rays.chromaticShift / expected, 1.0, 1e-3);
}

TEST(SpotRays, WithoutACrossingTheBudgetIsTakenOnTheScreen) {
  // A bell so weak that its focal point lies beyond the search's end.
  const ColumnFields fields{testing::constantPotential(kU), testing::bellField(kCenter, kA)};
  const SpotRays rays = traceSpotRays(bellProblem(fields, 100, 0.0));
  ASSERT_TRUE(rays.converged);
  EXPECT_EQ(rays.plane, SpotPlane::Screen);
  EXPECT_DOUBLE_EQ(rays.Z, kCenter + 0.2);
  EXPECT_GT(rays.sphericalShift, 0);
}

// In a field-free drift the three rays run straight, r = r0 + r' (z - from): one that
// meets the electrodes' radius in front of the screen ends there (it cannot reach the screen),
// one that would meet it only behind the screen lands.
TEST(SpotRays, ARayEndsWhereItMeetsTheElectrodesInFrontOfTheScreen) {
  const ColumnFields fields{testing::constantPotential(kU), testing::bellField(kCenter, kA)};
  SpotRayProblem p = bellProblem(fields, 0, 0.0);
  p.dr = 0.02;  // from 1 mm: 5 mm at Z = 0.2 m, the screen at 0.3 m
  struct Case {
    double wall, reached;  // m; reached 0: the rays land
  };
  for (const Case c : {Case{5e-3, 0.2}, Case{2e-3, 0.05}, Case{8e-3, 0}}) {
    p.wall = c.wall;
    const SpotRays rays = traceSpotRays(p);
    if (c.reached > 0) {
      EXPECT_TRUE(rays.atWall) << c.wall;
      EXPECT_FALSE(rays.converged) << c.wall;
      EXPECT_NEAR(rays.reached, c.reached, 1e-9) << c.wall;
    } else {
      EXPECT_FALSE(rays.atWall) << c.wall;
      EXPECT_TRUE(rays.converged) << c.wall;
      EXPECT_EQ(rays.plane, SpotPlane::Screen);
    }
  }
}

// Through the polynomial lens and a loop, from a point at Z = 0: the landing difference of the
// third-order edge ray scales as the cube of its start (slope and height together).
TEST(SpotRays, SphericalShiftScalesAsTheCubeOfTheStartSlope) {
  const PolynomialLens lens;
  const ColumnFields fields{[lens](double z) { return lens.axis(z); }, testing::loopField(0.06, 0.04)};
  SpotRayProblem p;
  p.fields = &fields;
  p.NI = 1500;
  p.lens = 0.06;
  p.Z0 = 0.0;
  p.screen = 0.15;
  p.searchEnd = 0.3;
  auto shiftPerCube = [&](double scale, RayStart start) {
    p.r = scale * start.r;
    p.dr = scale * start.dr;
    const SpotRays rays = traceSpotRays(p);
    EXPECT_TRUE(rays.converged);
    EXPECT_EQ(rays.plane, SpotPlane::Image);
    return rays.sphericalShift / (scale * scale * scale);
  };
  for (const RayStart start : {RayStart{0, 0.02}, RayStart{1e-3, 0.01}}) {
    const double base = shiftPerCube(1, start);
    EXPECT_GT(base, 0);
    EXPECT_NEAR(shiftPerCube(0.5, start) / base, 1.0, 0.01);
    EXPECT_NEAR(shiftPerCube(0.25, start) / base, 1.0, 0.01);
  }
}

// A pencil beam (no space charge) from a point at Z = 0 through the polynomial lens and a loop
// whose fields off the axis are exact: the exact ray's landing shift at the image, where the
// paraxial ray crosses the axis, is the third-order ray's within 1 % at small start slopes.
TEST(ExactRays, LandAtTheThirdOrderShiftAtSmallSlopes) {
  const PolynomialLens lens;
  const testing::PolynomialLensAndLoop exact;
  const ColumnFields fields{[lens](double z) { return lens.axis(z); },
                            testing::loopField(exact.zc, exact.a)};
  SpotRayProblem p;
  p.fields = &fields;
  p.NI = exact.NI;
  p.lens = exact.zc;
  p.Z0 = 0.0;
  p.screen = 0.15;
  p.searchEnd = 0.3;
  p.tolerance = 1e-12;  // the shift is a difference of rays: to its own digits at small slopes
  struct Case {
    RayStart start;
    double scale;
  };
  for (const Case c : {Case{{0, 0.02}, 0.25}, Case{{1e-3, 0.01}, 0.25}, Case{{0, 0.02}, 0.125}}) {
    const double r = c.scale * c.start.r, slope = c.scale * c.start.dr;
    p.r = r;
    p.dr = slope;
    const SpotRays budget = traceSpotRays(p);
    ASSERT_TRUE(budget.converged);
    ASSERT_EQ(budget.plane, SpotPlane::Image);
    // the exact ray, with the kinetic p_theta e A_theta of zero canonical momentum
    const ElectricPoint e = exact.electric(r, 0);
    MagneticPoint b;
    exact.magnetic(r, 0, b);
    const double U = e.U, pTotal = std::sqrt(2 * kElectronMass * kElementaryCharge * U *
                                             (1 + kEpsilonR * U));
    const double ptheta = kElementaryCharge * b.Atheta;
    const double pm = std::sqrt(pTotal * pTotal - ptheta * ptheta);
    RayTraceSettings s;
    s.rho = 1e-3;
    s.P = pTotal * 1e-3 / p.screen;
    s.to = budget.Z;
    s.tolerance = 1e-12;
    const double stops[] = {budget.Z};
    s.stops = stops;
    double landed = NAN;
    const double pr = pm * slope / std::sqrt(1 + slope * slope);
    traceRay(
        exact, NoSpaceCharge{}, RayConstants{}, r, pr, s, [](std::size_t, const RayPoint&) {},
        [&](const RayPoint& at) { landed = at.r(); });
    EXPECT_NEAR(landed / budget.sphericalShift, 1.0, 0.01) << c.scale << " " << c.start.r;
    RecordProperty("exactOverThirdOrder" + ::testing::PrintToString(c.scale) + "_" +
                       ::testing::PrintToString(c.start.r),
                   ::testing::PrintToString(landed / budget.sphericalShift - 1));
  }
}

}  // namespace
}  // namespace crtbeam::physical
