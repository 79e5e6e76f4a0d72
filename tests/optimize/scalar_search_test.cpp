#include "optimize/scalar_search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace crtbeam::optimize {
namespace {

TEST(BrentMinimum, FindsTheMinimumOfSmoothFunctionsFromAKnownPoint) {
  // Random quadratics, quartics and a cosine well, each minimum known in closed form; the
  // start is a point between the minimum and an end of the bracket, as a grid gives it.
  std::mt19937 random(19);
  std::uniform_real_distribution<double> where(0.1, 0.9), curvature(0.5, 50);
  for (int trial = 0; trial < 60; ++trial) {
    const double m = where(random), c = curvature(random);
    const int kind = trial % 3;
    auto f = [&](double x) {
      const double d = x - m;
      return kind == 0 ? c * d * d : kind == 1 ? d * d * (c + d * d) : -std::cos(c * d / 10);
    };
    int calls = 0;
    auto counted = [&](double x) {
      ++calls;
      return f(x);
    };
    const double a = m - 0.1, b = m + 0.15, start = m + 0.07;
    const ScalarPoint found = brentMinimum(counted, a, b, {start, f(start)}, 1e-6, 100);
    EXPECT_NEAR(found.x, m, 1e-5) << "trial " << trial;
    EXPECT_EQ(found.f, f(found.x));
    // fewer than golden sections alone would take from a bracket of 0.25 down to 1E-6
    EXPECT_LT(calls, 27) << "trial " << trial;
  }
}

// The same functions with the bracket's ends known (a grid's neighbours of its best point) and
// an objective's tolerance: the parabola through the three starts at the vertex, and the
// search ends when the parabola promises less than the tolerance below its best point.
TEST(BrentMinimum, WithItsEndsKnownAndATolerancePromisedEndsSooner) {
  std::mt19937 random(19);
  std::uniform_real_distribution<double> where(0.1, 0.9), curvature(0.5, 50);
  int plain = 0, seeded = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const double m = where(random), c = curvature(random);
    const int kind = trial % 3;
    auto f = [&](double x) {
      const double d = x - m;
      return 1 + (kind == 0 ? c * d * d : kind == 1 ? d * d * (c + d * d) : 1 - std::cos(c * d / 10));
    };
    int calls = 0;
    auto counted = [&](double x) {
      ++calls;
      return f(x);
    };
    const double a = m - 0.1, b = m + 0.15, start = m + 0.07, ftol = 1e-8;
    brentMinimum(counted, a, b, {start, f(start)}, 1e-6, 100);
    plain += calls;
    calls = 0;
    const ScalarPoint ends[] = {{a, f(a)}, {b, f(b)}};
    const ScalarPoint found = brentMinimum(counted, a, b, {start, f(start)}, 1e-6, 100, ends, ftol);
    seeded += calls;
    EXPECT_LE(found.f, f(m) + 10 * ftol) << "trial " << trial;
  }
  EXPECT_LT(seeded, plain / 2);
}

TEST(BrentMinimum, EndsAtTheEndOfTheBracketWhereTheFunctionFallsTowardsIt) {
  const ScalarPoint found =
      brentMinimum([](double x) { return -x; }, 0.0, 1.0, {0.5, -0.5}, 1e-6, 100);
  EXPECT_GT(found.x, 1 - 1e-5);
  EXPECT_LE(found.x, 1.0);
}

TEST(BrentMinimum, StopsAfterItsCallsAndKeepsTheBestPoint) {
  int calls = 0;
  const ScalarPoint found = brentMinimum(
      [&](double x) {
        ++calls;
        return (x - 0.3) * (x - 0.3);
      },
      0.0, 1.0, {0.9, 0.36}, 1e-12, 3);
  EXPECT_EQ(calls, 3);
  EXPECT_LT(found.f, 0.36);
}

TEST(BracketedRoot, FindsRootsOfRandomMonotoneFunctions) {
  std::mt19937 random(748);
  std::uniform_real_distribution<double> where(0.05, 0.95), slope(0.2, 20);
  for (int trial = 0; trial < 60; ++trial) {
    const double r = where(random), s = slope(random);
    auto f = [&](double x) {
      const double d = x - r;
      return trial % 2 ? s * d + d * d * d : std::expm1(s * d);
    };
    int calls = 0;
    const ScalarPoint found = bracketedRoot(
        [&](double x) {
          ++calls;
          return f(x);
        },
        {0, f(0)}, {1, f(1)}, 1e-9, 100);
    EXPECT_NEAR(found.x, r, 1e-8) << "trial " << trial;
    EXPECT_LT(calls, 20) << "trial " << trial;
  }
}

TEST(BracketedRoot, StopsWhereTheFunctionSaysCloseEnough) {
  // the caller's "close enough": within 0.01 of the root the function answers 0
  int calls = 0;
  auto f = [&](double x) {
    ++calls;
    const double d = x - 0.637;
    return std::fabs(d) < 0.01 ? 0.0 : d;
  };
  const ScalarPoint found = bracketedRoot(f, {0, -0.637}, {1, 0.363}, 1e-12, 100);
  EXPECT_EQ(found.f, 0.0);
  EXPECT_NEAR(found.x, 0.637, 0.01);
  EXPECT_LE(calls, 3);
  // an end that is already a root costs nothing
  calls = 0;
  EXPECT_EQ(bracketedRoot(f, {0.64, 0}, {1, 0.363}, 1e-12, 100).x, 0.64);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace crtbeam::optimize
