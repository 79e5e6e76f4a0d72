#include "engine/physical/off_axis_fields.hpp"

#include <math.h>  // j0, j1: glibc's Bessel functions, 25 times boost's speed at large arguments

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

#include "platform/without_iostream.hpp"
#include <boost/math/quadrature/gauss.hpp>
#include <boost/math/special_functions/bessel.hpp>
#include <boost/math/special_functions/ellint_rd.hpp>
#include <boost/math/special_functions/ellint_rf.hpp>
#include <boost/math/special_functions/legendre.hpp>

#include "engine/physical/constants.hpp"
#include "engine/physical/field_table.hpp"

namespace crtbeam::physical {
namespace {

using std::numbers::pi;

// ---- The tube's modes -------------------------------------------------------------------------

// The modes kept at most: close to the planes of the gap's edges (d < 40 / j_max, 3.2E-3 Rc)
// the Fourier integral takes over.
constexpr int kMaxModes = 6000;
// A mode exp(-j_n d) with j_n d beyond this is left out (below 1E-17 with its factors).
constexpr double kModeExponent = 40.0;
// The Fourier integral is taken up to k = 700 at most, where I0 is still a double.
constexpr double kMaxWavenumber = 700.0;

// The zeros j_n of J0 and c_n = 1/(j_n^2 J1(j_n)), built once per process on first use.
struct TubeModes {
  std::vector<double> zero, residue;
  TubeModes() : zero(kMaxModes), residue(kMaxModes) {
    boost::math::cyl_bessel_j_zero(0.0, 1, kMaxModes, zero.begin());
    for (int n = 0; n < kMaxModes; ++n) {
      residue[n] = 1.0 / (zero[n] * zero[n] * ::j1(zero[n]));
    }
  }
  static const TubeModes& shared() {
    static const TubeModes modes;
    return modes;
  }
};

// The shape by the modes for x = |xi| (phi is odd in xi), up to the first mode whose exponent
// j_n d passes kModeExponent or the count-th, with bessel(n, J0, J1) giving J0(j_n rho) and
// J1(j_n rho).
template <class Bessel>
ImmersionField::Shape sumOfModes(double x, double s, int count, Bessel&& bessel) {
  const TubeModes& modes = TubeModes::shared();
  ImmersionField::Shape p;
  const double d = std::abs(x - s);
  const bool inside = x < s;
  if (inside) {
    p.phi = x / (2.0 * s);
    p.dxi = 1.0 / (2.0 * s);
  } else {
    p.phi = 0.5;
  }
  for (int n = 0; n < count; ++n) {
    const double j = modes.zero[n];
    if (j * d > kModeExponent) break;
    double J0, J1;
    bessel(n, J0, J1);
    const double c = modes.residue[n];
    // f(x) = (exp(-j |x + s|) - exp(-j |x - s|)) / (2s) and f'(x); for s = 0 the limit.
    double f, df;
    if (s == 0) {
      const double e = std::exp(-j * x);
      f = -j * e;
      df = j * j * e;
    } else if (inside) {
      const double e1 = std::exp(-j * (x + s)), e2 = std::exp(-j * (s - x));
      f = (e1 - e2) / (2.0 * s);
      df = -j * (e1 + e2) / (2.0 * s);
    } else {
      f = std::exp(-j * (x - s)) * std::expm1(-2.0 * j * s) / (2.0 * s);
      df = -j * f;
    }
    p.phi += c * J0 * f;
    p.dxi += c * J0 * df;
    p.drho -= c * j * J1 * f;
  }
  return p;
}

}  // namespace

ImmersionField::Shape ImmersionField::shapeByModes(double x, double rho, double s) {
  const TubeModes& modes = TubeModes::shared();
  return sumOfModes(x, s, kMaxModes, [&](int n, double& J0, double& J1) {
    J0 = rho > 0 ? ::j0(modes.zero[n] * rho) : 1.0;
    J1 = rho > 0 ? ::j1(modes.zero[n] * rho) : 0.0;
  });
}

// The shape by the Fourier integral for xi >= 0, by 20-point Gauss-Legendre on panels up to
// k = 40 / (1 - rho) (capped at kMaxWavenumber), each panel at most 2 / max(1, xi, s) wide so
// that the oscillations stay resolved.
ImmersionField::Shape ImmersionField::shapeByIntegral(double x, double rho, double s) {
  using Rule = boost::math::quadrature::gauss<double, 20>;
  const double end = std::min(kMaxWavenumber, kModeExponent / (1.0 - rho) + 10.0);
  const double width = std::min(1.0, 2.0 / std::max({1.0, x, s}));
  double phi = 0, dxi = 0, drho = 0;
  for (double left = 0; left < end; left += width) {
    const double middle = left + 0.5 * width;
    for (std::size_t i = 0; i < Rule::abscissa().size(); ++i) {
      for (const double side : {-1.0, 1.0}) {
        if (side < 0 && Rule::abscissa()[i] == 0) continue;
        const double k = middle + 0.5 * width * side * Rule::abscissa()[i];
        const double w = 0.5 * width * Rule::weights()[i];
        const double I0 = boost::math::cyl_bessel_i(0, k);
        const double R0 = (rho > 0 ? boost::math::cyl_bessel_i(0, k * rho) : 1.0) / I0;
        const double R1 = rho > 0 ? boost::math::cyl_bessel_i(1, k * rho) / I0 : 0.0;
        const double gap = s > 0 ? std::sin(k * s) / s : k;  // sin(k s)/s, k for s = 0
        const double sine = std::sin(k * x), cosine = std::cos(k * x);
        phi += w * sine * gap * R0 / (k * k);
        dxi += w * cosine * gap * R0 / k;
        drho += w * sine * gap * R1 / k;
      }
    }
  }
  return {phi / pi, dxi / pi, drho / pi};
}

namespace {

// ---- The loop -----------------------------------------------------------------------------------

// F(x) = 2F1(3/2, 3/2; 3; x) and F'(x), for x < 0.3: (1 - k^2/2) K - E = (pi k^4 / 32) F(k^2).
void hypergeometric(double x, double& F, double& dF) {
  double a = 1.0, power = 1.0;  // a_m and x^m
  F = 1.0;
  dF = 0.0;
  for (int m = 1; m < 200; ++m) {
    a *= (m + 0.5) * (m + 0.5) / ((m + 2.0) * m);
    dF += m * a * power;
    power *= x;
    F += a * power;
    if (a * power < 1e-18 * F) break;
  }
}

// ---- The solenoid ----------------------------------------------------------------------------------

// The points of a Gauss-Legendre rule over [-1, 1] for 1E-13 of a function whose nearest
// singularity lies a distance D from the interval (in units of its half-width): composite, with
// panels no wider than 2 D, each with as many points as its rule needs. A rule's error falls as
// rho^(-2n), rho = q + sqrt(q^2 + 1) with q = D / the panel's half-width (Bernstein's ellipse
// through the singularity).
void gaussLegendre(double D, std::vector<double>& x, std::vector<double>& w) {
  x.clear();
  w.clear();
  const double distance = std::max(D, 1e-3);
  const int panels = std::max(1, static_cast<int>(std::ceil(1.0 / distance)));
  const double q = distance * panels;
  const double rho = q + std::sqrt(q * q + 1.0);
  const int n = std::clamp(static_cast<int>(std::ceil(15.0 / std::log(rho))), 1, 64);
  const std::vector<double> zeros = boost::math::legendre_p_zeros<double>(n);  // x >= 0
  for (int panel = 0; panel < panels; ++panel) {
    const double middle = -1.0 + (2.0 * panel + 1.0) / panels;
    for (const double z : zeros) {
      const double dP = boost::math::legendre_p_prime(n, z);
      const double weight = 2.0 / ((1.0 - z * z) * dP * dP) / panels;
      x.push_back(middle + z / panels);
      w.push_back(weight);
      if (z != 0) {
        x.push_back(middle - z / panels);
        w.push_back(weight);
      }
    }
  }
}

}  // namespace

// The loop's cross-section points, scaled to the winding: radii and axial offsets with weights
// that sum to 1, for points at least `distance` from the winding; the rules of a solenoid from
// the finest (the tube's wall) to the coarsest, each for twice the distance of the one before.
struct SolenoidRule {
  double distance = 0;
  std::vector<double> radius, radiusWeight, offset, offsetWeight;
};
struct SolenoidRules {
  std::vector<SolenoidRule> levels;
};

ImmersionField::ImmersionField(const CylinderLensGeometry& geometry)
    : geometry_(geometry), valid_(cylinderLensError(geometry).empty()) {}

ImmersionField::Shape ImmersionField::shape(double xi, double rho, double s) {
  const double x = std::abs(xi);
  const double d = std::abs(x - s);
  const double jMax = TubeModes::shared().zero.back();
  // The modes converge as exp(-j d), the integral as exp(-k (1 - rho)): the modes where they
  // close within kMaxModes and cost less, else the integral, else whichever closes better.
  const double modeExponent = d * jMax;
  const double integralExponent = std::min(kModeExponent, kMaxWavenumber * (1.0 - rho));
  const bool modes = (modeExponent >= kModeExponent && d >= 0.01 * (1.0 - rho)) ||
                     modeExponent >= integralExponent;
  Shape p = modes ? shapeByModes(x, rho, s) : shapeByIntegral(x, rho, s);
  if (xi < 0) {  // phi odd in xi
    p.phi = -p.phi;
    p.drho = -p.drho;
  }
  return p;
}

ElectricPoint ImmersionField::at(double r, double Z) const {
  if (!valid_) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan, nan};
  }
  const CylinderLensGeometry& g = geometry_;
  const double s = g.S / (2.0 * g.Rc);
  const Shape p = shape((Z - g.Z0) / g.Rc, std::abs(r) / g.Rc, s);
  const double dU = g.U2 - g.Ua;
  const double sign = r < 0 ? -1.0 : 1.0;
  return {0.5 * (g.Ua + g.U2) + dU * p.phi, -sign * dU * p.drho / g.Rc, -dU * p.dxi / g.Rc};
}

