// The focus: the coil's excitation NI that brings the envelope's first waist behind the coil
// onto the screen, i.e. the first interior local minimum of R(Zs) as NI rises from 0 to which a
// waist comes: in its valley of R(Zs) (between two maxima in NI) R'(Zs) moves towards zero
// before the minimum, or turns from negative to positive. A minimum where R'(Zs) only moves
// away from zero (the immersion lens's crossover shrinking as it recedes from the screen) is
// passed over. A scan in steps of NIu/4 at a cheap tolerance brackets minima by the sign of
// dR(Zs)/dNI (the variational equation); a safeguarded Newton iteration on d(R^2)/dNI refines
// each at the full tolerance.
#pragma once

#include <optional>
#include <vector>

#include "engine/physical/envelope.hpp"

namespace crtbeam::physical {

struct FocusProblem {
  const ColumnFields* fields = nullptr;
  BeamFactors beam;
  double from = 0, to = 0;   // the start plane and the screen, m
  double R = 0, dR = 0;      // the envelope at the start plane
  std::optional<Aperture> aperture;  // a beam-limiting aperture between the start and the screen
  double NIunit = 0;         // NIu = sqrt(8 U2* / (eta mu0^2)), A
  EnvelopeScales scales;
  double maxStep = 0;        // m, 0: none
  // The design's axial fields tabulated, which every trace reads, or none (the fields).
  const AxialTable* table = nullptr;
  // Where the refinement keeps the coefficients of its fixed steps (a later trace on the same
  // steps reads them back), or none.
  FieldTape* tape = nullptr;
};

struct FocusSettings {
  double scanTolerance = 1e-4;
  double tolerance = 1e-9;
  double relativeAccuracy = 1e-12;  // of NI
  int stepsPerUnit = 4;             // the scan's step is NIu / stepsPerUnit
  int units = 40;                   // up to units * NIu
  int maxIterations = 60;
};

enum class FocusEnd {
  Found,        // an interior minimum, refined
  CoilTooWeak,  // none in the range at which a waist crosses the screen: the best NI found
  NotConverged, // an integration failed or the refinement did not close: the best NI so far
};

struct FocusResult {
  FocusEnd end = FocusEnd::NotConverged;
  double NI = 0;              // A
  int scanPoints = 0;         // excitations traced by the scan
  int refinements = 0;        // iterations of the refinement
  // The refinement's fixed steps (from `from` to `to`), adaptive at the excitation stepsNI
  // within 1E-3 of NI; empty when it did not run.
  std::vector<double> steps;
  double stepsNI = 0;
  // Found, but R'(Zs) kept one sign over the focus's valley (the scan's excitations and the
  // solved one): the waist does not reach the screen at any NI, and NI brings it nearest.
  // The R'(Zs) of the smallest size found.
  std::optional<double> waistShortSlope;
};

// Steps taken at one excitation serve another within this relative distance.
inline constexpr double kStepsReach = 1e-3;

FocusResult solveFocus(const FocusProblem& problem, const FocusSettings& settings = {});

}  // namespace crtbeam::physical
