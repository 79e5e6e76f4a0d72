/*
 * Describes the physical column to the engine as constexpr tables of inputs, figures and
 * trajectory columns, and turns one Design into one Evaluation. The evaluation checks the design,
 * translates its values into a ColumnDesign, lets physical::evaluateColumn compute, and reads the
 * result back through the figure table and the warnings, adding trajectory, JSON summary and
 * picture on request. Positions carry meaning throughout: an input's index in kInputs is its index
 * in design.value, and a figure's index in kFigureEntries is its index in the Evaluation. A
 * refused design yields a message and a Failed verdict instead of figures. The model object has no
 * data members, so evaluations share nothing through it.
 */
#include "engine/physical_model.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/json.hpp"
#include "engine/physical_picture.hpp"
#include "engine/physical/column.hpp"
#include "platform/work_pool.hpp"

namespace crtbeam::engine {

namespace {

using physical::ColumnDesign;
using physical::ColumnFigures;
using physical::ColumnResult;
using physical::ColumnWarningKind;

// ---- The inputs -----------------------------------------------------------------------------

constexpr double kLargest = std::numeric_limits<double>::max();
// The two flags say whether the lower and the upper limit belong to the range: here 0 is outside
// and the largest finite double inside, which leaves infinity outside too.
constexpr Range kPositive{0, kLargest, false, true};
constexpr Range kNotNegative{0, kLargest, true, true};
constexpr Range kAnyNumber{-kLargest, kLargest, true, true};
// A column's physical extent: the coil and the screen within 10 m of the anode plane each, so
// that what a design asks for (its trajectory, the time of its traces) stays bounded.
constexpr double kLongestColumn = 10;
constexpr Range kColumnLength{0, kLongestColumn, false, true};
// The lens may stand at Z = 0, on the anode plane itself, whereas kColumnLength excludes a screen
// at distance 0 from the coil.
constexpr Range kLensPositions{0, kLongestColumn, true, true};

// A choice is held in the design as its position in such a list, so the order is part of the
// meaning: columnDesign reads 0 as the coil's field and anything else as shielded.
constexpr std::array<Choice, 2> kCathodeFields = {{
    {"coil", "the coil's own field reaches the cathode: the electrons carry its flux"},
    {"shielded", "a magnetic shield around the gun: no field at the cathode"},
}};

// Same order as kKinds in columnDesign, which is indexed with the position chosen here; a new kind
// has to enter both at the same place.
constexpr std::array<Choice, 3> kCoils = {{
    {"loop", "a single circular loop of radius Rm"},
    {"solenoid", "uniform current density over an Lc x Tc rectangle centred on Rm"},
    {"shrouded", "an iron-clad lens: Glaser's bell field of half-width halfWidth"},
}};

// An input of a number; its place in ColumnDesign beside it.
struct Input {
  InputSpec spec;
  // A pointer to member, so that one loop in columnDesign can fill the numeric fields without
  // naming them.
  double ColumnDesign::*field;
};

// Fills the parts that every numeric input has. Assigning its result replaces a whole table entry,
// so extras such as the automatic text have to be set afterwards.
constexpr InputSpec number(std::string_view name, std::string_view symbol, std::string_view unit,
                           std::string_view meaning, double start, Range range) {
  InputSpec spec;
  spec.name = name;
  spec.symbol = symbol;
  spec.unit = unit;
  spec.meaning = meaning;
  spec.start = start;
  spec.range = range;
  return spec;
}

// The start values shown to the user are the member initialisers of ColumnDesign, so the table and
// the solver's own defaults cannot drift apart.
constexpr ColumnDesign kStart{};

// The classic model's inputs but Rx, with their start values, then those of the coil and dE.
constexpr std::array<Input, 14> kNumbers = {{
    {number("j", "j", "A/m2", "current density at the cathode", kStart.j, kPositive),
     &ColumnDesign::j},
    {number("R0", "R0", "m", "projected radius of the cathode's emitting cap", kStart.R0,
            kPositive),
     &ColumnDesign::R0},
    {number("Ua", "Ua", "V", "anode potential", kStart.Ua, kPositive), &ColumnDesign::Ua},
    {number("RkRa", "Rk/Ra", "", "ratio of the cathode's and the anode's radii of curvature",
            kStart.RkRa, {1.1, 6.0, true, true}),
     &ColumnDesign::RkRa},
    {number("TK", "TK", "K", "cathode temperature", kStart.TK, kNotNegative), &ColumnDesign::TK},
    {number("Z0", "Z0", "m", "Z of the centre of the immersion lens's gap", kStart.Z0, kAnyNumber),
     &ColumnDesign::Z0},
    {number("Rc", "Rc", "m", "radius of the lens cylinders", kStart.Rc, kPositive),
     &ColumnDesign::Rc},
    {number("S", "S", "m", "gap between the cylinders (0: touching)", kStart.S, kNotNegative),
     &ColumnDesign::S},
    {number("U2", "U2", "V", "potential of the second cylinder", kStart.U2, kPositive),
     &ColumnDesign::U2},
    {number("Lscreen", "Zs-Z", "m", "distance from the coil's centre to the screen",
            kStart.Lscreen, kColumnLength),
     &ColumnDesign::Lscreen},
    {number("Rm", "Rm", "m", "mean radius of the coil (loop, solenoid)", kStart.Rm, kPositive),
     &ColumnDesign::Rm},
    {number("Lc", "Lc", "m", "axial length of the solenoid's winding", kStart.Lc, kPositive),
     &ColumnDesign::Lc},
    {number("Tc", "Tc", "m", "radial thickness of the solenoid's winding", kStart.Tc, kPositive),
     &ColumnDesign::Tc},
    {number("halfWidth", "a", "m", "half-width of the shrouded lens's bell field",
            kStart.halfWidth, kPositive),
     &ColumnDesign::halfWidth},
}};

// The first entry is the start value; columnDesign maps 0 to FocusBy::Rays and the other to
// FocusBy::Envelope.
constexpr std::array<Choice, 2> kFocusBy = {{
    {"rays", "the NI with the smallest spot90 of the traced beam on the screen"},
    {"envelope", "the envelope's focus: the NI that brings its waist onto the screen"},
}};

// The inputs in the order of the table: the numbers up to Rm, the coil, its sizes, dE, the
// cathode's field, the aperture, the rays and the focus.
constexpr std::size_t kCoilInput = 11;
// Follows from the table's order: the 11 numbers up to Rm take 0 to 10, the coil 11, its three
// sizes 12 to 14, so dE stands at 15.
constexpr std::size_t kEnergySpreadInput = 15;
constexpr std::size_t kCathodeFieldInput = 16;
constexpr std::size_t kApertureRadiusInput = 17;
constexpr std::size_t kApertureZInput = 18;
constexpr std::size_t kRaysInput = 19;
constexpr std::size_t kFocusInput = 20;
// One more than the last index. An input added to the table moves this count and each index behind
// it; the static_assert below the table compares the named places with the names found there.
constexpr std::size_t kInputCount = 21;
// The rays of one trace keep every one's place at every slice (8 bytes a ray at each of at most
// 3 000 planes): 10 000 rays take 240 MB at most, the worked design's 530 planes 42 MB.
constexpr double kMostRays = 10000;
// The rays the column picture draws.
constexpr int kFanRays = 50;

// The span each slider of the design page covers, by input.
constexpr SliderSpan kSliders[] = {
    {"j", 500, 30000},       {"R0", 0.0002, 0.004}, {"Ua", 200, 5000},    {"RkRa", 1.1, 3.2},
    {"TK", 300, 2500},       {"Z0", 0.01, 0.1},     {"Rc", 0.004, 0.03},  {"S", 0.0005, 0.015},
    {"U2", 2000, 80000},     {"Lscreen", 0.05, 0.5}, {"Rm", 0.02, 0.15},  {"Lc", 0.005, 0.08},
    {"Tc", 0.002, 0.04},     {"halfWidth", 0.003, 0.05}, {"dE", 0, 2},
    {"apertureRadius", 0.0001, 0.002}, {"apertureZ", 0, 0.05},
};
// TK stands before the coil, so this is its place both in kNumbers and in the full table. The
// summary uses it to work out an automatic dE.
constexpr std::size_t kTemperatureInput = 4;

// Built at compile time by a lambda that is called on the spot. The cursor runs level with k up to
// the coil and one ahead of it from there on: Lc is number 11 but input 12.
constexpr std::array<InputSpec, kInputCount> kInputs = [] {
  std::array<InputSpec, kInputCount> inputs{};
  std::size_t at = 0;
  for (std::size_t k = 0; k < kNumbers.size(); ++k) {
    if (at == kCoilInput) {
      InputSpec& coil = inputs[at++];
      coil.name = "coil";
      coil.symbol = "coil";
      coil.meaning = "kind of the focusing coil";
      // A position in kCoils, not a quantity: 0 is the loop.
      coil.start = 0;
      coil.choices = kCoils;
    }
    inputs[at++] = kNumbers[k].spec;
  }
  InputSpec& dE = inputs[at++];
  dE = number("dE", "dE", "V", "energy spread of the emitted electrons", kAutomatic, kNotNegative);
  // Worked example: with k / e = 8.617e-5 V/K, a cathode at 1000 K gives 2.45 x 8.617e-5 x 1000,
  // about 0.211 V. An explicit 0 lies in the range and is a value of its own, distinct from
  // automatic.
  dE.automatic = "2.45 k TK / e";
  InputSpec& cathode = inputs[at++];
  cathode.name = "cathodeField";
  cathode.symbol = "cathodeField";
  cathode.meaning = "the coil's field at the cathode";
  cathode.start = 0;
  cathode.choices = kCathodeFields;
  InputSpec& aperture = inputs[at++];
  aperture = number("apertureRadius", "a", "m", "radius of a beam-limiting aperture", kAutomatic,
                    kPositive);
  // Automatic means something else here than for dE: nothing is derived, the beam simply meets no
  // aperture.
  aperture.automatic = "no aperture";
  aperture.automaticWord = "none";
  // The range bounds Za from below only. The upper end named in the meaning moves with the lens
  // position, which a fixed range cannot express.
  inputs[at++] = number("apertureZ", "Za", "m",
                        "Z of the aperture's plane, from the anode plane (0) to the coil's centre",
                        kStart.apertureZ, kNotNegative);
  // The range alone would let 2.5 through; PhysicalModel::checkInput adds the demand for a whole
  // number.
  inputs[at++] = number("rays", "rays", "",
                        "rays traced with their space charge, a whole number (0: none)",
                        kStart.rays, {0, kMostRays, true, true});
  InputSpec& focus = inputs[at++];
  focus.name = "focus";
  focus.symbol = "focus";
  focus.meaning = "what sets NI (always the envelope without rays)";
  focus.start = 0;
  focus.choices = kFocusBy;
  // Has to come after the entries are filled: the spans are given by input name, and a later
  // assignment from number() would replace the whole entry.
  setSliders(inputs, kSliders);
  return inputs;
}();

// The indices above are written by hand; this stops the build when one of them no longer points at
// the input it is named for.
static_assert(kInputs[kCoilInput].name == "coil" && kInputs[kEnergySpreadInput].name == "dE" &&
              kInputs[kTemperatureInput].name == "TK" &&
              kInputs[kCathodeFieldInput].name == "cathodeField" &&
              kInputs[kApertureRadiusInput].name == "apertureRadius" &&
              kInputs[kApertureZInput].name == "apertureZ" &&
              kInputs[kRaysInput].name == "rays" && kInputs[kFocusInput].name == "focus");

// Where each input of the table stands in kNumbers (none for coil and dE).
constexpr std::size_t numberOf(std::size_t input) {
  // The coil is the one input before dE that has no number, so the inputs behind it shift by one:
  // Lc, input 12, is number 11, and halfWidth, input 14, is number 13. Not meaningful for the coil
  // itself, which the caller skips.
  return input < kCoilInput ? input : input - 1;
}

// Translates the flat list of values into the solver's structure. It checks nothing itself:
// evaluate calls it only after checkDesign has raised no objection, and the casts below rely on
// that.
ColumnDesign columnDesign(const Design& design) {
  ColumnDesign d;
  for (std::size_t k = 0; k < kEnergySpreadInput; ++k) {
    // Without this, numberOf(11) would give 10 and the coil's choice would overwrite Rm: a
    // solenoid, choice 1, would set a radius of 1 m.
    if (k == kCoilInput) continue;
    d.*(kNumbers[numberOf(k)].field) = design.value(k);
  }
  constexpr std::array<physical::CoilKind, 3> kKinds = {
      physical::CoilKind::Loop, physical::CoilKind::Solenoid, physical::CoilKind::Shrouded};
  // The value indexes the array directly, so it must be 0, 1 or 2; 2 gives Shrouded, as the third
  // entry of kCoils says.
  d.coil = kKinds[static_cast<std::size_t>(design.value(kCoilInput))];
  const double dE = design.value(kEnergySpreadInput);
  // An automatic value is not passed on as a number; the field keeps what ColumnDesign starts
  // with. The aperture radius below is treated the same way.
  if (!isAutomatic(dE)) d.dE = dE;
  d.cathodeField = design.value(kCathodeFieldInput) == 0 ? physical::CathodeField::Coil
                                                         : physical::CathodeField::Shielded;
  const double aperture = design.value(kApertureRadiusInput);
  if (!isAutomatic(aperture)) d.apertureRadius = aperture;
  d.apertureZ = design.value(kApertureZInput);
  // The cast would drop a fraction, but checkInput has refused those by now, and the largest count
  // allowed, 10 000, fits an int.
  d.rays = static_cast<int>(design.value(kRaysInput));
  d.focus = design.value(kFocusInput) == 0 ? physical::FocusBy::Rays : physical::FocusBy::Envelope;
  d.lens = design.lens();
  return d;
}

// ---- The figures ----------------------------------------------------------------------------

// What the figures are read from: the column's result and the screen's place.
struct Computed {
  // One object holds both because screenZ is no member of ColumnFigures, while the functions in
  // the figure table take a single argument.
  ColumnResult column;
  double screenZ = 0;  // lens + Lscreen, m
};

using Figure = FigureEntry<Computed>;

// The member is a template argument, not a captured value, so each figure gets a plain function
// whose address can stand in a constexpr table. An empty optional passes through as "none".
template <std::optional<double> ColumnFigures::*field>
std::optional<double> valueOf(const Computed& computed) {
  return computed.column.figures.*field;
}

// For numeric figures only; spotAtImage is a flag and therefore spells out its entry in the table.
constexpr Figure figure(std::string_view name, std::string_view unit, std::string_view meaning,
                        std::optional<double> (*value)(const Computed&)) {
  return {{name, unit, meaning, FigureKind::Number, Precision::Double}, value};
}

std::optional<double> screenZOf(const Computed& computed) { return computed.screenZ; }

// Encodes the plane as a flag: 1 for the image, 0 for the screen, and none when no plane was
// chosen, so that "unknown" is not mistaken for "on the screen".
std::optional<double> spotAtImage(const Computed& computed) {
  const auto& plane = computed.column.figures.spotPlane;
  if (!plane) return std::nullopt;
  return *plane == physical::SpotPlane::Image ? 1.0 : 0.0;
}

using F = ColumnFigures;
// The figures in the order of the reports: the focus and the screen, the spot budget, the beam
// at the coil, the coil alone, the gun, the immersion lens.
constexpr std::array<Figure, 42> kFigureEntries = {{
    figure("NI", "A", "ampere-turns of the coil that bring the waist onto the screen (solved)",
           valueOf<&F::NI>),
    figure("NIBusch", "A",
           "Busch's thin-lens NI for the beam reaching the coil with the coil off; none when "
           "that beam needs no focusing",
           valueOf<&F::NIBusch>),
    figure("NIEnvelope", "A", "the envelope's focus: the NI that brings its waist onto the screen",
           valueOf<&F::NIEnvelope>),
    figure("screenZ", "m", "Z of the screen: lens + Lscreen", screenZOf),
    figure("spot", "m", "spot radius on the screen: the budget's three terms in quadrature",
           valueOf<&F::spot>),
    figure("spotEnvelope", "m", "the envelope's edge radius on the screen",
           valueOf<&F::spotEnvelope>),
    figure("spotSpherical", "m",
           "spherical aberration: a quarter of the edge ray's third-order shift",
           valueOf<&F::spotSpherical>),
    figure("spotChromatic", "m",
           "chromatic aberration: half the shift of the edge ray raised by dE",
           valueOf<&F::spotChromatic>),
    figure("spotPlaneZ", "m", "Z of the plane the aberrations are taken at",
           valueOf<&F::spotPlaneZ>),
    {{"spotAtImage", "", "the aberrations are taken at the column's image (else on the screen)",
      FigureKind::Flag, Precision::Double},
     spotAtImage},
    figure("spotRms", "m", "the traced beam on the screen: the rms radius of the current that "
           "arrives", valueOf<&F::spotRms>),
    figure("spot50", "m", "the traced beam on the screen: the radius holding 50 % of the "
           "current that arrives", valueOf<&F::spot50>),
    figure("spot90", "m", "the traced beam on the screen: the radius holding 90 % of the "
           "current that arrives", valueOf<&F::spot90>),
    figure("peakCurrentDensity", "A/m2",
           "the traced beam's current density on the screen's axis (its innermost 2 %)",
           valueOf<&F::peakCurrentDensity>),
    figure("bestFocusZ", "m",
           "the plane between the coil's centre and Zs + Lscreen/2 where spot90 is smallest",
           valueOf<&F::bestFocusZ>),
    figure("spot90Best", "m", "spot90 at bestFocusZ", valueOf<&F::spot90Best>),
    figure("lensRadius", "m", "the beam's edge radius at the coil's centre",
           valueOf<&F::lensRadius>),
    figure("lensSlope", "", "the beam's edge slope at the coil's centre", valueOf<&F::lensSlope>),
    figure("alpha", "", "lensRadius / Lscreen", valueOf<&F::alpha>),
    figure("coilFocalLength", "m", "the coil alone in U2: objective focal length",
           valueOf<&F::coilFocalLength>),
    figure("coilAsymptoticFocalLength", "m", "the coil alone in U2: asymptotic focal length",
           valueOf<&F::coilAsymptoticFocalLength>),
    figure("Cs", "m",
           "the coil's spherical aberration coefficient (image side, object at infinity)",
           valueOf<&F::Cs>),
    figure("Cc", "m", "the coil's chromatic aberration coefficient (of dU*/U*)",
           valueOf<&F::Cc>),
    figure("CsTrace", "m", "Cs from third-order ray traces, a check of Cs",
           valueOf<&F::CsTrace>),
    figure("CcTrace", "m", "Cc from paraxial ray traces, a check of Cc", valueOf<&F::CcTrace>),
    figure("current", "A", "beam current: the gun's", valueOf<&F::current>),
    figure("transmittedCurrent", "A",
           "the current that reaches the screen: the traced rays' (rays > 0), else the gun's "
           "less what the aperture takes",
           valueOf<&F::transmittedCurrent>),
    figure("lostOnAperture", "A", "the traced current that ends on the aperture",
           valueOf<&F::lostOnAperture>),
    figure("lostOnFirstCylinder", "A", "the traced current that ends on the cylinder at Ua",
           valueOf<&F::lostOnFirstCylinder>),
    figure("lostOnSecondCylinder", "A", "the traced current that ends on the cylinder at U2",
           valueOf<&F::lostOnSecondCylinder>),
    figure("transmission", "", "transmittedCurrent / current", valueOf<&F::transmission>),
    figure("cathodeFieldRatio", "",
           "the coil's induction at the cathode over its peak (cathodeField = coil)",
           valueOf<&F::cathodeFieldRatio>),
    figure("fluxEmittance", "m rad",
           "the emittance e Phi_c / (2 pi p) of the cathode's flux at U2 (cathodeField = coil)",
           valueOf<&F::fluxEmittance>),
    figure("Rk", "m", "radius of curvature of the cathode", valueOf<&F::Rk>),
    figure("Ra", "m", "radius of curvature of the anode", valueOf<&F::Ra>),
    figure("Y0", "m", "the beam's edge radius at the anode plane", valueOf<&F::Y0>),
    figure("DY0", "", "the beam's edge slope at the anode plane", valueOf<&F::DY0>),
    figure("startPotential", "V", "the axial potential at the anode plane, U(0)",
           valueOf<&F::startPotential>),
    figure("immersionFocalObject", "m", "the immersion lens's object focal length",
           valueOf<&F::immersionFocalObject>),
    figure("immersionFocalImage", "m", "the immersion lens's image focal length",
           valueOf<&F::immersionFocalImage>),
    figure("immersionFocalPointObject", "m", "Z of the immersion lens's object focal point",
           valueOf<&F::immersionFocalPointObject>),
    figure("immersionFocalPointImage", "m", "Z of the immersion lens's image focal point",
           valueOf<&F::immersionFocalPointImage>),
}};
// The specifications without the functions. evaluate stores by index into kFigureEntries and
// summaryOf names by index into kFigures, so both must keep the same order.
constexpr auto kFigures = specsOf(kFigureEntries);
static_assert(kFigures.size() <= kMaxFigures && kInputs.size() <= kMaxInputs);

// The order is that of the row built in trajectoryOf. The names matter as well:
// physicalColumnPicture looks up Z, R, U and B by them.
constexpr std::array<TrajectoryColumn, 5> kTrajectoryColumns = {{
    {"Z", "Z (m)", ColumnKind::Number, Precision::Double},
    {"R", "R (m)", ColumnKind::Number, Precision::Double},
    {"dRdZ", "dR/dZ", ColumnKind::Number, Precision::Double},
    {"U", "U (V)", ColumnKind::Number, Precision::Double},
    {"B", "B (T)", ColumnKind::Number, Precision::Double},
}};

// ---- The warnings ---------------------------------------------------------------------------

// A number for a sentence: six significant digits.
std::string text(double value) {
  // Ample room: the longest finite result, such as -1.23457e-308, takes 13 characters and the
  // terminating null.
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.6g", value);
  return digits;
}

// Turns a warning into its sentence. What w.value holds depends on the kind (a ratio, a length in
// m, a current in A, a slope), so each case applies its own scale: a ratio of 0.031 at the cathode
// reads 3.1 %, an edge radius of 0.0096 m reads 9.6 mm.
std::string describe(const Warning& w) {
  const std::string at = " at Z = " + text(w.Z * 1e3) + " mm";
  // Reverses the cast in doorWarning, which stored the kind as a one-byte code.
  switch (static_cast<ColumnWarningKind>(w.code)) {
    case ColumnWarningKind::ThinLensInvalid:
      return "thinLensInvalid: the screen stands only " + text(w.value) +
             " loop radii behind the coil (Lscreen < 2 Rm): Busch's thin lens (NIBusch) does "
             "not hold";
    case ColumnWarningKind::AnodePotential:
      return "anodePotential: the immersion lens's field reaches the anode plane: U(0) = " +
             text(w.value) + " V differs from Ua by more than 1 %";
    case ColumnWarningKind::CathodeInField:
      return "cathodeInField: the coil's induction at the cathode" + at + " is " +
             text(100 * w.value) +
             " % of its peak, which the shield (cathodeField = shielded) is taken to hold off";
    case ColumnWarningKind::CoilTooWeak:
      return "coilTooWeak: no waist reaches the screen for NI up to 40 NIu; the coil alone in U2 "
             "reaches a power of " +
             text(w.value) + " 1/m at most, and the best NI found is given";
    case ColumnWarningKind::NotConverged:
      return "notConverged: an integration or the focus search did not close" + at +
             " (NI = " + text(w.value) + " A)";
    case ColumnWarningKind::SteepSlope:
      return "steepSlope: the envelope's slope reaches atan|R'| = " + text(w.value) +
             " rad (beyond 0.2)" + at + ": beyond the paraxial envelope";
    case ColumnWarningKind::BeamAtElectrode:
      return "beamAtElectrode: the beam's edge radius R = " + text(w.value * 1e3) +
             " mm reaches 0.8 Rc outside the gap" + at;
    case ColumnWarningKind::WaistShort:
      return "waistShort: the waist does not reach the screen at any NI; NI brings it nearest "
             "(R'(Zs) comes down to " +
             text(w.value) + " at least)";
    case ColumnWarningKind::RayAtElectrode:
      return "rayAtElectrode: the beam's edge ray reaches the electrodes (r = Rc = " +
             text(w.value * 1e3) + " mm)" + at +
             " and cannot reach the screen: the spot's aberrations and the spot are none";
    case ColumnWarningKind::RayOutsideCoilModel:
      return "rayOutsideCoilModel: traced rays reach where the model of the coil's field does "
             "not hold (the bell field's series beyond its convergence)" +
             at + "; they end there, " + text(w.value * 1e3) + " mA that does not arrive";
  }
  // Reached only by a code that none of the cases handles; the warning then shows at least its
  // name.
  return std::string(w.kind);
}

// ---- The evaluation -------------------------------------------------------------------------

// The exit status of `crtbeam run` for inputs that cannot make a column: a usage error.
constexpr int kRefusedStatus = 2;

// Builds the outcome shared by both ways of being refused: by the checks on the design, and by the
// solver itself. The last two texts are the singular and the plural of the same phrase.
Outcome refusal(std::string message) {
  Outcome outcome;
  outcome.kind = "inputsRefused";
  outcome.step = "inputs";
  outcome.status = kRefusedStatus;
  outcome.message = std::move(message);
  outcome.failure = "design whose inputs cannot make a column";
  outcome.failures = "designs whose inputs cannot make a column";
  return outcome;
}

// Reduces the result to one verdict, the gravest first: failure, then an open integration or
// search, then a missing focus. Other warnings leave the verdict at Design.
Verdict verdictOf(const ColumnResult& result) {
  if (!result.ok()) return Verdict::Failed;
  for (const physical::ColumnWarning& warning : result.warnings) {
    if (warning.kind == ColumnWarningKind::NotConverged) return Verdict::NotConverged;
  }
  // A second pass, so that the order of the warnings has no influence: a list with CoilTooWeak
  // before NotConverged still gives NotConverged.
  for (const physical::ColumnWarning& warning : result.warnings) {
    if (warning.kind == ColumnWarningKind::CoilTooWeak) return Verdict::NoFocus;
  }
  return Verdict::Design;
}

// Keeps Z in m and the value in the solver's units; describe does the scaling. The kind's number
// has to fit in one byte to survive the round trip.
Warning doorWarning(const physical::ColumnWarning& warning) {
  return {physical::columnWarningName(warning.kind), static_cast<std::uint8_t>(warning.kind), 0,
          -1, warning.Z, warning.value};
}

// Writes the evaluation as JSON: inputs, lens, results, warnings, outcome. It reads the figures,
// warnings and outcome from the evaluation, so those must be complete before the call. Each
// reference into root is used up before the next key is added, so nothing depends on it staying
// valid across an insertion.
Json summaryOf(const Design& design, const Computed& computed, const Evaluation& evaluation) {
  Json root = Json::object();
  root["model"] = "physical";
  Json& inputs = root["inputs"] = Json::object();
  for (std::size_t k = 0; k < kInputCount; ++k) {
    const InputSpec& input = kInputs[k];
    if (input.isChoice()) {
      // Choices are written through inputText rather than as their bare position, which would say
      // little to a reader.
      inputs[std::string(input.name)] = inputText(input, design.value(k));
    } else if (k == kEnergySpreadInput && isAutomatic(design.value(k))) {
      // the value the column used
      inputs["dE"] = physical::defaultEnergySpread(design.value(kTemperatureInput));
    } else {
      inputs[std::string(input.name)] = design.value(k);
    }
  }
  root["lens"] = {{"Z", design.lens()}};
  // the lens position as every model's summary names it, which `crtbeam run --design` reads
  root["lensPosition"] = design.lens();
  // A refused design has had no figures set, so the results key is left out altogether instead of
  // holding empty entries.
  if (evaluation.outcome.ok()) {
    Json& results = root["results"] = Json::object();
    for (std::size_t k = 0; k < kFigures.size(); ++k) {
      results[std::string(kFigures[k].name)] = figureJson(kFigures[k], evaluation.figure(k));
    }
    // The plane's name goes in by hand because the figure table holds only numbers and flags; it
    // is null when no plane was chosen.
    const auto& plane = computed.column.figures.spotPlane;
    results["spotPlane"] = plane ? Json(physical::spotPlaneName(*plane)) : Json(nullptr);
  }
  Json& warnings = root["warnings"] = Json::array();
  for (const Warning& warning : evaluation.warnings.items()) {
    Json entry = warningJson(warning);
    entry["message"] = describe(warning);
    warnings.push_back(std::move(entry));
  }
  Json& end = root["outcome"] = Json::object();
  end["status"] = evaluation.outcome.status;
  end["calculation"] = evaluation.outcome.kind;
  if (!evaluation.outcome.ok()) {
    end["step"] = evaluation.outcome.step;
    end["message"] = evaluation.outcome.message;
    // The refused inputs by name. The list can be empty when no single input is at fault by
    // itself.
    if (computed.column.error) end["inputs"] = computed.column.error->inputs;
  }
  return root;
}

// Turns the solver's list of points into one vector per column, the form the engine's Trajectory
// uses. A result without points gives five empty columns.
std::shared_ptr<const Trajectory> trajectoryOf(const ColumnResult& result) {
  auto trajectory = std::make_shared<Trajectory>();
  trajectory->columns = kTrajectoryColumns;
  trajectory->values.resize(kTrajectoryColumns.size());
  for (auto& column : trajectory->values) column.reserve(result.trajectory.size());
  for (const physical::TrajectoryPoint& point : result.trajectory) {
    // Must follow the order of kTrajectoryColumns; the loop below pairs the two by index alone.
    const double row[] = {point.Z, point.R, point.dR, point.U, point.B};
    for (std::size_t c = 0; c < kTrajectoryColumns.size(); ++c) {
      trajectory->values[c].push_back(row[c]);
    }
  }
  // Set after the filling, because the extent of the single part is taken from rows().
  trajectory->parts = {{"envelope", 0, trajectory->rows(), trajectory->rows()}};
  return trajectory;
}

// Has no mutable state and only const methods, so one instance serves every caller.
class PhysicalModel final : public Model {
 public:
  std::string_view name() const override { return "physical"; }
  std::string_view title() const override { return "the physical model"; }
  std::span<const InputSpec> inputs() const override { return kInputs; }
  std::span<const FigureSpec> figures() const override { return kFigures; }
  Precision precision() const override { return Precision::Double; }
  double defaultLens() const override { return kStart.lens; }
  Range lensRange() const override { return kLensPositions; }
  // Both names have to exist in kFigureEntries; renaming a figure there means renaming it here.
  FigureRoles roles() const override { return {"spot", "NI"}; }
  std::span<const TrajectoryColumn> trajectoryColumns() const override {
    return kTrajectoryColumns;
  }

