#include "engine/classic/integration/rkg_integrator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace crtbeam::integration {
namespace {

struct Point {
  float x;
  std::vector<float> y;
  std::int32_t halvings;
};

// Runs the integrator on y' = f(x, y) and records every point and every derivative call.
template <class Function>
struct IntegratorRun {
  IntegrationControl control;
  std::vector<float> y;
  std::vector<float> dery;
  std::int32_t halvings = -99;
  std::vector<Point> points;
  int derivativeCalls = 0;
  int stopAfter = -1;  // the output procedure sets stopFlag at this call (0-based)
  Function f;

  IntegratorRun(Function function, std::vector<float> start, std::vector<float> weights)
      : y(std::move(start)), dery(std::move(weights)), f(function) {}

  template <std::size_t N>
  void go() {
    IntegratorWork<N> work{};
    integrate<N>(
        control, std::span<float, N>(y.data(), N), std::span<float, N>(dery.data(), N), halvings,
        [&](float x, std::span<const float> state, std::span<float> derivative) {
          ++derivativeCalls;
          f(x, state, derivative);
        },
        [&](float x, std::span<const float> state, std::span<const float>, std::int32_t count,
            std::int32_t, IntegrationControl& c) {
          points.push_back({x, {state.begin(), state.end()}, count});
          if (static_cast<int>(points.size()) - 1 == stopAfter) c.stopFlag = 1;
        },
        work);
  }
  void go() {
    ASSERT_TRUE(y.size() == 1 || y.size() == 2);
    if (y.size() == 1) {
      go<1>();
    } else {
      go<2>();
    }
  }
};

auto exponential = [](float, std::span<const float> y, std::span<float> dery) { dery[0] = y[0]; };

template <class Function>
IntegratorRun<Function> makeRun(Function f, float lower, float upper, float increment, float errorBound) {
  IntegratorRun<Function> run(f, {1.0f}, {1.0f});
  run.control.lowerBound = lower;
  run.control.upperBound = upper;
  run.control.initialIncrement = increment;
  run.control.errorBound = errorBound;
  return run;
}

TEST(Integrator, ExponentialFromZeroToFourTenths) {
  auto run = makeRun(exponential, 0.0f, 0.4f, 0.1f, 1E-6f);
  run.go();
  ASSERT_EQ(run.points.size(), 5u);
  const double expected[] = {1, 1.105171, 1.221403, 1.349859, 1.491825};
  for (int k = 0; k < 5; ++k) {
    EXPECT_NEAR(run.points[k].x, 0.1 * k, 1e-6) << k;
    EXPECT_NEAR(run.points[k].y[0], expected[k], 2e-6) << k;
    EXPECT_EQ(run.points[k].halvings, 0) << k;
  }
  EXPECT_EQ(run.derivativeCalls, 23);
  EXPECT_EQ(run.halvings, 0);
  EXPECT_NEAR(run.y[0], 1.491825, 2e-6);
  EXPECT_NEAR(run.dery[0], run.y[0], 1e-7);  // derivatives at the last point
}

TEST(Integrator, OneGillStepIsFourthOrder) {
  // An interval of one increment: a double step cut to 0.1 and halved once, so the end point is
  // reached with two Gill steps of 0.05; the single step of 0.1 is the comparison. Both agree
  // with the Taylor polynomial to fourth order.
  auto run = makeRun(exponential, 0.0f, 0.1f, 0.1f, 1E-6f);
  run.go();
  ASSERT_EQ(run.points.size(), 3u);
  EXPECT_NEAR(run.points.back().x, 0.1, 1e-7);
  const double h = 0.1;
  EXPECT_NEAR(run.points.back().y[0], 1 + h + h * h / 2 + h * h * h / 6 + h * h * h * h / 24, 2e-7);
}

TEST(Integrator, EmptyIntervalsAndWrongDirectionsMakeOneCallEach) {
  struct Case {
    float lower, upper, increment;
    std::int32_t code;
  };
  for (const Case c : {Case{0.2f, 0.2f, 0.1f, kEmptyInterval}, Case{0.0f, 0.4f, 0.0f, kEmptyInterval},
                       Case{0.0f, 0.4f, -0.1f, kWrongDirection},
                       Case{0.4f, 0.0f, 0.1f, kWrongDirection}}) {
    auto run = makeRun(exponential, c.lower, c.upper, c.increment, 1E-6f);
    run.go();
    EXPECT_EQ(run.halvings, c.code);
    EXPECT_EQ(run.derivativeCalls, 1);
    ASSERT_EQ(run.points.size(), 1u);
    EXPECT_EQ(run.points[0].x, c.lower);
    EXPECT_EQ(run.points[0].halvings, c.code);
    EXPECT_EQ(run.y[0], 1.0f);
    EXPECT_EQ(run.dery[0], 1.0f);  // the derivative at the start, no longer the weight
  }
}

TEST(Integrator, AStopAtTheFirstOutputEndsTheRun) {
  auto run = makeRun(exponential, 0.0f, 0.4f, 0.1f, 1E-6f);
  run.stopAfter = 0;
  run.go();
  EXPECT_EQ(run.points.size(), 1u);
  EXPECT_EQ(run.derivativeCalls, 1);
}

TEST(Integrator, AnUnreachableErrorBoundEndsAfterTenHalvings) {
  // A fast exponential keeps a visible difference between one step and two half steps even
  // after ten halvings, so an error bound of zero is never met.
  auto fast = [](float, std::span<const float> y, std::span<float> dery) { dery[0] = 1000.0f * y[0]; };
  auto run = makeRun(fast, 0.0f, 0.4f, 0.1f, 0.0f);
  run.go();
  EXPECT_EQ(run.halvings, kErrorBoundNotReached);
  ASSERT_EQ(run.points.size(), 2u);  // the start and the rejected end of the last double step
  EXPECT_EQ(run.points.back().halvings, kErrorBoundNotReached);
  EXPECT_NEAR(run.points.back().x, 0.2 / 1024, 1e-6);  // two steps of the tenth halving
  EXPECT_EQ(run.dery[0], 1000.0f * run.y[0]);  // fresh derivatives there
}

TEST(Integrator, ConstantDerivativesKeepTheInitialSpacing) {
  auto constant = [](float, std::span<const float>, std::span<float> dery) { dery[0] = 2.0f; };
  // Binary fractions, so that x is accumulated exactly.
  auto run = makeRun(constant, 0.0f, 1.0f, 0.125f, 1E-6f);
  run.go();
  ASSERT_EQ(run.points.size(), 9u);
  for (std::size_t k = 1; k < run.points.size(); ++k) {
    EXPECT_EQ(run.points[k].x - run.points[k - 1].x, 0.125f);
    EXPECT_NEAR(run.points[k].y[0], 1.0 + 2.0 * run.points[k].x, 1e-6);
  }
  EXPECT_EQ(run.halvings, 0);
}

TEST(Integrator, SmallErrorsWidenTheSpacingUpToTheIncrement) {
  // A tight bound forces halvings at the start of a slowly varying problem; the spacing then
  // grows by doubling, never beyond the initial increment.
  auto decay = [](float x, std::span<const float> y, std::span<float> dery) {
    dery[0] = -y[0] / (1.0f + 100.0f * x);
  };
  auto run = makeRun(decay, 0.0f, 1.0f, 0.01f, 1E-7f);
  run.go();
  float largest = 0, smallest = 1;
  for (std::size_t k = 1; k < run.points.size(); ++k) {
    const float spacing = run.points[k].x - run.points[k - 1].x;
    largest = std::max(largest, spacing);
    smallest = std::min(smallest, spacing);
  }
  EXPECT_LT(smallest, 0.01f / 4);
  EXPECT_LE(largest, 0.01f * 1.0001f);
  EXPECT_NEAR(run.points.back().x, 1.0, 1e-6);
}

TEST(Integrator, NegativeDirectionMirrorsTheRun) {
  auto run = makeRun(exponential, 0.4f, 0.0f, -0.1f, 1E-6f);
  run.go();
  ASSERT_EQ(run.points.size(), 5u);
  for (int k = 0; k < 5; ++k) {
    EXPECT_NEAR(run.points[k].x, 0.4 - 0.1 * k, 1e-6);
    EXPECT_NEAR(run.points[k].y[0], std::exp(-0.1 * k), 2e-6);
  }
  EXPECT_EQ(run.halvings, 0);
}

TEST(Integrator, TwoEquationsOfAnOscillator) {
  // y'' = -y as two equations: the error weights of both components count.
  auto oscillator = [](float, std::span<const float> y, std::span<float> dery) {
    dery[0] = y[1];
    dery[1] = -y[0];
  };
  IntegratorRun run(oscillator, {0.0f, 1.0f}, {0.5f, 0.5f});
  run.control = {0.0f, 1.0f, 0.1f, 1E-6f, 0.0f};
  run.go();
  EXPECT_NEAR(run.y[0], std::sin(1.0), 1e-5);
  EXPECT_NEAR(run.y[1], std::cos(1.0), 1e-5);
  EXPECT_GE(run.halvings, 0);
  EXPECT_LE(run.halvings, 10);
}

}  // namespace
}  // namespace crtbeam::integration
