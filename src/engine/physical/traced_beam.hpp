// The beam as rays: every ray launched at the anode plane traced through the fields off the
// axis and the beam's own field, made self-consistent by passes (each pass traces every ray in
// the slices of the one before, the first in the envelope's uniform beam, until the spot's
// figures change by less than a part in 10^4), with the rays of a pass on the thread pool; the
// current that arrives, and where the rest ends; the figures of the spot on the screen.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "engine/physical/cathode_rays.hpp"
#include "engine/physical/ray_motion.hpp"
#include "engine/physical/slice_field.hpp"

namespace crtbeam::physical {

// Calls work(unit) for every unit from 0 to count - 1, in any order and on any threads; none:
// one after the other on this one.
using ParallelFor =
    std::function<void(std::size_t count, const std::function<void(std::size_t unit)>& work)>;

void runParallel(const ParallelFor& parallel, std::size_t count,
                 const std::function<void(std::size_t)>& work);

// The spot's figures from the rays that reach a plane.
struct SpotFigures {
  double current = 0;                   // A, that reaches it
  std::optional<double> rms, r50, r90;  // m: sqrt<r^2>, the radii holding 50 and 90 %
  std::optional<double> peakDensity;    // A/m^2, on the axis: the innermost 2 % of the current
};

// From the rays' radii (|r|) and currents, sorted by radius. Each ray's current is taken as
// spread over the annulus between it and the ray inside it, as the slices take it.
SpotFigures spotFigures(std::span<const double> radii, std::span<const double> currents);

// The radius that holds the fraction f of the current of rays sorted by radius.
double enclosingRadius(std::span<const double> radii, std::span<const double> currents,
                       double fraction);

// The current density J(r) in `bins` annuli of equal width out to the outermost ray, A/m^2.
struct CurrentProfile {
  double outer = 0;             // m
  std::vector<double> density;  // A/m^2, from the axis out
};
CurrentProfile currentProfile(std::span<const double> radii, std::span<const double> currents,
                              int bins);

struct BeamTraceProblem {
  std::vector<RayLaunch> rays;
  RayTraceSettings trace;      // from the anode plane to the end; its planes and stops are set
                               // here (the aperture's plane, when it has one, and the screen)
  double screen = 0;           // Z of the screen, m: the figures' plane
  std::vector<double> planes;  // ascending: the slices of the beam's own field
  bool spaceCharge = true;
  bool magnetic = true;       // the beam's magnetic field beside its electric one
  int shares = 64;            // of the current, per slice
  int maxPasses = 20;         // of all the rays
  double convergence = 1e-4;  // relative change of the spot's figures between passes
  // The drafts that bring the field near: a prefix of the rays (0: none) at a looser tolerance,
  // until their figures change by less than this.
  std::size_t draftRays = 0;
  double draftTolerance = 1e-6;
  double draftConvergence = 1e-2;
  int maxDraftPasses = 8;
  ParallelFor parallel;
  std::vector<std::size_t> keep;  // rays whose |r| at every plane the trace keeps
};

// Where each ray ended, and on the screen.
struct TracedRay {
  RayEnd end = RayEnd::Failed;
  double z = 0, r = 0;   // where it ended, m
  bool arrived = false;  // it reached the screen
  RayPoint screen;       // there
  long steps = 0;
};

struct BeamTrace {
  std::vector<TracedRay> rays;
  SpotFigures screen;               // of the rays on the screen
  std::vector<double> screenRadii;  // |r| of the arrived rays, sorted
  std::vector<double> screenCurrents;
  std::vector<double> planeSpot90;  // at each plane, of the rays there (NaN: none)
  int passes = 0;
  bool converged = false;  // the passes closed (or there was no space charge)
  SliceField field;        // the slices the last pass's rays make (a start for another
                           // trace near this one)
  std::vector<std::vector<double>> kept;  // |r| of the kept rays at the planes (NaN: not there)
};

namespace detail {

// The figures that the passes compare.
bool figuresAgree(const SpotFigures& a, const SpotFigures& b, double tolerance);

// What the passes share beside the tracing: the plane records and their reduction.
struct PassRecords {
  std::size_t rayCount = 0, planeCount = 0;
  std::vector<SliceSample> samples;  // [plane * rayCount + ray]
  void reset(std::size_t rays, std::size_t planes);
};

// The pass's figures and the next field from the records of its first `rays` rays, each
// carrying `weight` times its current.
void reducePass(const BeamTraceProblem& problem, std::size_t rays, double weight,
                PassRecords& records, BeamTrace& trace, SliceField& next);

}  // namespace detail

// The trace of the beam: the passes, starting in `start` (the envelope's uniform beam, or the
// slices of a trace nearby).
template <class Fields>
BeamTrace traceBeam(const Fields& fields, const BeamTraceProblem& p, const SliceField& start) {
  BeamTrace trace;
  const std::size_t count = p.rays.size();
  trace.rays.resize(count);
  detail::PassRecords records;
  RayTraceSettings settings = p.trace;
  settings.planes = p.planes;
  std::vector<double> stops = {p.screen};
  if (settings.apertureRadius > 0 && settings.apertureZ != p.screen) {
    stops.push_back(settings.apertureZ);
  }
  std::sort(stops.begin(), stops.end());
  settings.stops = stops;
  const SliceField none;

  // One pass: the first `rays` rays, each carrying `weight` times its current, traced at
  // `tolerance` in `field`; the next field from them.
  auto pass = [&](std::size_t rays, double weight, double tolerance, const SliceField& field) {
    records.reset(rays, p.planes.size());
    RayTraceSettings own = settings;
    own.tolerance = tolerance;
    constexpr std::size_t kRaysPerUnit = 8;
    const std::size_t units = (rays + kRaysPerUnit - 1) / kRaysPerUnit;
    runParallel(p.parallel, units, [&](std::size_t unit) {
      const std::size_t end = std::min(rays, (unit + 1) * kRaysPerUnit);
      for (std::size_t i = unit * kRaysPerUnit; i < end; ++i) {
        const RayLaunch& ray = p.rays[i];
        TracedRay& out = trace.rays[i];
        out = {};
        const SliceField::Reader reader(field);
        const RayOutcome outcome = traceRay(
            fields, reader, ray.constants, ray.r, ray.pr, own,
            [&](std::size_t k, const RayPoint& at) {
              SliceSample& s = records.samples[k * rays + i];
              s.radius = at.r();
              s.inverseVz = 1.0 / at.vz;
            },
            [&](const RayPoint& at) {
              if (at.z == p.screen) {
                out.arrived = true;
                out.screen = at;
              }
            });
        out.end = outcome.end;
        out.z = outcome.z;
        out.r = outcome.r;
        out.steps = outcome.steps;
      }
    });
    SliceField next;
    detail::reducePass(p, rays, weight, records, trace, next);
    return next;
  };

  if (!p.spaceCharge) {
    trace.field = pass(count, 1.0, p.trace.tolerance, none);
    trace.passes = 1;
    trace.converged = true;
  } else {
    // Drafts: a prefix of the rays (itself spread as evenly), each carrying its share of the
    // rest, at the draft tolerance, until their figures settle to the draft's convergence; then
    // all the rays until a pass agrees with the one before.
    SliceField field = start;
    std::optional<SpotFigures> previous;
    auto settle = [&](std::size_t rays, double tolerance, double convergence, int limit,
                      bool counted) {
      const double weight = static_cast<double>(count) / static_cast<double>(rays);
      for (int k = 0; k < limit && (!counted || trace.passes < p.maxPasses); ++k) {
        SliceField next = pass(rays, weight, tolerance, field);
        if (counted) ++trace.passes;
        const bool agree = previous && detail::figuresAgree(*previous, trace.screen, convergence);
        previous = trace.screen;
        field = std::move(next);
        if (agree) return true;
      }
      return false;
    };
    const std::size_t draft = p.draftRays > 0 && p.draftRays < count ? p.draftRays : 0;
    if (draft > 0) {
      settle(draft, p.draftTolerance, p.draftConvergence, p.maxDraftPasses, false);
      previous.reset();
    }
    trace.converged = settle(count, p.trace.tolerance, p.convergence, p.maxPasses, true);
    trace.field = std::move(field);
  }
  for (const std::size_t i : p.keep) {
    std::vector<double>& r = trace.kept.emplace_back(p.planes.size());
    for (std::size_t k = 0; k < p.planes.size(); ++k) {
      const double radius = records.samples[k * count + i].radius;
      r[k] = radius >= 0 ? radius : std::numeric_limits<double>::quiet_NaN();
    }
  }
  return trace;
}

}  // namespace crtbeam::physical
