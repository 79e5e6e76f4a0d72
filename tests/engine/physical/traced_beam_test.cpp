// The beam as rays against closed forms: the slices' field against Gauss's law for a uniform
// beam, the spot's figures of a uniform disc, a uniform laminar beam drifting under its own
// field against the universal beam-spread curve, Liouville's theorem for the thermal rms
// emittance and its value at the anode against the envelope's, an aperture's transmission,
// and the same bytes on one thread and on fifteen.
#include "engine/physical/traced_beam.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "analytic_fields.hpp"
#include "engine/physical/paraxial.hpp"
#include "off_axis_test_fields.hpp"

namespace crtbeam::physical {
namespace {

using std::numbers::pi;
constexpr double kGauss = kElementaryCharge / (2 * pi * kVacuumPermittivity);

double speedAt(double U) {
  const double gamma = 1 + 2 * kEpsilonR * U;
  return kSpeedOfLight * std::sqrt(1 - 1 / (gamma * gamma));
}

// Inside a uniform beam of radius R the force grows as r, outside it falls as 1/r; the beam's
// magnetic field takes 1 - beta^2 of it from an electron moving with the beam.
TEST(SliceField, IsGausssLawForAUniformBeam) {
  const std::vector<double> planes = {0.0, 0.1};
  const std::vector<double> radius = {1e-3, 3e-3};
  const double U = 20000, v = speedAt(U), I = 0.01;
  const std::vector<double> speed = {v, v};
  for (const bool magnetic : {false, true}) {
    const SliceField field = SliceField::uniformBeam(planes, radius, speed, I, 32, magnetic);
    const double beta = v / kSpeedOfLight;
    const double reduction = magnetic ? 1 - beta * beta : 1.0;
    for (const double z : {0.0, 0.05, 0.1}) {
      // between the planes the radius is interpolated in r^2
      const double R = std::sqrt(1e-6 + (9e-6 - 1e-6) * z / 0.1);
      for (const double r : {0.1 * R, 0.5 * R, 0.99 * R, 2 * R}) {
        const double enclosed = r < R ? I * r * r / (R * R) : I;
        const double expected = kGauss * enclosed / (v * r) * reduction;
        EXPECT_NEAR(field.force(r, z, v) / expected, 1.0, 1e-12) << r << " " << z;
      }
    }
  }
}

// Built from rays that sample a uniform disc, the slices give the uniform beam's field.
TEST(SliceField, FromRaysOfAUniformDisc) {
  const int n = 4000;
  const double R = 2e-3, I = 0.02, v = speedAt(10000);
  std::vector<SliceSample> samples(n);
  std::vector<double> currents(n, I / n);
  for (int i = 0; i < n; ++i) {
    // ray i in the middle of its share of the current
    samples[i] = {static_cast<float>(R * std::sqrt((i + 0.5) / n)), static_cast<float>(1 / v)};
  }
  SliceField field({0.0}, 64, false);
  std::vector<SliceField::SortedRay> sorted;
  field.buildPlane(0, samples, currents, sorted);
  field.finish();
  EXPECT_EQ(sorted.size(), static_cast<std::size_t>(n));
  for (const double r : {0.05 * R, 0.3 * R, 0.77 * R, R, 1.5 * R}) {
    const double enclosed = r < R ? I * r * r / (R * R) : I;
    EXPECT_NEAR(field.force(r, 0.0, v) / (kGauss * enclosed / (v * r)), 1.0, 1e-5) << r;
  }
}

// A uniform disc of radius R: rms R/sqrt(2), r50 R sqrt(0.5), r90 R sqrt(0.9), the density on
// the axis I / (pi R^2); its profile flat.
TEST(SpotFigures, OfAUniformDisc) {
  const int n = 20000;
  const double R = 1e-4, I = 1e-3;
  std::vector<double> radii(n), currents(n, I / n);
  for (int i = 0; i < n; ++i) radii[i] = R * std::sqrt((i + 0.5) / n);
  const SpotFigures f = spotFigures(radii, currents);
  EXPECT_NEAR(f.current, I, 1e-15);
  EXPECT_NEAR(*f.rms / (R / std::sqrt(2.0)), 1.0, 1e-6);
  EXPECT_NEAR(*f.r50 / (R * std::sqrt(0.5)), 1.0, 1e-4);
  EXPECT_NEAR(*f.r90 / (R * std::sqrt(0.9)), 1.0, 1e-4);
  EXPECT_NEAR(*f.peakDensity / (I / (pi * R * R)), 1.0, 2e-3);
  const CurrentProfile profile = currentProfile(radii, currents, 50);
  ASSERT_EQ(profile.density.size(), 50u);
  for (const double J : profile.density) EXPECT_NEAR(J / (I / (pi * R * R)), 1.0, 0.02);
}

// A gun of small theta whose aperture makes the rays leave the anode parallel: tan(theta) is
// taken back by an aperture of power 1/Ra, up to theta^3/2.
struct DriftGun {
  GunFrame frame{20e-3, 10e-3, 1.0 / 10e-3};
  double sinTheta = 0.01;
  double current = 5e-7;
  double U = 1000;
};

BeamTraceProblem driftProblem(const testing::UniformFields& fields, const DriftGun& gun, int count,
                              double TK, double length, bool spaceCharge) {
  EmissionSettings emission;
  emission.count = count;
  emission.current = gun.current;
  emission.sinTheta = gun.sinTheta;
  emission.TK = TK;
  BeamTraceProblem p;
  for (const EmittedRay& ray : emitRays(emission).rays) {
    const std::optional<RayLaunch> launch = launchRay(fields, ray, gun.frame, false, kEpsilonR);
    EXPECT_TRUE(launch.has_value());
    p.rays.push_back(*launch);
  }
  const double Y0 = gun.frame.Ra * gun.sinTheta;
  p.trace.rho = Y0;
  p.trace.P = std::sqrt(2 * kElectronMass * kElementaryCharge * gun.U) * Y0 / length;
  p.trace.to = length;
  p.screen = length;
  p.spaceCharge = spaceCharge;
  for (int k = 0; k <= 60; ++k) p.planes.push_back(length * k / 60);  // 5 mm apart
  return p;
}

// The envelope's uniform beam as the first pass's field: the universal curve's radius.
SliceField universalField(const BeamTraceProblem& p, double K, double R0, double U, double I) {
  std::vector<double> radius, speed;
  for (const double z : p.planes) {
    radius.push_back(testing::universalRadius(K, R0, 0.0, z));
    speed.push_back(speedAt(U));
  }
  return SliceField::uniformBeam(p.planes, radius, speed, I, p.shares, true);
}

double perveance(double I, double U) {
  return beamFactors({I, 0, 0}).perveanceFactor / std::pow(correctedPotential(U), 1.5);
}

// A uniform laminar beam (TK = 0) in a drift at Ua: every ray keeps the share of the current
// inside it, so the outermost ray follows the universal curve from its own start, and the rms
// radius is the uniform beam's R/sqrt(2), within 0.5 % at 2 000 rays.
TEST(TracedBeam, ALaminarBeamSpreadsByTheUniversalCurve) {
  const DriftGun gun;
  const testing::UniformFields fields{gun.U, 0, 0};
  const double length = 0.3;
  BeamTraceProblem p = driftProblem(fields, gun, 2000, 0, length, true);
  const double K = perveance(gun.current, gun.U);
  const double Y0 = gun.frame.Ra * gun.sinTheta;
  const BeamTrace trace = traceBeam(fields, p, universalField(p, K, Y0, gun.U, gun.current));
  ASSERT_TRUE(trace.converged);
  EXPECT_LE(trace.passes, 6);
  double outer = 0;
  for (const RayLaunch& ray : p.rays) outer = std::max(outer, ray.r);
  const double R = testing::universalRadius(K, Y0, 0.0, length);
  ASSERT_GT(R, 1.5 * Y0);  // the beam spreads
  const double edge = trace.screenRadii.back() / testing::universalRadius(K, outer, 0.0, length);
  const double rms = *trace.screen.rms / (R / std::sqrt(2.0));
  EXPECT_NEAR(edge, 1.0, 5e-3);
  EXPECT_NEAR(rms, 1.0, 5e-3);
  RecordProperty("edgeAgainstTheCurve", ::testing::PrintToString(edge - 1));
  RecordProperty("rmsAgainstTheCurve", ::testing::PrintToString(rms - 1));
  EXPECT_NEAR(trace.screen.current / gun.current, 1.0, 1e-12);
}

// The rms emittance of an axisymmetric beam in x from its rays in the lab frame:
// eps_x^2 = (<r^2> <r'^2 + (r theta')^2> - <r r'>^2) / 4, each ray weighted by its current.
struct EmittanceSums {
  double w = 0, a = 0, b = 0, c = 0;
  void add(double current, double x, double y, double sx, double sy) {
    w += current;
    a += current * (x * x + y * y);
    b += current * (sx * sx + sy * sy);
    c += current * (x * sx + y * sy);
  }
  double emittance() const { return std::sqrt(a / w * b / w - (c / w) * (c / w)) / 2; }
};

// The kinetic p_theta of a launched ray at its start, kg m/s.
template <class Fields>
double startAzimuthalMomentum(const Fields& fields, const RayLaunch& ray) {
  MagneticPoint b;
  fields.magnetic(ray.r, 0.0, b);
  return ray.r > 0 ? ray.constants.L / ray.r + kElementaryCharge * b.Atheta : 0.0;
}

// Liouville: without space charge a drift keeps the thermal rms emittance; at the anode it is
// the envelope's KV emittance over 4, eps/4 = (R0/2) sqrt(k TK / (2 e U*)), for a cap of small
// theta.
TEST(TracedBeam, KeepsTheThermalEmittanceOfTheEnvelope) {
  const DriftGun gun;
  const testing::UniformFields fields{gun.U, 0, 0};
  const double TK = 1050, length = 0.3;
  BeamTraceProblem p = driftProblem(fields, gun, 2000, TK, length, false);
  EmittanceSums start, end;
  for (const RayLaunch& ray : p.rays) {
    const double pz = ray.pr / ray.slope;
    start.add(ray.current, ray.r, 0, ray.slope, startAzimuthalMomentum(fields, ray) / pz);
  }
  const BeamTrace trace = traceBeam(fields, p, SliceField());
  for (std::size_t i = 0; i < p.rays.size(); ++i) {
    const RayPoint& at = trace.rays[i].screen;
    ASSERT_TRUE(trace.rays[i].arrived);
    end.add(p.rays[i].current, at.x, at.y, at.px / at.pz, at.py / at.pz);
  }
  const double R0 = gun.frame.Rk * gun.sinTheta;
  const double envelope =
      2 * R0 * std::sqrt(kBoltzmann * TK / (2 * kElementaryCharge * correctedPotential(gun.U)));
  EXPECT_NEAR(end.emittance() / start.emittance(), 1.0, 1e-3);
  EXPECT_NEAR(start.emittance() / (envelope / 4), 1.0, 0.01);
  RecordProperty("drift", ::testing::PrintToString(end.emittance() / start.emittance() - 1));
  RecordProperty("againstTheEnvelope",
                 ::testing::PrintToString(start.emittance() / (envelope / 4) - 1));
}

// Through a drift the rays draw their current from the cap uniformly: an aperture at Z where
// the laminar beam (TK = 0), diverging, has the radius R passes (a/R)^2 of it; the rays that
// meet its plate end there.
TEST(TracedBeam, AnAperturePassesItsShareOfTheArea) {
  const DriftGun gun;
  const testing::UniformFields fields{gun.U, 0, 0};
  DriftGun diverging = gun;
  diverging.frame.apertureFactor = 2 / gun.frame.Ra;  // r' = -tan(theta) + 2 sin(theta) ~ theta
  const double length = 0.3, Z = 0.1;
  BeamTraceProblem p = driftProblem(fields, diverging, 2000, 0, length, false);
  const double theta = std::asin(gun.sinTheta);
  const double edge = gun.frame.Ra * gun.sinTheta + (2 * gun.sinTheta - std::tan(theta)) * Z;
  for (const double share : {0.3, 0.6, 0.9}) {
    p.trace.apertureZ = Z;
    p.trace.apertureRadius = std::sqrt(share) * edge;
    const BeamTrace trace = traceBeam(fields, p, SliceField());
    double onPlate = 0;
    for (std::size_t i = 0; i < trace.rays.size(); ++i) {
      if (trace.rays[i].end == RayEnd::Aperture) {
        onPlate += p.rays[i].current;
        EXPECT_DOUBLE_EQ(trace.rays[i].z, Z);
      }
    }
    EXPECT_NEAR(trace.screen.current / gun.current, share, 0.01 * share) << share;
    RecordProperty("share" + std::to_string(share),
                   ::testing::PrintToString(trace.screen.current / gun.current / share - 1));
    EXPECT_NEAR((trace.screen.current + onPlate) / gun.current, 1.0, 1e-12);
  }
}

// A pass's rays on one thread or on fifteen: the same trace to the last bit.
TEST(TracedBeam, IsTheSameOnAnyNumberOfThreads) {
  const DriftGun gun;
  const testing::UniformFields fields{gun.U, 0, 0.002};
  BeamTraceProblem p = driftProblem(fields, gun, 500, 1050, 0.3, true);
  const double K = perveance(gun.current, gun.U);
  const double Y0 = gun.frame.Ra * gun.sinTheta;
  const SliceField start = universalField(p, K, Y0, gun.U, gun.current);
  const BeamTrace one = traceBeam(fields, p, start);
  p.parallel = [](std::size_t count, const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 15; ++t) {
      threads.emplace_back([&] {
        for (std::size_t unit; (unit = next++) < count;) work(unit);
      });
    }
    for (std::thread& t : threads) t.join();
  };
  const BeamTrace many = traceBeam(fields, p, start);
  ASSERT_EQ(one.rays.size(), many.rays.size());
  EXPECT_EQ(one.passes, many.passes);
  for (std::size_t i = 0; i < one.rays.size(); ++i) {
    const TracedRay &a = one.rays[i], &b = many.rays[i];
    EXPECT_EQ(a.end, b.end);
    EXPECT_EQ(std::memcmp(&a.screen, &b.screen, sizeof a.screen), 0) << i;
    EXPECT_EQ(a.steps, b.steps);
  }
  EXPECT_EQ(std::memcmp(&*one.screen.r90, &*many.screen.r90, sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(one.planeSpot90.data(), many.planeSpot90.data(),
                        one.planeSpot90.size() * sizeof(double)),
            0);
}

}  // namespace
}  // namespace crtbeam::physical
