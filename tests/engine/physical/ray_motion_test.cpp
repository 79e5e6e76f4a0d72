// One ray in fields off the axis against independent solutions: the motion in a drift, a
// uniform axial induction and a uniform accelerating field in closed form (the cyclotron
// circle, the Larmor rotation, the relativistic motion along E), and in a harmonic polynomial
// potential with a loop's exact field against the Lorentz-force motion in time in Cartesian
// coordinates, along which the canonical angular momentum is found conserved.
#include "engine/physical/ray_motion.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "engine/physical/ode.hpp"
#include "off_axis_test_fields.hpp"

namespace crtbeam::physical {
namespace {

constexpr double e = kElementaryCharge, m = kElectronMass, c = kSpeedOfLight;

double momentumAt(double U) { return std::sqrt(2 * m * e * U * (1 + kEpsilonR * U)); }

RayTraceSettings settingsTo(double to, double rho, double P) {
  RayTraceSettings s;
  s.rho = rho;
  s.P = P;
  s.to = to;
  return s;
}

// The ray's landing point in the lab frame, x + i y, at `to`.
template <class Fields>
std::complex<double> landing(const Fields& fields, const RayConstants& ray, double r0, double pr,
                             double to, RayOutcome* outcome = nullptr) {
  RayTraceSettings s = settingsTo(to, 1e-3, 1e-25);
  std::complex<double> at(NAN, NAN);
  const double stops[] = {to};
  s.stops = stops;
  const RayOutcome o = traceRay(
      fields, NoSpaceCharge{}, ray, r0, pr, s, [](std::size_t, const RayPoint&) {},
      [&](const RayPoint& p) { at = std::complex<double>(p.x, p.y); });
  if (outcome) *outcome = o;
  return at;
}

struct UniformCase {
  const char* name;
  double G, B0;       // V/m, T
  double pr, ptheta;  // the kinetic momenta at the start, in units of p
};

class UniformFieldRay : public ::testing::TestWithParam<UniformCase> {};

TEST_P(UniformFieldRay, FollowsTheClosedForm) {
  const UniformCase k = GetParam();
  const testing::UniformFields fields{10000, k.G, k.B0};
  const double r0 = 1e-3, to = 0.3;
  const double p = momentumAt(fields.U0);
  const double pr = k.pr * p, ptheta = k.ptheta * p;
  const double pz = std::sqrt(p * p - pr * pr - ptheta * ptheta);
  RayConstants ray;
  ray.L = r0 * (ptheta - e * 0.5 * k.B0 * r0);
  RayOutcome outcome;
  const std::complex<double> traced = landing(fields, ray, r0, pr, to, &outcome);
  ASSERT_EQ(outcome.end, RayEnd::Arrived) << k.name;
  const std::complex<double> exact = testing::uniformFieldLanding(fields, r0, pr, ptheta, pz, to);
  // the landing radius within 1E-7 of the beam's scale (here the start's 1 mm), and the point
  EXPECT_NEAR(std::abs(traced), std::abs(exact), 1e-7 * r0) << k.name;
  RecordProperty("landing",
                 ::testing::PrintToString(std::abs(std::abs(traced) - std::abs(exact)) / r0));
  EXPECT_NEAR(std::abs(traced - exact), 0.0, 1e-6 * r0) << k.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UniformFieldRay,
    ::testing::Values(UniformCase{"drift", 0, 0, 0.01, 0.004},
                      UniformCase{"drift through the axis", 0, 0, -0.01, 0},
                      UniformCase{"the cyclotron circle", 0, 0.01, 0.01, 0.004},
                      // from a cathode in the field with a radial velocity: L = -e B0 r0^2 / 2
                      UniformCase{"from a cathode in the field", 0, 0.01, 0.002, 0},
                      UniformCase{"accelerated", 1e5, 0, 0.02, 0.01},
                      UniformCase{"accelerated in the induction", 1e5, 0.02, 0.02, 0.01}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// In the uniform induction a ray without canonical angular momentum from r0 parallel to the
// axis turns at the Larmor rate e B0 / (2 p_z) per metre while it falls to the axis as
// r0 cos(Larmor angle).
TEST(UniformFieldRay, TurnsByTheLarmorAngle) {
  const testing::UniformFields fields{20000, 0, 0.005};
  const double r0 = 2e-3, to = 0.25;
  const double p = momentumAt(fields.U0);
  RayConstants ray;  // L = 0
  const std::complex<double> at = landing(fields, ray, r0, 0.0, to);
  // with L = 0 the kinetic p_theta = e A = e B0 r0 / 2 at the start
  const double ptheta = e * 0.5 * fields.B0 * r0;
  const double pz = std::sqrt(p * p - ptheta * ptheta);
  const double larmor = e * fields.B0 * to / (2 * pz);
  ASSERT_LT(larmor, 0.5 * std::numbers::pi);
  EXPECT_NEAR(std::arg(at), larmor, 1e-8);
  EXPECT_NEAR(std::abs(at), r0 * std::cos(larmor), 1e-7 * r0);
}

// The electron in time, tau = c t, Cartesian, p in units of m c, for the charge -e.
template <class Fields>
struct CartesianMotion {
  using State = std::array<double, 6>;
  const Fields* fields;
  void operator()(const State& s, State& d, double) const {
    const double x = s[0], y = s[1], z = s[2], r = std::hypot(x, y);
    const double gamma = std::sqrt(1 + s[3] * s[3] + s[4] * s[4] + s[5] * s[5]);
    const ElectricPoint E = fields->electric(r, z);
    MagneticPoint B;
    fields->magnetic(r, z, B);
    const double cx = r > 0 ? x / r : 1, cy = r > 0 ? y / r : 0;
    const double Ex = E.Er * cx, Ey = E.Er * cy, Bx = B.Br * cx, By = B.Br * cy;
    const double vx = s[3] / gamma, vy = s[4] / gamma, vz = s[5] / gamma;
    const double k = 2 * kEpsilonR;  // e / (m c^2)
    d = {vx,
         vy,
         vz,
         -k * (Ex + c * (vy * B.Bz - vz * By)),
         -k * (Ey + c * (vz * Bx - vx * B.Bz)),
         -k * (E.Ez + c * (vx * By - vy * Bx))};
  }
  // The canonical angular momentum about the axis, kg m^2/s.
  double canonical(const State& s) const {
    const double r = std::hypot(s[0], s[1]);
    MagneticPoint B;
    fields->magnetic(r, s[2], B);
    return m * c * (s[0] * s[4] - s[1] * s[3]) - e * r * B.Atheta;
  }
};

struct LensStart {
  double r, slope;
  double thermal;  // the kinetic p_theta at the start beside e A_theta... as a fraction of p
  bool cathodeInField;
};

class LensAndLoopRay : public ::testing::TestWithParam<LensStart> {};

// Through the polynomial lens and the loop from Z = 0 to 0.1 m: the ray in (r, z) with its
// canonical momentum against the Cartesian motion in time, which keeps L to 1E-8.
TEST_P(LensAndLoopRay, IsTheLorentzForceMotionAndKeepsItsAngularMomentum) {
  const LensStart start = GetParam();
  const testing::PolynomialLensAndLoop fields;
  const double zEnd = 0.1;
  const ElectricPoint e0 = fields.electric(start.r, 0);
  MagneticPoint b0;
  fields.magnetic(start.r, 0, b0);
  const double p = momentumAt(e0.U);
  // L: of a start on a cathode in the loop's field a little before Z = 0, or none, and a thermal
  // part
  RayConstants ray;
  MagneticPoint bk;
  fields.magnetic(start.r, -0.002, bk);
  ray.L = start.r * (start.thermal * p - (start.cathodeInField ? e * bk.Atheta : 0.0));
  const double ptheta = ray.L / start.r + e * b0.Atheta;
  const double pm = std::sqrt(p * p - ptheta * ptheta);
  const double pr = pm * start.slope / std::sqrt(1 + start.slope * start.slope);
  const double pz = pm / std::sqrt(1 + start.slope * start.slope);
  RayOutcome outcome;
  const std::complex<double> traced = landing(fields, ray, start.r, pr, zEnd, &outcome);
  ASSERT_EQ(outcome.end, RayEnd::Arrived);

  using Motion = CartesianMotion<testing::PolynomialLensAndLoop>;
  const Motion motion{&fields};
  const Motion::State s0{start.r, 0, 0, pr / (m * c), ptheta / (m * c), pz / (m * c)};
  const double L0 = motion.canonical(s0);
  const double scale = std::max(std::abs(L0), e * start.r * std::abs(b0.Atheta));
  double worst = 0;
  Motion::State atEnd{};
  auto onStep = [&](const DenseStepper<Motion::State>& stepper) {
    worst = std::max(worst, std::abs(motion.canonical(stepper.current_state()) - L0) / scale);
    if (stepper.current_state()[2] < zEnd) return true;
    Motion::State inside{};
    const double tau = locateZero(
        [&](double t) {
          stepper.calc_state(t, inside);
          return inside[2] - zEnd;
        },
        stepper.previous_time(), stepper.current_time(), stepper.previous_state()[2] - zEnd,
        stepper.current_state()[2] - zEnd);
    stepper.calc_state(tau, atEnd);
    return false;
  };
  Motion::State unused{};
  ASSERT_EQ(integrateDense(motion, s0, 0.0, 10.0, {1e-13, 1e-6}, onStep, unused),
            IntegrationEnd::Stopped);
  EXPECT_LT(worst, 1e-8);
  RecordProperty("canonicalDrift", ::testing::PrintToString(worst));
  RecordProperty("landing",
                 ::testing::PrintToString(
                     std::abs(std::abs(traced) - std::hypot(atEnd[0], atEnd[1])) / start.r));
  EXPECT_NEAR(std::abs(traced), std::hypot(atEnd[0], atEnd[1]), 1e-7 * start.r);
  EXPECT_NEAR(std::abs(traced - std::complex<double>(atEnd[0], atEnd[1])), 0.0, 1e-6 * start.r);
}

INSTANTIATE_TEST_SUITE_P(Starts, LensAndLoopRay,
                         ::testing::Values(LensStart{1e-3, 0.0, 0, false},
                                           LensStart{5e-3, -0.05, 0, true},
                                           LensStart{2e-3, 0.1, 1e-3, true},
                                           LensStart{1e-2, -0.2, -2e-3, false}));

}  // namespace
}  // namespace crtbeam::physical
