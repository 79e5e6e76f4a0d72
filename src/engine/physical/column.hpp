// The physical column as one call: a design in; its figures (the focus solved, the spot budget,
// the lens properties), its warnings in the order found and, on request, the continuous
// envelope out. Inputs that cannot make a column give an error value that names them; nothing
// here throws, writes or ends anything, so that sweeps on threads and Python call it freely.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/physical/column_rays.hpp"
#include "engine/physical/envelope.hpp"
#include "engine/physical/fields.hpp"
#include "engine/physical/paraxial.hpp"
#include "engine/physical/rays.hpp"

namespace crtbeam::physical {

// Where the coil's field stands at the cathode.
enum class CathodeField {
  Coil,      // the coil's own field reaches the cathode: the electrons carry its flux
  Shielded,  // a magnetic shield around the gun: no field at the cathode
};

std::string_view cathodeFieldName(CathodeField field);  // "coil", "shielded"

// The inputs: the classic model's twelve except Rx, with the same meanings and start values,
// except that `lens` is the Z of the coil's centre and the screen lies at lens + Lscreen.
struct ColumnDesign {
  double j = 7000.0;        // current density at the cathode, A/m^2
  double R0 = 0.0011;       // projected radius of the emitting cap, m
  double Ua = 1100.0;       // anode potential, V
  double RkRa = 2.8;        // Rk/Ra of the spherical diode, 1.1 to 6.0
  double TK = 1050.0;       // cathode temperature, K
  double Z0 = 0.045;        // centre of the immersion lens's gap, m
  double Rc = 0.016;        // radius of the lens cylinders, m
  double S = 0.004;         // gap between the cylinders, m
  double U2 = 40000.0;      // potential of the second cylinder, V
  double Lscreen = 0.210;   // from the coil's centre to the screen, m
  double Rm = 0.065;        // mean radius of the coil (loop, solenoid), m
  double lens = 0.1;        // Z of the coil's centre, m
  CoilKind coil = CoilKind::Loop;
  double Lc = 0.02;         // solenoid: axial length, m
  double Tc = 0.01;         // solenoid: radial thickness, m
  double halfWidth = 0.01;  // shrouded: half-width a of the bell field, m
  std::optional<double> dE; // energy spread of the emitted electrons, V; none: 2.45 k TK / e
  CathodeField cathodeField = CathodeField::Coil;
  std::optional<double> apertureRadius;  // a beam-limiting aperture's radius, m; none: none
  double apertureZ = 0;     // its plane, from the anode plane (0) to the coil's centre, m
  int rays = 0;             // rays traced with their space charge; 0: none
  FocusBy focus = FocusBy::Rays;  // the rays' smallest spot90, or the envelope's (always so
                                  // without rays)
};

std::string_view focusByName(FocusBy focus);  // "rays", "envelope"

// The default energy spread of the electrons a cathode at TK emits, 2.45 k TK / e, V.
double defaultEnergySpread(double TK);

std::string_view coilKindName(CoilKind kind);  // "loop", "solenoid", "shrouded"
std::optional<CoilKind> parseCoilKind(std::string_view name);

// The numeric inputs by name (coil and dE aside), in form order, with their units.
struct ColumnInputName {
  std::string_view name;
  std::string_view unit;
  double ColumnDesign::*input;
};
std::span<const ColumnInputName> columnInputNames();

struct ColumnOptions {
  bool relativistic = true;   // false: er = 0, U* = U (evaluateColumn; traceColumn takes its
                              // fields' er)
  bool trajectory = false;    // keep the continuous envelope
  bool crossChecks = true;    // Cs and Cc by ray traces beside the integrals
  std::optional<double> NI;   // trace at this excitation instead of solving the focus, A
  double tolerance = 1e-9;    // of every integration
  double scanTolerance = 1e-4;  // of the focus search's bracketing scan
  double rayTolerance = 1e-8;   // per step of every traced ray: its landing within 4E-8
  ParallelFor parallel;         // where the rays of a pass run; none: on this thread
  bool rayTable = false;        // keep each ray's start and end
  int fanRays = 0;              // rays whose r(Z) is kept for a picture
};

// An input or a combination of inputs that cannot make a column.
struct ColumnError {
  std::vector<std::string> inputs;  // their names, e.g. {"RkRa"}
  std::string message;              // one line for a person
};

std::string_view spotPlaneName(SpotPlane plane);  // "image", "screen"

// The figures in SI units; none (no value) where the column does not define one.
struct ColumnFigures {
  std::optional<double> NI;                         // A
  std::optional<double> NIBusch;                    // A; none when P <= 0
  std::optional<double> coilFocalLength;            // m; none at NI = 0
  std::optional<double> coilAsymptoticFocalLength;  // m; none at NI = 0
  std::optional<double> lensRadius, lensSlope, alpha;
  std::optional<double> current, Rk, Ra, Y0, DY0;   // A, m, m, m, slope
  std::optional<double> transmittedCurrent;         // A: the current that reaches the screen
                                                    // (the traced rays', else the aperture's)
  std::optional<double> transmission;               // transmittedCurrent / current
  std::optional<double> cathodeFieldRatio;          // B at the cathode / the coil's peak (coil)
  std::optional<double> fluxEmittance;              // e Phi_c / (2 pi p) at U2, m rad (coil)
  std::optional<double> startPotential;             // U(0), V
  std::optional<double> immersionFocalObject, immersionFocalImage;    // m
  std::optional<double> immersionFocalPointObject, immersionFocalPointImage;  // Z, m
  std::optional<double> spotEnvelope, spotSpherical, spotChromatic, spot;  // m
  std::optional<double> spotPlaneZ;                 // m
  std::optional<SpotPlane> spotPlane;
  std::optional<double> Cs, Cc;                     // m; none at NI = 0
  std::optional<double> CsTrace, CcTrace;           // m; with ColumnOptions::crossChecks
  // The traced beam on the screen (none without rays).
  std::optional<double> spotRms, spot50, spot90;    // m
  std::optional<double> peakCurrentDensity;         // A/m^2
  std::optional<double> bestFocusZ, spot90Best;     // m
  std::optional<double> NIEnvelope;                 // the envelope's focus, A
  std::optional<double> lostOnAperture, lostOnFirstCylinder, lostOnSecondCylinder;  // A
};

// The numeric figures by name, in report order, with their units.
struct ColumnFigureName {
  std::string_view name;
  std::string_view unit;  // "A", "m", "V", "m rad", "1" (a slope or ratio)
  std::optional<double> ColumnFigures::*figure;
};
std::span<const ColumnFigureName> columnFigureNames();

enum class ColumnWarningKind : unsigned char {
  ThinLensInvalid,  // a loop with Lscreen < 2 Rm: value Lscreen/Rm, at the coil's centre
  AnodePotential,   // U(0) differs from Ua by more than 1 %: value U(0), at Z = 0
  CathodeInField,   // shielded: the coil's B at the cathode exceeds 1 % of its peak (where the
                    // shield is assumed): value the fraction
  CoilTooWeak,      // no interior minimum of R(Zs): value the coil's strongest power in U2, 1/m
  NotConverged,     // an integration or the focus search did not close: value NI
  SteepSlope,       // atan|R'| > 0.2 on [0, Zs]: value the angle, rad, where first found
  BeamAtElectrode,  // R >= 0.8 Rc outside the gap: value R, m, where first found
  RayAtElectrode,   // an edge ray of the spot budget, or a traced ray, reaches Rc in front of
                    // the screen: value Rc, m, where first (the budget's edge ray cannot reach
                    // the screen: no aberrations; a traced ray's current ends on the wall)
  WaistShort,       // R'(Zs) keeps one sign at every NI: the waist does not reach the screen
                    // (NI brings it nearest); value the R'(Zs) nearest zero, at the screen
  RayOutsideCoilModel,  // a traced ray reached where the coil's field model does not hold:
                        // value the current lost there, A
};
std::string_view columnWarningName(ColumnWarningKind kind);  // "steepSlope", ...

struct ColumnWarning {
  ColumnWarningKind kind{};
  double Z = 0;      // m
  double value = 0;
};

// The continuous envelope at the solved NI.
struct TrajectoryPoint {
  double Z = 0, R = 0, dR = 0;  // m, m, slope
  double U = 0, B = 0;          // V, T
};

struct ColumnResult {
  std::optional<ColumnError> error;
  ColumnFigures figures;
  std::vector<ColumnWarning> warnings;  // each kind at most once, in the order found
  std::vector<TrajectoryPoint> trajectory;
  std::optional<ColumnRays> rays;       // the traced beam, when rays were traced
  bool ok() const { return !error; }
};

// What the gun hands on: the beam's start at the anode plane Z = 0.
struct GunStart {
  double current = 0;  // A
  double Rk = 0, Ra = 0;  // m
  double Y0 = 0, DY0 = 0;  // m, slope
};

struct ColumnSetup {
  ColumnFields fields;      // the potential, the coil per ampere-turn, er
  GunStart gun;
  double R0 = 0, TK = 0, dE = 0;
  double Ua = 0, U2 = 0, Z0 = 0, Rc = 0, S = 0;
  double lens = 0, Lscreen = 0, Rm = 0;
  double coilWidth = 0;     // the length the coil's field varies over, m
  bool loop = false;        // Busch's thin-lens relation is checked for a loop
  CathodeField cathodeField = CathodeField::Shielded;
  // The coil's flux through the emitting cap per ampere-turn, Wb/A (with CathodeField::Coil).
  double cathodeFlux = 0;
  std::optional<Aperture> aperture;
  // The traced rays: their count (0: none) and the focus.
  int rays = 0;
  FocusBy focus = FocusBy::Rays;
  // The fields off the axis the rays are traced through; none: the axial fields' series
  // (U - r^2 U''/4 + r^4 U''''/64, the coil's to r^3).
  const RayTracer* tracer = nullptr;
};

// The figures, warnings and trajectory of a column whose inputs are valid.
ColumnResult traceColumn(const ColumnSetup& setup, const ColumnOptions& options = {});

// ---- The column of a design --------------------------------------------------------------------

// The gun, the fields (the immersion potential's table is the process's one, shared by every
// point), then traceColumn; or the error of inputs that cannot make a column.
ColumnResult evaluateColumn(const ColumnDesign& design, const ColumnOptions& options = {});

}  // namespace crtbeam::physical