  bool hasColumnPicture() const override { return true; }

  // Runs check, solver, verdict, warnings and then the optional outputs, in that order, since the
  // summary and the picture read what the earlier steps have stored. Refusals are reported in the
  // outcome and still go through the later steps, so a refused design can have a summary too.
  Evaluation evaluate(const Design& design, const Request& request) const override {
    Evaluation evaluation;
    Computed computed;
    if (auto refused = checkDesign(design)) {
      evaluation.outcome = refusal(std::move(*refused));
      // Takes the message from the outcome, since the string in refused has just been moved from.
      computed.column.error = physical::ColumnError{{}, evaluation.outcome.message};
      for (std::size_t k = 0; k < kInputCount; ++k) {
        // checkDesign gives one message; asking again input by input collects the names of all
        // inputs that are refused on their own.
        if (checkInput(k, design.value(k))) {
          computed.column.error->inputs.emplace_back(kInputs[k].name);
        }
      }
    } else {
      const ColumnDesign column = columnDesign(design);
      computed.screenZ = column.lens + column.Lscreen;
      physical::ColumnOptions options;
      // The picture draws the envelope from the same points, so it needs them even when the caller
      // did not ask for the trajectory.
      options.trajectory = request.trajectory || request.picture;
      if (request.picture) options.fanRays = kFanRays;
      // With one job the hook stays unset. The inner lambda refers to work by reference, so
      // runUnits has to finish its units before it returns; jobs is copied because the hook is
      // called after this block has ended.
      if (request.jobs > 1) {
        options.parallel = [jobs = request.jobs](std::size_t count,
                                                 const std::function<void(std::size_t)>& work) {
          platform::runUnits(count, jobs, [&](std::size_t unit) {
            work(unit);
            return std::size_t{1};
          });
        };
      }
      computed.column = physical::evaluateColumn(column, options);
      // The solver can still reject a combination of values that passed the earlier checks; the
      // figures then stay unset.
      if (computed.column.error) {
        evaluation.outcome = refusal(computed.column.error->message);
      } else {
        for (std::size_t k = 0; k < kFigureEntries.size(); ++k) {
          evaluation.setFigure(k, kFigureEntries[k].value(computed));
        }
      }
    }
    evaluation.verdict = verdictOf(computed.column);
    for (const physical::ColumnWarning& warning : computed.column.warnings) {
      evaluation.warnings.add(doorWarning(warning));
    }
    if (request.trajectory) evaluation.trajectory = trajectoryOf(computed.column);
    if (request.summary) {
      evaluation.summary = std::make_shared<const Json>(summaryOf(design, computed, evaluation));
    }
    // Only for a successful outcome, as the picture is drawn from the figures and the trajectory.
    if (request.picture && evaluation.outcome.ok()) {
      evaluation.picture = std::make_shared<const ColumnPicture>(
          physicalColumnPicture(design, evaluation, *trajectoryOf(computed.column)));
    }
    return evaluation;
  }

