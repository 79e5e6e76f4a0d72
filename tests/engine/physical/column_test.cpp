// The whole column through the program's fields: the worked design against the figures an
// independent calculation gives, the coil-off beam, a drift with space charge against the
// universal curve, relativity's direction and size, the warnings and the trajectory.
#include "engine/physical/column.hpp"

#include <gtest/gtest.h>

#include <boost/math/quadrature/gauss_kronrod.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "analytic_fields.hpp"
#include "engine/physical/constants.hpp"

namespace crtbeam::physical {
namespace {

// The spherical diode of the worked design (j = 7000 A/m^2, R0 = 1.1 mm, Ua = 1100 V,
// RkRa = 2.8), solved independently: (-alpha)^2 = 2.098058, alpha' = 1.933081.
constexpr GunStart kWorkedGun{0.028164668196646238, 0.0024078678752527797,
                              0.0008599528125902786, 0.00039285714285714293,
                              -0.3103312258624774};
// The column without traced rays: the envelope's focus and figures, which these tests pin.
ColumnDesign envelopeOnly(ColumnDesign design = {}) {
  design.rays = 0;
  return design;
}

const ColumnDesign kWorked = envelopeOnly();  // the start values, the coil's centre at 0.1 m

// The worked design with its gun shielded from the coil (no flux at the cathode).
ColumnDesign shielded(ColumnDesign design = envelopeOnly()) {
  design.cathodeField = CathodeField::Shielded;
  return design;
}

// A column through the real fields; it refers to itself, so it stays where it is made.
struct Column {
  ImmersionPotential potential;
  CoilField coil;
  ColumnSetup setup;

  Column(const CylinderLensGeometry& lens, const CoilGeometry& coilGeometry, const GunStart& gun,
         double Lscreen, double epsilonR = kEpsilonR)
      : potential(lens), coil(coilGeometry) {
    setup.fields = {[this](double z) { return potential.at(z); },
                    [this](double z) { return coil.perAmpereTurn(z); }, epsilonR,
                    [this](double z) { return potential.paraxialAt(z); }};
    setup.gun = gun;
    setup.R0 = 0.0011;
    setup.TK = 1050;
    setup.dE = defaultEnergySpread(setup.TK);
    setup.Ua = lens.Ua;
    setup.U2 = lens.U2;
    setup.Z0 = lens.Z0;
    setup.Rc = lens.Rc;
    setup.S = lens.S;
    setup.lens = coilGeometry.center;
    setup.Lscreen = Lscreen;
    setup.Rm = coilGeometry.Rm;
    setup.coilWidth =
        coilGeometry.kind == CoilKind::Shrouded ? coilGeometry.halfWidth : coilGeometry.Rm;
    setup.loop = coilGeometry.kind == CoilKind::Loop;
  }
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;

