#include "engine/physical/off_axis_fields.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "platform/without_iostream.hpp"
#include <boost/math/quadrature/gauss.hpp>
#include <boost/math/special_functions/bessel.hpp>
#include <boost/math/special_functions/ellint_rd.hpp>
#include <boost/math/special_functions/ellint_rf.hpp>
#include <boost/math/special_functions/legendre.hpp>

#include "engine/physical/constants.hpp"

namespace crtbeam::physical {
namespace {

using std::numbers::pi;

// ---- The tube's modes -------------------------------------------------------------------------

// The modes kept at most: close to the planes of the gap's edges (d < 40 / j_max, 3.2E-3 Rc)
// the Fourier integral takes over.
constexpr int kMaxModes = 4000;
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
      residue[n] = 1.0 / (zero[n] * zero[n] * boost::math::cyl_bessel_j(1, zero[n]));
    }
  }
  static const TubeModes& shared() {
    static const TubeModes modes;
    return modes;
  }
};

// The shape by the modes for xi >= 0 (phi is odd in xi), up to the first mode whose exponent
// j_n d passes kModeExponent or kMaxModes.
}  // namespace

ImmersionField::Shape ImmersionField::shapeByModes(double x, double rho, double s) {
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
  for (int n = 0; n < kMaxModes; ++n) {
    const double j = modes.zero[n];
    if (j * d > kModeExponent) break;
    const double J0 = rho > 0 ? boost::math::cyl_bessel_j(0, j * rho) : 1.0;
    const double J1 = rho > 0 ? boost::math::cyl_bessel_j(1, j * rho) : 0.0;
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
      const double e = std::exp(-j * (x - s)) * std::expm1(-2.0 * j * s) / (2.0 * s);
      f = e;
      df = -j * e;
    }
    p.phi += c * J0 * f;
    p.dxi += c * J0 * df;
    p.drho -= c * j * J1 * f;
  }
  return p;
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
// that sum to 1.
struct SolenoidRule {
  std::vector<double> radius, radiusWeight, offset, offsetWeight;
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
  const double D = r1 - std::abs(tubeRadius);
  auto rule = std::make_shared<SolenoidRule>();
  std::vector<double> x, w;
  gaussLegendre(D / (0.5 * geometry.Tc), x, w);
  for (std::size_t i = 0; i < x.size(); ++i) {
    rule->radius.push_back(geometry.Rm + 0.5 * geometry.Tc * x[i]);
    rule->radiusWeight.push_back(0.5 * w[i]);
  }
  gaussLegendre(D / (0.5 * geometry.Lc), x, w);
  for (std::size_t i = 0; i < x.size(); ++i) {
    rule->offset.push_back(0.5 * geometry.Lc * x[i]);
    rule->offsetWeight.push_back(0.5 * w[i]);
  }
  pointsAcross_ = static_cast<int>(rule->radius.size());
  pointsAlong_ = static_cast<int>(rule->offset.size());
  rule_ = std::move(rule);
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
      MagneticPoint sum;
      for (std::size_t i = 0; i < rule_->radius.size(); ++i) {
        for (std::size_t k = 0; k < rule_->offset.size(); ++k) {
          const MagneticPoint p = loopFieldOffAxis(rule_->radius[i], r, z - rule_->offset[k]);
          const double w = rule_->radiusWeight[i] * rule_->offsetWeight[k];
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

DesignFields::DesignFields(const CylinderLensGeometry& lens, const CoilGeometry& coil, double NI,
                           const Options&)
    : lens_(lens), coil_(coil), NI_(NI), potential_(lens), coilField_(coil, lens.Rc) {}

ElectricPoint DesignFields::electric(double r, double z) const { return potential_.at(r, z); }

bool DesignFields::magnetic(double r, double z, MagneticPoint& out) const {
  if (!coilField_.at(r, z, out)) return false;
  out.Br *= NI_;
  out.Bz *= NI_;
  out.Atheta *= NI_;
  return true;
}

}  // namespace crtbeam::physical
