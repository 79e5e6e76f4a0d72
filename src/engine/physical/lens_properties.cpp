#include "engine/physical/lens_properties.hpp"

#include <array>
#include <cmath>

#include <boost/math/tools/minima.hpp>

#include "engine/physical/constants.hpp"
#include "engine/physical/ode.hpp"
#include "engine/physical/paraxial.hpp"
#include "engine/physical/rays.hpp"

namespace crtbeam::physical {

namespace {

// "Far away", in units of the field's width: the loop's B^2 has fallen by 1e-24 there and the
// bell's remaining integral moves a parallel ray by 3e-9 of its height.
constexpr double kFarAway = 1e4;
// The heights of the third-order rays that check Cs, in units of the field's width.
constexpr std::array<double, 3> kCheckHeights = {0.005, 0.01, 0.02};
// The relative potential step of the rays that check Cc.
constexpr double kChromaticStep = 1e-4;

IntegrationSettings stretchedSettings(double tolerance) {
  IntegrationSettings s;
  s.tolerance = tolerance;
  s.firstStep = 1e-3;
  s.maxStep = 1.0;  // in s: the field's width at its centre
  return s;
}

// A unit ray entering parallel with the aberration integrands along it, and (Checks) the
// third-order rays of kCheckHeights and the paraxial rays at U2 (1 -+ kChromaticStep).
template <bool Checks>
class CoilLensSystem {
 public:
  static constexpr std::size_t kSize = Checks ? 4 + 2 * kCheckHeights.size() + 4 : 4;
  using State = std::array<double, kSize>;

  explicit CoilLensSystem(const CoilLensProblem& p) : p_(p) {
    Ustar_ = p.U2 * (1.0 + p.epsilonR * p.U2);
    const double B0 = p.NI * p.induction(p.center).B;
    B02_ = B0 * B0;
    for (int k = 0; k < 2; ++k) {
      const double U = p.U2 * (1.0 + (k == 0 ? kChromaticStep : -kChromaticStep));
      chromaticUstar_[k] = U * (1.0 + p.epsilonR * U);
    }
  }

  double Ustar() const { return Ustar_; }
  double chromaticUstar(int k) const { return chromaticUstar_[k]; }
  // Cs integrand integral and Cc integrand integral along the unit ray, unscaled.
  double quartic(const State& x) const { return x[2] * B02_ / p_.width; }
  double quadratic(const State& x) const { return x[3] * B02_ * p_.width; }

  State start() const {
    State x{};
    x[0] = 1;
    if constexpr (Checks) {
      for (std::size_t i = 0; i < kCheckHeights.size() + 2; ++i) x[4 + 2 * i] = 1;
    }
    return x;
  }
  // Height of check ray i (third-order rays first, then the two raised) and its slope.
  double checkHeight(const State& x, std::size_t i) const {
    return x[4 + 2 * i] * unitHeight(i);
  }
  double checkSlope(const State& x, std::size_t i) const {
    return x[5 + 2 * i] * unitHeight(i) / p_.width;
  }
  double unitHeight(std::size_t i) const {
    return i < kCheckHeights.size() ? kCheckHeights[i] * p_.width : 1.0;
  }

  void operator()(const State& x, State& dxdt, double z) const {
    const AxialInduction b = p_.induction(z);
    const double B = p_.NI * b.B, dB = p_.NI * b.dB;
    const double B2 = B * B;
    const double g = x[0], dg = x[1] / p_.width;
    dxdt[0] = dg;
    dxdt[1] = -kEta * B2 / (8.0 * Ustar_) * g * p_.width;
    const double g2 = g * g;
    dxdt[2] = ((3.0 * kEta / Ustar_) * B2 * B2 * g2 * g2 + 8.0 * dB * dB * g2 * g2 -
               8.0 * B2 * g2 * dg * dg) *
              p_.width / B02_;
    dxdt[3] = B2 * g2 / (B02_ * p_.width);
    if constexpr (Checks) {
      const AxialPotential flat{p_.U2, 0, 0, 0, 0};
      for (std::size_t i = 0; i < kCheckHeights.size() + 2; ++i) {
        const double h = unitHeight(i);
        const double r = x[4 + 2 * i] * h, dr = x[5 + 2 * i] * h / p_.width;
        const double d2r = i < kCheckHeights.size()
                               ? thirdOrderRay(p_.epsilonR, flat, b, p_.NI, r, dr).d2r
                               : -kEta * B2 / (8.0 * chromaticUstar_[i - kCheckHeights.size()]) * r;
        dxdt[4 + 2 * i] = x[5 + 2 * i] / p_.width;
        dxdt[5 + 2 * i] = d2r * p_.width / h;
      }
    }
  }

