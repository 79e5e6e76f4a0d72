#include "engine/physical/column.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <exception>
#include <new>
#include <numbers>

#include "platform/without_iostream.hpp"
#include <boost/math/quadrature/gauss_kronrod.hpp>

#include "engine/physical/constants.hpp"
#include "engine/physical/envelope.hpp"
#include "engine/physical/focus.hpp"
#include "engine/physical/gun.hpp"
#include "engine/physical/input_errors.hpp"
#include "engine/physical/lens_properties.hpp"
#include "engine/physical/off_axis_fields.hpp"
#include "engine/physical/ode.hpp"

namespace crtbeam::physical {

// The division by the elementary charge gives the spread in volts, the unit of an explicit dE:
// about 0.21 V at 1000 K, and 0 at 0 K.
double defaultEnergySpread(double TK) { return 2.45 * kBoltzmann * TK / kElementaryCharge; }

std::string_view coilKindName(CoilKind kind) {
  switch (kind) {
    case CoilKind::Loop: return "loop";
    case CoilKind::Solenoid: return "solenoid";
    case CoilKind::Shrouded: return "shrouded";
  }
  return "";
}

// The inverse of coilKindName, by exact, case-sensitive comparison: "loop" is found, "Loop" is
// not. A new kind has to be added to this list as well as to the switch above, or its name will
// not parse.
std::optional<CoilKind> parseCoilKind(std::string_view name) {
  for (const CoilKind kind : {CoilKind::Loop, CoilKind::Solenoid, CoilKind::Shrouded}) {
    if (name == coilKindName(kind)) return kind;
  }
  return std::nullopt;
}

std::span<const ColumnInputName> columnInputNames() {
  using D = ColumnDesign;
  static constexpr ColumnInputName kNames[] = {
      {"j", "A/m2", &D::j},       {"R0", "m", &D::R0},           {"Ua", "V", &D::Ua},
      {"RkRa", "1", &D::RkRa},    {"TK", "K", &D::TK},           {"Z0", "m", &D::Z0},
      {"Rc", "m", &D::Rc},        {"S", "m", &D::S},             {"U2", "V", &D::U2},
      {"Lscreen", "m", &D::Lscreen}, {"Rm", "m", &D::Rm},        {"lens", "m", &D::lens},
      {"Lc", "m", &D::Lc},        {"Tc", "m", &D::Tc},           {"halfWidth", "m", &D::halfWidth},
      {"apertureZ", "m", &D::apertureZ},
  };
  return kNames;
}

std::string_view cathodeFieldName(CathodeField field) {
  return field == CathodeField::Coil ? "coil" : "shielded";
}

std::string_view focusByName(FocusBy focus) {
  return focus == FocusBy::Rays ? "rays" : "envelope";
}

std::string_view spotPlaneName(SpotPlane plane) {
  return plane == SpotPlane::Image ? "image" : "screen";
}

std::string_view columnWarningName(ColumnWarningKind kind) {
  switch (kind) {
    case ColumnWarningKind::ThinLensInvalid: return "thinLensInvalid";
    case ColumnWarningKind::AnodePotential: return "anodePotential";
    case ColumnWarningKind::CathodeInField: return "cathodeInField";
    case ColumnWarningKind::CoilTooWeak: return "coilTooWeak";
    case ColumnWarningKind::NotConverged: return "notConverged";
    case ColumnWarningKind::SteepSlope: return "steepSlope";
    case ColumnWarningKind::BeamAtElectrode: return "beamAtElectrode";
    case ColumnWarningKind::RayAtElectrode: return "rayAtElectrode";
    case ColumnWarningKind::WaistShort: return "waistShort";
    case ColumnWarningKind::RayOutsideCoilModel: return "rayOutsideCoilModel";
  }
  return "";
}

std::span<const ColumnFigureName> columnFigureNames() {
  using F = ColumnFigures;
  static constexpr ColumnFigureName kNames[] = {
      {"NI", "A", &F::NI},
      {"NIBusch", "A", &F::NIBusch},
      {"coilFocalLength", "m", &F::coilFocalLength},
      {"coilAsymptoticFocalLength", "m", &F::coilAsymptoticFocalLength},
      {"lensRadius", "m", &F::lensRadius},
      {"lensSlope", "1", &F::lensSlope},
      {"alpha", "1", &F::alpha},
      {"current", "A", &F::current},
      {"transmittedCurrent", "A", &F::transmittedCurrent},
      {"transmission", "1", &F::transmission},
      {"cathodeFieldRatio", "1", &F::cathodeFieldRatio},
      {"fluxEmittance", "m rad", &F::fluxEmittance},
      {"Rk", "m", &F::Rk},
      {"Ra", "m", &F::Ra},
      {"Y0", "m", &F::Y0},
      {"DY0", "1", &F::DY0},
      {"startPotential", "V", &F::startPotential},
      {"immersionFocalObject", "m", &F::immersionFocalObject},
      {"immersionFocalImage", "m", &F::immersionFocalImage},
      {"immersionFocalPointObject", "m", &F::immersionFocalPointObject},
      {"immersionFocalPointImage", "m", &F::immersionFocalPointImage},
      {"spotEnvelope", "m", &F::spotEnvelope},
      {"spotSpherical", "m", &F::spotSpherical},
      {"spotChromatic", "m", &F::spotChromatic},
      {"spot", "m", &F::spot},
      {"spotPlaneZ", "m", &F::spotPlaneZ},
      {"Cs", "m", &F::Cs},
      {"Cc", "m", &F::Cc},
      {"CsTrace", "m", &F::CsTrace},
      {"CcTrace", "m", &F::CcTrace},
      {"spotRms", "m", &F::spotRms},
      {"spot50", "m", &F::spot50},
      {"spot90", "m", &F::spot90},
      {"peakCurrentDensity", "A/m2", &F::peakCurrentDensity},
      {"bestFocusZ", "m", &F::bestFocusZ},
      {"spot90Best", "m", &F::spot90Best},
      {"NIEnvelope", "A", &F::NIEnvelope},
      {"lostOnAperture", "A", &F::lostOnAperture},
      {"lostOnFirstCylinder", "A", &F::lostOnFirstCylinder},
      {"lostOnSecondCylinder", "A", &F::lostOnSecondCylinder},
  };
  return kNames;
}

namespace {

// The trajectory and the warnings look at the envelope at least this often, m; over a column
// longer than kMaxSamples of those, kMaxSamples times over its length, so that the trajectory's
// rows stay bounded whatever the design.
constexpr double kSampleSpacing = 0.5e-3;
constexpr double kMaxSamples = 8000;
// The focus search's range, in NIu.
constexpr int kScanUnits = 40;
// The axial table's steps in the smaller of the cylinders' radius and the coil's width.
constexpr double kTablePerWidth = 24;
// The table reaches this many of the cylinders' radii past the gap and of the coil's widths past
// the coil (beyond, where the fields are nearly spent and a trace takes long steps, the fields'
// functions serve), and has at most kTableIntervals intervals (a design whose fields would need
// more has the rest from the functions), so that its size stays bounded whatever the design.
constexpr double kTableReach = 16;
constexpr double kTableIntervals = 16384;

// Keeps the first warning of each kind and drops later ones, so a steep stretch sampled a hundred
// times gives one entry, with the Z and value where it began. Kinds shared by several stages, such
// as NotConverged, therefore report the earliest failing stage. It writes through a reference into
// the result's list, which must outlive it.
class Warnings {
 public:
  explicit Warnings(std::vector<ColumnWarning>& list) : list_(list) {}
  void add(ColumnWarningKind kind, double Z, double value) {
    for (const ColumnWarning& w : list_) {
      if (w.kind == kind) return;
    }
    list_.push_back({kind, Z, value});
  }

