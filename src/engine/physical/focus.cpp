#include "engine/physical/focus.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "engine/physical/ode.hpp"

namespace crtbeam::physical {

namespace {

// Excitations traced together by the scan: one evaluation of the fields serves all of them,
// while each one's waists add fine steps for all (four is the least cost).
constexpr std::size_t kBatch = 4;

int signOf(double v) { return (v > 0) - (v < 0); }

IntegrationSettings integrationSettings(const FocusProblem& p, double tolerance) {
  IntegrationSettings s;
  s.tolerance = tolerance;
  s.firstStep = 1e-5;
  s.maxStep = p.maxStep;
  return s;
}

// The envelope and its two variations on the screen at excitation NI, by fixed steps: those
// of the envelope alone taken by adaptive steps at an excitation close by.
struct ScreenEnvelope {
  const FocusProblem* problem;
  double tolerance;
  std::vector<double> steps;
  double stepsNI = 0;

  bool evaluate(double NI, EnvelopePoint& screen) {
    if (steps.empty() || std::abs(NI - stepsNI) > kStepsReach * std::abs(NI)) {
      stepsNI = NI;
      // A fresh tape records the adaptive trace's planes for the fixed ones.
      if (problem->tape) *problem->tape = FieldTape();
      using Envelope = EnvelopeSystem<1, 0>;
      const Envelope envelope(*problem->fields, problem->beam, {NI}, problem->scales,
                              problem->tape);
      Envelope::State end{};
      if (integrateDense(envelope, envelope.start(problem->R, problem->dR), problem->from,
                         problem->to, integrationSettings(*problem, tolerance), end,
                         &steps) != IntegrationEnd::Reached) {
        steps.clear();
        return false;
      }
    }
    using System = EnvelopeSystem<1, 2>;
    const System system(*problem->fields, problem->beam, {NI}, problem->scales, problem->tape);
    if (problem->tape) problem->tape->rewind();
    System::State x = system.start(problem->R, problem->dR);
    const IntegrationEnd end = integrateFixed(system, x, steps);
    screen = system.member(x, 0);
    return end == IntegrationEnd::Reached;
  }
};

// The scan's excitations k * step, traced kBatch at a time as they are asked for.
class Scan {
 public:
  Scan(const FocusProblem& p, double step, int last, const IntegrationSettings& settings)
      : p_(p), step_(step), last_(last), settings_(settings) {}

  double excitation(int k) const { return k * step_; }

  // The envelope on the screen at excitation k, or none when its trace fails.
  std::optional<EnvelopePoint> at(int k) {
    if (!members_ || k < first_ || k >= first_ + static_cast<int>(kBatch)) {
      first_ = k;
      std::array<double, kBatch> NI{};
      for (std::size_t i = 0; i < kBatch; ++i) {
        NI[i] = excitation(std::min(k + static_cast<int>(i), last_));
      }
      const System system(*p_.fields, p_.beam, NI, p_.scales);
      traced_ = integrateDense(system, system.start(p_.R, p_.dR), p_.from, p_.to, settings_,
                               atScreen_) == IntegrationEnd::Reached;
      members_ = system;
    }
    if (!traced_) return std::nullopt;
    EnvelopePoint e = members_->member(atScreen_, static_cast<std::size_t>(k - first_));
    // The envelope equation is odd in R: a cheap trace that stepped through a narrow waist
    // onto the far side of the axis still has the radius |R|, falling or rising as it is.
    if (e.R < 0) {
      e.R = -e.R;
      e.dR = -e.dR;
      e.S = -e.S;
      e.dS = -e.dS;
    }
    return e;
  }

