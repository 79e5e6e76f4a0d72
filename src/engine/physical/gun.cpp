#include "engine/physical/gun.hpp"

#include <array>
#include <cmath>
#include <exception>
#include <new>
#include <numbers>

#include "engine/physical/constants.hpp"
#include "engine/physical/input_errors.hpp"
#include "engine/physical/ode.hpp"

namespace crtbeam::physical {
namespace {

// The series near the cathode: below |gamma| = 0.05 its 16 terms are exact to rounding (the
// coefficients fall by about 8 per order).
constexpr double kSeriesReach = 0.05;
constexpr int kSeriesTerms = 16;

LangmuirBlodgett sumSeries(const std::vector<double>& a, double gamma) {
  LangmuirBlodgett sum;
  for (int n = static_cast<int>(a.size()) - 1; n >= 1; --n) {
    sum.alpha = sum.alpha * gamma + a[n];
    sum.slope = sum.slope * gamma + n * a[n];
  }
  sum.alpha *= gamma;
  return sum;
}

const std::vector<double>& nearCathodeSeries() {
  static const std::vector<double> series = langmuirBlodgettSeries(kSeriesTerms);
  return series;
}

}  // namespace

// With alpha = sum a_n g^n, the coefficient of g^(n-1) in 3 a a'' + a'^2 + 3 a a' - 1 holds a_n
// only through 3 a_1 n(n-1) a_n + 2 a_1 n a_n = n (3n - 1) a_n, so each a_n follows from the
// ones before it.
std::vector<double> langmuirBlodgettSeries(int count) {
  std::vector<double> a(count, 0.0);
  if (count > 1) a[1] = 1.0;
  for (int n = 2; n < count; ++n) {
    const int order = n - 1;  // the power of gamma whose coefficient must vanish
    double residual = 0;
    for (int i = 1; i < n; ++i) {
      // 3 a a'': a_i g^i times (k)(k-1) a_k g^(k-2), i + k - 2 = order
      const int k = order + 2 - i;
      if (k >= 2 && k < n) residual += 3.0 * a[i] * k * (k - 1) * a[k];
      // a'^2: i a_i g^(i-1) times k a_k g^(k-1), i + k - 2 = order
      if (k >= 1 && k < n) residual += i * a[i] * k * a[k];
      // 3 a a': a_i g^i times k a_k g^(k-1), i + k - 1 = order
      const int l = order + 1 - i;
      if (l >= 1 && l < n) residual += 3.0 * a[i] * l * a[l];
    }
    a[n] = -residual / (n * (3.0 * n - 1.0));
  }
  return a;
}

LangmuirBlodgett langmuirBlodgett(double gamma) {
  const std::vector<double>& series = nearCathodeSeries();
  if (gamma >= -kSeriesReach) return sumSeries(series, gamma);
  using State = std::array<double, 2>;
  const LangmuirBlodgett start = sumSeries(series, -kSeriesReach);
  // alpha'' = (1 - alpha'^2 - 3 alpha alpha') / (3 alpha), regular away from the cathode.
  auto system = [](const State& x, State& dxdt, double) {
    dxdt[0] = x[1];
    dxdt[1] = (1.0 - x[1] * x[1] - 3.0 * x[0] * x[1]) / (3.0 * x[0]);
  };
  IntegrationSettings settings;
  settings.tolerance = 1e-13;
  settings.firstStep = 1e-3;
  settings.maxSteps = 100000;
  State end{};
  const IntegrationEnd reached = integrateDense(
      system, State{start.alpha, start.slope}, -kSeriesReach, gamma, settings,
      [](const auto&) { return true; }, end);
  if (reached != IntegrationEnd::Reached) return {std::nan(""), std::nan("")};
  return {end[0], end[1]};
}

GunSolution solveGun(const GunInputs& in) {
  GunSolution gun;
  const auto refuse = [&gun](std::string why) {
    gun.error = std::move(why);
    return gun;
  };
  if (!std::isfinite(in.RkRa) || in.RkRa < kMinimumRkRa || in.RkRa > kMaximumRkRa)
    return refuse(namedValue("RkRa", in.RkRa) +
                  ": the ratio Rk/Ra of the gun must lie from 1.1 to 6");
  if (!positiveFinite(in.Ua))
    return refuse(namedValue("Ua", in.Ua) + " V: the anode potential must be positive");
  if (!positiveFinite(in.j))
    return refuse(namedValue("j", in.j) + " A/m2: the cathode's current density must be positive");
  if (!positiveFinite(in.R0))
    return refuse(namedValue("R0", in.R0) + " m: the emitting radius must be positive");

  try {
    const LangmuirBlodgett anode = langmuirBlodgett(-std::log(in.RkRa));
    if (!std::isfinite(anode.alpha) || !(anode.alpha < 0))
      return refuse("the diode's equation could not be solved for " + namedValue("RkRa", in.RkRa));
    gun.alpha = anode.alpha;
    gun.slope = anode.slope;
    gun.alphaSquared = anode.alpha * anode.alpha;

    // Child's law at the spherical cathode, j = (4 eps0 / 9) sqrt(2 eta) Ua^1.5 / (Rk^2 alpha^2),
    // fixes the cathode's radius of curvature.
    const double child = 4.0 * kVacuumPermittivity / 9.0 * std::sqrt(2.0 * kEta);
    gun.Rk = std::sqrt(child * std::pow(in.Ua, 1.5) / (in.j * gun.alphaSquared));
    gun.Ra = gun.Rk / in.RkRa;
    gun.cathodeZ = -(gun.Rk - gun.Ra);
    gun.sinTheta = in.R0 / gun.Rk;
    if (!(gun.sinTheta < 1.0)) {
      return refuse(namedValue("R0", in.R0) + " m reaches beyond the cathode's sphere of radius " +
                    namedValue("Rk", gun.Rk) + " m that " + namedValue("j", in.j) + " A/m2, " +
                    namedValue("Ua", in.Ua) + " V and " + namedValue("RkRa", in.RkRa) +
                    " give: sin theta = R0/Rk must be below 1");
    }
    const double cosTheta = std::sqrt((1.0 - gun.sinTheta) * (1.0 + gun.sinTheta));
    // The emitting cap of the sphere, 2 pi Rk^2 (1 - cos theta) = pi R0^2 * 2 / (1 + cos theta).
    gun.current = in.j * std::numbers::pi * in.R0 * in.R0 * 2.0 / (1.0 + cosTheta);

    // The anode aperture: V(r) = Ua (alpha/alpha_a)^(4/3) gives the field at the anode, and the
    // aperture into the field-free space behind it diverges with f = -4 Ua / Ea.
    gun.anodeField = 4.0 / 3.0 * in.Ua * gun.slope / (std::fabs(gun.alpha) * gun.Ra);
    gun.apertureFocalLength = -4.0 * in.Ua / gun.anodeField;
    // The edge ray converges on the spheres' centre; the aperture turns it outwards by Y0 / |f|.
    gun.Y0 = gun.Ra * gun.sinTheta;
    gun.DY0 = -gun.sinTheta / cosTheta + gun.Y0 * gun.anodeField / (4.0 * in.Ua);
    if (!std::isfinite(gun.current) || !std::isfinite(gun.DY0))
      return refuse("the gun gives no finite beam for " + namedValue("j", in.j) + ", " +
                    namedValue("R0", in.R0) + ", " + namedValue("Ua", in.Ua) + ", " +
                    namedValue("RkRa", in.RkRa));
  } catch (const std::bad_alloc&) {
    throw;  // no fault of the inputs
  } catch (const std::exception& failure) {
    return refuse(std::string("the gun could not be solved: ") + failure.what());
  }
  return gun;
}

}  // namespace crtbeam::physical