MagneticPoint loopFieldOffAxis(double a, double r, double z) {
  const double mu = kVacuumPermeability;
  const double beta2 = (a + r) * (a + r) + z * z;
  const double alpha2 = (a - r) * (a - r) + z * z;
  const double beta = std::sqrt(beta2);
  const double x = 4.0 * a * r / beta2;  // k^2
  MagneticPoint p;
  if (x < 0.3) {
    double F, dF;
    hypergeometric(x, F, dF);
    const double beta3 = beta2 * beta;
    const double t = r * (a + r) / beta2;
    p.Atheta = mu * a * a * r * F / (4.0 * beta3);
    p.Br = mu * a * a * r * z * (3.0 * F + 2.0 * x * dF) / (4.0 * beta3 * beta2);
    p.Bz = mu * a * a / (4.0 * beta3) * (2.0 * F - 3.0 * t * F + x * dF * (1.0 - 2.0 * t));
    return p;
  }
  // Carlson's forms with k'^2 = alpha^2 / beta^2 given directly, so that K and E keep their
  // digits close to the wire.
  const double kc2 = alpha2 / beta2;
  const double K = boost::math::ellint_rf(0.0, kc2, 1.0);
  const double E = K - x * boost::math::ellint_rd(0.0, kc2, 1.0) / 3.0;
  p.Bz = mu / (2.0 * pi * beta) * (K + (a * a - r * r - z * z) / alpha2 * E);
  p.Br = mu * z / (2.0 * pi * r * beta) * (-K + (a * a + r * r + z * z) / alpha2 * E);
  p.Atheta = mu * beta / (2.0 * pi * r) * ((1.0 - 0.5 * x) * K - E);
  return p;
}

