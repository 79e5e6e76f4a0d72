// A general integrator of first-order ordinary differential equations y' = f(x, y): fourth-order
// Runge-Kutta steps in Gill's form with its running compensation values, the increment halved
// while one double step and two half steps disagree and doubled again when they agree well.
// The derivative and output procedures are template parameters; the caller owns every array.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace crtbeam::integration {

struct IntegrationControl {
  float lowerBound = 0;             // start value of x
  float upperBound = 0;             // end value of x
  float initialIncrement = 0.001f;  // first increment; its sign gives the direction
  float errorBound = 1.0E-6f;       // bound of the weighted error estimate of a double step
  float stopFlag = 0;               // set non-zero by the output procedure to end the run
};

// Results in halvings besides the halving count of the last accepted step (0 to 10).
inline constexpr std::int32_t kErrorBoundNotReached = 11;
inline constexpr std::int32_t kEmptyInterval = 12;
inline constexpr std::int32_t kWrongDirection = 13;

// The work area: 8 rows of N floats, supplied by the caller.
inline constexpr int kIntegratorWorkRows = 8;
template <std::size_t N>
using IntegratorWork = std::array<float, kIntegratorWorkRows * N>;

// The contracts of the two procedures:
//   derivative(float x, std::span<const float> y, std::span<float> dery)
//   output(float x, std::span<const float> y, std::span<const float> dery,
//          std::int32_t halvings, std::int32_t dimension, IntegrationControl& control)
// The number of equations N is fixed when the program is compiled, so that the loops over the
// components and the four Gill stages unroll.
template <std::size_t N, class DerivativeProcedure, class OutputProcedure>
void integrate(IntegrationControl& control, std::span<float, N> y, std::span<float, N> dery,
               std::int32_t& halvings, DerivativeProcedure&& derivative,
               OutputProcedure&& output, IntegratorWork<N>& work) {
  static_assert(N > 0);
  constexpr auto n = static_cast<std::int32_t>(N);
  auto row = [&](int r) { return work.data() + static_cast<std::ptrdiff_t>(r - 1) * n; };
  float* const start = row(1);         // y at the last accepted point
  float* const startSlope = row(2);    // y' there
  float* const startCarry = row(3);    // Gill compensation values there
  float* const comparison = row(4);    // the result of one step over the whole double step
  float* const middle = row(5);        // y at the middle of the double step
  float* const carry = row(6);         // running Gill compensation values
  float* const middleSlope = row(7);   // y' at the middle
  float* const weights = row(8);       // error weights / 15
  auto copy = [](float* to, const float* from) {
#pragma GCC unroll 16
    for (std::int32_t i = 0; i < n; ++i) to[i] = from[i];
  };

  // Gill's coefficients as the stored 7-digit values.
  static constexpr float a[4] = {0.5f, 0.2928932f, 1.707107f, 0.1666667f};
  static constexpr float b[4] = {2.0f, 1.0f, 1.0f, 2.0f};
  static constexpr float c[4] = {0.5f, 0.2928932f, 1.707107f, 0.5f};

  float x, h;
  const std::span<const float> yIn(y.data(), N);
  const std::span<const float> deryIn(dery.data(), N);
  auto callOutput = [&](float at, std::int32_t count) {
    output(at, yIn, deryIn, count, n, control);
  };
  // The stages unrolled, so that each stage's coefficients are constants.
  auto gillStep = [&] {
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
#pragma GCC unroll 16
      for (std::int32_t i = 0; i < n; ++i) {
        const float r1 = static_cast<float>(double{h} * dery[i]);
        float r2 = static_cast<float>(double{a[j]} * (double{r1} - double{b[j]} * carry[i]));
        y[i] = static_cast<float>(double{y[i]} + r2);
        r2 = static_cast<float>(double{r2} + r2 + r2);
        carry[i] = static_cast<float>((double{carry[i]} - double{c[j]} * r1) + r2);
      }
      if (j < 3) {
        if (j + 1 != 2) x = static_cast<float>(double{x} + 0.5 * h);
        derivative(x, yIn, dery);
      }
    }
  };

  for (std::int32_t i = 0; i < n; ++i) weights[i] = static_cast<float>(0.06666667f * double{dery[i]});
  x = control.lowerBound;
  const float xEnd = control.upperBound;
  h = control.initialIncrement;
  control.stopFlag = 0;
  derivative(x, yIn, dery);
  {
    const double t = double{h} * (double{xEnd} - x);
    if (t <= 0) {
      halvings = t < 0 ? kWrongDirection : kEmptyInterval;
      callOutput(x, halvings);
      return;
    }
  }
  for (std::int32_t i = 0; i < n; ++i) {
    start[i] = y[i];
    startSlope[i] = dery[i];
    startCarry[i] = 0;
    carry[i] = 0;
  }
  std::int32_t recorded = 0;
  h = h + h;
  halvings = -1;
  std::int32_t stepCount = 0;
  bool atEnd = false;
  int testPhase = 0;
  float delta = 0;

stepStart:
  {
    const double t = (double{x} + h - xEnd) * h;
    if (t > 0) {
      h = static_cast<float>(double{xEnd} - x);
      atEnd = true;
    } else if (t == 0) {
      atEnd = true;
    }
  }
  callOutput(x, recorded);
  if (control.stopFlag != 0) return;
  testPhase = 0;

step:
  ++stepCount;
  gillStep();
  if (testPhase == 0) {
    // The single step over the whole double step is kept for comparison.
    copy(comparison, y.data());
    testPhase = 1;
    stepCount = 2 * stepCount - 2;
    goto halve;
  }
  if (stepCount % 2 != 0) {
    derivative(x, yIn, dery);
    copy(middle, y.data());
    copy(middleSlope, dery.data());
    goto step;
  }
  delta = 0;
#pragma GCC unroll 16
  for (std::int32_t i = 0; i < n; ++i) {
    delta = static_cast<float>(double{delta} +
                               double{weights[i]} * std::fabs(double{comparison[i]} - y[i]));
  }
  if (delta > control.errorBound) {
    if (halvings >= 10) {
      halvings = kErrorBoundNotReached;
      derivative(x, yIn, dery);
      callOutput(x, halvings);
      return;
    }
    // The first half step becomes the comparison for the halved double step.
    copy(comparison, middle);
    stepCount = 2 * stepCount - 4;
    x = static_cast<float>(double{x} - h);
    atEnd = false;
    goto halve;
  }
  derivative(x, yIn, dery);
  copy(start, y.data());
  copy(startSlope, dery.data());
  copy(startCarry, carry);
  copy(y.data(), middle);
  copy(dery.data(), middleSlope);
  callOutput(static_cast<float>(double{x} - h), halvings);
  if (control.stopFlag != 0) return;
  copy(y.data(), start);
  copy(dery.data(), startSlope);
  recorded = halvings;
  if (atEnd) {
    callOutput(x, halvings);
    return;
  }
  --halvings;
  stepCount /= 2;
  h = h + h;
  if (halvings < 0 || stepCount % 2 != 0) goto stepStart;
  if (double{delta} <= 0.02f * double{control.errorBound}) {
    --halvings;
    stepCount /= 2;
    h = h + h;
  }
  goto stepStart;

halve:
  ++halvings;
  x = static_cast<float>(double{x} - h);
  h = static_cast<float>(0.5 * double{h});
  copy(y.data(), start);
  copy(dery.data(), startSlope);
  copy(carry, startCarry);
  goto step;
}

}  // namespace crtbeam::integration
