// The column's beam as rays: the cathode's rays launched at the anode plane in the design's
// fields at an excitation, traced with their space charge from the envelope's uniform beam, the
// focus a technician sets by the smallest spot90 on the screen, and the figures of the current
// that arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/physical/cathode_rays.hpp"
#include "engine/physical/traced_beam.hpp"

namespace crtbeam::physical {

// The traced beam at an excitation, whatever field source F it is traced through: the one
// virtual call per trace (none in the rays' motion).
class RayTracer {
 public:
  virtual ~RayTracer() = default;
  virtual std::optional<RayLaunch> launch(double NI, const EmittedRay& ray, const GunFrame& gun,
                                          bool cathodeInField, double epsilonR) const = 0;
  virtual BeamTrace trace(double NI, const BeamTraceProblem& problem,
                          const SliceField& start) const = 0;
};

// Over a source whose at(NI) gives the field source F at that excitation.
template <class Source>
class RayTracerOf final : public RayTracer {
 public:
  explicit RayTracerOf(Source source) : source_(std::move(source)) {}
  std::optional<RayLaunch> launch(double NI, const EmittedRay& ray, const GunFrame& gun,
                                  bool cathodeInField, double epsilonR) const override {
    return launchRay(source_.at(NI), ray, gun, cathodeInField, epsilonR);
  }
  BeamTrace trace(double NI, const BeamTraceProblem& problem,
                  const SliceField& start) const override {
    return traceBeam(source_.at(NI), problem, start);
  }

 private:
  Source source_;
};

// The envelope at an excitation, for the first pass's uniform beam and the slices' planes.
struct EnvelopeSample {
  double Z = 0, R = 0, dR = 0;  // m, m, slope
  double U = 0;                 // the axial potential, V
};
using EnvelopeAt = std::function<std::vector<EnvelopeSample>(double NI, double to)>;

enum class FocusBy : std::uint8_t {
  Rays,      // the smallest spot90 of the traced beam on the screen
  Envelope,  // the envelope's focus
};

struct ColumnRayProblem {
  const RayTracer* tracer = nullptr;
  EnvelopeAt envelope;
  int count = 0;               // rays
  bool cathodeInField = true;  // the cathode in the coil's field (else shielded)
  double current = 0;          // the gun's, A
  GunFrame gun;
  double Y0 = 0;          // the beam's edge at the anode plane, m
  double TK = 0, dE = 0;  // K, eV
  double epsilonR = 0;
  double U2 = 0;          // V
  double Z0 = 0, Rc = 0;  // the immersion lens: the cylinders' wall at Rc
  double lens = 0, screen = 0, Lscreen = 0;
  double apertureRadius = 0;  // m, 0: none
  double apertureZ = 0;
  double maxStep = 0;
  double tolerance = 1e-8;
  bool spaceCharge = true;
  int fanRays = 0;     // rays whose r(z) the result keeps
  bool table = false;  // keep each ray's start and end
  ParallelFor parallel;
};

// A ray's start and end, for the ray table.
struct RayTableRow {
  double r = 0, slope = 0;  // at the anode plane, m and dr/dz
  double L = 0;             // canonical angular momentum, kg m^2/s
  double energy = 0;        // eV
  double current = 0;       // A
  RayEnd end = RayEnd::Failed;
  double endZ = 0, endR = 0;  // m (the screen's Z for an arrived ray)
};

// Where the current that does not arrive ends, A.
struct LostCurrent {
  double aperture = 0;          // on the aperture (in the anode plane: never launched)
  double firstCylinder = 0;     // on the wall at Ua (Z < Z0)
  double secondCylinder = 0;    // on the wall at U2
  double outsideCoilModel = 0;  // where the coil's field model does not hold
  double other = 0;             // turned back, or the trace failed
};

struct ColumnRays {
  double NI = 0;  // A, traced at
  int count = 0;  // rays launched
  int passes = 0;
  bool converged = false;                        // the passes closed and no ray's trace failed
  SpotFigures screen;                            // of the current that arrives
  std::optional<double> bestFocusZ, spot90Best;  // m
  double arrived = 0;                            // A
  LostCurrent lost;
  std::optional<double> firstWallZ;  // where the first ray met a wall, m
  std::optional<double> firstOutsideCoilModelZ;
  double screenRmsSlope = 0;  // <r r'> / r_rms of the arrived rays on the screen
  CurrentProfile profile;     // J(r) on the screen, 50 bins
  std::vector<RayTableRow> table;
  std::vector<double> fanZ;              // the planes
  std::vector<std::vector<double>> fan;  // |r| of each fan ray at each plane (NaN past its end)
};

inline constexpr int kProfileBins = 50;

// The beam traced at NI.
ColumnRays traceColumnRays(const ColumnRayProblem& problem, double NI);

// The focus by rays: the NI that minimises spot90 on the screen, searched from the envelope's
// NI over +-15 % (widened while the smallest lies at an end), and the beam traced there.
struct RayFocus {
  double NI = 0;
  ColumnRays rays;
  int traces = 0;      // excitations traced
  bool found = false;  // an interior minimum
  // the smallest |<r r'>| / r_rms on the screen among the excitations traced, and whether it
  // changed sign among them (a waist crossed the screen)
  double smallestSlope = 0;
  bool slopeChangedSign = false;
};
RayFocus rayFocus(const ColumnRayProblem& problem, double envelopeNI);

}  // namespace crtbeam::physical