CoilOffAxisField::CoilOffAxisField(const CoilGeometry& geometry, double tubeRadius)
    : geometry_(geometry), valid_(coilGeometryError(geometry).empty()) {
  if (!valid_ || geometry.kind != CoilKind::Solenoid) return;
  const double r1 = geometry.Rm - 0.5 * geometry.Tc;
  auto rules = std::make_shared<SolenoidRules>();
  std::vector<double> x, w;
  // From the tube's wall outwards: the rules thin as the nearest winding recedes.
  for (double D = std::max(r1 - std::abs(tubeRadius), 1e-3 * geometry.Tc);; D *= 2) {
    SolenoidRule rule;
    rule.distance = D;
    gaussLegendre(D / (0.5 * geometry.Tc), x, w);
    for (std::size_t i = 0; i < x.size(); ++i) {
      rule.radius.push_back(geometry.Rm + 0.5 * geometry.Tc * x[i]);
      rule.radiusWeight.push_back(0.5 * w[i]);
    }
    gaussLegendre(D / (0.5 * geometry.Lc), x, w);
    for (std::size_t i = 0; i < x.size(); ++i) {
      rule.offset.push_back(0.5 * geometry.Lc * x[i]);
      rule.offsetWeight.push_back(0.5 * w[i]);
    }
    const bool last = rule.radius.size() * rule.offset.size() <= 4 || D > 1e4 * geometry.Rm;
    rules->levels.push_back(std::move(rule));
    if (last) break;
  }
  pointsAcross_ = static_cast<int>(rules->levels.front().radius.size());
  pointsAlong_ = static_cast<int>(rules->levels.front().offset.size());
  rules_ = std::move(rules);
}