 private:
  const CoilLensProblem& p_;
  double Ustar_ = 0, B02_ = 0;
  std::array<double, 2> chromaticUstar_{};
};

// The intercept at x = 0 of the least-squares line through (x[i], y[i]).
template <std::size_t N>
double intercept(const std::array<double, N>& x, const std::array<double, N>& y) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < N; ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double n = static_cast<double>(N);
  return (sy * sxx - sx * sxy) / (n * sxx - sx * sx);
}

template <bool Checks>
std::optional<CoilLens> traceCoilLens(const CoilLensProblem& p) {
  using System = CoilLensSystem<Checks>;
  using State = typename System::State;
  const System system(p);
  const Stretched<System> stretched(system, p.center, p.width);
  const double from = -std::asinh(kFarAway), to = std::asinh(kFarAway);

  bool crossed = false;
  double crossing = 0;
  State atCrossing{};
  double previous = 1;
  auto onStep = [&](const DenseStepper<State>& stepper) {
    const double g = stepper.current_state()[0];
    if (!crossed && g <= 0 && previous > 0) {
      State inside{};
      crossing = locateZero(
          [&](double s) {
            stepper.calc_state(s, inside);
            return inside[0];
          },
          stepper.previous_time(), stepper.current_time(), previous, g);
      stepper.calc_state(crossing, atCrossing);
      crossed = true;
    }
    previous = g;
    return !(crossed && p.focalLengthOnly);
  };
  State end{};
  const IntegrationEnd traced =
      integrateDense(stretched, system.start(), from, to, stretchedSettings(p.tolerance), onStep, end);
  if (crossed && p.focalLengthOnly && traced == IntegrationEnd::Stopped) {
    CoilLens lens;
    lens.focalPoint = stretched.z(crossing);
    lens.focalLength = -p.width / atCrossing[1];
    return lens;
  }
  if (traced != IntegrationEnd::Reached) return std::nullopt;
  const double endSlope = end[1] / p.width;
  // A lens strong enough that the ray, having crossed the axis, leaves it diverging has a
  // negative asymptotic focal length; one whose ray neither crosses nor converges has none.
  if (!(endSlope != 0) || (!crossed && !(endSlope < 0))) return std::nullopt;

  CoilLens lens;
  lens.asymptoticFocalLength = -1.0 / endSlope;
  if (crossed) {
    lens.focalPoint = stretched.z(crossing);
  } else {
    // A weak lens focuses beyond the traced range, where the ray runs straight.
    const double zEnd = stretched.z(to);
    lens.focalPoint = zEnd - end[0] / endSlope;
    atCrossing = end;
    for (std::size_t i = 0; i < atCrossing.size(); i += 2) {
      atCrossing[i] += atCrossing[i + 1] / p.width * (lens.focalPoint - zEnd);
    }
    atCrossing[2] = end[2];
    atCrossing[3] = end[3];
  }
  const double slope = atCrossing[1] / p.width;  // the unit ray's slope in the focal point
  lens.focalLength = -1.0 / slope;
  // h = g / slope is the ray through the focal point with unit slope.
  const double slope2 = slope * slope;
  lens.Cs = kEta / (128.0 * system.Ustar()) * system.quartic(atCrossing) / (slope2 * slope2);
  lens.Cc = kEta / (8.0 * system.Ustar()) * system.quadratic(atCrossing) / slope2;
  if constexpr (Checks) {
    std::array<double, kCheckHeights.size()> alpha2{}, ratio{};
    for (std::size_t i = 0; i < kCheckHeights.size(); ++i) {
      const double alpha = system.unitHeight(i) * slope;
      alpha2[i] = alpha * alpha;
      ratio[i] = system.checkHeight(atCrossing, i) / (alpha * alpha * alpha);
    }
    lens.CsTrace = intercept(alpha2, ratio);
    const std::size_t raised = kCheckHeights.size();
    const double shift = system.checkHeight(atCrossing, raised) -
                         system.checkHeight(atCrossing, raised + 1);
    const double relative = (system.chromaticUstar(0) - system.chromaticUstar(1)) / system.Ustar();
    lens.CcTrace = -shift / (slope * relative);
  }
  return lens;
}

}  // namespace

