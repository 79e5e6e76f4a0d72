#include "engine/classic/batch.hpp"
#include "platform/work_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace crtbeam::classic {
namespace {

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// Equal to the bit in every figure, and the same outcome and warnings.
void expectSameResult(const PointResult& got, const PointResult& want, const std::string& what) {
  EXPECT_EQ(got.outcome.kind, want.outcome.kind) << what;
  EXPECT_EQ(got.outcome.step, want.outcome.step) << what;
  EXPECT_EQ(got.outcome.status, want.outcome.status) << what;
  EXPECT_EQ(got.outcome.code, want.outcome.code) << what;
  EXPECT_EQ(got.outcome.report(), want.outcome.report()) << what;
  const Figures& a = got.figures;
  const Figures& b = want.figures;
  for (const auto field : {&Figures::lensZ, &Figures::screenZ, &Figures::throwDistance,
                           &Figures::minRadius, &Figures::beta, &Figures::lensPower, &Figures::NI,
                           &Figures::Rk, &Figures::Ra}) {
    EXPECT_EQ(bits(a.*field), bits(b.*field)) << what << ": " << a.*field << " vs " << b.*field;
  }
  EXPECT_EQ(a.firstPassConverged, b.firstPassConverged) << what;
  EXPECT_EQ(a.secondPassConverged, b.secondPassConverged) << what;
  const auto gotWarnings = got.warnings.items();
  const auto wantWarnings = want.warnings.items();
  ASSERT_EQ(gotWarnings.size(), wantWarnings.size()) << what;
  for (std::size_t k = 0; k < gotWarnings.size(); ++k) {
    EXPECT_EQ(gotWarnings[k].kind, wantWarnings[k].kind) << what;
    EXPECT_EQ(gotWarnings[k].pass, wantWarnings[k].pass) << what;
    EXPECT_EQ(bits(gotWarnings[k].Z), bits(wantWarnings[k].Z)) << what;
    EXPECT_EQ(bits(gotWarnings[k].value), bits(wantWarnings[k].value)) << what;
  }
}

std::string describe(const PointInputs& point) {
  std::string text = "lens " + std::to_string(point.lens);
  const formulas::InputParameters start;
  for (const auto& [name, field] : formulas::kInputParameterNames) {
    if (bits(point.inputs.*field) != bits(start.*field)) {
      text += ", " + std::string(name) + " " + std::to_string(point.inputs.*field);
    }
  }
  return text;
}

formulas::InputParameters with(std::initializer_list<std::pair<float formulas::InputParameters::*, float>> changes) {
  formulas::InputParameters inputs;
  for (const auto& [field, value] : changes) inputs.*field = value;
  return inputs;
}

using P = formulas::InputParameters;

// Points of every kind: completed ones inside and behind the immersion lens, the lens at the
// first row, positions between rows and beyond the first pass (rejected), an Rk/Ra that is no
// key, other inputs; the same inputs come back at different places of the list.
std::vector<PointInputs> tableOfPoints() {
  const P start;
  const P lowU2 = with({{&P::U2, 20000.0f}});
  const P otherGun = with({{&P::RkRa, 2.2f}, {&P::Ua, 1200.0f}});
  const P unknownKey = with({{&P::RkRa, 2.85f}});
  const P wideBeam = with({{&P::Rx, 0.3f}});  // the second pass fills the table: no waist
  const P weakLens = with({{&P::U2, 2000.0f}});  // the beam reaches the electrode
  const P narrowBeam = with({{&P::Rx, 1e-10f}});  // the second pass does not converge
  // run-time errors in the gun, the first pass and the second pass
  const P noGap = with({{&P::S, 0.0f}});
  const P negativeAnode = with({{&P::Ua, -1100.0f}});
  const P denseCathode = with({{&P::j, 700000.0f}});
  const P wideGap = with({{&P::S, 10.0f}});
  const P widerGap = with({{&P::S, 30.0f}});
  const P noCathode = with({{&P::R0, 0.0f}});
  const P noScreen = with({{&P::Lscreen, 0.0f}});
  const P vanishingBeam = with({{&P::Rx, 1e-30f}});
  return {
      {noGap, 0.1f},       {negativeAnode, 0.1f}, {denseCathode, 0.05f}, {wideGap, 0.1f},
      {widerGap, 0.1f},    {noCathode, 0.1f},     {noScreen, 0.1f},      {vanishingBeam, 0.1f},
      {noGap, 0.05f},      {vanishingBeam, 0.03f}, {vanishingBeam, 0.2f}, {weakLens, 0.03f},
      {narrowBeam, 0.1f},  {weakLens, 0.1f},
      {start, 0.1f},     {start, 0.0f},     {start, 0.02f},   {start, 0.05f},  {lowU2, 0.05f},
      {start, 0.1005f},  {start, 0.2f},     {start, -0.01f},  {start, 0.145f}, {unknownKey, 0.1f},
      {otherGun, 0.03f}, {start, 0.077f},   {lowU2, 0.12f},   {wideBeam, 0.1f}, {start, 0.1f},
      {otherGun, 0.3f},  {start, 0.1491f},  {lowU2, 0.0f},    {start, 0.0999f}, {unknownKey, 0.0f},
  };
}

// The table, then random lens positions over a few input sets in a shuffled order, so that
// points of one set lie apart and neighbours often match the same row.
std::vector<PointInputs> manyPoints() {
  std::vector<PointInputs> points = tableOfPoints();
  const P sets[] = {P{}, with({{&P::U2, 30000.0f}}), with({{&P::Ua, 1000.0f}, {&P::S, 0.006f}})};
  std::mt19937 random(20261222);
  std::uniform_real_distribution<float> lens(0.0f, 0.16f);
  for (const P& inputs : sets) {
    const float base = lens(random);
    for (int k = 0; k < 120; ++k) {
      // runs of close positions, as a fine sweep has them, and scattered ones
      points.push_back({inputs, k % 3 == 0 ? lens(random) : base + 0.00002f * static_cast<float>(k)});
    }
  }
  std::shuffle(points.begin() + static_cast<std::ptrdiff_t>(tableOfPoints().size()), points.end(), random);
  return points;
}

TEST(ComputePoints, EveryPointEqualsItsSingleCalculationForEveryNumberOfThreads) {
  const std::vector<PointInputs> points = manyPoints();
  std::vector<PointResult> single;
  for (const PointInputs& point : points) single.push_back(computePoint(point.inputs, point.lens));
  for (const int jobs : {1, 2, 7}) {
    const std::vector<PointResult> results = computePoints(points, jobs);
    ASSERT_EQ(results.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      expectSameResult(results[i], single[i],
                       "jobs " + std::to_string(jobs) + ", point " + std::to_string(i) + " (" +
                           describe(points[i]) + ")");
    }
  }
}

TEST(ComputePoints, TheTableHoldsPointsOfEveryOutcome) {
  // The table above must keep covering what it claims to.
  const std::vector<PointInputs> points = tableOfPoints();
  const std::vector<PointResult> results = computePoints(points, 3);
  std::vector<OutcomeKind> kinds;
  for (const PointResult& result : results) kinds.push_back(result.outcome.kind);
  for (const OutcomeKind kind : {OutcomeKind::Done, OutcomeKind::LensRejected, OutcomeKind::UnknownRkRa}) {
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << static_cast<int>(kind);
  }
  std::vector<Step> failedSteps;
  std::vector<WarningKind> warned;
  for (const PointResult& result : results) {
    if (result.outcome.kind == OutcomeKind::MathError) failedSteps.push_back(result.outcome.step);
    for (const Warning& warning : result.warnings.items()) warned.push_back(warning.kind);
  }
  for (const Step step : {Step::Gun, Step::FirstPass, Step::SecondPass}) {
    EXPECT_NE(std::find(failedSteps.begin(), failedSteps.end(), step), failedSteps.end())
        << stepName(step);
  }
  for (const WarningKind kind : {WarningKind::NotConverged, WarningKind::TableFull,
                                 WarningKind::BeamAtElectrode, WarningKind::SteepSlope,
                                 WarningKind::NoWaist}) {
    EXPECT_NE(std::find(warned.begin(), warned.end(), kind), warned.end()) << warningName(kind);
  }
}

TEST(ComputePoints, AFineLensSweepEqualsItsSingleCalculations) {
  // Thousands of neighbouring positions, most of which match the same rows as their neighbours.
  std::vector<PointInputs> points;
  for (int k = 0; k <= 2000; ++k) {
    points.push_back({P{}, static_cast<float>(0.015 + 0.135 * k / 2000.0)});
  }
  const std::vector<PointResult> results = computePoints(points, 4);
  for (std::size_t i = 0; i < points.size(); ++i) {
    expectSameResult(results[i], computePoint(points[i].inputs, points[i].lens), describe(points[i]));
  }
}

TEST(ComputePoints, PointsMadeOnTheThreadsOfAGridAreEachHandedOverOnceWithTheirOwnResult) {
  // The grid order of a sweep over lens and U2: the thirteen sets of inputs take turns, so that
  // each of the pieces the points are grouped in holds points of every set, and a set's points
  // are spread over all of them.
  constexpr std::size_t kLenses = 100, kVoltages = 13;
  const auto made = [](std::size_t k) {
    const double lens = 0.015 + 0.13 * static_cast<double>(k / kVoltages) / kLenses;
    PointInputs point{P{}, static_cast<float>(lens)};
    point.inputs.U2 = 20000.0f + 3000.0f * static_cast<float>(k % kVoltages);
    return point;
  };
  const std::size_t count = kLenses * kVoltages;
  for (const int jobs : {1, 3, 7}) {
    std::vector<PointResult> results(count);
    std::vector<int> handed(count, 0);
    std::mutex mutex;
    computePoints(count, made, jobs,
                  [&](std::span<const std::size_t> shared, const PointResult& result) {
                    const std::lock_guard lock(mutex);
                    for (const std::size_t point : shared) {
                      ++handed[point];
                      results[point] = result;
                    }
                  });
    for (std::size_t k = 0; k < count; ++k) {
      ASSERT_EQ(handed[k], 1) << "jobs " << jobs << ", point " << k;
      const PointInputs point = made(k);
      expectSameResult(results[k], computePoint(point.inputs, point.lens),
                       "jobs " + std::to_string(jobs) + ", point " + std::to_string(k) + " (" +
                           describe(point) + ")");
    }
  }
}

TEST(ComputePoints, ProgressIsToldOnTheCallingThreadAndEndsWithTheCount) {
  std::vector<PointInputs> points(300, PointInputs{P{}, 0.1f});
  for (std::size_t i = 0; i < points.size(); ++i) points[i].inputs.U2 = 20000.0f + 100.0f * static_cast<float>(i);
  std::vector<std::size_t> told;
  const auto caller = std::this_thread::get_id();
  bool elsewhere = false;
  computePoints(points, 3, [&](std::size_t done) {
    told.push_back(done);
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
  });
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), points.size());
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  EXPECT_FALSE(elsewhere);
}

TEST(ComputePoints, NoPointsGiveNoResults) {
  std::size_t told = 99;
  EXPECT_TRUE(computePoints({}, 4, [&](std::size_t done) { told = done; }).empty());
  EXPECT_EQ(told, 0u);
}

TEST(ComputePoints, MoreThreadsThanPointsAndTheDefaultCountComputeEveryPoint) {
  const std::vector<PointInputs> points = tableOfPoints();
  for (const int jobs : {0, 64}) {
    const std::vector<PointResult> results = computePoints(points, jobs);
    ASSERT_EQ(results.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      expectSameResult(results[i], computePoint(points[i].inputs, points[i].lens), describe(points[i]));
    }
  }
  EXPECT_GE(platform::availableProcessors(), 1);
}

}  // namespace
}  // namespace crtbeam::classic
