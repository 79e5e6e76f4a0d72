// The fields of the physical column on its axis: the potential of the two-cylinder immersion
// lens and the induction of the focusing coil, each with the derivatives along Z that the
// paraxial envelope and the third-order rays need. Off the axis both follow from these by the
// series of Laplace's equation (U(r,z) = U - r^2 U''/4 + r^4 U''''/64, B_z = B - r^2 B''/4,
// B_r = -r B'/2 + r^3 B'''/16), to the rays' third order; off_axis_fields.hpp has them exactly.
#pragma once

#include <array>
#include <string>

namespace crtbeam::physical {

// U(z) in V and its derivatives along z in V/m, V/m^2, V/m^3, V/m^4, V/m^5.
struct AxialPotential {
  double U = 0, dU = 0, d2U = 0, d3U = 0, d4U = 0, d5U = 0;
};

// B(z) in T and its derivatives along z in T/m, T/m^2, T/m^3.
struct AxialInduction {
  double B = 0, dB = 0, d2B = 0, d3B = 0;
};

// Two coaxial thin cylinders of radius Rc at Ua (Z < Z0) and U2 (Z > Z0), with a gap S centred
// at Z0 across which the wall potential runs linearly.
struct CylinderLensGeometry {
  double Z0 = 0, Rc = 0, S = 0;  // m
  double Ua = 0, U2 = 0;         // V
};

// Why the geometry cannot be used, naming the inputs, or empty: Rc must be positive, S zero
// (the cylinders touching) or positive, and every value finite.
std::string cylinderLensError(const CylinderLensGeometry& geometry);

// The Laplace solution on the axis, everywhere (no window), at the column's Z. Every shape is
// the difference of one universal function of (Z - Z0 +- S/2) / Rc, tabulated once per process
// (on first use, thread-safe) and interpolated; far from the gap the residue series over the
// zeros of J0 gives it exactly. So any geometry, in any number of copies, costs no table of its
// own. A geometry that cylinderLensError refuses gives NaN everywhere.
class ImmersionPotential {
 public:
  explicit ImmersionPotential(const CylinderLensGeometry& geometry);
  AxialPotential at(double Z) const;
  // U, U' and U'' alone (the others 0), for the paraxial equations: half the work of at().
  AxialPotential paraxialAt(double Z) const;
  const CylinderLensGeometry& geometry() const { return geometry_; }

  static constexpr int kTailTerms = 6;  // terms of the residue series kept

 private:
  AxialPotential evaluate(double Z, int count) const;

  CylinderLensGeometry geometry_;
  bool valid_ = false;
  double halfGap_ = 0;                     // s = S / (2 Rc)
  double differenceScale_ = 0;             // 1 / (pi S / Rc)
  std::array<double, kTailTerms> tail_{};  // coefficients of exp(-j_n |Z - Z0| / Rc) beyond the gap
};

enum class CoilKind {
  Loop,      // a single circular loop of radius Rm
  Solenoid,  // uniform current density over a rectangle Lc x Tc centred on Rm
  Shrouded,  // an iron-clad lens with Glaser's bell field B0 / (1 + (z/a)^2), a = halfWidth
};

struct CoilGeometry {
  CoilKind kind = CoilKind::Loop;
  double center = 0;        // Z of the coil's centre, m
  double Rm = 0;            // mean radius, m
  double Lc = 0.02;         // solenoid: axial length, m
  double Tc = 0.01;         // solenoid: radial thickness, m
  double halfWidth = 0.01;  // shrouded: half-width a of the bell field, m
};

// Why the geometry cannot be used, naming the inputs, or empty: every radius and length of the
// kind in use positive, and a solenoid's winding off the axis (Tc < 2 Rm).
std::string coilGeometryError(const CoilGeometry& geometry);

// The coil's axial induction per ampere-turn, b = B / NI (T/A and its derivatives), at the
// column's Z (the coil's formulas take z = Z - center); the field of an excitation NI is NI
// times it. Each kind integrates to mu0 along the whole axis. A geometry that
// coilGeometryError refuses gives NaN everywhere.
class CoilField {
 public:
  explicit CoilField(const CoilGeometry& geometry);
  AxialInduction perAmpereTurn(double Z) const;
  const CoilGeometry& geometry() const { return geometry_; }

 private:
  CoilGeometry geometry_;
  bool valid_ = false;
};

}  // namespace crtbeam::physical