std::optional<CoilLens> coilLens(const CoilLensProblem& problem) {
  if (!(problem.NI > 0) || !(problem.width > 0) || !(problem.U2 > 0)) return std::nullopt;
  return problem.crossChecks ? traceCoilLens<true>(problem) : traceCoilLens<false>(problem);
}

double strongestCoilPower(const CoilLensProblem& problem, double maxNI) {
  constexpr int kPoints = 40;
  auto power = [&](double NI) {
    CoilLensProblem p = problem;
    p.NI = NI;
    p.crossChecks = false;
    p.focalLengthOnly = true;
    const std::optional<CoilLens> lens = coilLens(p);
    return lens ? 1.0 / lens->focalLength : 0.0;
  };
  double best = 0;
  int bestK = 0;
  for (int k = 1; k <= kPoints; ++k) {
    const double P = power(maxNI * k / kPoints);
    if (P > best) {
      best = P;
      bestK = k;
    }
  }
  if (bestK == 0) return 0;
  // The power is smooth in NI about its greatest value: Brent's search between the neighbours.
  const double lo = maxNI * (bestK - 1) / kPoints;
  const double hi = maxNI * std::min(bestK + 1, kPoints) / kPoints;
  boost::uintmax_t iterations = 40;
  const auto minimum = boost::math::tools::brent_find_minima(
      [&](double NI) { return -power(NI); }, lo, hi, 24, iterations);
  return std::max(best, -minimum.second);
}

namespace {

// Two paraxial rays through the immersion lens alone, (g, g' Rc) entering parallel and
// (h, h' Rc) entering on the axis: their ends are the lens's transfer matrix.
class ImmersionRaySystem {
 public:
  using State = std::array<double, 4>;
  explicit ImmersionRaySystem(const ImmersionLensProblem& p) : p_(p) {}
  void operator()(const State& x, State& dxdt, double z) const {
    const AxialPotential u = p_.potential(z);
    const ParaxialCoefficients c =
        paraxialCoefficients(p_.epsilonR, u.U, u.dU, u.d2U, 0.0, {});
    for (int k = 0; k < 4; k += 2) {
      const double g = x[k], dg = x[k + 1] / p_.Rc;
      dxdt[k] = dg;
      dxdt[k + 1] = (-c.damping * dg - c.electric * g) * p_.Rc;
    }
  }

 private:
  const ImmersionLensProblem& p_;
};

}  // namespace

std::optional<ImmersionFocalLengths> immersionFocalLengths(const ImmersionLensProblem& p) {
  if (!(p.Rc > 0)) return std::nullopt;
  const ImmersionRaySystem system(p);
  const Stretched<ImmersionRaySystem> stretched(system, p.Z0, p.Rc);
  const double far = std::asinh(20.0);
  ImmersionRaySystem::State end{};
  if (integrateDense(stretched, ImmersionRaySystem::State{1, 0, 0, p.Rc}, -far, far,
                     stretchedSettings(p.tolerance), end) != IntegrationEnd::Reached) {
    return std::nullopt;
  }
  const double g = end[0], dg = end[1] / p.Rc, h = end[2], dh = end[3] / p.Rc;
  const double in = stretched.z(-far), out = stretched.z(far);
  ImmersionFocalLengths f;
  // Image side: the ray parallel on the Ua side.
  f.image = -1.0 / dg;
  f.imagePoint = out - g / dg;
  // Object side: the ray that leaves parallel, dh g - dg h, enters at height dh with slope
  // -dg and leaves at height dh g - dg h (the determinant, sqrt(Ua*/U2*)).
  f.object = (dh * g - dg * h) / -dg;
  f.objectPoint = in + dh / dg;
  return f;
}

}  // namespace crtbeam::physical
