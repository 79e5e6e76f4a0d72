#include "engine/physical/column_rays.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/math/tools/minima.hpp>

#include "engine/physical/constants.hpp"

namespace crtbeam::physical {

namespace {

// The slices' planes: at most 1 mm apart (or a 2 000th of the column), and closer where the
// envelope's radius changes by a tenth over that, by its slope (near the anode it converges
// over about a millimetre) or through a waist by its curvature (the length sqrt(R/R'') of the
// waist); 10 um apart at the closest. At most kMostPlanes, which bounds a trace's memory: past
// that the closest spacing doubles until they fit.
constexpr std::size_t kMostPlanes = 3000;

std::vector<double> slicePlanes(const std::vector<EnvelopeSample>& envelope, double to) {
  const double coarsest = std::max(1e-3, to / 2000), share = 0.1;
  std::vector<double> planes;
  for (double finest = 10e-6; planes.empty() || planes.size() > kMostPlanes; finest *= 2) {
    planes.assign(1, 0.0);
    std::size_t at = 0;
    while (planes.back() < to && planes.size() <= kMostPlanes) {
      const double z = planes.back();
      while (at + 1 < envelope.size() && envelope[at + 1].Z <= z) ++at;
      const EnvelopeSample& e = envelope[at];
      double step = coarsest;
      if (e.dR != 0) step = std::min(step, share * e.R / std::abs(e.dR));
      if (at > 0 && at + 1 < envelope.size()) {
        const EnvelopeSample &a = envelope[at - 1], &b = envelope[at + 1];
        const double curvature = b.Z > a.Z ? std::abs(b.dR - a.dR) / (b.Z - a.Z) : 0.0;
        if (curvature > 0) step = std::min(step, 3.0 * share * std::sqrt(e.R / curvature));
      }
      planes.push_back(std::min(to, z + std::max(step, finest)));
    }
  }
  return planes;
}

// A sample's values at Z, linear between samples.
EnvelopeSample envelopeAt(const std::vector<EnvelopeSample>& envelope, double Z) {
  const auto above = std::lower_bound(envelope.begin(), envelope.end(), Z,
                                      [](const EnvelopeSample& e, double z) { return e.Z < z; });
  if (above == envelope.begin()) return envelope.front();
  if (above == envelope.end()) return envelope.back();
  const EnvelopeSample& b = *above;
  const EnvelopeSample& a = *(above - 1);
  const double t = b.Z > a.Z ? (Z - a.Z) / (b.Z - a.Z) : 0.0;
  return {Z, a.R + t * (b.R - a.R), a.dR + t * (b.dR - a.dR), a.U + t * (b.U - a.U)};
}

double speedAt(double U, double epsilonR) {
  if (epsilonR == 0) return std::sqrt(2.0 * kEta * U);
  const double gamma = 1.0 + 2.0 * epsilonR * U;
  return kSpeedOfLight * std::sqrt(1.0 - 1.0 / (gamma * gamma));
}

// One column's rays: the emission and the slices' planes fixed, traced at any excitation.
class RayColumn {
 public:
  RayColumn(const ColumnRayProblem& p, double planesNI) : p_(p) {
    EmissionSettings emission;
    emission.count = p.count;
    emission.current = p.current;
    emission.sinTheta = p.Y0 / p.gun.Ra;
    if (p.apertureRadius > 0 && p.apertureZ == 0) emission.passingSin = p.apertureRadius / p.gun.Ra;
    emission.TK = p.TK;
    emission.dE = p.dE;
    emission_ = emitRays(emission);
    to_ = std::max(p.screen, p.screen + 0.5 * p.Lscreen);
    envelope_ = p.envelope(planesNI, to_);
    planes_ = slicePlanes(envelope_, to_);
    envelopeNI_ = planesNI;
  }

  // The uniform beam of the envelope at NI, the first pass's field.
  SliceField uniformBeam(double NI) {
    if (NI != envelopeNI_) {
      envelope_ = p_.envelope(NI, to_);
      envelopeNI_ = NI;
    }
    std::vector<double> radius(planes_.size()), speed(planes_.size());
    for (std::size_t k = 0; k < planes_.size(); ++k) {
      const EnvelopeSample e = envelopeAt(envelope_, planes_[k]);
      radius[k] = e.R;
      speed[k] = speedAt(e.U, p_.epsilonR);
    }
    return SliceField::uniformBeam(planes_, radius, speed, emission_.drawnCurrent,
                                   sharesOf(emission_.rays.size()), p_.epsilonR != 0);
  }

