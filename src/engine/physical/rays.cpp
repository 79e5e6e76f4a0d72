/*
 * Integrates three versions of one electron ray side by side along z and measures how far the
 * other two land from the first, giving a spherical and a chromatic shift. The two ray functions
 * turn the axial fields at a plane into r'' and the rotation rate, and the system class feeds them
 * one combined state of nine numbers. During the trace the step callback watches for the wall, the
 * screen and the axis crossings of the paraxial ray, all from the dense output. The shifts are
 * then taken at one common plane, a crossing if a suitable one was found and the screen otherwise.
 */
#include "engine/physical/rays.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "engine/physical/ode.hpp"

namespace crtbeam::physical {

// The empty beam factors leave out space charge, emittance and cathode flux, so this is a single
// electron's motion. The shift raises U alone; the derivatives stay, since a constant added to the
// potential does not change them.
RayMotion paraxialRay(double epsilonR, const AxialPotential& u, const AxialInduction& b,
                      double NI, double r, double dr, double shift) {
  const double U = u.U + shift;
  const ParaxialCoefficients c = paraxialCoefficients(epsilonR, U, u.dU, u.d2U, b.B, {});
  const double Ustar = U * (1.0 + epsilonR * U);
  // The Larmor frame turns at sqrt(eta / (8 U*)) B.
  return {-c.damping * dr - (c.electric + NI * NI * c.magnetic) * r,
          std::sqrt(kEta / (8.0 * Ustar)) * NI * b.B};
}

// Expands the potential to r^4 and A_theta to r^3 from the axial derivatives, then takes r'' from
// the gradient of N. For small r and r' it reduces to the paraxial equation, so the two rays
// differ by the higher-order terms.
RayMotion thirdOrderRay(double epsilonR, const AxialPotential& u, const AxialInduction& b,
                        double NI, double r, double dr) {
  const double r2 = r * r;
  // The potential off the axis and its gradient.
  const double Ur = u.U - r2 * u.d2U / 4.0 + r2 * r2 * u.d4U / 64.0;
  const double dUr_dr = -r * u.d2U / 2.0 + r * r2 * u.d4U / 16.0;
  const double dUr_dz = u.dU - r2 * u.d3U / 4.0 + r2 * r2 * u.d5U / 64.0;
  const double gamma = 1.0 + 2.0 * epsilonR * Ur;
  // The azimuthal vector potential A_theta and its gradient.
  const double AOverR = NI * (b.B / 2.0 - r2 * b.d2B / 16.0);
  const double A = r * AOverR;
  const double dA_dr = NI * (b.B / 2.0 - 3.0 * r2 * b.d2B / 16.0);
  const double dA_dz = NI * r * (b.dB / 2.0 - r2 * b.d3B / 16.0);
  // The squared index N: the momentum in the meridional plane is sqrt(2 m e N).
  const double N = Ur * (1.0 + epsilonR * Ur) - kEta / 2.0 * A * A;
  const double N_r = gamma * dUr_dr - kEta * A * dA_dr;
  const double N_z = gamma * dUr_dz - kEta * A * dA_dz;
  const double w = 1.0 + dr * dr;
  // A/r is used rather than A divided by r, so the rotation stays finite on the axis. N must be
  // positive here: it divides r'' and stands under the root.
  return {w * (N_r - N_z * dr) / (2.0 * N), std::sqrt(kEta / 2.0) * AOverR * std::sqrt(w / N)};
}

namespace {

// The three edge rays at once: paraxial, third order and raised, each (r, r', theta).
class SpotRaySystem {
 public:
  using State = std::array<double, 9>;

  // Keeps a reference to the problem, which must outlive the system; both scales must be nonzero.
  SpotRaySystem(const SpotRayProblem& p, double radius, double slope)
      : p_(p), radius_(radius), slope_(slope) {}

  State start() const {
    const double r = p_.r / radius_, dr = p_.dr / slope_;
    return {r, dr, 0, r, dr, 0, r, dr, 0};
  }
  // The landing point of a ray (k = 0, 1, 2) in the lab frame: height and azimuth.
  double height(const State& x, int k) const { return x[3 * k] * radius_; }
  double azimuth(const State& x, int k) const { return x[3 * k + 2]; }

  void operator()(const State& x, State& dxdt, double z) const {
    const AxialPotential u = p_.fields->potential(z);
    const AxialInduction b = p_.fields->induction(z);
    const double eR = p_.fields->epsilonR;
    // Heights and slopes are stored scaled, so d(r/radius)/dz = (r'/slope) (slope/radius); the
    // angles are plain radians.
    const double perSlope = slope_ / radius_;
    const std::array<RayMotion, 3> m = {
        paraxialRay(eR, u, b, p_.NI, x[0] * radius_, x[1] * slope_),
        thirdOrderRay(eR, u, b, p_.NI, x[3] * radius_, x[4] * slope_),
        paraxialRay(eR, u, b, p_.NI, x[6] * radius_, x[7] * slope_, p_.dE)};
    for (int k = 0; k < 3; ++k) {
      dxdt[3 * k] = x[3 * k + 1] * perSlope;
      dxdt[3 * k + 1] = m[k].d2r / slope_;
      dxdt[3 * k + 2] = m[k].dtheta;
    }
  }

