// Field sources for the rays with closed forms, written out here independently of the program's
// own fields: a potential rising uniformly along the axis (U = U0 + G z) in a uniform axial
// induction B0, with the electron's motion in them solved in closed form; a harmonic
// polynomial potential and a circular loop's exact field (complete elliptic integrals).
#pragma once

#include <cmath>
#include <complex>
#include <numbers>

#include <boost/math/special_functions/ellint_1.hpp>
#include <boost/math/special_functions/ellint_2.hpp>

#include "engine/physical/constants.hpp"
#include "engine/physical/off_axis_fields.hpp"

namespace crtbeam::physical::testing {

struct UniformFields {
  double U0 = 1000;  // V at z = 0
  double G = 0;      // dU/dz, V/m
  double B0 = 0;     // T
  ElectricPoint electric(double, double z) const { return {U0 + G * z, 0.0, -G}; }
  bool magnetic(double r, double, MagneticPoint& out) const {
    out = {0.0, B0, 0.5 * B0 * r};
    return true;
  }
};

// The electron in UniformFields from (x, y, z) = (r0, 0, 0) with the kinetic momentum
// (p_r, p_theta, p_z) there, followed in closed form: its transverse momentum turns at the
// cyclotron rate, by e B0 times the phase, the integral of dz / p_z (= c^2 dt / W), while the
// energy W = W0 + e G z. Returns x + i y at z.
inline std::complex<double> uniformFieldLanding(const UniformFields& f, double r0, double pr,
                                                double ptheta, double pz, double z) {
  const double m = kElectronMass, c = kSpeedOfLight, e = kElementaryCharge;
  const double pPerp = std::hypot(pr, ptheta);
  const double W0 = std::sqrt(m * m * c * c * c * c + (pPerp * pPerp + pz * pz) * c * c);
  const double W = W0 + e * f.G * z;
  const double pzAt = std::sqrt(W * W / (c * c) - m * m * c * c - pPerp * pPerp);
  // The proper phase: the integral of c^2 dt / W along the motion, dz = pz c^2 dt / W.
  double phase;  // = integral dz / pz
  if (f.G == 0) {
    phase = z / pz;
  } else {
    const double transverse = std::sqrt(m * m * c * c + pPerp * pPerp);  // kg m/s
    phase = c * (std::asinh(pzAt / transverse) - std::asinh(pz / transverse)) / (e * f.G);
  }
  const std::complex<double> i(0, 1);
  const std::complex<double> p0(pr, ptheta);
  if (f.B0 == 0) return r0 + p0 * phase;
  // dP/dphase = p(phase), dp/dphase = i e B0 p for the electron's charge -e.
  const double w = e * f.B0;
  return r0 + p0 * (std::exp(i * w * phase) - 1.0) / (i * w);
}

// U(r,z) = U0 + c1 z + c2 (z^2 - r^2/2) + c3 (z^3 - 3 z r^2/2) + c4 (z^4 - 3 z^2 r^2 + 3 r^4/8),
// harmonic; with a loop of radius a at zc carrying NI, its field from the elliptic integrals.
struct PolynomialLensAndLoop {
  double U0 = 5000, c1 = 2e5, c2 = 1e6, c3 = -2e6, c4 = 5e6;
  double a = 0.04, zc = 0.06, NI = 1500;

  ElectricPoint electric(double r, double z) const {
    const double r2 = r * r;
    const double U = U0 + c1 * z + c2 * (z * z - r2 / 2) + c3 * (z * z * z - 1.5 * z * r2) +
                     c4 * (z * z * z * z - 3 * z * z * r2 + 0.375 * r2 * r2);
    const double dUdr = -c2 * r - 3 * c3 * z * r + c4 * (-6 * z * z * r + 1.5 * r * r2);
    const double dUdz =
        c1 + 2 * c2 * z + c3 * (3 * z * z - 1.5 * r2) + c4 * (4 * z * z * z - 6 * z * r2);
    return {U, -dUdr, -dUdz};
  }
  bool magnetic(double r, double z, MagneticPoint& out) const {
    const double x = z - zc;
    const double scale = kVacuumPermeability * NI;
    if (r < 1e-9 * a) {
      const double q = a * a + x * x;
      const double B = scale * a * a / (2 * q * std::sqrt(q));
      out = {0.0, B, 0.5 * B * r};
      return true;
    }
    const double far = (a + r) * (a + r) + x * x, near = (a - r) * (a - r) + x * x;
    const double k = std::sqrt(4 * a * r / far);
    const double K = boost::math::ellint_1(k), E = boost::math::ellint_2(k);
    out.Atheta = scale / (std::numbers::pi * k) * std::sqrt(a / r) * ((1 - k * k / 2) * K - E);
    out.Bz =
        scale / (2 * std::numbers::pi * std::sqrt(far)) * (K + (a * a - r * r - x * x) / near * E);
    out.Br = scale * x / (2 * std::numbers::pi * r * std::sqrt(far)) *
             (-K + (a * a + r * r + x * x) / near * E);
    return true;
  }
};

}  // namespace crtbeam::physical::testing
