// The gun of the physical column: the spherical diode of Langmuir and Blodgett with the cathode
// outside the anode, Child's law at the spherical cathode, the emitting cap and the anode
// aperture as a Davisson-Calbick lens, giving the beam's start at the anode plane.
#pragma once

#include <string>
#include <vector>

namespace crtbeam::physical {

// alpha(gamma) of the diode, gamma = ln(r/Rk) <= 0, from 3 a a'' + a'^2 + 3 a a' = 1 with
// a(0) = 0, a'(0) = 1, and its slope d alpha / d gamma.
struct LangmuirBlodgett {
  double alpha = 0, slope = 0;
};

// The ratio Rk/Ra the gun takes.
inline constexpr double kMinimumRkRa = 1.1, kMaximumRkRa = 6.0;

// The coefficients a_0 .. a_count-1 of the power series alpha = sum a_n gamma^n (a_0 = 0,
// a_1 = 1, a_2 = -0.3, ...), by the recurrence the equation gives.
std::vector<double> langmuirBlodgettSeries(int count);

// alpha and its slope at gamma in [-ln 6 - 0.1, 0]: the series near the cathode, then an
// adaptive Dormand-Prince integration (relative error 1E-12).
LangmuirBlodgett langmuirBlodgett(double gamma);

struct GunInputs {
  double j = 0;     // current density at the cathode, A/m^2
  double R0 = 0;    // projected radius of the emitting cap, m
  double Ua = 0;    // anode potential, V
  double RkRa = 0;  // Rk / Ra, from 1.1 to 6.0
};

struct GunSolution {
  std::string error;  // why the inputs give no gun, naming them; empty when solved
  bool ok() const { return error.empty(); }

  double alpha = 0, slope = 0;     // alpha and d alpha / d gamma at the anode, gamma = -ln(RkRa)
  double alphaSquared = 0;         // (-alpha)^2
  double Rk = 0, Ra = 0;           // radii of curvature of cathode and anode, m
  double sinTheta = 0;             // half-angle of the emitting cap: R0 / Rk
  double current = 0;              // beam current, A
  double anodeField = 0;           // the diode's field at the anode, Ea, V/m (its magnitude)
  double apertureFocalLength = 0;  // the aperture's Davisson-Calbick focal length, m (< 0)
  double Y0 = 0, DY0 = 0;          // the beam's edge radius (m) and slope at the anode plane
  double cathodeZ = 0;             // the cathode's Z, -(Rk - Ra), m (the anode plane at 0)
};

// The gun for the inputs, or an error naming them (RkRa outside 1.1..6.0, j, R0 or Ua not
// positive, the cap wider than the cathode's sphere: sin theta >= 1). Never throws.
GunSolution solveGun(const GunInputs& inputs);

}  // namespace crtbeam::physical
