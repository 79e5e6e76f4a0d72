// The integrator of the physical column: Boost.Odeint's Dormand-Prince 5(4) with step control
// and its dense output, driven one step at a time so that the caller can look inside each step
// (a plane, an axis crossing, the samples of a trajectory) without restarting, stop early, and
// keep the steps to replay them with fixed sizes. Failures are values, never exceptions.
#pragma once

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <span>
#include <vector>

#include "platform/without_iostream.hpp"
#include <boost/numeric/odeint/stepper/generation.hpp>
#include <boost/numeric/odeint/stepper/runge_kutta_dopri5.hpp>

namespace crtbeam::physical {

struct IntegrationSettings {
  // Absolute and relative error per step, on the state as the system scales it.
  double tolerance = 1e-9;
  double firstStep = 1e-5;  // in the independent variable's unit
  // 0: none. Only forwards (Odeint 1.74 turns a backward step back at the limit): a backward
  // trace runs forwards in a reversed variable (Stretched with a negative width).
  double maxStep = 0;
  long maxSteps = 1000000;
};

enum class IntegrationEnd {
  Reached,  // the end was reached
  Stopped,  // the caller stopped it
  Failed,   // the step control failed, too many steps, or the state left the finite numbers
};

template <class State>
bool allFinite(const State& x) {
  return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
}

template <class State>
using DenseStepper =
    typename boost::numeric::odeint::result_of::make_dense_output<
        boost::numeric::odeint::runge_kutta_dopri5<State>>::type;

// Steps from `from` towards `to` (either direction). After each step onStep(stepper) is called
// (stepper.previous_time(), current_time() and calc_state(t, x) describe the step, whose end
// may lie past `to`); it returns false to stop. `end` receives the state at `to` when reached.
// Steps, when given, receives the step boundaries from `from` to exactly `to`.
template <class State, class System, class OnStep>
IntegrationEnd integrateDense(System& system, const State& start, double from, double to,
                              const IntegrationSettings& settings, OnStep&& onStep, State& end,
                              std::vector<double>* steps = nullptr) {
  namespace odeint = boost::numeric::odeint;
  const double direction = to >= from ? 1.0 : -1.0;
  if (direction < 0 && settings.maxStep > 0) return IntegrationEnd::Failed;
  try {
    DenseStepper<State> stepper = odeint::make_dense_output(
        settings.tolerance, settings.tolerance, settings.maxStep,
        odeint::runge_kutta_dopri5<State>());
    double first = settings.firstStep;
    if (settings.maxStep > 0) first = std::min(first, settings.maxStep);
    stepper.initialize(start, from, direction * first);
    if (steps) steps->assign(1, from);
    long count = 0;
    while (direction * (stepper.current_time() - to) < 0) {
      stepper.do_step(std::ref(system));
      if (!allFinite(stepper.current_state()) || ++count > settings.maxSteps) {
        return IntegrationEnd::Failed;
      }
      if (steps) steps->push_back(std::min(direction * stepper.current_time(), direction * to) *
                                  direction);
      if (!onStep(stepper)) {
        end = stepper.current_state();
        return IntegrationEnd::Stopped;
      }
    }
    stepper.calc_state(to, end);
    return allFinite(end) ? IntegrationEnd::Reached : IntegrationEnd::Failed;
  } catch (const std::bad_alloc&) {
    throw;  // no memory is no failed integration: the calculation ends for it
  } catch (const std::exception&) {
    // Odeint reports a step size it cannot adjust by throwing.
    return IntegrationEnd::Failed;
  }
}

template <class State, class System>
IntegrationEnd integrateDense(System& system, const State& start, double from, double to,
                              const IntegrationSettings& settings, State& end,
                              std::vector<double>* steps = nullptr) {
  return integrateDense(
      system, start, from, to, settings, [](const auto&) { return true; }, end, steps);
}

// A system in s, where z = center + width sinh(s): steps even in s are fine near the centre and
// grow without bound away from it, so that a ray can start "far away" at a few steps' cost. A
// negative width runs z backwards as s rises.
template <class System>
class Stretched {
 public:
  Stretched(const System& system, double center, double width)
      : system_(&system), center_(center), width_(width) {}
  double z(double s) const { return center_ + width_ * std::sinh(s); }
  double s(double z) const { return std::asinh((z - center_) / width_); }
  template <class State>
  void operator()(const State& x, State& dxdt, double s) const {
    (*system_)(x, dxdt, z(s));
    const double dzds = width_ * std::cosh(s);
    for (double& d : dxdt) d *= dzds;
  }

