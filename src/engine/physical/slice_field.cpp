#include "engine/physical/slice_field.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "engine/physical/constants.hpp"

namespace crtbeam::physical {

namespace {

// e / (2 pi eps0), N m / (C/m).
constexpr double kGauss = kElementaryCharge / (2.0 * std::numbers::pi * kVacuumPermittivity);
constexpr double kInverseC2 = 1.0 / (kSpeedOfLight * kSpeedOfLight);

// The second derivatives of the natural cubic spline through (x_i, y_i), i < n, written to
// curvature(i) (zero at both ends); x ascending, coincident knots taken as a straight piece.
template <class X, class Y, class Out>
void naturalSpline(std::size_t n, X&& x, Y&& y, Out&& curvature, std::vector<double>& diagonal,
                   std::vector<double>& rhs) {
  for (std::size_t i = 0; i < n; ++i) curvature(i) = 0.0;
  if (n < 3) return;
  diagonal.assign(n, 0.0);
  rhs.assign(n, 0.0);
  auto h = [&](std::size_t i) { return x(i + 1) - x(i); };
  auto upper = [&](std::size_t i) { return h(i) / 6.0; };
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double h0 = h(i - 1), h1 = h(i);
    diagonal[i] = (h0 + h1) / 3.0;
    const double s1 = h1 > 0 ? (y(i + 1) - y(i)) / h1 : 0.0;
    const double s0 = h0 > 0 ? (y(i) - y(i - 1)) / h0 : 0.0;
    rhs[i] = s1 - s0;
  }
  // forward elimination: row i's lower entry is h(i - 1)/6 = upper(i - 1)
  for (std::size_t i = 2; i + 1 < n; ++i) {
    if (!(diagonal[i - 1] > 0)) continue;
    const double w = upper(i - 1) / diagonal[i - 1];
    diagonal[i] -= w * upper(i - 1);
    rhs[i] -= w * rhs[i - 1];
  }
  double after = 0;
  for (std::size_t i = n - 2; i >= 1; --i) {
    const double c = diagonal[i] > 0 ? (rhs[i] - upper(i) * after) / diagonal[i] : 0.0;
    curvature(i) = c;
    after = c;
  }
}

}  // namespace

SliceField::SliceField(std::vector<double> planes, int shares, bool magnetic)
    : planes_(std::move(planes)), shares_(std::clamp(shares, 1, kMaxShares)), magnetic_(magnetic) {
  node_.assign(planes_.size() * kFields * nodes(), 0.0);
}

SliceField SliceField::uniformBeam(std::span<const double> planes, std::span<const double> radius,
                                   std::span<const double> speed, double current, int shares,
                                   bool magnetic) {
  SliceField field({planes.begin(), planes.end()}, shares, magnetic);
  const std::size_t nodes = field.nodes();
  for (std::size_t k = 0; k < planes.size(); ++k) {
    double* r2 = field.row(field.node_, k, kR2);
    double* charge = field.row(field.node_, k, kCharge);
    double* enclosed = field.row(field.node_, k, kCurrent);
    for (std::size_t m = 0; m < nodes; ++m) {
      const double f = static_cast<double>(m) / field.shares_;
      r2[m] = radius[k] * radius[k] * f;
      enclosed[m] = current * f;
      charge[m] = enclosed[m] / speed[k];
    }
  }
  field.finish();
  return field;
}

void SliceField::buildPlane(std::size_t k, std::span<const SliceSample> samples,
                            std::span<const double> currents, std::vector<SortedRay>& sorted) {
  const std::size_t nodes = this->nodes();
  sorted.clear();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const SliceSample& s = samples[i];
    if (s.radius >= 0) sorted.push_back({s.radius, s.inverseVz, currents[i]});
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const SortedRay& a, const SortedRay& b) { return a.radius < b.radius; });
  double total = 0;
  for (const SortedRay& s : sorted) total += s.current;
  // The shares by rank: a ray at the middle of its share of the current, u in (0, 1), counts
  // towards the nodes m/shares on either side of it with the weights of a hat of half-width
  // 1/shares (which sum to 1): a node's r^2 is the hat's average of the rays' r^2 about it, and
  // the charge and current it encloses are the rays' below it, each ray's taken in as the hat's
  // integral passes over it. So two rays that change places near a node change its values
  // smoothly, not by a step in their slope.
  double* r2 = row(node_, k, kR2);
  double* charge = row(node_, k, kCharge);
  double* enclosed = row(node_, k, kCurrent);
  std::fill(r2, r2 + nodes, 0.0);
  std::fill(charge, charge + nodes, 0.0);
  std::fill(enclosed, enclosed + nodes, 0.0);
  if (total > 0) {
    std::array<double, kMaxShares + 2> weight{}, wholeCharge{}, wholeCurrent{};
    double below = 0, all = 0;
    for (const SortedRay& s : sorted) {
      const double q = s.current * s.inverseVz, s2 = s.radius * s.radius;
      const double u = (below + 0.5 * s.current) / total * shares_;
      below += s.current;
      all += q;
      const std::size_t m0 = std::min(static_cast<std::size_t>(u), nodes - 2);
      const double t = u - static_cast<double>(m0);  // 0 at node m0, 1 at node m0 + 1
      weight[m0] += 1.0 - t;
      weight[m0 + 1] += t;
      r2[m0] += (1.0 - t) * s2;
      r2[m0 + 1] += t * s2;
      // enclosed by node m: the hat's integral up to m, (1 - t)^2/2 at m0, 1 - t^2/2 at m0 + 1,
      // wholly from m0 + 2 on
      const double at0 = 0.5 * (1.0 - t) * (1.0 - t), at1 = 1.0 - 0.5 * t * t;
      charge[m0] += at0 * q;
      enclosed[m0] += at0 * s.current;
      charge[m0 + 1] += at1 * q;
      enclosed[m0 + 1] += at1 * s.current;
      wholeCharge[m0 + 2] += q;
      wholeCurrent[m0 + 2] += s.current;
    }
    double fullCharge = 0, fullCurrent = 0;
    for (std::size_t m = 0; m < nodes; ++m) {
      fullCharge += wholeCharge[m];
      fullCurrent += wholeCurrent[m];
      charge[m] += fullCharge;
      enclosed[m] += fullCurrent;
      r2[m] = weight[m] > 0 ? r2[m] / weight[m] : 0.0;
    }
    // the last node at the outermost ray, with all of the plane's charge
    r2[nodes - 1] = sorted.back().radius * sorted.back().radius;
    charge[nodes - 1] = all;
    enclosed[nodes - 1] = total;
    r2[0] = charge[0] = enclosed[0] = 0;
  }
  splineInRadius(k);
}