  // The range comes first: 2.5 rays lie within it and get the message about whole numbers, while
  // 10000.5 fall through to the base class, which handles values out of range.
  std::optional<std::string> checkInput(std::size_t input, double value) const override {
    if (input == kRaysInput && kInputs[input].accepts(value) && value != std::floor(value)) {
      return "rays = " + text(value) + " is not a whole number of rays";
    }
    return Model::checkInput(input, value);
  }

  std::string describeWarning(const Warning& warning) const override { return describe(warning); }

  // The phrases are worded to follow a count of designs ("their figures"). An empty text means
  // that this model has nothing to add for the verdict.
  std::string_view verdictText(Verdict verdict) const override {
    switch (verdict) {
      case Verdict::NoFocus:
        return "brought no waist onto the screen (warning coilTooWeak): their figures are of "
               "the best NI found";
      case Verdict::NotConverged:
        return "did not close an integration or the focus search (warning notConverged)";
      case Verdict::Design:
      case Verdict::NoLensPosition:  // the lens stands anywhere
      case Verdict::Failed:
        break;
    }
    return {};
  }
};

}  // namespace

// The instance is created on the first call, which C++ makes thread-safe, and lives until the
// program ends. Each call returns the same pointer, not null here, and the caller must not delete
// it.
const Model* physicalModel() {
  static const PhysicalModel model;
  return &model;
}

}  // namespace crtbeam::engine