 private:
  std::vector<ColumnWarning>& list_;
};

// int b^2 dz over the whole axis, in z = lens + width sinh(s).
double integralOfInductionSquared(const ColumnSetup& s) {
  // The substitution packs the nodes near the coil and spreads them out along the tails; width
  // cosh(t) is its dz/dt. The limits, about 12.2 either way, reach 100000 coil widths from the
  // centre. The induction is per ampere-turn, so the integral is too, squared.
  auto integrand = [&](double t) {
    const double b = s.fields.induction(s.lens + s.coilWidth * std::sinh(t)).B;
    return b * b * s.coilWidth * std::cosh(t);
  };
  const double far = std::asinh(1e5);
  return boost::math::quadrature::gauss_kronrod<double, 31>::integrate(integrand, -far, far, 15,
                                                                       1e-12);
}

struct EnvelopeAtPlanes {
  bool converged = false;
  double reached = 0;    // the last Z the trace reached, m
  EnvelopePoint lens;    // at the coil's centre
  EnvelopePoint screen;
  BeamCut cut;           // what the aperture leaves of the beam
};

// The envelope at NI from Z = 0 to the screen, sampled for the warnings and the trajectory.
// On the focus search's fixed steps when it leaves them (with their coefficients on its tape),
// else by adaptive steps.
EnvelopeAtPlanes traceFinalEnvelope(const ColumnSetup& s, const ColumnOptions& o,
                                    const BeamFactors& beam, const EnvelopeScales& scales,
                                    double NI, double maxStep, const std::vector<double>& steps,
                                    const AxialTable& table, FieldTape& tape,
                                    Warnings& warnings,
                                    std::vector<TrajectoryPoint>& trajectory) {
  using System = EnvelopeSystem<1, 0>;
  tape.rewind();
  System system(s.fields, beam, {NI}, scales, &table, steps.empty() ? nullptr : &tape);
  const double screen = s.lens + s.Lscreen;
  const double spacing = std::max(kSampleSpacing, screen / kMaxSamples);
  EnvelopeAtPlanes planes;
  auto sample = [&](double Z, const EnvelopePoint& e) {
    if (std::atan(std::abs(e.dR)) > 0.2) {
      warnings.add(ColumnWarningKind::SteepSlope, Z, std::atan(std::abs(e.dR)));
    }
    if (std::abs(Z - s.Z0) > 0.5 * s.S && e.R >= 0.8 * s.Rc) {
      warnings.add(ColumnWarningKind::BeamAtElectrode, Z, e.R);
    }
    if (o.trajectory) {
      trajectory.push_back({Z, e.R, e.dR, s.fields.paraxial(Z).U, NI * s.fields.induction(Z).B});
    }
  };
  System::State x = system.start(s.gun.Y0, s.gun.DY0);
  auto at = [&](const System::State& state) { return radiusOf(system.member(state, 0)); };
  sample(0.0, at(x));
  if (s.lens <= 0) planes.lens = at(x);
  double pieceEnd = screen;  // the end of the piece being traced (the aperture's plane, the screen)
  bool lensTaken = false;
  auto onStep = [&](const auto& stepper) {
    const double z0 = stepper.previous_time();
    const double z1 = std::min(stepper.current_time(), pieceEnd);
    System::State inside{};
    if (!lensTaken && z0 < s.lens && s.lens <= z1 && s.lens < pieceEnd) {
      stepper.calc_state(s.lens, inside);
      planes.lens = at(inside);
      lensTaken = true;
    }
    const int n = std::max(1, static_cast<int>(std::ceil((z1 - z0) / spacing)));
    for (int k = 1; k <= n; ++k) {
      const double Z = k == n ? z1 : z0 + (z1 - z0) * k / n;
      stepper.calc_state(Z, inside);
      sample(Z, at(inside));
    }
    planes.reached = z1;
    return true;
  };
  auto piece = [&](System::State& state, double a, double b) {
    pieceEnd = b;
    if (a > 0 && s.lens == a) {  // the aperture at the coil's centre: the beam it leaves
      planes.lens = at(state);
      lensTaken = true;
    }
    if (steps.empty()) {
      IntegrationSettings settings;
      settings.tolerance = o.tolerance;
      settings.maxStep = maxStep;
      return integrateDense(system, state, a, b, settings, onStep, state);
    }
    return integrateFixedDense(system, state, stepsBetween(steps, a, b), onStep, state);
  };
  planes.converged =
      throughAperture(system, x, 0.0, screen, s.aperture, piece) == IntegrationEnd::Reached;
  planes.screen = at(x);
  planes.cut = system.cutOf(0);
  return planes;
}

// The envelope with the coil off at the coil's centre, or none when the trace fails.
std::optional<EnvelopePoint> coilOffAtLens(const ColumnSetup& s, const ColumnOptions& o,
                                           const BeamFactors& beam, const EnvelopeScales& scales,
                                           double maxStep, const AxialTable& table) {
  using System = EnvelopeSystem<1, 0>;
  System system(s.fields, beam, {0.0}, scales, &table);
  IntegrationSettings settings;
  settings.tolerance = o.tolerance;
  settings.maxStep = maxStep;
  System::State x = system.start(s.gun.Y0, s.gun.DY0);
  if (s.lens > 0 && throughAperture(system, x, 0.0, s.lens, s.aperture,
                                    [&](System::State& state, double a, double b) {
                                      return integrateDense(system, state, a, b, settings, state);
                                    }) != IntegrationEnd::Reached) {
    return std::nullopt;
  }
  return radiusOf(system.member(x, 0));
}

// The fields off the axis from the axial ones by the series of Laplace's equation, as far as
// their derivatives go: U - r^2 U''/4 + r^4 U''''/64, B_z = B - r^2 B''/4,
// B_r = -r B'/2 + r^3 B'''/16, A_theta = r B/2 - r^3 B''/16 (the fields of a traceColumn given
// as functions).
struct AxialSeriesFields {
  const ColumnFields* fields = nullptr;
  double NI = 0;
  ElectricPoint electric(double r, double z) const {
    const AxialPotential u = fields->potential(z);
    const double r2 = r * r;
    return {u.U - r2 * u.d2U / 4.0 + r2 * r2 * u.d4U / 64.0,
            r * u.d2U / 2.0 - r * r2 * u.d4U / 16.0, -(u.dU - r2 * u.d3U / 4.0)};
  }
  bool magnetic(double r, double z, MagneticPoint& out) const {
    const AxialInduction b = fields->induction(z);
    const double r2 = r * r;
    out = {NI * (-r * b.dB / 2.0 + r * r2 * b.d3B / 16.0), NI * (b.B - r2 * b.d2B / 4.0),
           NI * (r * b.B / 2.0 - r * r2 * b.d2B / 16.0)};
    return true;
  }
};

struct AxialSeriesSource {
  const ColumnFields* fields = nullptr;
  AxialSeriesFields at(double NI) const { return {fields, NI}; }
};

// The envelope at NI from the anode plane to `to`: at every step's end and every 0.25 mm.
std::vector<EnvelopeSample> envelopeSamples(const ColumnSetup& s, const ColumnOptions& o,
                                            const BeamFactors& beam, const EnvelopeScales& scales,
                                            double NI, double maxStep, double to) {
  using System = EnvelopeSystem<1, 0>;
  const System system(s.fields, beam, {NI}, scales);
  std::vector<EnvelopeSample> samples;
  auto add = [&](double Z, const System::State& x) {
    const EnvelopePoint e = radiusOf(system.member(x, 0));
    samples.push_back({Z, e.R, e.dR, s.fields.paraxial(Z).U});
  };
  const System::State start = system.start(s.gun.Y0, s.gun.DY0);
  add(0.0, start);
  auto onStep = [&](const auto& stepper) {
    const double z0 = stepper.previous_time(), z1 = std::min(stepper.current_time(), to);
    const int n = std::max(1, static_cast<int>(std::ceil((z1 - z0) / 0.25e-3)));
    System::State x{};
    for (int k = 1; k <= n; ++k) {
      const double Z = k == n ? z1 : z0 + (z1 - z0) * k / n;
      stepper.calc_state(Z, x);
      add(Z, x);
    }
    return true;
  };
  IntegrationSettings settings;
  settings.tolerance = o.tolerance;
  settings.maxStep = maxStep;
  System::State end{};
  integrateDense(system, start, 0.0, to, settings, onStep, end);
  return samples;
}

// The traced beam at NI, or at the rays' own focus searched from it; the figures and warnings
// it gives. Returns the excitation the column is set to.
double traceRays(const ColumnSetup& s, const ColumnOptions& o, const BeamFactors& beam,
                 const EnvelopeScales& scales, double maxStep, double NI, bool searchFocus,
                 ColumnResult& result, Warnings& warnings) {
  const AxialSeriesSource series{&s.fields};
  const RayTracerOf<AxialSeriesSource> seriesTracer(series);
  ColumnRayProblem p;
  p.tracer = s.tracer ? s.tracer : &seriesTracer;
  p.envelope = [&](double at, double to) {
    return envelopeSamples(s, o, beam, scales, at, maxStep, to);
  };
  p.count = s.rays;
  p.cathodeInField = s.cathodeField == CathodeField::Coil;
  p.current = s.gun.current;
  const double sinTheta = s.gun.Y0 / s.gun.Ra;
  const double tanTheta = sinTheta / std::sqrt(1.0 - sinTheta * sinTheta);
  p.gun = {s.gun.Rk, s.gun.Ra, s.gun.Y0 > 0 ? (s.gun.DY0 + tanTheta) / s.gun.Y0 : 0.0};
  p.Y0 = s.gun.Y0;
  p.TK = s.TK;
  p.dE = s.dE;
  p.epsilonR = s.fields.epsilonR;
  p.U2 = s.U2;
  p.Z0 = s.Z0;
  p.Rc = s.Rc;
  p.lens = s.lens;
  p.screen = s.lens + s.Lscreen;
  p.Lscreen = s.Lscreen;
  if (s.aperture) {
    p.apertureRadius = s.aperture->radius;
    p.apertureZ = s.aperture->Z;
  }
  p.maxStep = maxStep;
  p.tolerance = o.rayTolerance;
  p.fanRays = o.fanRays;
  p.table = o.rayTable;
  p.parallel = o.parallel;
  ColumnRays rays;
  if (searchFocus) {
    RayFocus focus = rayFocus(p, NI);
    if (!focus.found) warnings.add(ColumnWarningKind::NotConverged, p.screen, focus.NI);
    rays = std::move(focus.rays);
  } else {
    rays = traceColumnRays(p, NI);
  }
  ColumnFigures& f = result.figures;
  f.spotRms = rays.screen.rms;
  f.spot50 = rays.screen.r50;
  f.spot90 = rays.screen.r90;
  f.peakCurrentDensity = rays.screen.peakDensity;
  f.bestFocusZ = rays.bestFocusZ;
  f.spot90Best = rays.spot90Best;
  f.transmittedCurrent = rays.arrived;
  f.transmission = s.gun.current > 0 ? rays.arrived / s.gun.current : 0.0;
  f.lostOnAperture = rays.lost.aperture;
  f.lostOnFirstCylinder = rays.lost.firstCylinder;
  f.lostOnSecondCylinder = rays.lost.secondCylinder;
  if (rays.firstWallZ) warnings.add(ColumnWarningKind::RayAtElectrode, *rays.firstWallZ, s.Rc);
  if (rays.firstOutsideCoilModelZ) {
    warnings.add(ColumnWarningKind::RayOutsideCoilModel, *rays.firstOutsideCoilModelZ,
                 rays.lost.outsideCoilModel);
  }
  if (!rays.converged) warnings.add(ColumnWarningKind::NotConverged, p.screen, rays.NI);
  const double at = rays.NI;
  result.rays = std::move(rays);
  return at;
}

}  // namespace

ColumnResult traceColumn(const ColumnSetup& s, const ColumnOptions& o) {
  ColumnResult result;
  ColumnFigures& f = result.figures;
  Warnings warnings(result.warnings);
  const ColumnFields& fields = s.fields;
  const double screen = s.lens + s.Lscreen;

  f.current = s.gun.current;
  f.Rk = s.gun.Rk;
  f.Ra = s.gun.Ra;
  f.Y0 = s.gun.Y0;
  f.DY0 = s.gun.DY0;
  const double U0 = fields.paraxial(0.0).U;
  f.startPotential = U0;

  if (s.loop && s.Lscreen < 2 * s.Rm) {
    warnings.add(ColumnWarningKind::ThinLensInvalid, s.lens, s.Lscreen / s.Rm);
  }
  if (std::abs(U0 - s.Ua) > 0.01 * s.Ua) warnings.add(ColumnWarningKind::AnodePotential, 0.0, U0);
  const double cathode = -(s.gun.Rk - s.gun.Ra);
  const double peak = std::abs(fields.induction(s.lens).B);
  const double atCathode = peak > 0 ? std::abs(fields.induction(cathode).B) / peak : 0;
  const bool cathodeInField = s.cathodeField == CathodeField::Coil;
  if (cathodeInField) {
    f.cathodeFieldRatio = atCathode;
  } else if (atCathode > 0.01) {
    warnings.add(ColumnWarningKind::CathodeInField, cathode, atCathode);
  }

  const double U2star = fields.corrected(s.U2);
  const double NIunit =
      std::sqrt(8.0 * U2star / (kEta * kVacuumPermeability * kVacuumPermeability));
  BeamFactors beam = beamFactors({s.gun.current, s.R0, s.TK});
  if (cathodeInField) beam.fluxFactor = fluxFactor(s.cathodeFlux);
  EnvelopeScales scales;
  scales.radius = s.gun.Y0 != 0 ? std::abs(s.gun.Y0) : 1e-3;
  scales.slope = scales.radius / s.Lscreen;
  scales.excitation = NIunit;
  const double maxStep = 0.5 * std::min(s.Rc, s.coilWidth);

  CoilLensProblem coil;
  coil.induction = fields.induction;
  coil.center = s.lens;
  coil.width = s.coilWidth;
  coil.U2 = s.U2;
  coil.epsilonR = fields.epsilonR;
  coil.tolerance = o.tolerance;
  coil.crossChecks = o.crossChecks;

  // The focus.
  double NI = 0;
  // The axial fields of the envelope, tabulated once for every trace of the design.
  const double tableStep = std::min(s.Rc, s.coilWidth) / kTablePerWidth;
  const double tableEnd = std::min(
      {screen, std::max(s.Z0 + 0.5 * s.S + kTableReach * s.Rc, s.lens + kTableReach * s.coilWidth),
       kTableIntervals * tableStep});
  const AxialTable table(fields, 0.0, tableEnd, tableStep);
  FieldTape tape;
  std::vector<double> steps;  // the focus search's, when they serve the envelope
  if (o.NI) {
    NI = *o.NI;
  } else {
    FocusProblem problem;
    problem.fields = &fields;
    problem.beam = beam;
    problem.from = 0;
    problem.to = screen;
    problem.R = s.gun.Y0;
    problem.dR = s.gun.DY0;
    problem.aperture = s.aperture;
    problem.NIunit = NIunit;
    problem.scales = scales;
    problem.maxStep = maxStep;
    problem.table = &table;
    problem.tape = &tape;
    FocusSettings settings;
    settings.scanTolerance = o.scanTolerance;
    settings.tolerance = o.tolerance;
    settings.units = kScanUnits;
    FocusResult focus = solveFocus(problem, settings);
    NI = focus.NI;
    if (std::abs(NI - focus.stepsNI) <= kStepsReach * std::abs(NI)) steps = std::move(focus.steps);
    if (focus.waistShortSlope) {
      warnings.add(ColumnWarningKind::WaistShort, screen, *focus.waistShortSlope);
    }
    if (focus.end == FocusEnd::CoilTooWeak) {
      warnings.add(ColumnWarningKind::CoilTooWeak, screen,
                   strongestCoilPower(coil, kScanUnits * NIunit));
    } else if (focus.end == FocusEnd::NotConverged) {
      warnings.add(ColumnWarningKind::NotConverged, screen, NI);
    }
  }
  if (!o.NI) f.NIEnvelope = NI;
  // The traced beam: at NI, or at the rays' own focus near the envelope's.
  if (s.rays > 0) {
    const bool searchFocus = !o.NI && s.focus == FocusBy::Rays;
    const double traced = traceRays(s, o, beam, scales, maxStep, NI, searchFocus, result, warnings);
    if (traced != NI) steps.clear();
    NI = traced;
  }
  f.NI = NI;
  coil.NI = NI;

  // The envelope, continuous from the anode to the screen.
  const EnvelopeAtPlanes envelope = traceFinalEnvelope(s, o, beam, scales, NI, maxStep, steps,
                                                      table, tape, warnings, result.trajectory);
  const double transmitted = envelope.cut.transmission();
  if (!result.rays) {  // else the current that the traced rays bring to the screen
    f.transmission = transmitted;
    f.transmittedCurrent = s.gun.current * transmitted;
  }
  if (cathodeInField) {
    // The edge electron of the beam the aperture passes: p_theta scales as rho^2.
    f.fluxEmittance = std::sqrt(beam.fluxFactor / U2star) * std::abs(NI) * transmitted;
  }
  if (envelope.converged) {
    f.lensRadius = envelope.lens.R;
    f.lensSlope = envelope.lens.dR;
    f.alpha = envelope.lens.R / s.Lscreen;
    f.spotEnvelope = envelope.screen.R;
  } else {
    warnings.add(ColumnWarningKind::NotConverged, envelope.reached, NI);
  }
  // Busch's thin lens taking the coil-off beam at the coil plane to the axis on the screen.
  if (const std::optional<EnvelopePoint> off = coilOffAtLens(s, o, beam, scales, maxStep, table)) {
    const double P = 1.0 / s.Lscreen + off->dR / off->R;
    if (P > 0) {
      f.NIBusch = std::sqrt(8.0 * U2star * P / (kEta * integralOfInductionSquared(s)));
    }
  } else {
    warnings.add(ColumnWarningKind::NotConverged, s.lens, 0.0);
  }

  // The edge rays.
  SpotRayProblem rays;
  rays.fields = &fields;
  rays.NI = NI;
  rays.from = 0;
  // The ray through the aperture's edge: the edge ray of the beam it passes.
  rays.r = s.gun.Y0 * envelope.cut.rho;
  rays.dr = s.gun.DY0 * envelope.cut.rho;
  rays.dE = s.dE;
  rays.lens = s.lens;
  rays.Z0 = s.Z0;
  rays.screen = screen;
  rays.searchEnd = screen + 2 * s.Lscreen;
  rays.wall = s.Rc;
  rays.tolerance = o.tolerance;
  rays.maxStep = maxStep;
  const SpotRays spot = traceSpotRays(rays);
  if (spot.converged) {
    f.spotPlane = spot.plane;
    f.spotPlaneZ = spot.Z;
    f.spotSpherical = 0.25 * spot.sphericalShift;
    f.spotChromatic = 0.5 * spot.chromaticShift;
    if (f.spotEnvelope) {
      f.spot = std::sqrt(*f.spotEnvelope * *f.spotEnvelope + *f.spotSpherical * *f.spotSpherical +
                         *f.spotChromatic * *f.spotChromatic);
    }
  } else if (spot.atWall) {
    // The beam's edge is lost on the electrodes: physics, not the integration.
    warnings.add(ColumnWarningKind::RayAtElectrode, spot.reached, s.Rc);
  } else {
    warnings.add(ColumnWarningKind::NotConverged, spot.reached, NI);
  }

  // The lenses alone.
  if (NI > 0) {
    if (const std::optional<CoilLens> lens = coilLens(coil)) {
      f.coilFocalLength = lens->focalLength;
      f.coilAsymptoticFocalLength = lens->asymptoticFocalLength;
      f.Cs = lens->Cs;
      f.Cc = lens->Cc;
      f.CsTrace = lens->CsTrace;
      f.CcTrace = lens->CcTrace;
    } else {
      warnings.add(ColumnWarningKind::NotConverged, s.lens, NI);
    }
  }
  ImmersionLensProblem immersion;
  immersion.potential = fields.paraxialPotential ? fields.paraxialPotential : fields.potential;
  immersion.Z0 = s.Z0;
  immersion.Rc = s.Rc;
  immersion.epsilonR = fields.epsilonR;
  immersion.tolerance = o.tolerance;
  if (const std::optional<ImmersionFocalLengths> focal = immersionFocalLengths(immersion)) {
    f.immersionFocalObject = focal->object;
    f.immersionFocalImage = focal->image;
    f.immersionFocalPointObject = focal->objectPoint;
    f.immersionFocalPointImage = focal->imagePoint;
  } else {
    warnings.add(ColumnWarningKind::NotConverged, s.Z0, NI);
  }
  return result;
}

namespace {

// The inputs a refusal's message names ("RkRa = 7 ..."), in the order of the input table.
std::vector<std::string> namedInputs(std::string_view message) {
  std::vector<std::string> names;
  auto named = [&](std::string_view name) {
    const std::string pattern = std::string(name) + " = ";
    for (std::size_t at = message.find(pattern); at != std::string_view::npos;
         at = message.find(pattern, at + 1)) {
      const char before = at > 0 ? message[at - 1] : ' ';
      if (!std::isalnum(static_cast<unsigned char>(before))) return true;
    }
    return false;
  };
  for (const ColumnInputName& input : columnInputNames()) {
    if (named(input.name)) names.emplace_back(input.name);
  }
  if (named("dE")) names.emplace_back("dE");
  if (named("apertureRadius")) names.emplace_back("apertureRadius");
  return names;
}

// Why the inputs that neither the gun nor the fields check cannot make a column, or empty.
std::string columnError(const ColumnDesign& d) {
  if (!positiveFinite(d.U2)) {
    return namedValue("U2", d.U2) + " V: the second cylinder's potential must be positive";
  }
  if (!positiveFinite(d.Lscreen)) {
    return namedValue("Lscreen", d.Lscreen) + " m: the screen must lie behind the coil's centre";
  }
  if (!(d.lens + d.Lscreen > 0)) {
    return "the screen, at " + namedValue("lens", d.lens) + " m + " +
           namedValue("Lscreen", d.Lscreen) + " m, must lie behind the anode plane (Z > 0)";
  }
  if (!std::isfinite(d.TK) || d.TK < 0) {
    return namedValue("TK", d.TK) + " K: the cathode's temperature must be zero or positive";
  }
  if (d.dE && (!std::isfinite(*d.dE) || *d.dE < 0)) {
    return namedValue("dE", *d.dE) + " V: the energy spread must be zero or positive";
  }
  if (d.apertureRadius && !positiveFinite(*d.apertureRadius)) {
    return namedValue("apertureRadius", *d.apertureRadius) +
           " m: the aperture's radius must be positive";
  }
  if (!std::isfinite(d.apertureZ) || d.apertureZ < 0 || d.apertureZ > std::max(d.lens, 0.0)) {
    return namedValue("apertureZ", d.apertureZ) + " m with " + namedValue("lens", d.lens) +
           " m: the aperture stands between the anode plane (0) and the coil's centre";
  }
  return {};
}

// The coil's flux per ampere-turn through the emitting cap: 2 pi R0 A_theta at its edge, where
// the cap of radius of curvature Rk centred on the spheres' centre (Z = Ra) meets the circle of
// radius R0, Z = Ra - Rk cos(theta) (the flux through a surface is that through its rim). Where
// the bell's series does not converge at the rim, the axial field over the circle.
double capFlux(const CoilGeometry& coil, const CylinderLensGeometry& lens, const GunSolution& gun,
               double R0) {
  const double sine = R0 / gun.Rk;
  const double rim = gun.Ra - gun.Rk * std::sqrt((1.0 - sine) * (1.0 + sine));
  MagneticPoint p;
  if (CoilOffAxisField(coil, lens.Rc).at(R0, rim, p)) return 2.0 * std::numbers::pi * R0 * p.Atheta;
  return std::numbers::pi * R0 * R0 * CoilField(coil).perAmpereTurn(rim).B;
}

// The design's fields off the axis at an excitation: the coil's per ampere-turn times NI.
struct ExcitedFields {
  const DesignFields* unit = nullptr;
  double NI = 0;
  ElectricPoint electric(double r, double z) const { return unit->electric(r, z); }
  bool magnetic(double r, double z, MagneticPoint& out) const {
    if (!unit->magnetic(r, z, out)) return false;
    out.Br *= NI;
    out.Bz *= NI;
    out.Atheta *= NI;
    return true;
  }
};

struct ExcitedFieldsSource {
  const DesignFields* unit = nullptr;
  ExcitedFields at(double NI) const { return {unit, NI}; }
};

ColumnResult evaluate(const ColumnDesign& d, const ColumnOptions& o) {
  ColumnResult result;
  auto refuse = [&](const std::string& message) {
    result.error = ColumnError{namedInputs(message), message};
    return result;
  };
  const GunSolution gun = solveGun({d.j, d.R0, d.Ua, d.RkRa});
  if (!gun.ok()) return refuse(gun.error);
  const CylinderLensGeometry lens{d.Z0, d.Rc, d.S, d.Ua, d.U2};
  if (std::string why = cylinderLensError(lens); !why.empty()) return refuse(why);
  const CoilGeometry coil{d.coil, d.lens, d.Rm, d.Lc, d.Tc, d.halfWidth};
  if (std::string why = coilGeometryError(coil); !why.empty()) return refuse(why);
  if (std::string why = columnError(d); !why.empty()) return refuse(why);

  const ImmersionPotential potential(lens);
  const CoilField field(coil);
  ColumnSetup s;
  s.fields = {[&potential](double z) { return potential.at(z); },
              [&field](double z) { return field.perAmpereTurn(z); },
              o.relativistic ? kEpsilonR : 0.0,
              [&potential](double z) { return potential.paraxialAt(z); }};
  s.gun = {gun.current, gun.Rk, gun.Ra, gun.Y0, gun.DY0};
  s.R0 = d.R0;
  s.TK = d.TK;
  s.dE = d.dE ? *d.dE : defaultEnergySpread(d.TK);
  s.Ua = d.Ua;
  s.U2 = d.U2;
  s.Z0 = d.Z0;
  s.Rc = d.Rc;
  s.S = d.S;
  s.lens = d.lens;
  s.Lscreen = d.Lscreen;
  s.Rm = d.Rm;
  s.coilWidth = d.coil == CoilKind::Shrouded ? d.halfWidth : d.Rm;
  s.loop = d.coil == CoilKind::Loop;
  s.cathodeField = d.cathodeField;
  if (d.cathodeField == CathodeField::Coil) s.cathodeFlux = capFlux(coil, lens, gun, d.R0);
  if (d.apertureRadius) s.aperture = Aperture{d.apertureZ, *d.apertureRadius};
  s.rays = d.rays;
  s.focus = d.focus;
  // The traced rays' fields off the axis: the design's, per ampere-turn, tabulated once per
  // geometry over the column from the cathode to the rays' end.
  std::optional<DesignFields> offAxis;
  std::optional<RayTracerOf<ExcitedFieldsSource>> tracer;
  if (d.rays > 0) {
    DesignFields::Options span;
    span.zFrom = gun.cathodeZ;
    span.zTo = d.lens + 1.5 * d.Lscreen;
    offAxis.emplace(lens, coil, 1.0, span);
    tracer.emplace(ExcitedFieldsSource{&*offAxis});
    s.tracer = &*tracer;
  }
  return traceColumn(s, o);
}

}  // namespace

ColumnResult evaluateColumn(const ColumnDesign& design, const ColumnOptions& options) {
  try {
    return evaluate(design, options);
  } catch (const std::bad_alloc&) {
    // No memory is no fault of the design: the request or command that asked ends for it (503,
    // "out of memory"), as for any model, instead of a failed point that a result would keep.
    throw;
  } catch (const std::exception& e) {
    // Nothing else below throws: a sweep's other points go on.
    ColumnResult result;
    result.error = ColumnError{{}, std::string("the column could not be computed: ") + e.what()};
    return result;
  }
}

}  // namespace crtbeam::physical
