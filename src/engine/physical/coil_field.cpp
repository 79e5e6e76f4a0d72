// The focusing coil's axial induction per ampere-turn in closed form, with its first three
// derivatives along the axis, for the three kinds of coil.
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "engine/physical/constants.hpp"
#include "engine/physical/fields.hpp"
#include "engine/physical/input_errors.hpp"

namespace crtbeam::physical {
namespace {

// A loop of radius Rm: b = mu0 Rm^2 / (2 (Rm^2 + z^2)^(3/2)).
AxialInduction loopField(double Rm, double z) {
  const double s = Rm * Rm + z * z;
  const double scale = 0.5 * kVacuumPermeability * Rm * Rm / (s * std::sqrt(s));
  const double inv = 1.0 / s;
  return {scale, -3.0 * z * inv * scale, 3.0 * (4.0 * z * z - Rm * Rm) * inv * inv * scale,
          15.0 * z * (3.0 * Rm * Rm - 4.0 * z * z) * inv * inv * inv * scale};
}

// The winding of a thick solenoid seen from an axial distance u of one of its end faces: the
// integrals over the winding's radii r1..r2 of the end face's sheet function u / rho
// (rho = sqrt(r^2 + u^2)) and of its first three derivatives in u. The field is the
// difference of these between the two end faces.
struct EndFace {
  double A0, A1, A2, A3;
};

EndFace endFace(double r1, double r2, double u) {
  const double u2 = u * u;
  const double rho1 = std::sqrt(r1 * r1 + u2);
  const double rho2 = std::sqrt(r2 * r2 + u2);
  const double T = r2 - r1;
  // H = ln((r2 + rho2) / (r1 + rho1)), written so that it keeps its digits for a thin
  // winding and far along the axis: rho2 - rho1 = (r2 - r1)(r2 + r1) / (rho1 + rho2).
  const double H = std::log1p(T * (1.0 + (r1 + r2) / (rho1 + rho2)) / (r1 + rho1));
  // r2/rho2 - r1/rho1 without its cancellation.
  const double ratioDifference = u2 * T * (r1 + r2) / (rho1 * rho2 * (r2 * rho1 + r1 * rho2));
  // The regular forms of the second and third derivatives at one radius.
  const auto second = [u](double r, double rho) {
    return u / (rho * (r + rho)) + r * u / (rho * rho * rho);
  };
  const auto third = [u2](double r, double rho) {
    const double q = rho * (r + rho);
    const double rho3 = rho * rho * rho;
    return 1.0 / q - u2 * (r / rho + 2.0) / (q * q) + r / rho3 - 3.0 * r * u2 / (rho3 * rho * rho);
  };
  return {u * H, H - ratioDifference, second(r2, rho2) - second(r1, rho1),
          third(r2, rho2) - third(r1, rho1)};
}

// Uniform current density over the rectangle |zeta| <= Lc/2, |r - Rm| <= Tc/2: the loop's
// field averaged over the cross-section, in closed form.
AxialInduction solenoidField(double Rm, double Lc, double Tc, double z) {
  const double r1 = Rm - 0.5 * Tc, r2 = Rm + 0.5 * Tc;
  const EndFace front = endFace(r1, r2, z + 0.5 * Lc);
  const EndFace back = endFace(r1, r2, z - 0.5 * Lc);
  const double scale = kVacuumPermeability / (2.0 * Lc * Tc);
  return {scale * (front.A0 - back.A0), scale * (front.A1 - back.A1), scale * (front.A2 - back.A2),
          scale * (front.A3 - back.A3)};
}

// Glaser's bell field B0 / (1 + (z/a)^2) with B0 = mu0 NI / (pi a), so that its integral
// along the axis is mu0 NI.
AxialInduction bellField(double a, double z) {
  const double x = z / a;
  const double inv = 1.0 / (1.0 + x * x);
  const double B0 = kVacuumPermeability / (std::numbers::pi * a);
  return {B0 * inv, B0 / a * (-2.0 * x) * inv * inv,
          B0 / (a * a) * (6.0 * x * x - 2.0) * inv * inv * inv,
          B0 / (a * a * a) * 24.0 * x * (1.0 - x * x) * inv * inv * inv * inv};
}

}  // namespace

std::string coilGeometryError(const CoilGeometry& geometry) {
  if (!std::isfinite(geometry.center))
    return namedValue("lens", geometry.center) + ": the coil's centre is not a number";
  const bool radius = positiveFinite(geometry.Rm);
  switch (geometry.kind) {
    case CoilKind::Loop:
      if (!radius) return namedValue("Rm", geometry.Rm) + " m: the loop's radius must be positive";
      return {};
    case CoilKind::Solenoid:
      if (!radius)
        return namedValue("Rm", geometry.Rm) + " m: the solenoid's mean radius must be positive";
      if (!positiveFinite(geometry.Lc))
        return namedValue("Lc", geometry.Lc) + " m: the solenoid's length must be positive";
      if (!positiveFinite(geometry.Tc))
        return namedValue("Tc", geometry.Tc) + " m: the solenoid's thickness must be positive";
      if (!(geometry.Tc < 2.0 * geometry.Rm))
        return namedValue("Tc", geometry.Tc) + " m with " + namedValue("Rm", geometry.Rm) +
               " m: the winding reaches the axis (Tc must be less than 2 Rm)";
      return {};
    case CoilKind::Shrouded:
      if (!positiveFinite(geometry.halfWidth))
        return namedValue("halfWidth", geometry.halfWidth) +
               " m: the bell field's half-width must be positive";
      return {};
  }
  return "unknown kind of coil";
}

CoilField::CoilField(const CoilGeometry& geometry)
    : geometry_(geometry), valid_(coilGeometryError(geometry).empty()) {}

AxialInduction CoilField::perAmpereTurn(double Z) const {
  if (!valid_) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan, nan, nan};
  }
  const double x = Z - geometry_.center;
  switch (geometry_.kind) {
    case CoilKind::Loop:
      return loopField(geometry_.Rm, x);
    case CoilKind::Solenoid:
      return solenoidField(geometry_.Rm, geometry_.Lc, geometry_.Tc, x);
    case CoilKind::Shrouded:
      return bellField(geometry_.halfWidth, x);
  }
  return {};
}

}  // namespace crtbeam::physical
