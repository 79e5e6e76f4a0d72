#include "engine/physical/cathode_rays.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>

#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/special_functions/lambert_w.hpp>
#include <boost/random/sobol.hpp>

namespace crtbeam::physical {

double emissionWidthInKT() {
  // E exp(-E) = exp(-1)/2 at E = -W(-1/(2e)) on both branches.
  static const double width = [] {
    const double z = -0.5 * std::exp(-1.0);
    return boost::math::lambert_w0(z) - boost::math::lambert_wm1(z);
  }();
  return width;
}

namespace {

constexpr int kDimensions = 4;  // the place on the cap, two thermal momenta, the energy
constexpr std::uint64_t kSeed = 20250105;

// The sequence's point k, shifted modulo 1 by a fixed random vector (a Cranley-Patterson
// rotation: no coordinate is 0, where the inverse distributions are infinite).
class ShiftedSobol {
 public:
  ShiftedSobol() : engine_(kDimensions) {
    std::mt19937_64 shift(kSeed);
    for (double& s : shift_) s = unit(shift());
  }
  std::array<double, kDimensions> next() {
    std::array<double, kDimensions> u{};
    for (int d = 0; d < kDimensions; ++d) {
      const double v = unit(engine_()) + shift_[d];
      u[d] = v >= 1.0 ? v - 1.0 : v;
      // the open interval (0, 1)
      u[d] = std::clamp(u[d], 0x1p-53, 1.0 - 0x1p-53);
    }
    return u;
  }

 private:
  static double unit(std::uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1p-53; }
  boost::random::sobol_engine<std::uint64_t, 64> engine_;
  std::array<double, kDimensions> shift_{};
};

}  // namespace

Emission emitRays(const EmissionSettings& settings) {
  Emission emission;
  if (settings.count <= 0) return emission;
  // Uniform over the sphere's area: 1 - cos(polar) uniform up to the cap's edge, or the edge of
  // the part that passes an aperture in the anode plane.
  const double capDepth = settings.sinTheta * settings.sinTheta /
                          (1.0 + std::sqrt(1.0 - settings.sinTheta * settings.sinTheta));
  const double passingSin = std::min(settings.passingSin, settings.sinTheta);
  const double passingDepth =
      passingSin * passingSin / (1.0 + std::sqrt(1.0 - passingSin * passingSin));
  const double fraction = capDepth > 0 ? passingDepth / capDepth : 1.0;
  emission.drawnCurrent = settings.current * fraction;
  emission.blockedCurrent = settings.current - emission.drawnCurrent;
  const double momentum = std::sqrt(kElectronMass * kBoltzmann * settings.TK);  // per component
  const double kT = settings.dE / emissionWidthInKT();                          // eV
  const double share = emission.drawnCurrent / settings.count;
  ShiftedSobol sequence;
  emission.rays.reserve(static_cast<std::size_t>(settings.count));
  for (int k = 0; k < settings.count; ++k) {
    const std::array<double, kDimensions> u = sequence.next();
    EmittedRay ray;
    // 1 - cos(polar) = u passingDepth, in the form that keeps its digits near the axis.
    const double depth = u[0] * passingDepth;
    ray.polar = 2.0 * std::asin(std::sqrt(0.5 * depth));
    ray.thermalPolar = momentum * std::sqrt(2.0) * boost::math::erf_inv(2.0 * u[1] - 1.0);
    ray.thermalAzimuthal = momentum * std::sqrt(2.0) * boost::math::erf_inv(2.0 * u[2] - 1.0);
    ray.energy = kT > 0 ? kT * boost::math::gamma_p_inv(2.0, u[3]) : 0.0;
    ray.current = share;
    emission.rays.push_back(ray);
  }
  return emission;
}

}  // namespace crtbeam::physical