  // How a trace is taken: the first `rays` of the emitted rays (each carrying its share of the
  // rest; 0: all), the rays' tolerance (0: the problem's), the passes' convergence.
  struct Quality {
    std::size_t rays = 0;
    double tolerance = 0;
    double convergence = 1e-4;
  };
  ColumnRays at(double NI, const SliceField* start, SliceField* field, const Quality& quality);
  std::size_t emitted() const { return emission_.rays.size(); }

 private:
  // The slices' shares of the current: 16, or a quarter of the rays where they are fewer.
  static int sharesOf(std::size_t rays) {
    return static_cast<int>(std::clamp<std::size_t>(rays / 4, 1, 16));
  }
  const ColumnRayProblem& p_;
  Emission emission_;
  double to_ = 0;
  std::vector<EnvelopeSample> envelope_;
  double envelopeNI_ = 0;
  std::vector<double> planes_;
};

ColumnRays RayColumn::at(double NI, const SliceField* start, SliceField* field,
                         const Quality& quality) {
  ColumnRays out;
  out.NI = NI;
  const std::size_t count =
      quality.rays > 0 ? std::min(quality.rays, emission_.rays.size()) : emission_.rays.size();
  const double weight =
      count > 0 ? static_cast<double>(emission_.rays.size()) / static_cast<double>(count) : 1.0;
  out.count = static_cast<int>(count);
  out.lost.aperture = emission_.blockedCurrent;
  BeamTraceProblem problem;
  problem.rays.reserve(count);
  std::vector<std::size_t> launched;  // the emitted ray of each launched one
  for (std::size_t i = 0; i < count; ++i) {
    EmittedRay emitted = emission_.rays[i];
    emitted.current *= weight;
    if (const std::optional<RayLaunch> ray =
            p_.tracer->launch(NI, emitted, p_.gun, p_.cathodeInField, p_.epsilonR)) {
      problem.rays.push_back(*ray);
      launched.push_back(i);
    } else {
      out.lost.other += emitted.current;
    }
  }
  const double U2star = p_.U2 * (1.0 + p_.epsilonR * p_.U2);
  problem.trace.tolerance = quality.tolerance > 0 ? quality.tolerance : p_.tolerance;
  problem.convergence = quality.convergence;
  problem.trace.rho = p_.Y0;
  problem.trace.P =
      std::sqrt(2.0 * kElectronMass * kElementaryCharge * U2star) * p_.Y0 / p_.Lscreen;
  problem.trace.to = to_;
  problem.trace.maxStep = p_.maxStep;
  problem.trace.wall = p_.Rc;
  problem.trace.wallEnd = p_.screen;
  if (p_.apertureRadius > 0 && p_.apertureZ > 0) {
    problem.trace.apertureZ = p_.apertureZ;
    problem.trace.apertureRadius = p_.apertureRadius;
  }
  problem.screen = p_.screen;
  problem.planes = planes_;
  problem.spaceCharge = p_.spaceCharge && emission_.drawnCurrent > 0;
  problem.magnetic = p_.epsilonR != 0;
  problem.shares = sharesOf(problem.rays.size());
  problem.draftRays = !start && problem.rays.size() >= 800 ? problem.rays.size() / 4 : 0;
  problem.parallel = p_.parallel;
  // The fan: rays spread evenly over the launched ones by their start radius.
  std::vector<std::size_t> byRadius(problem.rays.size());
  for (std::size_t i = 0; i < byRadius.size(); ++i) byRadius[i] = i;
  std::stable_sort(byRadius.begin(), byRadius.end(), [&](std::size_t a, std::size_t b) {
    return problem.rays[a].r < problem.rays[b].r;
  });
  if (p_.fanRays > 0 && !byRadius.empty()) {
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(p_.fanRays), byRadius.size());
    for (std::size_t j = 0; j < n; ++j) {
      problem.keep.push_back(
          byRadius[(j * (byRadius.size() - 1)) / std::max<std::size_t>(1, n - 1)]);
    }
  }