void SliceField::splineInRadius(std::size_t k) {
  std::vector<double> diagonal, rhs;
  const double* r2 = row(node_, k, kR2);
  for (const auto& [value, curvature] : {std::pair{kCharge, kChargeCurvature},
                                         std::pair{kCurrent, kCurrentCurvature}}) {
    const double* y = row(node_, k, value);
    double* c = row(node_, k, curvature);
    naturalSpline(
        nodes(), [&](std::size_t i) { return r2[i]; }, [&](std::size_t i) { return y[i]; },
        [&](std::size_t i) -> double& { return c[i]; }, diagonal, rhs);
  }
}

void SliceField::finish() {
  const std::size_t count = planes_.size(), nodes = this->nodes();
  curvature_.assign(node_.size(), 0.0);
  std::vector<double> diagonal, rhs;
  for (std::size_t f = 0; f < kFields; ++f) {
    for (std::size_t m = 0; m < nodes; ++m) {
      const std::size_t stride = kFields * nodes, first = f * nodes + m;
      naturalSpline(
          count, [&](std::size_t k) { return planes_[k]; },
          [&](std::size_t k) { return node_[first + k * stride]; },
          [&](std::size_t k) -> double& { return curvature_[first + k * stride]; }, diagonal,
          rhs);
    }
  }
}

double SliceField::Reader::force(double r, double z, double vz) const {
  const SliceField& f = *field_;
  if (f.planes_.empty() || !(r > 0)) return 0;
  const std::size_t count = f.planes_.size(), nodes = f.nodes();
  // The interval in z, from the last one, and the spline's weights there.
  std::size_t k = 0;
  double A = 1, B = 0, cA = 0, cB = 0;
  if (count > 1) {
    k = std::min(interval_, count - 2);
    while (k > 0 && z < f.planes_[k]) --k;
    while (k + 2 < count && z >= f.planes_[k + 1]) ++k;
    interval_ = k;
    const double h = f.planes_[k + 1] - f.planes_[k];
    B = std::clamp((z - f.planes_[k]) / h, 0.0, 1.0);
    A = 1.0 - B;
    cA = (A * A * A - A) * h * h / 6.0;
    cB = (B * B * B - B) * h * h / 6.0;
  }
  const std::size_t next = count > 1 ? k + 1 : k;
  // One field's nodes at z.
  auto at = [&](Field g, std::size_t m) {
    return A * f.row(f.node_, k, g)[m] + B * f.row(f.node_, next, g)[m] +
           cA * f.row(f.curvature_, k, g)[m] + cB * f.row(f.curvature_, next, g)[m];
  };
  // the nodes' r^2 at z, and the share whose annulus holds r: node lo <= r^2 < node lo + 1
  std::array<double, kMaxShares + 1> s2;  // its first nodes() only
  {
    const double *p = f.row(f.node_, k, kR2), *q = f.row(f.node_, next, kR2);
    const double *cp = f.row(f.curvature_, k, kR2), *cq = f.row(f.curvature_, next, kR2);
    for (std::size_t m = 0; m < nodes; ++m) s2[m] = A * p[m] + B * q[m] + cA * cp[m] + cB * cq[m];
  }
  const double s = r * r;
  double charge = 0, current = 0;
  if (s >= s2[nodes - 1]) {
    charge = at(kCharge, nodes - 1);
    current = at(kCurrent, nodes - 1);
  } else {
    std::size_t lo = 0;
    for (std::size_t m = 1; m + 1 < nodes; ++m) lo += s2[m] <= s ? 1 : 0;
    const double s0 = s2[lo], s1 = s2[lo + 1], h = s1 - s0;
    if (h > 0) {
      const double b = std::clamp((s - s0) / h, 0.0, 1.0), a = 1.0 - b;
      const double ca = (a * a * a - a) * h * h / 6.0, cb = (b * b * b - b) * h * h / 6.0;
      charge = a * at(kCharge, lo) + b * at(kCharge, lo + 1) + ca * at(kChargeCurvature, lo) +
               cb * at(kChargeCurvature, lo + 1);
      current = a * at(kCurrent, lo) + b * at(kCurrent, lo + 1) +
                ca * at(kCurrentCurvature, lo) + cb * at(kCurrentCurvature, lo + 1);
    } else {
      charge = at(kCharge, lo + 1);
      current = at(kCurrent, lo + 1);
    }
  }
  const double net = f.magnetic_ ? charge - vz * current * kInverseC2 : charge;
  return kGauss * net / r;
}

}  // namespace crtbeam::physical
