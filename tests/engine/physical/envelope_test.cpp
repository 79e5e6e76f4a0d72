// The envelope equation against independent solutions: a drift with space charge alone
// follows the universal beam-spread curve (with U* in place of U), the relativistic terms have
// the directions and sizes of the corrections, and the variational equations are the
// derivatives of the envelope with respect to NI.
#include "engine/physical/envelope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "analytic_fields.hpp"
#include "engine/physical/axial_table.hpp"
#include "engine/physical/ode.hpp"

namespace crtbeam::physical {
namespace {

struct DriftCase {
  double U, current, R0, dR0;
};

class SpaceChargeDrift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(SpaceChargeDrift, FollowsTheUniversalCurveWithCorrectedPotential) {
  const DriftCase c = GetParam();
  const ColumnFields fields{testing::constantPotential(c.U), testing::noCoil()};
  const BeamFactors beam = beamFactors({c.current, 0.0, 0.0});
  const double Ustar = c.U * (1.0 + kEpsilonR * c.U);
  const double K = beam.perveanceFactor / std::pow(Ustar, 1.5);
  const double Knonrelativistic = beam.perveanceFactor / std::pow(c.U, 1.5);
  using System = EnvelopeSystem<1, 0>;
  const System system(fields, beam, {0.0}, {c.R0, c.R0 / 0.3, 1000});
  double worst = 0, worstNonrelativistic = 0;
  for (double Z : {0.05, 0.1, 0.2, 0.3}) {
    System::State end{};
    ASSERT_EQ(integrateDense(system, system.start(c.R0, c.dR0), 0.0, Z, {}, end),
              IntegrationEnd::Reached);
    const double R = system.member(end, 0).R;
    worst = std::max(worst, std::abs(R / testing::universalRadius(K, c.R0, c.dR0, Z) - 1));
    worstNonrelativistic = std::max(
        worstNonrelativistic, std::abs(R / testing::universalRadius(Knonrelativistic, c.R0, c.dR0, Z) - 1));
  }
  EXPECT_LT(worst, 1e-3);
  // At these potentials the curve with U itself is off by more than the tolerance.
  if (kEpsilonR * c.U > 0.01) {
    EXPECT_GT(worstNonrelativistic, 2e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(Beams, SpaceChargeDrift,
                         ::testing::Values(DriftCase{1100, 0.028, 0.4e-3, -0.005},
                                           DriftCase{40000, 0.028, 1.0e-3, -0.004},
                                           DriftCase{40000, 0.2, 2.0e-3, 0.002},
                                           DriftCase{100000, 1.0, 1.5e-3, -0.02}));

// The relativistic coefficients against the non-relativistic ones at 40 kV: the electrostatic
// terms stronger by (1 + 2 er U) / (1 + er U), the magnetic term and the emittance weaker by
// 1 + er U, the space charge by (1 + er U)^1.5.
TEST(RelativisticCoefficients, HaveTheDirectionsAndSizesOfTheCorrections) {
  const double U = 40000, dU = 3e5, d2U = 2e7, b = 1e-3;
  const BeamFactors beam = beamFactors({0.03, 1e-3, 1000});
  const ParaxialCoefficients rel = paraxialCoefficients(kEpsilonR, U, dU, d2U, b, beam);
  const ParaxialCoefficients non = paraxialCoefficients(0.0, U, dU, d2U, b, beam);
  const double x = kEpsilonR * U;  // 0.0391 at 40 kV
  EXPECT_NEAR(rel.electric / non.electric, 1.0376, 5e-4);
  EXPECT_NEAR(rel.damping / non.damping, (1 + 2 * x) / (1 + x), 1e-12);
  EXPECT_NEAR(rel.magnetic / non.magnetic, 1 - 0.0376, 5e-4);
  EXPECT_NEAR(rel.emittance2 / non.emittance2, 1 / (1 + x), 1e-12);
  EXPECT_NEAR(rel.perveance / non.perveance, std::pow(1 + x, -1.5), 1e-12);
}

// dR/dNI and d2R/dNI^2 of the variational equations against central differences of R, through
// an accelerating field, a loop, space charge and emittance together; with the cathode's flux
// (its term grows as NI^2) and an aperture where the coil's field already moves the beam (the
// cut depends on NI through R there).
struct VariationCase {
  const char* name;
  double flux;  // Wb per ampere-turn through the cap
  std::optional<Aperture> aperture;
};

class VariationalEquations : public ::testing::TestWithParam<VariationCase> {};

TEST_P(VariationalEquations, AreTheDerivativesOfTheEnvelope) {
  auto potential = [](double z) {
    // U = 1000 + 39000 (1 + tanh((z - 0.05)/0.01)) / 2 and its derivatives.
    const double t = std::tanh((z - 0.05) / 0.01), s = 1 - t * t, w = 0.01;
    return AxialPotential{1000 + 19500 * (1 + t), 19500 * s / w, 19500 * -2 * t * s / (w * w),
                          0, 0};
  };
  const ColumnFields fields{potential, testing::loopField(0.12, 0.05)};
  BeamFactors beam = beamFactors({0.02, 1e-3, 1100});
  beam.fluxFactor = fluxFactor(GetParam().flux);
  const std::optional<Aperture>& aperture = GetParam().aperture;
  const double NI = 3000, h = 0.01;
  // The same steps for every excitation: the differences then see no change of step sizes.
  std::vector<double> steps;
  auto trace = [&](double excitation) {
    using System = EnvelopeSystem<1, 2>;
    System system(fields, beam, {excitation}, {4e-4, 4e-4 / 0.3, 1000});
    System::State x = system.start(4e-4, aperture ? 0.01 : -0.02);
    if (steps.empty()) {
      System::State y = x;
      EXPECT_EQ(throughAperture(system, y, 0.0, 0.3, aperture,
                                [&](System::State& state, double a, double b) {
                                  std::vector<double> piece;
                                  const IntegrationEnd end =
                                      integrateDense(system, state, a, b, {}, state, &piece);
                                  steps.insert(steps.end(), piece.begin() + (steps.empty() ? 0 : 1),
                                               piece.end());
                                  return end;
                                }),
                IntegrationEnd::Reached);
    }
    EXPECT_EQ(throughAperture(system, x, 0.0, 0.3, aperture,
                              [&](System::State& state, double a, double b) {
                                return integrateFixed(system, state, stepsBetween(steps, a, b));
                              }),
              IntegrationEnd::Reached);
    if (aperture) {
      EXPECT_LT(system.cutOf(0).rho, 1.0);
    }
    return system.member(x, 0);
  };
  const EnvelopePoint at = trace(NI), above = trace(NI + h), below = trace(NI - h);
  EXPECT_NEAR(at.S, (above.R - below.R) / (2 * h), 1e-7 * std::abs(at.S));
  EXPECT_NEAR(at.dS, (above.dR - below.dR) / (2 * h), 1e-7 * std::abs(at.dS));
  EXPECT_NEAR(at.T, (above.S - below.S) / (2 * h), 1e-6 * std::abs(at.T));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VariationalEquations,
    ::testing::Values(VariationCase{"shielded", 0.0, std::nullopt},
                      VariationCase{"flux", 5e-12, std::nullopt},
                      VariationCase{"fluxAndAperture", 5e-12, Aperture{0.03, 5e-4}},
                      VariationCase{"apertureAtTheStart", 5e-12, Aperture{0.0, 2e-4}}),
    [](const auto& info) { return std::string(info.param.name); });

// The coefficients the envelope reads from its table against those of the fields themselves,
// at random planes of three columns: within 1E-9 of each coefficient's largest size.
TEST(AxialTable, GivesTheFieldsCoefficientsToOnePartInABillion) {
  struct Case {
    CylinderLensGeometry lens;
    CoilGeometry coil;
  };
  const Case cases[] = {
      {{0.045, 0.016, 0.004, 1100, 40000}, {CoilKind::Loop, 0.1, 0.065}},
      {{0.03, 0.008, 0.0, 900, 25000}, {CoilKind::Shrouded, 0.08, 0.05, 0.02, 0.01, 0.006}},
      {{0.06, 0.012, 0.008, 2000, 60000}, {CoilKind::Solenoid, 0.15, 0.04, 0.03, 0.02}},
  };
  std::mt19937_64 random(12);
  for (const Case& c : cases) {
    const ImmersionPotential potential(c.lens);
    const CoilField coil(c.coil);
    const ColumnFields fields{[&](double z) { return potential.at(z); },
                              [&](double z) { return coil.perAmpereTurn(z); }};
    const double to = c.coil.center + 0.2;
    const AxialTable table(fields, 0.0, to, std::min(c.lens.Rc, c.coil.kind == CoilKind::Shrouded ? c.coil.halfWidth : c.coil.Rm) / 24);
    const BeamFactors beam{1e-3, 2e-9, 3e-8};
    std::array<double, 6> worst{}, largest{};
    std::uniform_real_distribution<double> zs(0.0, to);
    for (int k = 0; k < 2000; ++k) {
      const double z = zs(random);
      const AxialPotential u = potential.at(z);
      const ParaxialCoefficients want =
          paraxialCoefficients(kEpsilonR, u.U, u.dU, u.d2U, coil.perAmpereTurn(z).B, beam);
      const ParaxialCoefficients got = AxialTable::forBeam(table.at(z), beam);
      const double a[6] = {got.damping, got.electric, got.magnetic, got.perveance, got.emittance2, got.flux2};
      const double b[6] = {want.damping, want.electric, want.magnetic, want.perveance, want.emittance2, want.flux2};
      for (int q = 0; q < 6; ++q) {
        worst[q] = std::max(worst[q], std::abs(a[q] - b[q]));
        largest[q] = std::max(largest[q], std::abs(b[q]));
      }
    }
    for (int q = 0; q < 6; ++q) EXPECT_LE(worst[q], 1e-9 * largest[q]) << c.lens.Rc << " " << q;
  }
}

// A beam born in a uniform axial field (flux pi R0^2 B through its cathode), cold and without
// space charge, in a constant potential: R'' = -k^2 R + k^2 R0^4 / R^3 with k^2 = eta B^2/(8U*),
// whose solution from R(0) = R1, R'(0) = 0 is R^2 = R1^2 cos^2(kz) + (R0^4 / R1^2) sin^2(kz);
// born at R0 it stays there (the electrons leave the cathode without turning and go straight).
TEST(FluxTerm, IsTheCanonicalAngularMomentumOfABeamBornInAUniformField) {
  const double U = 20000, b = 2e-6, NI = 5000, R0 = 5e-4;  // B = 10 mT
  const ColumnFields fields{testing::constantPotential(U),
                            [b](double) { return AxialInduction{b, 0, 0, 0}; }};
  BeamFactors beam;
  beam.fluxFactor = fluxFactor(std::numbers::pi * R0 * R0 * b);
  const double k = std::sqrt(kEta * NI * NI * b * b / (8 * correctedPotential(U)));
  using System = EnvelopeSystem<1, 0>;
  for (const double R1 : {R0, 0.5 * R0, 2 * R0}) {
    System system(fields, beam, {NI}, {R0, R0 / 0.3, 1000});
    for (const double Z : {0.05, 0.13, 0.3}) {
      System::State end{};
      ASSERT_EQ(integrateDense(system, system.start(R1, 0.0), 0.0, Z, {}, end),
                IntegrationEnd::Reached);
      const double c = std::cos(k * Z), s = std::sin(k * Z);
      const double want = std::sqrt(R1 * R1 * c * c + std::pow(R0, 4) / (R1 * R1) * s * s);
      EXPECT_NEAR(system.member(end, 0).R, want, 1e-8 * R0) << R1 << " " << Z;
    }
  }
}

}  // namespace
}  // namespace crtbeam::physical