bool CoilOffAxisField::at(double r, double Z, MagneticPoint& out) const {
  if (!valid_) return false;
  const double z = Z - geometry_.center;
  const double sign = r < 0 ? -1.0 : 1.0;
  r = std::abs(r);
  switch (geometry_.kind) {
    case CoilKind::Loop:
      if (r == geometry_.Rm && z == 0) return false;  // on the wire
      out = loopFieldOffAxis(geometry_.Rm, r, z);
      break;
    case CoilKind::Solenoid: {
      const double r1 = geometry_.Rm - 0.5 * geometry_.Tc, r2 = geometry_.Rm + 0.5 * geometry_.Tc;
      if (r >= r1 && r <= r2 && std::abs(z) <= 0.5 * geometry_.Lc) return false;  // the winding
      // The coarsest rule for the point's distance from the winding.
      const double D = std::hypot(std::max(r1 - r, 0.0), std::max(std::abs(z) - 0.5 * geometry_.Lc, 0.0));
      const SolenoidRule* rule = &rules_->levels.front();
      for (const SolenoidRule& level : rules_->levels) {
        if (level.distance <= D) rule = &level;
      }
      MagneticPoint sum;
      for (std::size_t i = 0; i < rule->radius.size(); ++i) {
        for (std::size_t k = 0; k < rule->offset.size(); ++k) {
          const MagneticPoint p = loopFieldOffAxis(rule->radius[i], r, z - rule->offset[k]);
          const double w = rule->radiusWeight[i] * rule->offsetWeight[k];
          sum.Br += w * p.Br;
          sum.Bz += w * p.Bz;
          sum.Atheta += w * p.Atheta;
        }
      }
      out = sum;
      break;
    }
    case CoilKind::Shrouded: {
      // The axial series of B0 / (1 + (z/a)^2) = B0 Re(i a / w), w = z + i a, sums to
      // B_z = B0 Re(i a / sqrt(w^2 + r^2)) where it converges, r^2 < |w|^2 = z^2 + a^2; with
      // sqrt(w^2 + r^2) = w sqrt(1 + r^2/w^2) on the branch that is w on the axis.
      const double a = geometry_.halfWidth;
      if (r * r >= z * z + a * a) return false;
      const std::complex<double> w(z, a), ia(0.0, a);
      const std::complex<double> root = w * std::sqrt(1.0 + r * r / (w * w));
      const double B0 = kVacuumPermeability / (pi * a);
      out.Bz = B0 * std::real(ia / root);
      out.Atheta = B0 * std::real(ia * r / (root + w));
      out.Br = B0 * std::real(ia * r / (root * (root + w)));
      break;
    }
  }
  out.Br *= sign;
  out.Atheta *= sign;
  return true;
}

// ---- The tables ------------------------------------------------------------------------------