  ColumnResult trace(ColumnOptions options = {}) const { return traceColumn(setup, options); }
};

constexpr CylinderLensGeometry kWorkedLens{0.045, 0.016, 0.004, 1100, 40000};
constexpr CoilGeometry kWorkedCoil{CoilKind::Loop, 0.1, 0.065};

const ColumnWarning* findWarning(const ColumnResult& r, ColumnWarningKind kind) {
  for (const ColumnWarning& w : r.warnings) {
    if (w.kind == kind) return &w;
  }
  return nullptr;
}

TEST(WorkedColumn, FocusesNear4100AmpereTurnsWithASpotLedBySphericalAberration) {
  const ColumnResult r = evaluateColumn(shielded());
  ASSERT_TRUE(r.ok());
  const ColumnFigures& f = r.figures;
  ASSERT_TRUE(f.NI && f.spot && f.Cs && f.CsTrace && f.Cc && f.CcTrace);
  EXPECT_NEAR(*f.current, kWorkedGun.current, 1e-9 * kWorkedGun.current);
  EXPECT_NEAR(*f.Y0, kWorkedGun.Y0, 1e-9 * kWorkedGun.Y0);
  EXPECT_NEAR(*f.DY0, kWorkedGun.DY0, 1e-9);
  EXPECT_NEAR(*f.NI, 4100, 0.01 * 4100);
  // Traced through the real fields, the unapertured beam's spherical aberration is several
  // times the envelope's radius.
  EXPECT_GT(*f.spotSpherical, 2 * *f.spotEnvelope);
  EXPECT_EQ(f.spotPlane, SpotPlane::Image);
  EXPECT_GT(*f.spotPlaneZ, 0.1);
  EXPECT_NEAR(*f.spot, std::hypot(*f.spotEnvelope, *f.spotSpherical, *f.spotChromatic), 1e-15);
  EXPECT_NEAR(*f.CsTrace / *f.Cs, 1.0, 0.02);
  EXPECT_NEAR(*f.CcTrace / *f.Cc, 1.0, 0.02);
  EXPECT_DOUBLE_EQ(*f.alpha, *f.lensRadius / 0.21);
  // The anode plane sits at 1136.5 V, the gap's field reaching back; the loop's field reaches
  // the cathode; the gun's exit slope is steep.
  ASSERT_EQ(r.warnings.size(), 3u);
  EXPECT_EQ(r.warnings[0].kind, ColumnWarningKind::AnodePotential);
  EXPECT_NEAR(r.warnings[0].value, 1136.53, 0.01);
  EXPECT_EQ(r.warnings[1].kind, ColumnWarningKind::CathodeInField);
  EXPECT_NEAR(r.warnings[1].Z, -(kWorkedGun.Rk - kWorkedGun.Ra), 1e-12);
  // A loop's B at distance d from its centre is (1 + d^2/Rm^2)^-1.5 of its peak.
  const double d = 0.1 + kWorkedGun.Rk - kWorkedGun.Ra;
  EXPECT_NEAR(r.warnings[1].value, std::pow(1 + d * d / (0.065 * 0.065), -1.5), 1e-9);
  EXPECT_EQ(r.warnings[2].kind, ColumnWarningKind::SteepSlope);
  EXPECT_DOUBLE_EQ(r.warnings[2].Z, 0);
  EXPECT_DOUBLE_EQ(r.warnings[2].value, std::atan(-*f.DY0));
}

// With the cathode in the loop's field (the default) every electron carries the canonical
// angular momentum of the flux through its starting circle (Busch): the flux through the
// emitting cap, integrated over the spherical cap from Biot-Savart's field, gives the flux
// term's emittance; refocused with it, the envelope's spot grows from 103 to 234 um, as an
// independent calculation of the same equations finds.
TEST(WorkedColumn, TheCathodesFluxIsThroughTheCapAndWidensTheEnvelopesSpot) {
  const ColumnResult r = evaluateColumn(kWorked);
  ASSERT_TRUE(r.ok());
  const ColumnFigures& f = r.figures;
  ASSERT_TRUE(f.NI && f.fluxEmittance && f.cathodeFieldRatio && f.spotEnvelope);
  EXPECT_FALSE(findWarning(r, ColumnWarningKind::CathodeInField));
  const double d = 0.1 + kWorkedGun.Rk - kWorkedGun.Ra;
  EXPECT_NEAR(*f.cathodeFieldRatio, std::pow(1 + d * d / (0.065 * 0.065), -1.5), 1e-9);
  // The cap: radius of curvature Rk about the spheres' centre at Z = Ra, out to R0.
  using Kronrod = boost::math::quadrature::gauss_kronrod<double, 31>;
  const double Rk = kWorkedGun.Rk, Ra = kWorkedGun.Ra;
  const double edge = std::asin(kWorked.R0 / Rk);
  const double flux = Kronrod::integrate(
      [&](double t) {  // B . (-n), n the outward normal (sin t, -cos t) at polar angle t
        const MagneticPoint B =
            testing::biotSavart(0.065, Rk * std::sin(t), Ra - Rk * std::cos(t) - 0.1);
        return (B.Bz * std::cos(t) - B.Br * std::sin(t)) * 2 * std::numbers::pi * Rk * Rk *
               std::sin(t);
      },
      0.0, edge, 10, 1e-13);
  const double p = std::sqrt(2 * kElectronMass * kElementaryCharge * correctedPotential(40000));
  EXPECT_NEAR(*f.fluxEmittance, kElementaryCharge * *f.NI * flux / (2 * std::numbers::pi * p),
              1e-9 * *f.fluxEmittance);
  EXPECT_NEAR(*f.spotEnvelope, 234e-6, 0.01 * 234e-6);
  const ColumnResult off = evaluateColumn(shielded());
  EXPECT_NEAR(*off.figures.spotEnvelope, 103e-6, 0.01 * 103e-6);
  EXPECT_FALSE(off.figures.fluxEmittance || off.figures.cathodeFieldRatio);
}

// A laminar beam (a cold cathode) through an aperture is the part of the whole beam inside it:
// with space charge and the flux, behind the aperture the envelope is a/R(Za) times the whole
// beam's at every plane, and a/R(Za) squared of the current passes (the same NI for both).
TEST(DesignColumn, AnApertureTakesTheLaminarBeamsOuterPart) {
  for (const double Za : {0.0, 0.03}) {
    ColumnDesign whole = kWorked;
    whole.TK = 0;
    whole.dE = 0;
    whole.apertureZ = Za;  // an aperture wider than the beam: it cuts nothing, and the
    whole.apertureRadius = 1.0;  // trajectory has a point in its plane
    ColumnOptions options;
    options.NI = 4000;
    options.trajectory = true;
    options.crossChecks = false;
    const ColumnResult full = evaluateColumn(whole, options);
    const auto at = std::find_if(full.trajectory.begin(), full.trajectory.end(),
                                 [&](const TrajectoryPoint& p) { return p.Z >= Za; });
    ASSERT_NE(at, full.trajectory.end());
    ASSERT_DOUBLE_EQ(at->Z, Za);
    ColumnDesign cut = whole;
    cut.apertureRadius = 0.6 * at->R;
    const ColumnResult part = evaluateColumn(cut, options);
    ASSERT_TRUE(part.ok());
    EXPECT_NEAR(*part.figures.transmission, 0.36, 1e-9) << Za;
    EXPECT_NEAR(*part.figures.transmittedCurrent, 0.36 * *full.figures.current, 1e-9) << Za;
    EXPECT_NEAR(*part.figures.spotEnvelope, 0.6 * *full.figures.spotEnvelope,
                1e-7 * *full.figures.spotEnvelope)
        << Za;
    EXPECT_NEAR(*part.figures.lensRadius, 0.6 * *full.figures.lensRadius,
                1e-7 * *full.figures.lensRadius)
        << Za;
    EXPECT_NEAR(*part.figures.fluxEmittance, 0.36 * *full.figures.fluxEmittance,
                1e-12 * *full.figures.fluxEmittance);
    EXPECT_EQ(*full.figures.transmission, 1.0);
  }
}

// With the coil off the immersion lens alone puts a waist at Z = 130.5 mm, and the beam
// reaches Z = 0.1 m at R = 1.6 mm, converging: Busch's estimate has no positive power.
TEST(WorkedColumn, WithTheCoilOffTheImmersionLensWaistsAt130Millimetres) {
  ColumnOptions options;
  options.NI = 0;
  options.trajectory = true;
  const ColumnResult r = evaluateColumn(kWorked, options);
  const auto waist = std::min_element(
      r.trajectory.begin(), r.trajectory.end(),
      [](const TrajectoryPoint& a, const TrajectoryPoint& b) { return a.Z > 0.05 && a.R < b.R; });
  EXPECT_NEAR(waist->Z, 0.1305, 0.5e-3);
  EXPECT_NEAR(*r.figures.lensRadius, 1.6e-3, 0.05e-3);
  EXPECT_LT(*r.figures.lensSlope, 0);
  EXPECT_FALSE(r.figures.NIBusch);
  EXPECT_FALSE(r.figures.coilFocalLength || r.figures.Cs || r.figures.Cc);
}

TEST(WorkedColumn, TrajectoryIsContinuousFromTheAnodeToTheScreen) {
  const Column column(kWorkedLens, kWorkedCoil, kWorkedGun, 0.21);
  ColumnOptions options;
  options.trajectory = true;
  const ColumnResult r = column.trace(options);
  ASSERT_GT(r.trajectory.size(), 620u);
  EXPECT_DOUBLE_EQ(r.trajectory.front().Z, 0);
  EXPECT_DOUBLE_EQ(r.trajectory.front().R, kWorkedGun.Y0);
  EXPECT_DOUBLE_EQ(r.trajectory.back().Z, 0.31);
  EXPECT_DOUBLE_EQ(r.trajectory.back().R, *r.figures.spotEnvelope);
  for (std::size_t k = 1; k < r.trajectory.size(); ++k) {
    const TrajectoryPoint& p = r.trajectory[k];
    ASSERT_GT(p.Z, r.trajectory[k - 1].Z);
    ASSERT_LE(p.Z - r.trajectory[k - 1].Z, 0.5e-3 + 1e-15);
    EXPECT_DOUBLE_EQ(p.U, column.potential.at(p.Z).U);
    EXPECT_DOUBLE_EQ(p.B, *r.figures.NI * column.coil.perAmpereTurn(p.Z).B);
  }
}

// U2 = Ua: no immersion lens; the coil off and the cathode cold: space charge alone spreads
// the beam along the universal curve, with U* in place of U.
TEST(DriftColumn, SpreadsAlongTheUniversalCurve) {
  for (const double U : {1100.0, 20000.0}) {
    for (const double current : {0.002, 0.03}) {
      const GunStart gun{current, 0.0024, 0.00086, 0.0004, -0.01};
      Column column({0.045, 0.016, 0.004, U, U}, kWorkedCoil, gun, 0.21);
      column.setup.TK = 0;
      ColumnOptions options;
      options.NI = 0;
      const ColumnResult r = column.trace(options);
      const double Ustar = U * (1 + kEpsilonR * U);
      const double K = current / (4 * std::numbers::pi * kVacuumPermittivity *
                                  std::sqrt(2 * kEta) * std::pow(Ustar, 1.5));
      EXPECT_NEAR(*r.figures.spotEnvelope / testing::universalRadius(K, 0.0004, -0.01, 0.31), 1,
                  1e-3)
          << U << " V, " << current << " A";
      EXPECT_FALSE(findWarning(r, ColumnWarningKind::AnodePotential));
    }
  }
}

// In a constant potential a ray's path depends on NI^2 / U* alone: the focus needs
// sqrt(U*/U) more ampere-turns than without relativity. Through the worked column the
// electrostatic terms grow too, so the excitation grows by less; the asymptotic focal lengths
// of the immersion lens keep the ratio sqrt(Ua*/U2*) either way.
TEST(Relativity, NeedsMoreAmpereTurnsBySqrtOfTheCorrectedPotential) {
  const GunStart pencil{0, 0.0024, 0.00086, 0.0004, 0.0};
  const double U = 40000, correction = std::sqrt(1 + kEpsilonR * U);
  std::array<double, 2> drift{}, worked{};
  for (int relativistic = 0; relativistic < 2; ++relativistic) {
    const double eR = relativistic ? kEpsilonR : 0.0;
    Column flat({0.045, 0.016, 0.004, U, U}, kWorkedCoil, pencil, 0.21, eR);
    flat.setup.TK = 1e-3;
    ColumnOptions options;
    options.crossChecks = false;
    drift[relativistic] = *flat.trace(options).figures.NI;
    const Column column(kWorkedLens, kWorkedCoil, kWorkedGun, 0.21, eR);
    const ColumnResult r = column.trace(options);
    worked[relativistic] = *r.figures.NI;
    const double Ua = kWorkedLens.Ua * (1 + eR * kWorkedLens.Ua);
    const double U2 = kWorkedLens.U2 * (1 + eR * kWorkedLens.U2);
    EXPECT_NEAR(*r.figures.immersionFocalObject / *r.figures.immersionFocalImage,
                std::sqrt(Ua / U2), 1e-9);
  }
  EXPECT_NEAR(drift[1] / drift[0], correction, 1e-6);
  EXPECT_GT(worked[1] / worked[0], 1.005);
  EXPECT_LT(worked[1] / worked[0], correction);
}

struct WarningCase {
  const char* name;
  double Lscreen, Rc, Rm;
  ColumnWarningKind expected;
};

class ColumnWarnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(ColumnWarnings, ComeOnceEachInTheOrderFound) {
  const WarningCase c = GetParam();
  ColumnDesign design = envelopeOnly();
  design.Lscreen = c.Lscreen;
  design.Rc = c.Rc;
  design.Rm = c.Rm;
  const ColumnResult r = evaluateColumn(design);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(findWarning(r, c.expected)) << c.name;
  for (std::size_t i = 0; i < r.warnings.size(); ++i) {
    for (std::size_t j = i + 1; j < r.warnings.size(); ++j) {
      EXPECT_NE(r.warnings[i].kind, r.warnings[j].kind);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Designs, ColumnWarnings,
    ::testing::Values(WarningCase{"a screen closer than 2 Rm", 0.1, 0.016, 0.065,
                                  ColumnWarningKind::ThinLensInvalid},
                      // 50 m wide: 40 NIu move the immersion lens's waist at 130 mm hardly.
                      WarningCase{"a loop too wide to focus", 0.21, 0.016, 50,
                                  ColumnWarningKind::CoilTooWeak},
                      WarningCase{"narrow cylinders", 0.21, 0.004, 0.065,
                                  ColumnWarningKind::BeamAtElectrode}));

struct RefusedCase {
  const char* name;
  void (*change)(ColumnDesign&);
  std::vector<std::string> inputs;
};

class RefusedDesigns : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedDesigns, AreAnErrorNamingTheInputs) {
  const RefusedCase c = GetParam();
  ColumnDesign design = envelopeOnly();
  c.change(design);
  const ColumnResult r = evaluateColumn(design);
  ASSERT_FALSE(r.ok()) << c.name;
  EXPECT_EQ(r.error->inputs, c.inputs) << r.error->message;
  EXPECT_FALSE(r.error->message.empty());
  EXPECT_FALSE(r.figures.NI);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedDesigns,
    ::testing::Values(
        RefusedCase{"RkRa beyond 6", [](ColumnDesign& d) { d.RkRa = 7; }, {"RkRa"}},
        RefusedCase{"no current density", [](ColumnDesign& d) { d.j = 0; }, {"j"}},
        RefusedCase{"a negative anode", [](ColumnDesign& d) { d.Ua = -1; }, {"Ua"}},
        RefusedCase{"a cap wider than the cathode", [](ColumnDesign& d) { d.R0 = 0.01; },
                    {"j", "R0", "Ua", "RkRa"}},
        RefusedCase{"no cylinders", [](ColumnDesign& d) { d.Rc = 0; }, {"Rc"}},
        RefusedCase{"a negative gap", [](ColumnDesign& d) { d.S = -1e-3; }, {"S"}},
        RefusedCase{"no second potential", [](ColumnDesign& d) { d.U2 = 0; }, {"U2"}},
        RefusedCase{"no throw", [](ColumnDesign& d) { d.Lscreen = 0; }, {"Lscreen"}},
        RefusedCase{"a screen before the anode",
                    [](ColumnDesign& d) {
                      d.lens = -0.5;
                      d.Lscreen = 0.2;
                    },
                    {"Lscreen", "lens"}},
        RefusedCase{"a solenoid thicker than its bore",
                    [](ColumnDesign& d) {
                      d.coil = CoilKind::Solenoid;
                      d.Tc = 0.2;
                    },
                    {"Rm", "Tc"}},
        RefusedCase{"a bell of no width",
                    [](ColumnDesign& d) {
                      d.coil = CoilKind::Shrouded;
                      d.halfWidth = 0;
                    },
                    {"halfWidth"}},
        RefusedCase{"a cathode below 0 K", [](ColumnDesign& d) { d.TK = -1; }, {"TK"}},
        RefusedCase{"a negative energy spread", [](ColumnDesign& d) { d.dE = -0.1; }, {"dE"}},
        RefusedCase{"a current density not a number",
                    [](ColumnDesign& d) { d.j = std::nan(""); }, {"j"}}));

// Designs drawn at random over wide ranges (a fixed seed): each is an error or a column, with
// no figure that is not a number and no warning twice.
TEST(DesignColumn, RandomDesignsGiveFiguresOrAnErrorNeverNonsense) {
  std::mt19937 random(20240611);
  auto draw = [&random](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  int columns = 0;
  for (int k = 0; k < 16; ++k) {
    ColumnDesign d = envelopeOnly();
    d.j = draw(1000, 20000);
    d.R0 = draw(2e-4, 2e-3);
    d.Ua = draw(300, 3000);
    d.RkRa = draw(1.0, 6.5);
    d.TK = draw(0, 1500);
    d.Z0 = draw(0.01, 0.1);
    d.Rc = draw(0.005, 0.03);
    d.S = draw(0, 0.01);
    d.U2 = draw(5000, 80000);
    d.Lscreen = draw(0.05, 0.5);
    d.Rm = draw(0.02, 0.1);
    d.lens = draw(d.Z0, 0.3);
    d.coil = static_cast<CoilKind>(k % 3);
    d.halfWidth = draw(0.003, 0.03);
    const ColumnResult r = evaluateColumn(d);
    if (!r.ok()) {
      EXPECT_FALSE(r.error->inputs.empty()) << r.error->message;
      continue;
    }
    ++columns;
    EXPECT_TRUE(r.figures.NI && *r.figures.NI >= 0);
    for (const ColumnFigureName& figure : columnFigureNames()) {
      const std::optional<double> value = r.figures.*figure.figure;
      EXPECT_TRUE(!value || std::isfinite(*value)) << figure.name << " of design " << k;
    }
    for (std::size_t i = 0; i < r.warnings.size(); ++i) {
      EXPECT_TRUE(std::isfinite(r.warnings[i].Z) && std::isfinite(r.warnings[i].value));
      for (std::size_t j = i + 1; j < r.warnings.size(); ++j) {
        EXPECT_NE(r.warnings[i].kind, r.warnings[j].kind);
      }
    }
  }
  EXPECT_GE(columns, 8);
}

// The envelope on the screen at a given excitation, traced alone at a tight tolerance.
TrajectoryPoint screenAt(const ColumnDesign& design, double NI) {
  ColumnOptions options;
  options.NI = NI;
  options.trajectory = true;
  options.crossChecks = false;
  options.tolerance = 1e-11;
  return evaluateColumn(design, options).trajectory.back();
}

// Near U2 = 23.8 kV the immersion lens alone puts its broad crossover just in front of the
// screen: R(Zs) first dips by a few per cent near 160 A as that waist shrinks and recedes
// (R'(Zs) > 0 and rising), which is no focus; the coil brings a waist across the screen near
// 3 900 A. The search finds the latter, checked against traces of its own at 1E-11.
TEST(FocusSearch, PassesOverTheShrinkingCrossoverToTheWaistThatReachesTheScreen) {
  for (const double U2 : {23750.0, 23775.0, 23800.0}) {
    ColumnDesign design = envelopeOnly();
    design.lens = 0.14;
    design.U2 = U2;
    const ColumnResult r = evaluateColumn(design);
    ASSERT_TRUE(r.ok() && r.figures.NI) << U2;
    EXPECT_FALSE(findWarning(r, ColumnWarningKind::CoilTooWeak)) << U2;
    EXPECT_FALSE(findWarning(r, ColumnWarningKind::NotConverged)) << U2;
    const double NI = *r.figures.NI;
    EXPECT_GT(NI, 3000) << U2;
    // A local minimum of R(Zs), to the tight traces' resolution.
    const double R = screenAt(design, NI).R;
    for (const double side : {-1.0, 1.0}) {
      EXPECT_LT(R, screenAt(design, NI * (1 + side * 1e-4)).R) << U2;
    }
    // Below it the beam converges onto the screen: a waist crosses it in this valley.
    EXPECT_LT(screenAt(design, NI - 200).dR, 0) << U2;
    // The dip near 160 A: R'(Zs) positive and rising from NI = 0 on.
    double previous = screenAt(design, 0).dR;
    EXPECT_GT(previous, 0);
    for (const double low : {60.0, 120.0, 180.0}) {
      const double dR = screenAt(design, low).dR;
      EXPECT_GT(dR, previous) << U2 << " at " << low << " A";
      previous = dR;
    }
  }
}

// A cold cathode (68 K) and a bell: the waist on the screen is a few micrometres wide and
// moves with NI faster than the refinement's fixed steps, taken at one excitation, can follow
// at another; the solved NI is still the minimum of R(Zs) of traces at 1E-11, to 2E-6.
TEST(FocusSearch, FollowsANarrowWaistThatMovesWithTheExcitation) {
  ColumnDesign design = envelopeOnly();
  design.j = 2773;
  design.R0 = 0.001319;
  design.Ua = 558.2;
  design.RkRa = 1.955;
  design.TK = 68.23;
  design.Z0 = 0.08994;
  design.Rc = 0.008432;
  design.S = 0.004179;
  design.U2 = 10024;
  design.Lscreen = 0.1494;
  design.lens = 0.2091;
  design.coil = CoilKind::Shrouded;
  design.halfWidth = 0.02925;
  const ColumnResult r = evaluateColumn(design);
  ASSERT_TRUE(r.ok() && r.figures.NI);
  EXPECT_FALSE(findWarning(r, ColumnWarningKind::NotConverged));
  const double NI = *r.figures.NI;
  const double R = screenAt(design, NI).R;
  EXPECT_LT(R, 1e-5);
  for (const double side : {-1.0, 1.0}) {
    EXPECT_LT(R, screenAt(design, NI * (1 + side * 2e-6)).R) << side;
  }
}

// The shrouded lens (a = 10 mm) of the worked design: the beam arrives converging towards the
// immersion lens's crossover 3.05 a behind the coil's centre. Glaser's bell field images that
// point (the asymptote of the incoming beam) at z_i = -a f'(0)/f(0), where the ray
// f(phi) / sin(phi), f = c1 sin(omega phi) + c cos(omega phi), z = a cot(phi), has its
// incoming asymptote through the crossover, -a f'(pi)/f(pi) = z_c. The first omega that puts
// the image on the screen gives NI = pi NIu sqrt(omega^2 - 1); the beam's space charge and
// emittance shift the envelope's focus from it by a few per cent.
TEST(FocusSearch, FindsTheShroudedLensFocusWhereGlasersBellImagesTheCrossover) {
  ColumnDesign design = envelopeOnly();
  design.coil = CoilKind::Shrouded;
  const ColumnResult r = evaluateColumn(design);
  ASSERT_TRUE(r.ok() && r.figures.NI);
  EXPECT_FALSE(findWarning(r, ColumnWarningKind::CoilTooWeak));
  EXPECT_FALSE(findWarning(r, ColumnWarningKind::NotConverged));

  // The crossover of the coil-off beam, by a trace of its own.
  ColumnOptions off;
  off.NI = 0;
  off.trajectory = true;
  off.crossChecks = false;
  const ColumnResult coilOff = evaluateColumn(design, off);
  const auto crossover = std::min_element(
      coilOff.trajectory.begin(), coilOff.trajectory.end(),
      [](const TrajectoryPoint& a, const TrajectoryPoint& b) { return a.R < b.R; });
  const double a = design.halfWidth;
  const double zc = (crossover->Z - design.lens) / a, zs = design.Lscreen / a;
  EXPECT_NEAR(zc, 3.05, 0.05);
  auto imageMinusScreen = [&](double omega) {
    const double sn = std::sin(omega * std::numbers::pi), cs = std::cos(omega * std::numbers::pi);
    const double c1 = (omega * sn - zc * cs) / (omega * cs + zc * sn);  // with c = 1
    return -omega * c1 - zs;
  };
  // As omega rises from 1 the image moves from the crossover upstream to infinity (the beam
  // leaves the lens parallel, having crossed the axis inside it) and comes back from far
  // behind: the first fall through the screen, below omega = 2, is the focus.
  double lo = 1.0 + 1e-9, hi = lo;
  while (!(imageMinusScreen(lo) > 0 && imageMinusScreen(hi) <= 0) && hi < 2) {
    lo = hi;
    hi += 1e-3;
  }
  ASSERT_LT(hi, 2);
  for (int i = 0; i < 100; ++i) {
    const double mid = 0.5 * (lo + hi);
    (imageMinusScreen(mid) > 0 ? lo : hi) = mid;
  }
  const double omega = 0.5 * (lo + hi);
  const double NI = std::numbers::pi * testing::excitationUnit(design.U2) *
                    std::sqrt(omega * omega - 1);
  EXPECT_NEAR(*r.figures.NI / NI, 1.0, 0.03) << "closed form " << NI << " A";
}

// Cylinders of 3 mm about the worked gun's beam: its edge ray leaves the anode at
// DY0 = -0.31, crosses the axis and meets the wall 11 mm on, nearly straight (the coil's field
// there bends it by under 2 %). It cannot reach the screen: that is said, and the spot's
// aberrations (and the spot) are none, while the envelope's figures stay.
TEST(DesignColumn, AnEdgeRayThatMeetsTheElectrodesIsSaidSoNotUnconverged) {
  ColumnDesign design = envelopeOnly();
  design.Rc = 0.003;
  const ColumnResult r = evaluateColumn(design);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(findWarning(r, ColumnWarningKind::NotConverged));
  const ColumnWarning* wall = findWarning(r, ColumnWarningKind::RayAtElectrode);
  ASSERT_TRUE(wall);
  EXPECT_EQ(wall->value, design.Rc);
  ASSERT_TRUE(r.figures.Y0 && r.figures.DY0);
  EXPECT_NEAR(std::abs(*r.figures.Y0 + *r.figures.DY0 * wall->Z) / design.Rc, 1.0, 0.02);
  EXPECT_FALSE(r.figures.spotSpherical || r.figures.spotChromatic || r.figures.spot);
  EXPECT_TRUE(r.figures.spotEnvelope && r.figures.NI);
}

TEST(DesignColumn, RunsForEachKindOfCoil) {
  for (const CoilKind kind : {CoilKind::Loop, CoilKind::Solenoid, CoilKind::Shrouded}) {
    ColumnDesign design = envelopeOnly();
    design.coil = kind;
    const ColumnResult r = evaluateColumn(design);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.figures.NI && r.figures.spot && r.figures.Cs) << coilKindName(kind);
    EXPECT_EQ(parseCoilKind(coilKindName(kind)), kind);
    EXPECT_FALSE(findWarning(r, ColumnWarningKind::NotConverged)) << coilKindName(kind);
  }
  EXPECT_FALSE(parseCoilKind("coil"));
}

}  // namespace
}  // namespace crtbeam::physical
