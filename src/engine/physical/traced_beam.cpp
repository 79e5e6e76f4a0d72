/*
 * Reduces traced rays to the figures of a beam pass: radii holding a given share of the current,
 * the spot on the screen and a radial density profile. The enclosing radii all come from one
 * routine that walks rays outward and interpolates in r^2, so screen and planes are measured
 * alike. After each pass traceBeam hands the plane records to reducePass, which fills the screen
 * figures, builds the slice field for the next pass and measures the spot at each plane.
 * figuresAgree then decides whether two passes match.
 */
#include "engine/physical/traced_beam.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

namespace crtbeam::physical {

// The callback must return only when all units are done: reducePass reads their results straight
// afterwards.
void runParallel(const ParallelFor& parallel, std::size_t count,
                 const std::function<void(std::size_t)>& work) {
  if (parallel && count > 1) {
    parallel(count, work);
    return;
  }
  for (std::size_t unit = 0; unit < count; ++unit) work(unit);
}

namespace {

// The radius where the cumulative current, rising linearly in r^2 over each ray's annulus,
// reaches `target`.
template <class Radius, class Current>
double radiusEnclosing(std::size_t count, Radius&& radius, Current&& current, double target) {
  // Rays must come in ascending radius. With unit currents at r = 1 and 2 and a target of 1.5, the
  // second ray gives w = 0.5 and sqrt(1 + 0.5 * 3) = 1.58.
  double inner2 = 0, below = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double r = radius(i), c = current(i);
    // A ray without current is passed over, which also keeps the division below from a zero c.
    if (below + c >= target && c > 0) {
      const double w = std::clamp((target - below) / c, 0.0, 1.0);
      return std::sqrt(inner2 + w * (r * r - inner2));
    }
    below += c;
    inner2 = r * r;
  }
  // Reached when rounding leaves the sum just short of the target, giving the outermost radius, or
  // 0 without rays.
  return std::sqrt(inner2);
}

}  // namespace

double enclosingRadius(std::span<const double> radii, std::span<const double> currents,
                       double fraction) {
  const double total = std::accumulate(currents.begin(), currents.end(), 0.0);
  return radiusEnclosing(
      radii.size(), [&](std::size_t i) { return radii[i]; },
      [&](std::size_t i) { return currents[i]; }, fraction * total);
}

SpotFigures spotFigures(std::span<const double> radii, std::span<const double> currents) {
  SpotFigures f;
  double moment = 0;
  for (std::size_t i = 0; i < radii.size(); ++i) {
    f.current += currents[i];
    moment += currents[i] * radii[i] * radii[i];
  }
  // Without current the optional figures stay empty, which figuresAgree tells apart from a value
  // of zero.
  if (!(f.current > 0)) return f;
  f.rms = std::sqrt(moment / f.current);
  f.r50 = enclosingRadius(radii, currents, 0.5);
  f.r90 = enclosingRadius(radii, currents, 0.9);
  constexpr double kCore = 0.02;
  const double core = enclosingRadius(radii, currents, kCore);
  // The core has no area when rays on the axis itself hold this share, so the density stays unset.
  if (core > 0) f.peakDensity = kCore * f.current / (std::numbers::pi * core * core);
  return f;
}

// The radii need no order here, and each ray's whole current goes into the bin of its own radius.
CurrentProfile currentProfile(std::span<const double> radii, std::span<const double> currents,
                              int bins) {
  CurrentProfile profile;
  if (radii.empty() || bins <= 0) return profile;
  profile.outer = *std::max_element(radii.begin(), radii.end());
  profile.density.assign(static_cast<std::size_t>(bins), 0.0);
  if (!(profile.outer > 0)) return profile;
  const double width = profile.outer / bins;
  for (std::size_t i = 0; i < radii.size(); ++i) {
    // The outermost ray falls on the upper edge: with outer 10 and 5 bins it gives index 5,
    // brought back to 4.
    const int b = std::min(bins - 1, static_cast<int>(radii[i] / width));
    profile.density[static_cast<std::size_t>(b)] += currents[i];
  }
  for (int b = 0; b < bins; ++b) {
    const double r0 = b * width, r1 = (b + 1) * width;
    profile.density[static_cast<std::size_t>(b)] /= std::numbers::pi * (r1 * r1 - r0 * r0);
  }
  return profile;
}