namespace {

// The tables are checked at the middles of their cells against the formulas, the worst error of
// each quantity relative to its largest size over the table; a table that misses this is made
// again on steps 0.7 times as fine, at most three times, and given up (the formulas serve).
constexpr double kTableTolerance = 1e-7;
constexpr double kAimedError = 5e-8;  // what the checks ask, a margin below the tolerance

// A table's check: the worst error of each quantity at the points checked, relative to the
// quantity's largest size there.
struct TableCheck {
  std::array<double, 3> worst{}, largest{};
  void add(const std::array<double, 3>& got, const std::array<double, 3>& want) {
    for (int k = 0; k < 3; ++k) {
      worst[k] = std::max(worst[k], std::abs(got[k] - want[k]));
      largest[k] = std::max(largest[k], std::abs(want[k]));
    }
  }
  double relative() const {
    double error = 0;
    for (int k = 0; k < 3; ++k) error = std::max(error, worst[k] / largest[k]);
    return error;
  }
};

// The check's worst error of a table, or none when the table was given up.
std::optional<double> checkedError(const FieldTable<3>& table, double worst) {
  return table.empty() ? std::nullopt : std::optional<double>(worst);
}

// The shape phi of one gap s = S/(2 Rc) over u = asinh((x - s)/c), x = |xi|, and
// v = -ln(1 - rho): u fine at the plane of the gap's edge and growing away from it (inside the
// gap towards its middle, outside to x = s + 17, beyond which every mode is below 1E-17 and
// phi = 1/2), the edge's plane in the middle of a cell; v fine towards the wall, where the
// shape varies over the distance 1 - rho from the wall's corner at the gap's edge; up to
// rho = 0.7 (the formulas beyond, up to the wall).
struct ShapeGrid {
  double c = 0.25;      // the length over which the steps grow from the edge, in Rc
  double kappa = 1.5;   // inside the gap the steps stay below du / kappa
  double du = 0.07;     // in u
  double dv = 0.033;    // in v
  double rhoMax = 0.7;
};

// u(y) = asinh(y/c) + kappa (y - sqrt(y^2 + c^2)) / 2 of the distance y = x - s from the edge's
// plane: fine at it, growing exponentially outside and bounded by 1/kappa inside (where a
// wide gap's middle lies far from both edges); smooth and rising, so that y(u) is found by
// Newton's iteration.
struct EdgeMapping {
  double c = 1, kappa = 0;
  double u(double y) const {
    const double root = std::sqrt(y * y + c * c);
    // asinh(y/c) = ln((y + root)/c), as ln(c / (root - y)) where y < 0 to keep its digits
    const double a = y >= 0 ? std::log((y + root) / c) : -std::log((root - y) / c);
    return a + 0.5 * kappa * (y - root);
  }
  double y(double target) const {
    double y = target >= 0 ? c * std::sinh(target) : std::max(c * std::sinh(target), target / kappa);
    for (int k = 0; k < 100; ++k) {
      const double root = std::hypot(y, c);
      const double slope = 1.0 / root + 0.5 * kappa * (1.0 - y / root);
      const double step = (u(y) - target) / slope;
      y -= step;
      if (std::abs(step) <= 1e-15 * (std::abs(y) + c)) break;
    }
    return y;
  }
};
constexpr double kShapeReach = 17.0;  // x - s beyond which phi = 1/2

// The nodes' shape by the modes with each row's J0(j_n rho) and J1(j_n rho) computed once.
class ShapeNodes {
 public:
  ShapeNodes(double s, const EdgeMapping& mapping, double closest) : s_(s), mapping_(mapping) {
    const TubeModes& modes = TubeModes::shared();
    count_ = 0;
    while (count_ < kMaxModes && modes.zero[count_] * closest <= kModeExponent) ++count_;
    J0_.resize(count_);
    J1_.resize(count_);
  }
  // Whether the row's modes close at a distance d from the edge's plane.
  bool enough(double d) const {
    const TubeModes& modes = TubeModes::shared();
    if (count_ == 0) return false;
    return (count_ < kMaxModes ? modes.zero[count_] : modes.zero[count_ - 1]) * d > kModeExponent;
  }
  void row(double v) {
    rho_ = std::abs(v);
    const TubeModes& modes = TubeModes::shared();
    for (int n = 0; n < count_; ++n) {
      J0_[n] = rho_ > 0 ? ::j0(modes.zero[n] * rho_) : 1.0;
      J1_[n] = rho_ > 0 ? ::j1(modes.zero[n] * rho_) : 0.0;
    }
    parity_ = v < 0 ? -1.0 : 1.0;
  }
  std::array<double, 3> operator()(double u, double) const {
    const double xi = s_ + mapping_.y(u);
    const double x = std::abs(xi), d = std::abs(x - s_);
    ImmersionField::Shape p;
    if (enough(d)) {
      p = modesFromRow(x);
      if (xi < 0) {
        p.phi = -p.phi;
        p.drho = -p.drho;
      }
    } else {
      p = ImmersionField::shape(xi, rho_, s_);
    }
    return {p.phi, p.dxi, parity_ * p.drho};
  }