  const SliceField kv = start ? SliceField() : uniformBeam(NI);
  BeamTrace trace = p_.tracer->trace(NI, problem, start ? *start : kv);
  out.passes = trace.passes;
  out.converged = trace.converged;
  out.screen = trace.screen;
  out.arrived = trace.screen.current;
  out.profile = currentProfile(trace.screenRadii, trace.screenCurrents, kProfileBins);
  double moment = 0, rr = 0, total = 0;
  for (std::size_t i = 0; i < trace.rays.size(); ++i) {
    const TracedRay& ray = trace.rays[i];
    const double current = problem.rays[i].current;
    if (ray.arrived) {
      const double r = ray.screen.r();
      moment += current * r * ray.screen.slope();
      rr += current * r * r;
      total += current;
    }
    switch (ray.end) {
      case RayEnd::Arrived:
        break;
      case RayEnd::Aperture:
        out.lost.aperture += current;
        break;
      case RayEnd::Wall:
        (ray.z < p_.Z0 ? out.lost.firstCylinder : out.lost.secondCylinder) += current;
        if (!out.firstWallZ || ray.z < *out.firstWallZ) out.firstWallZ = ray.z;
        break;
      case RayEnd::OutsideCoilModel:
        out.lost.outsideCoilModel += current;
        if (!out.firstOutsideCoilModelZ || ray.z < *out.firstOutsideCoilModelZ) {
          out.firstOutsideCoilModelZ = ray.z;
        }
        break;
      case RayEnd::Reflected:
        out.lost.other += current;
        break;
      case RayEnd::Failed:
        out.lost.other += current;
        out.converged = false;
        break;
    }
  }
  if (total > 0 && rr > 0) out.screenRmsSlope = moment / std::sqrt(rr * total);

  // The best focus: the plane between the coil's centre and the range's end with the smallest
  // spot90, refined by the parabola through it and its neighbours.
  std::size_t best = planes_.size();
  for (std::size_t k = 0; k < planes_.size(); ++k) {
    if (planes_[k] < p_.lens || std::isnan(trace.planeSpot90[k])) continue;
    if (best == planes_.size() || trace.planeSpot90[k] < trace.planeSpot90[best]) best = k;
  }
  if (best < planes_.size()) {
    out.bestFocusZ = planes_[best];
    out.spot90Best = trace.planeSpot90[best];
    if (best > 0 && best + 1 < planes_.size() && planes_[best - 1] >= p_.lens &&
        !std::isnan(trace.planeSpot90[best - 1]) && !std::isnan(trace.planeSpot90[best + 1])) {
      const double z0 = planes_[best - 1], z1 = planes_[best], z2 = planes_[best + 1];
      const double f0 = trace.planeSpot90[best - 1], f1 = trace.planeSpot90[best],
                   f2 = trace.planeSpot90[best + 1];
      const double d0 = (f1 - f0) / (z1 - z0), d1 = (f2 - f1) / (z2 - z1);
      const double curvature = (d1 - d0) / (z2 - z0);
      if (curvature > 0) {
        const double zm = std::clamp(0.5 * (z0 + z1) - d0 / (2.0 * curvature), z0, z2);
        // the parabola through the three at zm
        const double value = f1 + (zm - z1) * (d0 + curvature * (zm - z0));
        out.bestFocusZ = zm;
        out.spot90Best = std::min(value, f1);
      }
    }
  }

  if (p_.table) {
    out.table.reserve(emission_.rays.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < emission_.rays.size(); ++i) {
      RayTableRow row;
      row.energy = emission_.rays[i].energy;
      row.current = emission_.rays[i].current;
      if (next < launched.size() && launched[next] == i) {
        const RayLaunch& ray = problem.rays[next];
        const TracedRay& end = trace.rays[next];
        row.r = ray.r;
        row.slope = ray.slope;
        row.L = ray.constants.L;
        row.end = end.end;
        row.endZ = end.arrived ? p_.screen : end.z;
        row.endR = end.arrived ? end.screen.r() : end.r;
        ++next;
      } else {
        row.end = RayEnd::Reflected;
      }
      out.table.push_back(row);
    }
  }
  if (!problem.keep.empty()) {
    out.fanZ = planes_;
    out.fan = std::move(trace.kept);
  }
  if (field) *field = std::move(trace.field);
  return out;
}

}  // namespace