namespace detail {

bool figuresAgree(const SpotFigures& a, const SpotFigures& b, double tolerance) {
  auto close = [&](const std::optional<double>& x, const std::optional<double>& y) {
    if (x.has_value() != y.has_value()) return false;
    if (!x) return true;
    // Relative to the larger value, with <= so that two zeros agree.
    return std::abs(*x - *y) <= tolerance * std::max(std::abs(*x), std::abs(*y));
  };
  return close(a.rms, b.rms) && close(a.r50, b.r50) && close(a.r90, b.r90) &&
         std::abs(a.current - b.current) <= tolerance * std::max(a.current, b.current);
}

void PassRecords::reset(std::size_t rays, std::size_t planes) {
  rayCount = rays;
  planeCount = planes;
  // The default radius of -1 marks a ray as absent from a plane; refilling clears the samples of
  // the previous pass.
  samples.assign(rays * planes, SliceSample{});
}

void reducePass(const BeamTraceProblem& problem, std::size_t rays, double weight,
                PassRecords& records, BeamTrace& trace, SliceField& next) {
  // The screen.
  std::vector<std::pair<double, double>> arrived;
  for (std::size_t i = 0; i < rays; ++i) {
    if (trace.rays[i].arrived) {
      arrived.emplace_back(trace.rays[i].screen.r(), weight * problem.rays[i].current);
    }
  }
  // Pairs keep each current with its radius through the sort that spotFigures relies on.
  std::sort(arrived.begin(), arrived.end());
  trace.screenRadii.resize(arrived.size());
  trace.screenCurrents.resize(arrived.size());
  for (std::size_t i = 0; i < arrived.size(); ++i) {
    trace.screenRadii[i] = arrived[i].first;
    trace.screenCurrents[i] = arrived[i].second;
  }
  trace.screen = spotFigures(trace.screenRadii, trace.screenCurrents);

  // The planes: the slices of the next pass and the spot at each.
  std::vector<double> currents(rays);
  // Indexed by ray like a plane's samples, so rays must equal records.rayCount.
  for (std::size_t i = 0; i < rays; ++i) currents[i] = weight * problem.rays[i].current;
  next = SliceField(problem.planes, problem.shares, problem.magnetic);
  trace.planeSpot90.assign(problem.planes.size(), std::numeric_limits<double>::quiet_NaN());
  constexpr std::size_t kPlanesPerUnit = 16;
  const std::size_t planes = problem.planes.size();
  // Rounded up: 33 planes make 3 units, the last with one plane.
  const std::size_t units = (planes + kPlanesPerUnit - 1) / kPlanesPerUnit;
  runParallel(problem.parallel, units, [&](std::size_t unit) {
    // One buffer per unit, since units may run at the same time; each writes only its own planes.
    std::vector<SliceField::SortedRay> sorted;
    const std::size_t end = std::min(planes, (unit + 1) * kPlanesPerUnit);
    for (std::size_t k = unit * kPlanesPerUnit; k < end; ++k) {
      const std::span<const SliceSample> samples(&records.samples[k * records.rayCount],
                                                 records.rayCount);
      next.buildPlane(k, samples, currents, sorted);
      // No ray got here, so the plane's spot stays NaN.
      if (sorted.empty()) continue;
      double total = 0;
      for (const SliceField::SortedRay& s : sorted) total += s.current;
      trace.planeSpot90[k] = radiusEnclosing(
          sorted.size(), [&](std::size_t i) { return sorted[i].radius; },
          [&](std::size_t i) { return sorted[i].current; }, 0.9 * total);
    }
  });
  // Splines along z run through all planes, so this has to wait until each one is built.
  next.finish();
}

}  // namespace detail

}  // namespace crtbeam::physical
