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

IntegrationSettings integrationSettings(const FocusProblem& p, double tolerance) {
  IntegrationSettings s;
  s.tolerance = tolerance;
  s.firstStep = 1e-5;
  s.maxStep = p.maxStep;
  return s;
}

// The envelope and its two variations on the screen at excitation NI, by fixed steps: those
// of the envelope alone taken by adaptive steps at an excitation close by, while their error
// estimates at NI stay within 100 times the tolerance (a narrow waist that moves with NI
// leaves the steps behind, by factors of 1E5 to 1E11: then they are taken again at NI).
struct ScreenEnvelope {
  const FocusProblem* problem;
  double tolerance;
  std::vector<double> steps;
  double stepsNI = 0;

  // The most a step's error estimate may exceed the tolerance at another excitation: ordinary
  // steps reach a few times it 1E-3 away (8 for the worked design), which moves NI by under
  // 1E-8 and is not worth an adaptive trace.
  static constexpr double kSlack = 100;

  bool evaluate(double NI, EnvelopePoint& screen) {
    if (steps.empty() || std::abs(NI - stepsNI) > kStepsReach * std::abs(NI)) {
      if (!takeSteps(NI)) return false;
      return traceFixed(NI, screen, nullptr);
    }
    FixedStepCheck check{2, tolerance, 0};
    if (!traceFixed(NI, screen, NI == stepsNI ? nullptr : &check)) return false;
    if (check.error <= kSlack) return true;
    return takeSteps(NI) && traceFixed(NI, screen, nullptr);
  }

 private:
  bool takeSteps(double NI) {
    stepsNI = NI;
    // A fresh tape records the adaptive trace's planes for the fixed ones.
    if (problem->tape) *problem->tape = FieldTape();
    using Envelope = EnvelopeSystem<1, 0>;
    Envelope envelope(*problem->fields, problem->beam, {NI}, problem->scales, problem->table,
                      problem->tape);
    Envelope::State x = envelope.start(problem->R, problem->dR);
    steps.assign(1, problem->from);
    const IntegrationSettings settings = integrationSettings(*problem, tolerance);
    std::vector<double> piece;
    const IntegrationEnd end = throughAperture(
        envelope, x, problem->from, problem->to, problem->aperture,
        [&](Envelope::State& state, double a, double b) {
          const IntegrationEnd e = integrateDense(envelope, state, a, b, settings, state, &piece);
          steps.insert(steps.end(), piece.begin() + 1, piece.end());
          return e;
        });
    if (end != IntegrationEnd::Reached) {
      steps.clear();
      return false;
    }
    return true;
  }

  bool traceFixed(double NI, EnvelopePoint& screen, FixedStepCheck* check) {
    using System = EnvelopeSystem<1, 2>;
    System system(*problem->fields, problem->beam, {NI}, problem->scales, problem->table,
                  problem->tape);
    if (problem->tape) problem->tape->rewind();
    System::State x = system.start(problem->R, problem->dR);
    double error = 0;
    const IntegrationEnd end = throughAperture(
        system, x, problem->from, problem->to, problem->aperture,
        [&](System::State& state, double a, double b) {
          const IntegrationEnd e = integrateFixed(system, state, stepsBetween(steps, a, b), check);
          if (check) error = std::max(error, check->error);
          return e;
        });
    if (check) check->error = error;
    screen = system.member(x, 0);
    return end == IntegrationEnd::Reached;
  }
};

// The scan's excitations k * step, traced kBatch at a time as they are asked for.
class Scan {
 public:
  Scan(const FocusProblem& p, double step, int last, const IntegrationSettings& settings)
      : p_(p), step_(step), last_(last), settings_(settings) {}

  // R(Zs) is even in NI, so dR(Zs)/dNI vanishes at NI = 0: the first point is traced a
  // thousandth of a step above it, where dR/dNI shows whether R(Zs) first falls or rises (a
  // minimum inside the first step is bracketed like any other) and R(Zs) is R(0) to a part
  // in 10^7 of the step's change.
  double excitation(int k) const { return k == 0 ? 1e-3 * step_ : k * step_; }