 private:
  const SpotRayProblem& p_;
  double radius_, slope_;
};

// The distance between two landing points (r1, theta1) and (r2, theta2).
double landingDistance(double r1, double theta1, double r2, double theta2) {
  // The law of cosines in half-angle form, which loses no digits to cancellation when the points
  // nearly coincide. Signed heights work too. If r1 = 0 the result is |r2|, whatever the angles.
  const double s = std::sin(0.5 * (theta2 - theta1));
  return std::sqrt((r2 - r1) * (r2 - r1) + 4.0 * r1 * r2 * s * s);
}

struct PlaneState {
  double Z;
  SpotRaySystem::State x;
};

}  // namespace

SpotRays traceSpotRays(const SpotRayProblem& p) {
  const double length = p.screen - p.from;
  // Scales both start values to at most 1: r = 0, r' = 0.01 over 0.3 m gives radius 0.003 and
  // slope 0.01. A ray lying on the axis would give 0, hence the 1e-3 below.
  const double radius = std::max(std::abs(p.r), std::abs(p.dr) * length);
  const SpotRaySystem system(p, radius > 0 ? radius : 1e-3, (radius > 0 ? radius : 1e-3) / length);
  using State = SpotRaySystem::State;

  std::vector<PlaneState> crossings;
  std::optional<PlaneState> atScreen;
  IntegrationSettings settings;
  settings.tolerance = p.tolerance;
  settings.maxStep = p.maxStep;
  State previous = system.start();
  double reached = p.from;
  // The largest of the three rays' heights over the wall's radius, less 1.
  auto pastWall = [&](const State& x) {
    double r = 0;
    for (int k = 0; k < 3; ++k) r = std::max(r, std::abs(system.height(x, k)));
    return r / p.wall - 1.0;
  };
  bool atWall = false;
  auto onStep = [&](const DenseStepper<State>& stepper) {
    const double z0 = stepper.previous_time(), z1 = stepper.current_time();
    reached = z1;
    const State& x = stepper.current_state();
    State inside{};
    if (p.wall > 0 && z0 < p.screen) {
      // A ray that meets the electrodes in front of the screen ends there.
      const double zEnd = std::min(z1, p.screen);
      stepper.calc_state(zEnd, inside);
      const double after = pastWall(inside);
      if (after >= 0) {
        const double before = pastWall(previous);
        // If the step already began at or past the wall there is no sign change to bracket, so its
        // start is taken.
        reached = before >= 0 ? z0
                              : locateZero(
                                    [&](double t) {
                                      stepper.calc_state(t, inside);
                                      return pastWall(inside);
                                    },
                                    z0, zEnd, before, after);
        atWall = true;
        return false;
      }
    }
    if (!atScreen && z1 >= p.screen) {
      stepper.calc_state(p.screen, inside);
      atScreen = PlaneState{p.screen, inside};
    }
    // Zero counts as not positive, so heights 1, 0, -1 at successive step ends give one crossing,
    // not two.
    if ((previous[0] > 0) != (x[0] > 0) && z1 > p.Z0) {
      const double z = locateZero(
          [&](double t) {
            stepper.calc_state(t, inside);
            return inside[0];
          },
          z0, z1, previous[0], x[0]);
      // The step may straddle Z0 or run past searchEnd, so the located crossing is tested again.
      if (z > p.Z0 && z <= p.searchEnd) {
        stepper.calc_state(z, inside);
        crossings.push_back({z, inside});
      }
    }
    // Must follow the wall and crossing searches, which need the state at the step's start.
    previous = x;
    // A crossing behind the screen is the last that can be nearest to it.
    return !(atScreen && !crossings.empty() && crossings.back().Z > p.screen);
  };
  State end{};
  const IntegrationEnd result =
      integrateDense(system, system.start(), p.from, p.searchEnd, settings, onStep, end);
  SpotRays rays;
  rays.reached = std::min(reached, p.searchEnd);
  rays.atWall = atWall;
  // Requiring the screen state here lets the fallback below dereference it.
  rays.converged = result != IntegrationEnd::Failed && !atWall && atScreen.has_value();
  if (!rays.converged) return rays;

  // The crossing nearest the screen behind `behind`.
  auto nearest = [&](double behind) -> const PlaneState* {
    const PlaneState* best = nullptr;
    for (const PlaneState& c : crossings) {
      // The strict comparison keeps the earlier of two equally near crossings. With the screen at
      // 0.30 and crossings at 0.12, 0.29 and 0.33, 0.29 wins.
      if (c.Z > behind && (!best || std::abs(c.Z - p.screen) < std::abs(best->Z - p.screen))) {
        best = &c;
      }
    }
    return best;
  };
  // Crossings behind the lens come first; one between Z0 and the lens is used only when there are
  // none.
  const PlaneState* plane = nearest(p.lens);
  if (!plane) plane = nearest(p.Z0);
  rays.plane = plane ? SpotPlane::Image : SpotPlane::Screen;
  if (!plane) plane = &*atScreen;
  rays.Z = plane->Z;
  const State& x = plane->x;
  auto shift = [&](int k) {
    return landingDistance(system.height(x, 0), system.azimuth(x, 0), system.height(x, k),
                           system.azimuth(x, k));
  };
  rays.sphericalShift = shift(1);
  rays.chromaticShift = shift(2);
  return rays;
}

}  // namespace crtbeam::physical
