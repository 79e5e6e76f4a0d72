// One electron through the fields off the axis, exactly and relativistically, with z as the
// independent variable: its transverse motion in Cartesian (x, y), the momentum's size from
// the potential where it is (the energy), its start's azimuthal motion from its canonical
// angular momentum about the axis (which the round fields keep: Busch's theorem), and the
// beam's own radial field beside the applied ones. Boost.Odeint's Dormand-Prince 5(4) steps
// it, under a step control of its own that also takes back a step whose fields did not hold,
// with the step ends on the planes asked for and the dense output inside the steps.
#pragma once

#include "platform/without_iostream.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include <boost/numeric/odeint/stepper/runge_kutta_dopri5.hpp>

#include "engine/physical/constants.hpp"
#include "engine/physical/ode.hpp"
#include "engine/physical/off_axis_fields.hpp"

namespace crtbeam::physical {

// What a ray keeps from its start.
struct RayConstants {
  // The canonical angular momentum about the axis, kg m^2/s: at radius r the kinetic one is
  // r p_theta = L + e r A_theta(r, z) (for the electron's charge -e).
  double L = 0;
  double energy = 0;  // the emission energy, eV: the kinetic energy where the potential is U is
                      // e (U + energy)
  double epsilonR = kEpsilonR;  // e/(2 m c^2), or 0 for the same motion without relativity
};

// A beam's own field as the rays feel it: the outward radial force on an electron at radius
// r >= 0 in the plane z moving along the axis at vz, N.
struct NoSpaceCharge {
  double force(double, double, double) const { return 0; }
};

// The ray at a plane: its place (m) and kinetic momentum (kg m/s), vz in m/s.
struct RayPoint {
  double z = 0, x = 0, y = 0, px = 0, py = 0, pz = 0, vz = 0;
  double r() const { return std::hypot(x, y); }
  double theta() const { return std::atan2(y, x); }
  double pr() const {
    const double radius = r();
    return radius > 0 ? (x * px + y * py) / radius : std::hypot(px, py);
  }
  double ptheta() const {
    const double radius = r();
    return radius > 0 ? (x * py - y * px) / radius : 0.0;
  }
  double slope() const { return pr() / pz; }  // dr/dz
};

// The equations. The state is (x / rho, y / rho, p_x / P, p_y / P). The momentum where the
// potential is U follows from the energy, p^2 = 2 m e U*, so p_z = sqrt(p^2 - p_x^2 - p_y^2), and
//   dx/dz = p_x / p_z,
//   dp_x/dz = (-e gamma m E_x - e (p_y B_z - p_z B_y) + gamma m F_x) / p_z,  gamma = 1 + 2 er U,
// and the same for y with p_z B_x - p_x B_z; F the beam's own outward force, along r.
template <class Fields, class SpaceCharge>
class RayEquation {
 public:
  using State = std::array<double, 4>;

  RayEquation(const Fields& fields, const SpaceCharge& spaceCharge, const RayConstants& ray,
              double rho, double P, double fieldRadius)
      : fields_(&fields),
        spaceCharge_(&spaceCharge),
        ray_(ray),
        rho_(rho),
        P_(P),
        fieldRadius_(fieldRadius) {}

  // The local motion at a state: false where the fields do not hold or the ray cannot go on
  // along z.
  struct Local {
    double pz = 0, vz = 0;  // kg m/s, m/s
    std::array<double, 4> d{};
    bool coilModel = true;  // false: the coil's field model does not hold here
  };
  bool local(const State& s, double z, Local& out) const {
    const double x = s[0] * rho_, y = s[1] * rho_, px = s[2] * P_, py = s[3] * P_;
    const double r = std::sqrt(x * x + y * y);
    // Beyond the electrodes' radius (a trial step of a ray that meets them) the fields are
    // taken at the radius just inside, so that the step ends and the meeting is located.
    const double at = std::min(r, fieldRadius_);
    const ElectricPoint e = fields_->electric(at, z);
    MagneticPoint b;
    if (!fields_->magnetic(at, z, b)) {
      out.coilModel = false;
      return false;
    }
    const double Ut = e.U + ray_.energy;
    const double gamma = 1.0 + 2.0 * ray_.epsilonR * Ut;
    const double p2 = kTwoMassCharge * Ut * (1.0 + ray_.epsilonR * Ut);
    const double pz2 = p2 - px * px - py * py;
    if (!(pz2 > 0) || !(Ut > 0)) return false;
    const double pz = std::sqrt(pz2);
    const double gm = gamma * kElectronMass;
    const double vz = pz / gm;
    const double cx = r > 0 ? x / r : 0.0, cy = r > 0 ? y / r : 0.0;
    // The radial parts: the field, the induction and the beam's own outward force, per radius.
    const double radial = -kElementaryCharge * gm * e.Er + gm * spaceCharge_->force(r, z, vz);
    const double Bx = b.Br * cx, By = b.Br * cy;
    const double fx = radial * cx - kElementaryCharge * (py * b.Bz - pz * By);
    const double fy = radial * cy - kElementaryCharge * (pz * Bx - px * b.Bz);
    out.pz = pz;
    out.vz = vz;
    out.d = {px / pz / rho_, py / pz / rho_, fx / pz / P_, fy / pz / P_};
    return std::isfinite(out.d[2]) && std::isfinite(out.d[3]);
  }

