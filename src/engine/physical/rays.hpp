// The rays of the spot budget: the beam's edge ray traced paraxially, to third order (the
// exact relativistic equation of motion in the fields expanded about the axis, zero canonical
// angular momentum) and paraxially at a raised potential, all three together; the plane they
// are compared at is the column's image, where the paraxial edge ray crosses the axis.
#pragma once

#include "engine/physical/paraxial.hpp"

namespace crtbeam::physical {

// r'' and the azimuth's rate theta' of a ray at height r with slope dr.
struct RayMotion {
  double d2r = 0;
  double dtheta = 0;  // rad/m, the lab frame's rotation of the ray's meridional plane
};

// The paraxial ray at excitation NI (the envelope equation without space charge and
// emittance, the Larmor rotation beside it), its potential raised by shift volts.
RayMotion paraxialRay(double epsilonR, const AxialPotential& u, const AxialInduction& b,
                      double NI, double r, double dr, double shift = 0);

// The ray in U(r,z) = U - r^2 U''/4 + r^4 U''''/64 and A_theta = r B/2 - r^3 B''/16 with
// momentum e A_theta about the axis: a ray in the index sqrt(U* - eta A_theta^2 / 2), its
// gradient that of these fields (dU/dz = U' - r^2 U'''/4 + r^4 U^(5)/64: the last term is of
// the same order as r^4 U''''/64 in U, which the ray's third order needs).
RayMotion thirdOrderRay(double epsilonR, const AxialPotential& u, const AxialInduction& b,
                        double NI, double r, double dr);

struct SpotRayProblem {
  const ColumnFields* fields = nullptr;
  double NI = 0;            // A
  double from = 0;          // the start plane, m
  double r = 0, dr = 0;     // the edge ray there
  double dE = 0;            // the raise of the chromatic ray, V
  double lens = 0, Z0 = 0;  // the coil's centre and the immersion lens's centre, m
  double screen = 0;        // Zs, m
  double searchEnd = 0;     // the image is searched up to here, m
  double wall = 0;          // the electrodes' radius (Rc) up to the screen, m; 0: none
  double tolerance = 1e-9;
  double maxStep = 0;       // m, 0: none
};

enum class SpotPlane {
  Image,   // the paraxial edge ray's axis crossing nearest the screen behind the coil centre
  Screen,  // no crossing behind Z0: the lab-frame landing points on the screen
};

struct SpotRays {
  SpotPlane plane = SpotPlane::Screen;
  double Z = 0;                 // the plane, m
  double sphericalShift = 0;    // |third-order - paraxial| there, m
  double chromaticShift = 0;    // |raised - paraxial| there, m
  bool converged = false;
  double reached = 0;           // the last Z the trace reached, m
  // A ray (paraxial, third order or raised) reached the wall in front of the screen, at
  // reached: it cannot reach the screen, and the rays are not converged.
  bool atWall = false;
};

SpotRays traceSpotRays(const SpotRayProblem& problem);

}  // namespace crtbeam::physical