 private:
  using System = EnvelopeSystem<kBatch, 1>;
  const FocusProblem& p_;
  double step_;
  int last_;
  IntegrationSettings settings_;
  int first_ = 0;
  bool traced_ = false;
  std::optional<System> members_;
  System::State atScreen_{};
};

enum class Refined { Converged, AtBracketEnd, Failed };

struct Refinement {
  Refined end = Refined::Failed;
  double NI = 0;
  EnvelopePoint screen;
  int iterations = 0;
  // AtBracketEnd: h keeps the sign of the scan's upper end through the bracket (the change
  // lies below it) or of its lower end (above it); edge is the envelope at the far end.
  bool below = false;
  EnvelopePoint edge;
};

// The zero of h = R dR/dNI = d(R^2)/dNI / 2 between lo and hi, where the scan found h(lo) < 0
// <= h(hi): h is nearly linear in NI through a waist, where dR/dNI jumps, so the secant of the
// scan's values starts Newton's iteration close; bisection keeps it inside.
Refinement refine(const FocusSettings& s, ScreenEnvelope& envelope, double lo, double hi,
                  double hLo, double hHi) {
  const double bracketLo = lo, bracketHi = hi;
  double x = lo - hLo * (hi - lo) / (hHi - hLo);
  if (!(x > lo && x < hi)) x = 0.5 * (lo + hi);
  Refinement r;
  double previousStep = 0;  // the last Newton step, 0 after a bisection
  bool movedLo = false, movedHi = false, checkedEnd = false;
  for (; r.iterations < s.maxIterations; ++r.iterations) {
    if (!envelope.evaluate(x, r.screen)) return r;
    const double h = r.screen.R * r.screen.S;
    const double dh = r.screen.S * r.screen.S + r.screen.R * r.screen.T;
    if (h < 0) {
      lo = x;
      movedLo = true;
    } else {
      hi = x;
      movedHi = true;
    }
    // Every iterate on one side: has h the same sign at the far end, at the full tolerance?
    // Then it does not change sign inside, and the bracket was the cheap tolerance's.
    if (r.iterations >= 3 && movedLo != movedHi && !checkedEnd) {
      checkedEnd = true;
      if (!envelope.evaluate(movedLo ? bracketHi : bracketLo, r.edge)) return r;
      if ((r.edge.R * r.edge.S < 0) == (h < 0)) {
        r.end = Refined::AtBracketEnd;
        r.below = movedHi;
        return r;
      }
    }
    double next = x - h / dh;
    const bool newton = dh > 0 && next > lo && next < hi;
    if (!newton) next = 0.5 * (lo + hi);
    const double step = std::abs(next - x);
    const double tolerance = s.relativeAccuracy * std::abs(x);
    // Converging quadratically, the next step would be about step^3 / previousStep^2: when that
    // is below the tolerance, this step's end is the answer.
    const bool predicted = newton && previousStep > 0 && step < 0.1 * previousStep &&
                           step * step * step <= tolerance * previousStep * previousStep;
    if (step <= tolerance || hi - lo <= tolerance || predicted) {
      ++r.iterations;
      r.NI = next;
      // Closing on an end of the bracket, h did not change sign inside it at the full
      // tolerance: the scan's bracket was the cheap tolerance's.
      const double margin = 1e3 * tolerance;
      r.below = next - bracketLo <= margin;
      const bool atEnd = r.below || bracketHi - next <= margin;
      r.end = atEnd ? Refined::AtBracketEnd : Refined::Converged;
      r.edge = r.screen;
      return r;
    }
    previousStep = newton ? step : 0;
    x = next;
  }
  r.NI = x;
  return r;
}

}  // namespace

FocusResult solveFocus(const FocusProblem& p, const FocusSettings& s) {
  FocusResult result;
  const int last = s.stepsPerUnit * s.units;
  Scan scan(p, p.NIunit / s.stepsPerUnit, last, integrationSettings(p, s.scanTolerance));

  double bestR = std::numeric_limits<double>::infinity(), bestNI = 0;
  EnvelopePoint previous;
  int slopeSign = 0;
  auto giveUp = [&](FocusEnd end) {
    result.end = end;
    result.NI = bestNI;
    return result;
  };
  auto noteSlope = [&](double dR) {
    const int sign = signOf(dR);
    if (sign == 0) return;
    if (slopeSign != 0 && sign != slopeSign) result.slopeChangedSign = true;
    slopeSign = sign;
  };

  // The refinement of the bracket [k - 1, k]: true when it found the minimum.
  auto refined = [&](int k, const EnvelopePoint& lo, const EnvelopePoint& hi, Refinement& r) {
    ScreenEnvelope envelope{&p, s.tolerance, {}, 0};
    r = refine(s, envelope, scan.excitation(k - 1), scan.excitation(k), lo.R * lo.S, hi.R * hi.S);
    result.refinements += r.iterations;
    if (r.end != Refined::Converged) return false;
    result.NI = r.NI;
    result.steps = std::move(envelope.steps);
    result.stepsNI = envelope.stepsNI;
    noteSlope(r.screen.dR);
    result.end = result.slopeChangedSign ? FocusEnd::Found : FocusEnd::CoilTooWeak;
    return true;
  };

  EnvelopePoint beforePrevious;
  for (int k = 0; k <= last; ++k) {
    const std::optional<EnvelopePoint> e = scan.at(k);
    if (!e) return giveUp(FocusEnd::NotConverged);
    ++result.scanPoints;
    if (e->R < bestR) {
      bestR = e->R;
      bestNI = scan.excitation(k);
    }
    noteSlope(e->dR);
    EnvelopePoint current = *e;
    // R(Zs) falls and then rises between the previous excitation and this one.
    if (k >= 1 && previous.S < 0 && e->S >= 0) {
      Refinement r;
      if (refined(k, previous, *e, r)) return result;
      if (r.end == Refined::Failed) return giveUp(FocusEnd::NotConverged);
      // No change of sign inside at the full tolerance: the cheap one put a scan point's sign
      // wrong. The change lies in the interval below (the lower point's sign was wrong) or
      // further on (the upper one's).
      if (r.below) {
        if (k >= 2 && beforePrevious.S < 0 && refined(k - 1, beforePrevious, r.edge, r)) {
          return result;
        }
        if (r.end == Refined::Failed) return giveUp(FocusEnd::NotConverged);
      } else {
        current = r.edge;
      }
    }
    beforePrevious = previous;
    previous = current;
  }
  return giveUp(FocusEnd::CoilTooWeak);
}

}  // namespace crtbeam::physical