  void operator()(const State& x, State& d, double z) const {
    Local l;
    if (!local(x, z, l)) {
      failed_ = true;
      if (!l.coilModel) outsideCoilModel_ = true;
      d = {0, 0, 0, 0};
      return;
    }
    d = l.d;
    lastVz_ = l.vz;
    lastPz_ = l.pz;
  }

  State state(double x, double y, double px, double py) const {
    return {x / rho_, y / rho_, px / P_, py / P_};
  }
  RayPoint point(double z, const State& s, double pz, double vz) const {
    return {z, s[0] * rho_, s[1] * rho_, s[2] * P_, s[3] * P_, pz, vz};
  }
  double radius(const State& s) const { return std::sqrt(s[0] * s[0] + s[1] * s[1]) * rho_; }

  // Whether an evaluation failed since the last reset, and why.
  void reset() const { failed_ = outsideCoilModel_ = false; }
  bool failed() const { return failed_; }
  bool outsideCoilModel() const { return outsideCoilModel_; }
  // p_z and v_z of the last evaluation that held.
  double lastPz() const { return lastPz_; }
  double lastVz() const { return lastVz_; }

  static constexpr double kTwoMassCharge = 2.0 * kElectronMass * kElementaryCharge;

 private:
  const Fields* fields_;
  const SpaceCharge* spaceCharge_;
  RayConstants ray_;
  double rho_, P_, fieldRadius_;
  mutable bool failed_ = false, outsideCoilModel_ = false;
  mutable double lastVz_ = 0, lastPz_ = 0;
};

enum class RayEnd : std::uint8_t {
  Arrived,           // at the end of the trace
  Aperture,          // on the aperture's plate
  Wall,              // on the electrodes' wall
  OutsideCoilModel,  // where the model of the coil's field does not hold
  Reflected,         // the fields turned it back (or it could not go on along z)
  Failed,            // the step control failed
};

struct RayTraceSettings {
  double tolerance = 1e-8;  // per step, absolute and relative, on (x, y) / rho, (p_x, p_y) / P
  double rho = 1e-3;         // m
  double P = 1e-24;          // kg m/s
  double from = 0, to = 0;   // m
  double maxStep = 0;        // m, 0: none
  double firstStep = 1e-5;   // m
  // The wall: a ray that reaches r = wall for z < wallEnd ends there; 0: none.
  double wall = 0, wallEnd = 0;
  // The aperture's plate at apertureZ, open for r < apertureRadius; radius 0: none.
  double apertureZ = 0, apertureRadius = 0;
  std::span<const double> stops;   // ascending: steps end on them, onStop sees the ray there
  std::span<const double> planes;  // ascending: onPlane(k, point) sees the ray at each
  long maxSteps = 200000;
};

struct RayOutcome {
  RayEnd end = RayEnd::Failed;
  double z = 0, r = 0;  // where it ended
  long steps = 0;
};

// Traces a ray from settings.from to settings.to, starting at (r, 0) with the radial momentum
// pr and the azimuthal one that its canonical angular momentum gives there. onPlane(k, point)
// is called at every plane k the ray reaches (from the dense output; p_z and v_z linear between
// the step's ends), onStop(point) at every stop it reaches (exactly).
template <class Fields, class SpaceCharge, class OnPlane, class OnStop>
RayOutcome traceRay(const Fields& fields, const SpaceCharge& spaceCharge, const RayConstants& ray,
                    double r, double pr, const RayTraceSettings& s, OnPlane&& onPlane,
                    OnStop&& onStop) {
  using Equation = RayEquation<Fields, SpaceCharge>;
  using State = typename Equation::State;
  const double fieldRadius =
      s.wall > 0 ? s.wall * (1.0 - 1e-12) : std::numeric_limits<double>::max();
  const Equation equation(fields, spaceCharge, ray, s.rho, s.P, fieldRadius);
  boost::numeric::odeint::runge_kutta_dopri5<State> stepper;
  RayOutcome outcome;
  auto ended = [&](RayEnd end, double at, double radius) {
    outcome.end = end;
    outcome.z = at;
    outcome.r = radius;
    return outcome;
  };

  double z = s.from;
  MagneticPoint b;
  if (!fields.magnetic(std::abs(r), z, b)) return ended(RayEnd::OutsideCoilModel, z, r);
  const double ptheta = r != 0 ? ray.L / r + kElementaryCharge * b.Atheta : 0.0;
  State x = equation.state(r, 0.0, pr, ptheta), dxdt{};
  equation.reset();
  equation(x, dxdt, z);
  if (equation.failed()) {
    return ended(equation.outsideCoilModel() ? RayEnd::OutsideCoilModel : RayEnd::Reflected, z, r);
  }
  double pz = equation.lastPz(), vz = equation.lastVz();
  std::size_t plane = std::lower_bound(s.planes.begin(), s.planes.end(), z) - s.planes.begin();
  std::size_t stop = std::lower_bound(s.stops.begin(), s.stops.end(), z) - s.stops.begin();
  if (plane < s.planes.size() && s.planes[plane] == z) {
    onPlane(plane++, equation.point(z, x, pz, vz));
  }
  if (stop < s.stops.size() && s.stops[stop] == z) {
    onStop(equation.point(z, x, pz, vz));
    ++stop;
  }

  double h = s.firstStep;
  if (s.maxStep > 0) h = std::min(h, s.maxStep);
  constexpr double kSmallest = 1e-13;  // m: a step the fields cannot be resolved below
  State next{}, dnext{}, error{};
  while (z < s.to) {
    if (++outcome.steps > s.maxSteps) return ended(RayEnd::Failed, z, equation.radius(x));
    double target = s.to;
    if (stop < s.stops.size()) target = std::min(target, s.stops[stop]);
    const bool toTarget = h >= target - z;
    const double zNext = toTarget ? target : z + h;
    const double step = zNext - z;
    equation.reset();
    stepper.do_step(std::ref(equation), x, dxdt, z, next, dnext, step, error);
    double size = 0;
    if (!equation.failed()) {
      for (std::size_t i = 0; i < x.size(); ++i) {
        size =
            std::max(size, std::abs(error[i]) /
                               (s.tolerance * (1.0 + std::max(std::abs(x[i]), std::abs(next[i])))));
      }
    }
    if (equation.failed() || !(size <= 1.0)) {
      h = equation.failed() || !std::isfinite(size)
              ? 0.25 * step
              : step * std::max(0.2, 0.9 * std::pow(size, -0.2));
      if (h < kSmallest) {
        const RayEnd end = equation.outsideCoilModel() ? RayEnd::OutsideCoilModel
                           : equation.failed()         ? RayEnd::Reflected
                                                       : RayEnd::Failed;
        return ended(end, z, equation.radius(x));
      }
      continue;
    }
    const double pzNext = equation.lastPz(), vzNext = equation.lastVz();
    auto inside = [&](double at, State& state) {
      stepper.calc_state(at, state, x, dxdt, z, next, dnext, zNext);
    };
    auto linear = [&](double at, double a, double c) {
      return a + (c - a) * (at - z) / (zNext - z);
    };
    // The wall, in front of its end.
    double reach = zNext;
    bool atWall = false;
    if (s.wall > 0 && z < s.wallEnd) {
      const double until = std::min(zNext, s.wallEnd);
      State probe{};
      inside(until, probe);
      const double after = equation.radius(probe) - s.wall;
      if (after >= 0) {
        const double before = equation.radius(x) - s.wall;
        reach = before >= 0 ? z
                            : locateZero(
                                  [&](double at) {
                                    inside(at, probe);
                                    return equation.radius(probe) - s.wall;
                                  },
                                  z, until, before, after);
        atWall = true;
      }
    }
    State at{};
    while (plane < s.planes.size() && s.planes[plane] <= reach) {
      const double zp = s.planes[plane];
      inside(zp, at);
      onPlane(plane++, equation.point(zp, at, linear(zp, pz, pzNext), linear(zp, vz, vzNext)));
    }
    if (atWall) {
      inside(reach, at);
      return ended(RayEnd::Wall, reach, equation.radius(at));
    }
    x = next;
    dxdt = dnext;
    z = zNext;
    pz = pzNext;
    vz = vzNext;
    if (toTarget && stop < s.stops.size() && s.stops[stop] == z) {
      const RayPoint point = equation.point(z, x, pz, vz);
      ++stop;
      if (s.apertureRadius > 0 && z == s.apertureZ && point.r() >= s.apertureRadius) {
        return ended(RayEnd::Aperture, z, point.r());
      }
      onStop(point);
    }
    // the next step from this one's error, not shortened by a target it was cut to
    const double proposed = step * std::min(5.0, 0.9 * std::pow(std::max(size, 1e-10), -0.2));
    h = toTarget && step < h ? std::max(h, proposed) : proposed;
    if (s.maxStep > 0) h = std::min(h, s.maxStep);
  }
  return ended(RayEnd::Arrived, z, equation.radius(x));
}

}  // namespace crtbeam::physical
