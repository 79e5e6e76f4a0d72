#include "engine/physical/focus.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/physical/ode.hpp"

namespace crtbeam::physical {

namespace {

// Excitations traced together by the scan: one evaluation of the fields serves all of them.
constexpr std::size_t kBatch = 8;

int signOf(double v) { return (v > 0) - (v < 0); }

IntegrationSettings integrationSettings(const FocusProblem& p, double tolerance) {
  IntegrationSettings s;
  s.tolerance = tolerance;
  s.firstStep = 1e-5;
  s.maxStep = p.maxStep;
  return s;
}

// The envelope and its two variations on the screen at excitation NI: by adaptive steps (which
// it records in steps) when steps is empty, else by those steps.
struct Refinement {
  const FocusProblem* problem;
  double tolerance;
  std::vector<double> steps;

  bool evaluate(double NI, EnvelopePoint& screen) {
    using System = EnvelopeSystem<1, 2>;
    const System system(*problem->fields, problem->beam, {NI}, problem->scales);
    System::State x = system.start(problem->R, problem->dR);
    IntegrationEnd end;
    if (steps.empty()) {
      System::State atScreen{};
      end = integrateDense(system, x, problem->from, problem->to,
                           integrationSettings(*problem, tolerance), atScreen, &steps);
      if (end != IntegrationEnd::Reached) steps.clear();
      x = atScreen;
    } else {
      end = integrateFixed(system, x, steps);
    }
    screen = system.member(x, 0);
    return end == IntegrationEnd::Reached;
  }
};

}  // namespace

FocusResult solveFocus(const FocusProblem& p, const FocusSettings& s) {
  FocusResult result;
  const double step = p.NIunit / s.stepsPerUnit;
  const int last = s.stepsPerUnit * s.units;
  const IntegrationSettings scan = integrationSettings(p, s.scanTolerance);

  double bestR = std::numeric_limits<double>::infinity(), bestNI = 0;
  EnvelopePoint previous;
  double previousNI = 0;
  int slopeSign = 0;
  bool bracketed = false;
  double lo = 0, hi = 0, hLo = 0, hHi = 0;
  auto giveUp = [&](FocusEnd end) {
    result.end = end;
    result.NI = bestNI;
    result.screenRadius = bestR;
    return result;
  };

  for (int k0 = 0; k0 <= last && !bracketed; k0 += static_cast<int>(kBatch)) {
    std::array<double, kBatch> NI{};
    for (std::size_t i = 0; i < kBatch; ++i) NI[i] = std::min(k0 + static_cast<int>(i), last) * step;
    using System = EnvelopeSystem<kBatch, 1>;
    const System system(*p.fields, p.beam, NI, p.scales);
    System::State atScreen{};
    if (integrateDense(system, system.start(p.R, p.dR), p.from, p.to, scan, atScreen) !=
        IntegrationEnd::Reached) {
      return giveUp(FocusEnd::NotConverged);
    }
    for (std::size_t i = 0; i < kBatch && k0 + static_cast<int>(i) <= last; ++i) {
      const int k = k0 + static_cast<int>(i);
      const EnvelopePoint e = system.member(atScreen, i);
      ++result.scanPoints;
      if (e.R < bestR) {
        bestR = e.R;
        bestNI = NI[i];
      }
      const int sign = signOf(e.dR);
      if (sign != 0) {
        if (slopeSign != 0 && sign != slopeSign) result.slopeChangedSign = true;
        slopeSign = sign;
      }
      // R(Zs) falls and then rises between the previous excitation and this one.
      if (k >= 1 && previous.S < 0 && e.S >= 0) {
        bracketed = true;
        lo = previousNI;
        hi = NI[i];
        hLo = previous.R * previous.S;
        hHi = e.R * e.S;
        break;
      }
      previous = e;
      previousNI = NI[i];
    }
  }
  if (!bracketed) return giveUp(FocusEnd::CoilTooWeak);

  // h = R dR/dNI = d(R^2)/dNI / 2 is nearly linear in NI through a waist, where dR/dNI jumps:
  // the secant of the scan's bracket starts Newton's iteration close.
  double x = lo - hLo * (hi - lo) / (hHi - hLo);
  if (!(x > lo && x < hi)) x = 0.5 * (lo + hi);
  Refinement refinement{&p, s.tolerance, {}};
  for (int iteration = 0; iteration < s.maxIterations; ++iteration) {
    EnvelopePoint screen;
    if (!refinement.evaluate(x, screen)) return giveUp(FocusEnd::NotConverged);
    ++result.refinements;
    const double h = screen.R * screen.S;
    const double dh = screen.S * screen.S + screen.R * screen.T;
    if (h < 0) {
      lo = x;
    } else {
      hi = x;
    }
    double next = x - h / dh;
    if (!(dh > 0) || !(next > lo && next < hi)) next = 0.5 * (lo + hi);
    const double tolerance = s.relativeAccuracy * std::abs(x);
    if (std::abs(next - x) <= tolerance || hi - lo <= tolerance) {
      result.NI = next;
      result.screenRadius = screen.R;
      if (signOf(screen.dR) != 0 && signOf(screen.dR) != slopeSign) result.slopeChangedSign = true;
      result.end = result.slopeChangedSign ? FocusEnd::Found : FocusEnd::CoilTooWeak;
      return result;
    }
    x = next;
  }
  bestNI = x;
  return giveUp(FocusEnd::NotConverged);
}

}  // namespace crtbeam::physical