 private:
  ImmersionField::Shape modesFromRow(double x) const {
    return sumOfModes(x, s_, count_, [this](int n, double& J0, double& J1) {
      J0 = J0_[n];
      J1 = J1_[n];
    });
  }

  double s_;
  EdgeMapping mapping_;
  int count_ = 0;
  std::vector<double> J0_, J1_;
  double rho_ = 0, parity_ = 1;
};

}  // namespace

class ShapeTable {
 public:
  explicit ShapeTable(double s) : s_(s) {
    ShapeGrid grid;
    for (int attempt = 0; attempt < 4; ++attempt) {
      build(grid);
      if (worst_ <= kAimedError) return;
      grid.du *= 0.7;
      grid.dv *= 0.7;
      grid.c *= 0.85;
    }
    if (worst_ > kTableTolerance) table_ = {};  // the formulas everywhere
  }

  // The shape at (xi, rho), or false beyond the table (then the formulas).
  bool at(double xi, double rho, ImmersionField::Shape& out) const {
    if (table_.empty() || rho > rhoMax_) return false;
    const double x = std::abs(xi);
    if (x - s_ > kShapeReach) {
      out = {xi < 0 ? -0.5 : 0.5, 0.0, 0.0};
      return true;
    }
    const std::array<double, 3> v = table_.at(mapping_.u(x - s_), -std::log1p(-rho));
    out = {xi < 0 ? -v[0] : v[0], v[1], xi < 0 ? -v[2] : v[2]};
    return true;
  }
  std::optional<double> worstError() const { return checkedError(table_, worst_); }
  std::size_t nodes() const { return table_.nodes(); }

 private:
  // The nodes in (u, v) from the shape in (xi, rho).
  struct Nodes {
    ShapeNodes shape;
    void row(double v) { shape.row(-std::expm1(-v)); }
    std::array<double, 3> operator()(double u, double) const { return shape(u, 0.0); }
  };

  void build(const ShapeGrid& grid) {
    mapping_ = {grid.c, grid.kappa};
    rhoMax_ = grid.rhoMax;
    // The edge's plane, u = 0, in the middle of a cell: the nodes at (k + 1/2) du.
    const double begin = mapping_.u(-s_);
    const double first = (std::floor(begin / grid.du - 0.5) + 0.5) * grid.du;
    Nodes nodes{ShapeNodes(s_, mapping_, -mapping_.y(-0.5 * grid.du))};
    // The checks about the edge's plane, a quarter of a cell from it, on the top two rows
    // (where the wall's corner is nearest: the errors are largest there).
    Nodes edgeNodes{ShapeNodes(s_, mapping_, -mapping_.y(-0.25 * grid.du))};
    const double vMax = -std::log1p(-grid.rhoMax);
    table_ = FieldTable<3>(first, mapping_.u(kShapeReach), grid.du, 0.0, vMax, grid.dv, nodes);
    // The check at the cells' middles, every cell along u on every other row.
    TableCheck check;
    for (double v = 0.5 * grid.dv; v < vMax; v += 2 * grid.dv) {
      nodes.row(v);
      const bool top = v + 4 * grid.dv >= vMax;
      if (top) edgeNodes.row(v);
      for (double middle = table_.uBegin() + 0.5 * grid.du; middle < table_.uEnd();
           middle += grid.du) {
        if (std::abs(middle) >= 0.25 * grid.du) {
          check.add(table_.at(middle, v), nodes(middle, v));
        } else if (top) {  // the cell about the edge's plane, a quarter of a cell to each side
          for (const double u : {middle - 0.25 * grid.du, middle + 0.25 * grid.du}) {
            check.add(table_.at(u, v), edgeNodes(u, v));
          }
        }
      }
    }
    worst_ = check.relative();
  }

