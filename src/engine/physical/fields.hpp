// The fields of the physical column on its axis: the potential of the two-cylinder immersion
// lens and the induction of the focusing coil, each with the derivatives along Z that the
// paraxial envelope and the third-order rays need. Off the axis both follow from these by the
// series of Laplace's equation (U(r,z) = U - r^2 U''/4 + r^4 U''''/64, B_z = B - r^2 B''/4,
// B_r = -r B'/2 + r^3 B'''/16).
#pragma once

#include <memory>

namespace crtbeam::physical {

// U(z) in V and its derivatives along z in V/m, V/m^2, V/m^3, V/m^4.
struct AxialPotential {
  double U = 0, dU = 0, d2U = 0, d3U = 0, d4U = 0;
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

// The Laplace solution on the axis, everywhere (no window). The shape depends on Rc and S only
// and is tabulated once per shape; copies share the table, so a sweep's points that differ only
// in Z0, Ua or U2 share one.
class ImmersionPotential {
 public:
  explicit ImmersionPotential(const CylinderLensGeometry& geometry);
  AxialPotential at(double z) const;
  const CylinderLensGeometry& geometry() const { return geometry_; }

 private:
  struct Shape;
  CylinderLensGeometry geometry_;
  std::shared_ptr<const Shape> shape_;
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

// The coil's axial induction per ampere-turn, b = B / NI (T/A and its derivatives); the
// field of an excitation NI is NI times it.
class CoilField {
 public:
  explicit CoilField(const CoilGeometry& geometry) : geometry_(geometry) {}
  AxialInduction perAmpereTurn(double z) const;
  const CoilGeometry& geometry() const { return geometry_; }

 private:
  CoilGeometry geometry_;
};

}  // namespace crtbeam::physical