 private:
  const System* system_;
  double center_, width_;
};

// The zero of f between a and b, where f(a) = fa and f(b) = fb have opposite signs (the
// Illinois variant of regula falsi, to the last bits of z).
template <class F>
double locateZero(F&& f, double a, double b, double fa, double fb) {
  if (fa == 0) return a;
  if (fb == 0) return b;
  int side = 0;
  for (int k = 0; k < 200; ++k) {
    const double c = (a * fb - b * fa) / (fb - fa);
    if (!(std::abs(b - a) > 4 * std::numeric_limits<double>::epsilon() *
                                std::max(std::abs(a), std::abs(b))) ||
        !std::isfinite(c)) {
      return c;
    }
    const double fc = f(c);
    if (fc == 0) return c;
    if ((fc > 0) == (fb > 0)) {
      b = c;
      fb = fc;
      if (side == -1) fa *= 0.5;
      side = -1;
    } else {
      a = c;
      fa = fc;
      if (side == 1) fb *= 0.5;
      side = 1;
    }
  }
  return 0.5 * (a + b);
}

// The step boundaries from a to b (both boundaries) of steps in rising order.
inline std::span<const double> stepsBetween(const std::vector<double>& steps, double a, double b) {
  const auto first = std::lower_bound(steps.begin(), steps.end(), a);
  const auto last = std::upper_bound(first, steps.end(), b);
  return {first, last};
}

// What a trace on given steps makes of them: the largest error estimate of the method's
// embedded pair over the steps, of the first `components` components of the state, in units
// of `tolerance` (absolute and relative, as the step control measures it: a step it accepts
// has at most 1).
struct FixedStepCheck {
  std::size_t components = 0;
  double tolerance = 0;
  double error = 0;
};

// The same method with the given step boundaries: a smooth function of the system's
// parameters, as a root search needs, where adaptive steps would jump. With a check, the steps'
// error estimates for this system besides.
template <class State, class System>
IntegrationEnd integrateFixed(System& system, State& x, std::span<const double> steps,
                              FixedStepCheck* check = nullptr) {
  boost::numeric::odeint::runge_kutta_dopri5<State> stepper;
  if (!check) {
    for (std::size_t k = 1; k < steps.size(); ++k) {
      stepper.do_step(std::ref(system), x, steps[k - 1], steps[k] - steps[k - 1]);
      if (!allFinite(x)) return IntegrationEnd::Failed;
    }
    return IntegrationEnd::Reached;
  }
  check->error = 0;
  if (steps.size() < 2) return IntegrationEnd::Reached;
  State dxdt{}, next{}, dnext{}, error{};
  system(x, dxdt, steps[0]);
  for (std::size_t k = 1; k < steps.size(); ++k) {
    stepper.do_step(std::ref(system), x, dxdt, steps[k - 1], next, dnext,
                    steps[k] - steps[k - 1], error);
    for (std::size_t i = 0; i < check->components; ++i) {
      check->error = std::max(check->error, std::abs(error[i]) /
                                                (check->tolerance * (1.0 + std::abs(x[i]))));
    }
    x = next;
    dxdt = dnext;
    if (!allFinite(x)) return IntegrationEnd::Failed;
  }
  return IntegrationEnd::Reached;
}

// The same with the method's dense output inside each step: onStep(view) is called after each
// step as by integrateDense (view.previous_time(), current_time(), current_state() and
// calc_state(t, x)), and returns false to stop. `end` receives the last state.
template <class State, class System, class OnStep>
IntegrationEnd integrateFixedDense(System& system, const State& start,
                                   std::span<const double> steps, OnStep&& onStep, State& end) {
  using Stepper = boost::numeric::odeint::runge_kutta_dopri5<State>;
  struct View {
    const Stepper& stepper;
    const State &xOld, &dOld, &xNew, &dNew;
    double tOld, tNew;
    double previous_time() const { return tOld; }
    double current_time() const { return tNew; }
    const State& current_state() const { return xNew; }
    void calc_state(double t, State& x) const {
      stepper.calc_state(t, x, xOld, dOld, tOld, xNew, dNew, tNew);
    }
  };
  Stepper stepper;
  State x = start, dxdt{}, xNew{}, dNew{};
  end = start;
  if (steps.size() < 2) return IntegrationEnd::Reached;
  system(x, dxdt, steps[0]);
  for (std::size_t k = 1; k < steps.size(); ++k) {
    stepper.do_step(std::ref(system), x, dxdt, steps[k - 1], xNew, dNew, steps[k] - steps[k - 1]);
    if (!allFinite(xNew)) return IntegrationEnd::Failed;
    const View view{stepper, x, dxdt, xNew, dNew, steps[k - 1], steps[k]};
    const bool more = onStep(view);
    x = xNew;
    dxdt = dNew;
    end = x;
    if (!more) return IntegrationEnd::Stopped;
  }
  return IntegrationEnd::Reached;
}

}  // namespace crtbeam::physical