  double s_, rhoMax_ = 0;
  EdgeMapping mapping_;
  FieldTable<3> table_;
  double worst_ = 0;
};

namespace {

// The coil's field per ampere-turn over u = EdgeMapping(|z| - L/2) of the distance from the
// winding's end faces (L its length, 0 for a loop; the field is even in z about the coil's
// centre but for B_r, which is odd) with steps fine over the distance D from the tube to the
// winding, where the field varies most (the winding's corners lie D from the tube's wall), and
// r from 0 to the tube's radius (the stencils turned inwards at the wall), out to the span's
// farther end.
class CoilTable {
 public:
  CoilTable(const CoilOffAxisField& field, double tubeRadius, double zFrom, double zTo)
      : field_(field), center_(field.geometry().center) {
    const CoilGeometry& g = field.geometry();
    // The loop's and the bell's formulas cost less than the table (30 to 50 ns): the solenoid's
    // only is tabulated.
    if (g.kind != CoilKind::Solenoid || !(tubeRadius > 0) || !(zTo > zFrom)) return;
    const double inner = g.kind == CoilKind::Solenoid ? g.Rm - 0.5 * g.Tc : g.Rm;
    if (!(inner > tubeRadius)) return;  // the winding within the tube: the formulas
    half_ = g.kind == CoilKind::Solenoid ? 0.5 * g.Lc : 0.0;
    const double D = inner - tubeRadius;
    const double c = std::min(D, g.Rm);
    mapping_ = {c, 0.2 / c};
    inner_ = inner;
    reach_ = std::max(std::abs(zFrom - center_), std::abs(zTo - center_));
    const double vMax = -std::log1p(-tubeRadius / inner);
    double du = 0.035, dv = std::min(0.042, vMax / 10);
    for (int attempt = 0; attempt < 4; ++attempt) {
      build(vMax, du, dv);
      if (worst_ <= kAimedError) return;
      du *= 0.7;
      dv *= 0.7;
    }
    if (worst_ > kTableTolerance) table_ = {};
  }

  bool at(double r, double Z, MagneticPoint& out) const {
    if (table_.empty()) return false;
    const double z = Z - center_, a = std::abs(r);
    const double v = -std::log1p(-a / inner_);
    if (std::abs(z) > reach_ || !(v <= table_.vEnd())) return false;
    const std::array<double, 3> q = table_.at(mapping_.u(std::abs(z) - half_), v);
    const double sign = r < 0 ? -1.0 : 1.0, side = z < 0 ? -1.0 : 1.0;
    out = {sign * side * q[0], q[1], sign * q[2]};
    return true;
  }
  std::optional<double> worstError() const { return checkedError(table_, worst_); }
  std::size_t nodes() const { return table_.nodes(); }

 private:
  // The nodes in (u, v), v = -ln(1 - r/r1): fine towards the winding's inner radius r1.
  struct Nodes {
    const CoilTable* table;
    void row(double) {}
    std::array<double, 3> operator()(double u, double v) const {
      MagneticPoint p;
      const double z = table->half_ + table->mapping_.y(u);
      const double r = -table->inner_ * std::expm1(-v);
      const bool ok = table->field_.at(std::abs(r), table->center_ + z, p);
      const double sign = r < 0 ? -1.0 : 1.0;
      return ok ? std::array<double, 3>{sign * p.Br, p.Bz, sign * p.Atheta}
                : std::array<double, 3>{};
    }
  };

  void build(double vMax, double du, double dv) {
    // The end faces' plane, u = 0, in the middle of a cell.
    const double begin = mapping_.u(-half_);
    const double first = (std::floor(begin / du - 0.5) + 0.5) * du;
    Nodes nodes{this};
    table_ = FieldTable<3>(first, mapping_.u(reach_ - half_), du, 0.0, vMax, dv, nodes, 0);
    TableCheck check;
    for (double v = 0.5 * dv; v < vMax; v += 2 * dv) {
      for (double u = table_.uBegin() + 0.5 * du; u < table_.uEnd(); u += du) {
        if (half_ + mapping_.y(u) >= 0) check.add(table_.at(u, v), nodes(u, v));
      }
    }
    worst_ = check.relative();
  }

