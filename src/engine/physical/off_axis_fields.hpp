// The fields of the physical column off the axis, exact: the two-cylinder lens's potential and
// its gradient from the Laplace solution itself, the loop's B_r, B_z and A_theta from the
// complete elliptic integrals, the solenoid's by Gauss-Legendre over its cross-section of loops,
// and the bell field's as the sum of its axial series where that converges. The design's field
// object (DesignFields) holds them for one geometry, tabulated where the table keeps every value
// within 1E-7 of the formulas, and scales the unit fields by Ua, U2 and NI.
//
// A field source F for rays is any type with
//   ElectricPoint electric(double r, double z) const;             // 0 <= r < Rc, z >= 0
//   bool magnetic(double r, double z, MagneticPoint& out) const;  // false where the model of
//                                                                 // the coil's field fails
// (a template parameter: no virtual call in the rays' inner loop). DesignFields is one.
#pragma once

#include <memory>
#include <optional>

#include "engine/physical/fields.hpp"

namespace crtbeam::physical {

// V; V/m, E = -grad U. U is measured as the axial potential is: the electron's kinetic energy
// is e U.
struct ElectricPoint {
  double U = 0, Er = 0, Ez = 0;
};

// T, T, T m: the induction's components and the azimuthal vector potential (B = curl A), at
// the design's NI (per ampere-turn where a function says so).
struct MagneticPoint {
  double Br = 0, Bz = 0, Atheta = 0;
};

// The potential of the two cylinders at (r, Z), exact for 0 <= r < Rc: with xi = (Z - Z0)/Rc,
// rho = r/Rc and s = S/(2 Rc), U = (Ua + U2)/2 + (U2 - Ua) phi(xi, rho), where phi is
//   the wall's ramp V(xi) (xi/(2s) inside the gap, +-1/2 beyond) plus the modes of the tube,
//   sum_n c_n J0(j_n rho) (exp(-j_n |xi + s|) - exp(-j_n |xi - s|)) / (2s),
//   c_n = 1/(j_n^2 J1(j_n)), j_n the zeros of J0 (for touching cylinders the limit s -> 0),
// which converges as exp(-j_n d), d = ||xi| - s| the distance from the planes of the gap's
// edges; close to those planes it is taken from the Fourier integral instead,
//   phi = (1/pi) int_0^inf sin(k xi) (sin(k s)/s) I0(k rho) / (k^2 I0(k)) dk,
// which converges as exp(-k (1 - rho)). On the axis phi is the axial potential's shape.
class ImmersionField {
 public:
  explicit ImmersionField(const CylinderLensGeometry& geometry);
  ElectricPoint at(double r, double Z) const;
  const CylinderLensGeometry& geometry() const { return geometry_; }

  // The shape phi and its derivatives in xi and rho (dimensionless), exact.
  struct Shape {
    double phi = 0, dxi = 0, drho = 0;
  };
  static Shape shape(double xi, double rho, double s);
  // Its two forms, for xi >= 0: the modes up to j_n d = 40 (at most 6000 of them), and the
  // Fourier integral up to k = 40 / (1 - rho) (at most 700). shape() takes the one that closes.
  static Shape shapeByModes(double xi, double rho, double s);
  static Shape shapeByIntegral(double xi, double rho, double s);

 private:
  CylinderLensGeometry geometry_;
  bool valid_ = false;
};

struct SolenoidRules;

// The coil's field off the axis per ampere-turn, exact: the loop's from the complete elliptic
// integrals (a hypergeometric series where those cancel, near the axis and far away), the
// solenoid's as the average of loops over its cross-section by composite Gauss-Legendre rules
// (as many points as keep 1E-13 of the field at the point's distance from the winding, no
// nearer than the tube's radius), the bell's as the closed-form sum of its
// axial series. at() is false where the model does not hold: the bell's series beyond its
// convergence (r^2 >= z^2 + a^2), inside a solenoid's winding, on a loop's wire.
class CoilOffAxisField {
 public:
  // tubeRadius: the largest r the rays reach (Rc); the solenoid's quadrature is chosen for it.
  CoilOffAxisField(const CoilGeometry& geometry, double tubeRadius);
  bool at(double r, double Z, MagneticPoint& out) const;
  const CoilGeometry& geometry() const { return geometry_; }
  int solenoidPointsAlong() const { return pointsAlong_; }
  int solenoidPointsAcross() const { return pointsAcross_; }

 private:
  CoilGeometry geometry_;
  bool valid_ = false;
  int pointsAlong_ = 0, pointsAcross_ = 0;  // the solenoid's Gauss-Legendre points
  std::shared_ptr<const SolenoidRules> rules_;
};

// The loop of radius a at z = 0 carrying one ampere: B_r, B_z, A_theta at (r, z), exact.
MagneticPoint loopFieldOffAxis(double a, double r, double z);

// The design's fields for rays: the immersion lens's potential (linear in Ua and U2: one unit
// shape per geometry) and the coil's field per ampere-turn (scaled by NI, which set() changes
// for nothing), each tabulated once per geometry where that keeps every value within 1E-7 of
// the formulas and computed by them elsewhere.
class DesignFields {
 public:
  struct Options {
    double zFrom = 0, zTo = 0;  // the span the coil's table covers, m (the formula beyond)
    bool tabulate = true;       // false: the formulas everywhere
  };
  DesignFields(const CylinderLensGeometry& lens, const CoilGeometry& coil, double NI,
               const Options& options);

  ElectricPoint electric(double r, double z) const;
  bool magnetic(double r, double z, MagneticPoint& out) const;

  void setNI(double NI) { NI_ = NI; }
  double NI() const { return NI_; }
  double wallRadius() const { return lens_.Rc; }
  const CylinderLensGeometry& lens() const { return lens_; }
  const CoilGeometry& coil() const { return coil_; }

  // The tables' worst errors at their cells' middles against the formulas, relative to each
  // quantity's largest size; none where there is no table (the formulas serve).
  struct Tabulation {
    std::optional<double> potential, coil;
  };
  Tabulation tabulation() const;

 private:
  CylinderLensGeometry lens_;
  CoilGeometry coil_;
  double NI_ = 0;
  ImmersionField potential_;
  CoilOffAxisField coilField_;
  std::shared_ptr<const struct DesignTables> tables_;
};

}  // namespace crtbeam::physical
