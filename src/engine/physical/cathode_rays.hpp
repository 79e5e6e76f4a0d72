// The rays a cathode emits: drawn by a scrambled Sobol sequence of fixed seed (the same rays
// every time, on any number of threads), each carrying an equal share of the current, their
// starts uniform over the area of the emitting cap, their transverse thermal momenta from the
// Maxwellian at TK and their energies from the emission's distribution; then carried through
// the spherical diode and the anode's aperture to the anode plane, as the envelope's edge is.
#pragma once

#include <cmath>
#include <optional>
#include <vector>

#include "engine/physical/constants.hpp"
#include "engine/physical/off_axis_fields.hpp"
#include "engine/physical/ray_motion.hpp"

namespace crtbeam::physical {

// One electron as the cathode emits it.
struct EmittedRay {
  double polar = 0;             // the polar angle of its start on the cathode's sphere, rad
  double thermalPolar = 0;      // its transverse momentum along e_theta (away from the axis),
  double thermalAzimuthal = 0;  // and along e_phi, kg m/s
  double energy = 0;            // eV
  double current = 0;           // A
};

struct EmissionSettings {
  int count = 0;        // rays
  double current = 0;   // the gun's current, A
  double sinTheta = 0;  // the emitting cap's half-angle, sin
  // The largest sin of the polar angle whose electrons pass an aperture in the anode plane (its
  // radius over Ra), or 1: the rays are drawn over that part of the cap.
  double passingSin = 1;
  double TK = 0;  // K
  double dE = 0;  // the energy distribution's full width at half maximum, eV
};

struct Emission {
  std::vector<EmittedRay> rays;
  double drawnCurrent = 0;    // the current the rays carry, A
  double blockedCurrent = 0;  // the rest of the cap's: on an aperture in the anode plane, A
};

// The full width at half maximum of the emitted energies' distribution E exp(-E/kT) in units
// of kT: 2.4464 (the 2.45 of the default energy spread).
double emissionWidthInKT();

Emission emitRays(const EmissionSettings& settings);

// The gun as the rays cross it: the diode's radii and the anode aperture's power.
struct GunFrame {
  double Rk = 0, Ra = 0;      // m; the spheres' centre lies at Z = Ra, the cathode at Ra - Rk
  double apertureFactor = 0;  // Ea / (4 Ua), 1/m: the aperture turns a ray at r by r Ea/(4 Ua)
};

// A ray at the anode plane Z = 0.
struct RayLaunch {
  RayConstants constants;
  double r = 0, slope = 0, pr = 0;  // m, dr/dz, kg m/s
  double current = 0;               // A
};

// The electron at the anode plane: at r = Ra sin(polar), its transverse thermal momentum grown
// by Rk/Ra (the angular momentum about the diode's centre kept), aimed at the centre, turned by
// the aperture; its canonical angular momentum that of its start on the cathode (in the coil's
// field or, shielded, without it); its momentum from the potential there. None when the
// fields give it no motion along the axis.
template <class Fields>
std::optional<RayLaunch> launchRay(const Fields& fields, const EmittedRay& ray, const GunFrame& gun,
                                   bool cathodeInField, double epsilonR) {
  const double s = std::sin(ray.polar), c = std::cos(ray.polar);
  RayLaunch launch;
  launch.current = ray.current;
  launch.r = gun.Ra * s;
  launch.constants.energy = ray.energy;
  launch.constants.epsilonR = epsilonR;
  const double rk = gun.Rk * s;
  double A = 0;
  if (cathodeInField && rk > 0) {
    MagneticPoint b;
    if (!fields.magnetic(rk, gun.Ra - gun.Rk * c, b)) return std::nullopt;
    A = b.Atheta;
  }
  launch.constants.L = rk * (ray.thermalAzimuthal - kElementaryCharge * A);
  const ElectricPoint e = fields.electric(launch.r, 0.0);
  MagneticPoint b;
  if (!fields.magnetic(launch.r, 0.0, b)) return std::nullopt;
  const double U = e.U + ray.energy;
  const double p2 = 2.0 * kElectronMass * kElementaryCharge * U * (1.0 + epsilonR * U);
  const double ptheta =
      launch.r > 0 ? launch.constants.L / launch.r + kElementaryCharge * b.Atheta : 0.0;
  const double polarMomentum = ray.thermalPolar * gun.Rk / gun.Ra;
  const double meridional2 = p2 - ptheta * ptheta;
  const double inward2 = meridional2 - polarMomentum * polarMomentum;
  if (!(U > 0) || !(inward2 > 0)) return std::nullopt;
  const double inward = std::sqrt(inward2);
  // Towards the centre (-sin, cos) in (r, z), plus the thermal part along e_theta (cos, sin).
  const double pr0 = -inward * s + polarMomentum * c, pz0 = inward * c + polarMomentum * s;
  launch.slope = pr0 / pz0 + launch.r * gun.apertureFactor;
  launch.pr = std::sqrt(meridional2) * launch.slope / std::sqrt(1.0 + launch.slope * launch.slope);
  return launch;
}

}  // namespace crtbeam::physical