  CoilOffAxisField field_;
  double center_ = 0, half_ = 0, reach_ = 0, inner_ = 1;
  EdgeMapping mapping_;
  FieldTable<3> table_;
  double worst_ = std::numeric_limits<double>::infinity();
};

}  // namespace

// The tables of one design: the shape's for its gap and the coil's for its winding and span.
struct DesignTables {
  std::shared_ptr<const ShapeTable> shape;
  std::shared_ptr<const CoilTable> coil;
};

namespace {

// The tables the process made last, by what they depend on, so that the points of a sweep or a
// search that share a geometry share its tables (a few of each kind; made outside the lock, so
// that threads make different geometries' tables at once).
template <class Key, class Table>
class RecentTables {
 public:
  template <class Make>
  std::shared_ptr<const Table> get(const Key& key, Make&& make) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& [k, table] : entries_) {
        if (k == key) return table;
      }
    }
    std::shared_ptr<const Table> made = make();
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [k, table] : entries_) {
      if (k == key) return table;
    }
    if (entries_.size() == kKept) entries_.erase(entries_.begin());
    entries_.emplace_back(key, made);
    return made;
  }

 private:
  static constexpr std::size_t kKept = 6;
  std::mutex mutex_;
  std::vector<std::pair<Key, std::shared_ptr<const Table>>> entries_;
};

struct CoilTableKey {
  CoilGeometry coil;
  double tube = 0, zFrom = 0, zTo = 0;
  bool operator==(const CoilTableKey& o) const {
    return coil.kind == o.coil.kind && coil.center == o.coil.center && coil.Rm == o.coil.Rm &&
           coil.Lc == o.coil.Lc && coil.Tc == o.coil.Tc && coil.halfWidth == o.coil.halfWidth &&
           tube == o.tube && zFrom == o.zFrom && zTo == o.zTo;
  }
};

}  // namespace

DesignFields::DesignFields(const CylinderLensGeometry& lens, const CoilGeometry& coil, double NI,
                           const Options& options)
    : lens_(lens), coil_(coil), NI_(NI), potential_(lens), coilField_(coil, lens.Rc) {
  if (!options.tabulate || !cylinderLensError(lens).empty()) return;
  static RecentTables<double, ShapeTable> shapes;
  static RecentTables<CoilTableKey, CoilTable> coils;
  auto tables = std::make_shared<DesignTables>();
  const double s = lens.S / (2.0 * lens.Rc);
  tables->shape = shapes.get(s, [s] { return std::make_shared<const ShapeTable>(s); });
  if (coilGeometryError(coil).empty() && coil.kind == CoilKind::Solenoid) {
    const CoilTableKey key{coil, lens.Rc, options.zFrom, options.zTo};
    tables->coil = coils.get(key, [&] {
      return std::make_shared<const CoilTable>(coilField_, lens.Rc, options.zFrom, options.zTo);
    });
  }
  tables_ = std::move(tables);
}

ElectricPoint DesignFields::electric(double r, double z) const {
  ImmersionField::Shape p;
  const double rho = std::abs(r) / lens_.Rc;
  if (!tables_ || !tables_->shape->at((z - lens_.Z0) / lens_.Rc, rho, p)) {
    return potential_.at(r, z);
  }
  const double dU = lens_.U2 - lens_.Ua;
  const double sign = r < 0 ? -1.0 : 1.0;
  return {0.5 * (lens_.Ua + lens_.U2) + dU * p.phi, -sign * dU * p.drho / lens_.Rc,
          -dU * p.dxi / lens_.Rc};
}

bool DesignFields::magnetic(double r, double z, MagneticPoint& out) const {
  if (!(tables_ && tables_->coil && tables_->coil->at(r, z, out)) && !coilField_.at(r, z, out)) {
    return false;
  }
  out.Br *= NI_;
  out.Bz *= NI_;
  out.Atheta *= NI_;
  return true;
}

DesignFields::Tabulation DesignFields::tabulation() const {
  Tabulation t;
  if (tables_ && tables_->shape) t.potential = tables_->shape->worstError();
  if (tables_ && tables_->coil) t.coil = tables_->coil->worstError();
  return t;
}

}  // namespace crtbeam::physical