ColumnRays traceColumnRays(const ColumnRayProblem& problem, double NI) {
  RayColumn column(problem, NI);
  return column.at(NI, nullptr, nullptr, {});
}

RayFocus rayFocus(const ColumnRayProblem& problem, double envelopeNI) {
  RayFocus focus;
  RayColumn column(problem, envelopeNI);
  struct Trial {
    double NI, spot90, slope;
  };
  std::vector<Trial> trials;
  SliceField warm, bestField;
  double bestNI = envelopeNI, bestValue = std::numeric_limits<double>::infinity();
  // spot90 at NI traced at a quality, from the field of the trace before.
  auto spotAt = [&](double NI, const RayColumn::Quality& quality) {
    SliceField next;
    ColumnRays rays = column.at(NI, warm.empty() ? nullptr : &warm, &next, quality);
    ++focus.traces;
    const double value =
        rays.screen.r90 ? *rays.screen.r90 : std::numeric_limits<double>::infinity();
    trials.push_back({NI, value, rays.screenRmsSlope});
    if (quality.rays == 0 && value < bestValue) {
      bestValue = value;
      bestNI = NI;
      bestField = next;
    }
    if (!next.empty()) warm = std::move(next);
    return value;
  };
  // The search takes its traces to a convergence of 1E-3 (spot90 moves by about 1 % for 0.1 %
  // of NI near its smallest), first a quarter of the rays at a draft tolerance from the
  // envelope's NI by 15 % either way, moved on while the smallest is at an end, to 0.4 % of NI;
  // then all of them within 2 % of that, to 0.05 %; the smallest is then traced to the
  // problem's convergence.
  const std::size_t all = column.emitted();
  const RayColumn::Quality coarse{all >= 800 ? all / 4 : 0, all >= 800 ? 1e-6 : 0.0, 1e-3};
  const RayColumn::Quality fine{0, 0.0, 1e-3};
  auto coarseSpot = [&](double NI) { return spotAt(NI, coarse); };
  constexpr double kReach = 0.15, kLimit = 0.6;
  double lo = envelopeNI * (1 - kReach), mid = envelopeNI, hi = envelopeNI * (1 + kReach);
  double fmid = coarseSpot(mid), flo = coarseSpot(lo), fhi = coarseSpot(hi);
  while (!(fmid <= flo && fmid <= fhi)) {
    if (flo < fmid && lo > envelopeNI * (1 - kLimit)) {
      hi = mid;
      fhi = fmid;
      mid = lo;
      fmid = flo;
      lo = mid - kReach * envelopeNI;
      flo = coarseSpot(lo);
    } else if (fhi < fmid && hi < envelopeNI * (1 + kLimit)) {
      lo = mid;
      flo = fmid;
      mid = hi;
      fmid = fhi;
      hi = mid + kReach * envelopeNI;
      fhi = coarseSpot(hi);
    } else {
      break;
    }
  }
  focus.found = fmid <= flo && fmid <= fhi && std::isfinite(fmid);
  double NI = mid;
  if (focus.found) {
    std::uintmax_t iterations = 30;
    NI = boost::math::tools::brent_find_minima(coarseSpot, lo, hi, 9, iterations).first;
    iterations = 20;
    const double near = 0.02 * NI;
    NI = boost::math::tools::brent_find_minima([&](double at) { return spotAt(at, fine); },
                                               NI - near, NI + near, 12, iterations)
             .first;
  }
  if (!std::isfinite(bestValue)) spotAt(NI, fine);
  // the smallest to the full convergence, from its own field
  focus.NI = bestNI;
  focus.rays = column.at(bestNI, bestField.empty() ? nullptr : &bestField, nullptr, {});
  ++focus.traces;
  double smallest = std::numeric_limits<double>::infinity();
  bool negative = false, positive = false;
  for (const Trial& t : trials) {
    smallest = std::min(smallest, std::abs(t.slope));
    (t.slope < 0 ? negative : positive) = true;
  }
  focus.smallestSlope = smallest;
  focus.slopeChangedSign = negative && positive;
  return focus;
}

}  // namespace crtbeam::physical