  // The envelope on the screen at excitation k, or none when its trace fails.
  std::optional<EnvelopePoint> at(int k) {
    if (!members_ || k < first_ || k >= first_ + static_cast<int>(kBatch)) {
      first_ = k;
      std::array<double, kBatch> NI{};
      for (std::size_t i = 0; i < kBatch; ++i) {
        NI[i] = excitation(std::min(k + static_cast<int>(i), last_));
      }
      System system(*p_.fields, p_.beam, NI, p_.scales, p_.table);
      atScreen_ = system.start(p_.R, p_.dR);
      traced_ = throughAperture(system, atScreen_, p_.from, p_.to, p_.aperture,
                                [&](System::State& x, double a, double b) {
                                  return integrateDense(system, x, a, b, settings_, x);
                                }) == IntegrationEnd::Reached;
      members_ = system;
    }
    if (!traced_) return std::nullopt;
    // The envelope equation is odd in R: a cheap trace that stepped through a narrow waist
    // onto the far side of the axis still has the radius |R|, falling or rising as it is.
    return radiusOf(members_->member(atScreen_, static_cast<std::size_t>(k - first_)));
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

// The zero of h between lo and hi by the secant of h(lo) and h(hi), else their middle.
double secantStart(double lo, double hi, double hLo, double hHi) {
  const double x = lo - hLo * (hi - lo) / (hHi - hLo);
  return x > lo && x < hi ? x : 0.5 * (lo + hi);
}

// The zero of h = R dR/dNI = d(R^2)/dNI / 2 between lo and hi, where the scan found h(lo) < 0
// <= h(hi): h is nearly linear in NI through a waist, where dR/dNI jumps, so the secant of the
// scan's values starts Newton's iteration close; bisection keeps it inside.
Refinement refine(const FocusSettings& s, ScreenEnvelope& envelope, double lo, double hi,
                  double hLo, double hHi) {
  const double bracketLo = lo, bracketHi = hi;
  double x = secantStart(lo, hi, hLo, hHi);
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

// The excitations of one valley of R(Zs) (from one maximum in NI to the next) in rising order:
// does a waist come to the screen in it? One does when R'(Zs) moves towards zero before the
// minimum (a waist in front of the screen or behind it nears it: R' dR'/dNI < 0; with space
// charge a broad waist may come close and recede without reaching it), or when R'(Zs) turns
// from negative (converging onto the screen) to positive (diverging from a waist in front of
// it) anywhere in the valley. Where R'(Zs) only moves away from zero up to the minimum, the
// waist recedes from the screen and R(Zs) falls because the waist shrinks: no focus.
class Valley {
 public:
  void begin() {
    negative_ = positive_ = reached_ = pastMinimum_ = false;
    nearest_ = std::numeric_limits<double>::infinity();
    samples_.clear();
  }
  void note(double NI, const EnvelopePoint& e) {
    if (!pastMinimum_ && e.dR * e.dS < 0) reached_ = true;
    if (e.dR < 0) {
      negative_ = true;
    } else if (negative_) {
      reached_ = true;
    }
    noteSlope(e.dR);
    samples_.push_back({NI, e.dR, e.dS});
  }
  // R'(Zs) at an excitation of the valley, for whether a waist crosses the screen in it.
  void noteSlope(double slope) {
    if (slope > 0) positive_ = true;
    if (slope < 0) negative_ = true;
    if (std::abs(slope) < std::abs(nearest_)) nearest_ = slope;
  }
  void passMinimum() { pastMinimum_ = true; }
  bool reached() const { return reached_; }
  // R'(Zs) of one sign throughout: the R'(Zs) nearest zero, else none.
  std::optional<double> oneSignedSlope() const {
    if (positive_ && negative_) return std::nullopt;
    return nearest_;
  }
  // The valley's excitations in rising order with R'(Zs) and dR'(Zs)/dNI there.
  struct Sample {
    double NI, slope, dSlope;
  };
  const std::vector<Sample>& samples() const { return samples_; }

 private:
  bool negative_ = false, positive_ = false, reached_ = false, pastMinimum_ = false;
  double nearest_ = std::numeric_limits<double>::infinity();
  std::vector<Sample> samples_;
};

// The extremum of R'(Zs) between two excitations where dR'(Zs)/dNI changes sign (a waist that
// comes nearest the screen between the scan's points): Newton's iteration on dR'/dNI with
// d2R'/dNI^2, kept inside by bisection. R'(Zs) there, or none when a trace fails.
std::optional<double> slopeExtremum(ScreenEnvelope& envelope, double lo, double hi, double dLo) {
  double x = 0.5 * (lo + hi), slope = 0;
  EnvelopePoint e;
  for (int k = 0; k < 40; ++k) {
    if (!envelope.evaluate(x, e)) return std::nullopt;
    const EnvelopePoint r = radiusOf(e);
    slope = r.dR;
    if ((r.dS < 0) == (dLo < 0)) {
      lo = x;
    } else {
      hi = x;
    }
    double next = r.dT != 0 ? x - r.dS / r.dT : 0.5 * (lo + hi);
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    if (std::abs(next - x) <= 1e-9 * std::abs(x) || hi - lo <= 1e-9 * std::abs(x)) break;
    x = next;
  }
  return slope;
}

}  // namespace

FocusResult solveFocus(const FocusProblem& p, const FocusSettings& s) {
  FocusResult result;
  const int last = s.stepsPerUnit * s.units;
  // At the scan's cheap tolerance the step control sees the lenses: steps up to twice the
  // envelope's longest.
  IntegrationSettings scanSettings = integrationSettings(p, s.scanTolerance);
  scanSettings.maxStep *= 2;
  Scan scan(p, p.NIunit / s.stepsPerUnit, last, scanSettings);

  double bestR = std::numeric_limits<double>::infinity(), bestNI = 0;
  auto noteBest = [&](double R, double NI) {
    if (R < bestR) {
      bestR = R;
      bestNI = NI;
    }
  };
  auto giveUp = [&](FocusEnd end) {
    result.end = end;
    result.NI = bestNI;
    return result;
  };

  // A valley's interior minimum is the focus once the valley shows a waist coming to the
  // screen; when it ends at a maximum without, the minimum was the immersion lens's crossover
  // (or another waist) shrinking as it recedes from the screen, and is passed over. Refined at
  // once when a waist has come or the beam converges onto the screen there (a crossing may
  // follow); else kept as its bracket, refined should a crossing follow.
  struct Minimum {
    double NI = 0;
    std::vector<double> steps;
    double stepsNI = 0;
    double slope = 0;  // R'(Zs) there
  };
  std::optional<Minimum> pending;
  struct Bracket {
    int k = 0;
    EnvelopePoint below, lo, hi;  // the scan at k - 2, k - 1 and k
  };
  Bracket deferred;
  bool hasDeferred = false;
  Valley valley;

  // The refinement of the bracket [k - 1, k]. When the full tolerance finds no change of sign
  // inside, the cheap one put a scan point's sign wrong: the change lies in the interval below
  // (the lower point's sign was wrong), or further on (the upper one's: then *upper receives
  // the point at the full tolerance).
  auto refineBracket = [&](const Bracket& b, EnvelopePoint* upper) {
    auto attempt = [&](int k, const EnvelopePoint& lo, const EnvelopePoint& hi, Refinement& r) {
      ScreenEnvelope envelope{&p, s.tolerance, {}, 0};
      r = refine(s, envelope, scan.excitation(k - 1), scan.excitation(k), lo.R * lo.S,
                 hi.R * hi.S);
      result.refinements += r.iterations;
      if (r.end == Refined::Converged) {
        noteBest(radiusOf(r.screen).R, r.NI);
        pending = Minimum{r.NI, std::move(envelope.steps), envelope.stepsNI,
                          radiusOf(r.screen).dR};
      }
      return r.end;
    };
    Refinement r;
    const Refined end = attempt(b.k, b.lo, b.hi, r);
    if (end != Refined::AtBracketEnd) return end;
    if (r.below) {
      if (b.k < 2 || !(b.below.S < 0)) return end;
      const EnvelopePoint edge = r.edge;
      return attempt(b.k - 1, b.below, edge, r);
    }
    if (upper) *upper = r.edge;
    return end;
  };

  EnvelopePoint previous, beforePrevious;
  for (int k = 0; k <= last; ++k) {
    const std::optional<EnvelopePoint> e = scan.at(k);
    if (!e) return giveUp(FocusEnd::NotConverged);
    ++result.scanPoints;
    noteBest(e->R, k == 0 ? 0 : scan.excitation(k));
    EnvelopePoint current = *e;
    // R(Zs) falls and then rises between the previous excitation and this one.
    const bool minimum = k >= 1 && previous.S < 0 && current.S >= 0;
    if (!minimum && k >= 1 && previous.S >= 0 && current.S < 0) {
      // A maximum: the valley before it brought no waist to the screen.
      valley.begin();
      pending.reset();
      hasDeferred = false;
    }
    valley.note(scan.excitation(k), current);
    if (minimum) {
      const Bracket bracket{k, beforePrevious, previous, current};
      valley.passMinimum();
      if (valley.reached() || current.dR < 0) {
        if (refineBracket(bracket, &current) == Refined::Failed) {
          return giveUp(FocusEnd::NotConverged);
        }
      } else {
        deferred = bracket;
        hasDeferred = true;
      }
    }
    if (valley.reached() && !pending && hasDeferred) {
      hasDeferred = false;
      const Refined end = refineBracket(deferred, nullptr);
      if (end == Refined::Failed) return giveUp(FocusEnd::NotConverged);
    }
    if (valley.reached() && pending) {
      result.end = FocusEnd::Found;
      valley.noteSlope(pending->slope);
      result.waistShortSlope = valley.oneSignedSlope();
      // Between the scan's excitations R'(Zs) may reach the other side unseen: each extremum
      // of R'(Zs) towards zero that the scan brackets is refined.
      // (Without the tape, which keeps the coefficients of the focus's steps for the final
      // trace.)
      const auto& samples = valley.samples();
      FocusProblem untaped = p;
      untaped.tape = nullptr;
      for (std::size_t i = 1; result.waistShortSlope && i < samples.size(); ++i) {
        const double side = *result.waistShortSlope > 0 ? 1.0 : -1.0;
        if (!(side * samples[i - 1].dSlope < 0 && side * samples[i].dSlope >= 0)) continue;
        ScreenEnvelope envelope{&untaped, s.tolerance, {}, 0};
        const std::optional<double> extremum =
            slopeExtremum(envelope, samples[i - 1].NI, samples[i].NI, samples[i - 1].dSlope);
        if (!extremum) continue;
        if (side * *extremum <= 0) {
          result.waistShortSlope.reset();
        } else if (std::abs(*extremum) < std::abs(*result.waistShortSlope)) {
          result.waistShortSlope = *extremum;
        }
      }
      result.NI = pending->NI;
      result.steps = std::move(pending->steps);
      result.stepsNI = pending->stepsNI;
      return result;
    }
    beforePrevious = previous;
    previous = current;
  }
  return giveUp(FocusEnd::CoilTooWeak);
}

}  // namespace crtbeam::physical
