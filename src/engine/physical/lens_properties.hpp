// The properties of the column's two lenses taken alone. The coil in the constant potential
// U2: its objective and asymptotic focal lengths from a ray entering parallel, its spherical
// and chromatic aberration coefficients by the aberration integrals, cross-checked by ray
// traces. The immersion lens without the coil: its asymptotic focal lengths and focal points.
#pragma once

#include <functional>
#include <optional>

#include "engine/physical/fields.hpp"

namespace crtbeam::physical {

struct CoilLensProblem {
  std::function<AxialInduction(double)> induction;  // b = B / NI
  double center = 0;    // Z of the coil's centre, m
  double width = 0;     // the length its field varies over (Rm of a loop, a of a bell), m
  double U2 = 0;        // V
  double NI = 0;        // A
  double epsilonR = 0;  // e/(2 m c^2), or 0
  double tolerance = 1e-9;
  bool crossChecks = true;  // trace the rays that check Cs and Cc
  bool focalLengthOnly = false;  // stop at the focal point: focalLength and focalPoint alone
};

struct CoilLens {
  double focalLength = 0;            // objective: entry height / -slope at the axis crossing, m
  double focalPoint = 0;             // Z of that crossing, m
  double asymptoticFocalLength = 0;  // -1 / slope far behind the coil of a unit ray, m
  // Object at infinity, image side, Larmor frame; Cc refers to dU*/U*.
  double Cs = 0, Cc = 0;             // by the aberration integrals, m
  std::optional<double> CsTrace;     // from parallel third-order rays at several heights, m
  std::optional<double> CcTrace;     // from paraxial rays at U2 (1 -+ 1e-4), m
};

// None at NI = 0, when the coil does not focus, or when a trace fails.
std::optional<CoilLens> coilLens(const CoilLensProblem& problem);

// The strongest power 1/f (objective) that the coil reaches in U2 for NI from 0 to maxNI, 1/m.
double strongestCoilPower(const CoilLensProblem& problem, double maxNI);

struct ImmersionLensProblem {
  std::function<AxialPotential(double)> potential;
  double Z0 = 0, Rc = 0;  // m
  double epsilonR = 0;
  double tolerance = 1e-9;
};

struct ImmersionFocalLengths {
  double object = 0, image = 0;              // m
  double objectPoint = 0, imagePoint = 0;    // Z, m
};

// Rays parallel on one side from Z0 -+ 20 Rc to the other; none when a trace fails.
std::optional<ImmersionFocalLengths> immersionFocalLengths(const ImmersionLensProblem& problem);

}  // namespace crtbeam::physical
