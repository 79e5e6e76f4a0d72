// Helpers of the classic calculation's tests: inputs by name and the comparison of results to the bit.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "engine/classic/calculation.hpp"

namespace crtbeam::classic::testing {

// The start values of the form with some parameters changed, e.g. with({{"S", 0}}).
inline formulas::InputParameters with(
    std::initializer_list<std::pair<std::string_view, float>> changes) {
  // Changes are applied in order on top of the default values, so a name given twice keeps its
  // last value.
  formulas::InputParameters inputs;
  for (const auto& [name, value] : changes) {
    bool known = false;
    for (const auto& parameter : formulas::kInputParameterNames) {
      if (parameter.name == name) {
        // The table pairs each name with a pointer to a member, which selects the field to set.
        inputs.*(parameter.field) = value;
        known = true;
      }
    }
    // An unknown name fails the test but leaves the inputs as they are. ASSERT_TRUE cannot be used
    // here, because it returns without a value.
    EXPECT_TRUE(known) << name;
  }
  return inputs;
}

// Unlike ==, this tells 0.0 from -0.0 and takes two NaNs with the same bits as equal.
inline bool sameBits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

inline void expectSameOutcome(const Outcome& a, const Outcome& b, const std::string& where) {
  EXPECT_EQ(a.kind, b.kind) << where;
  EXPECT_EQ(a.step, b.step) << where;
  EXPECT_EQ(a.status, b.status) << where;
  EXPECT_EQ(a.code, b.code) << where;
  EXPECT_EQ(a.report(), b.report()) << where;
}

inline void expectSameFigures(const Figures& a, const Figures& b, const std::string& where) {
  const std::pair<const char*, std::pair<float, float>> values[] = {
      {"lensZ", {a.lensZ, b.lensZ}},
      {"screenZ", {a.screenZ, b.screenZ}},
      {"throw", {a.throwDistance, b.throwDistance}},
      {"minRadius", {a.minRadius, b.minRadius}},
      {"beta", {a.beta, b.beta}},
      {"lensPower", {a.lensPower, b.lensPower}},
      {"NI", {a.NI, b.NI}},
      {"Rk", {a.Rk, b.Rk}},
      {"Ra", {a.Ra, b.Ra}},
  };
  // Each figure is checked on its own, so one failing comparison names every figure that differs.
  for (const auto& [name, pair] : values) {
    EXPECT_TRUE(sameBits(pair.first, pair.second))
        << where << ": " << name << " " << pair.first << " against " << pair.second;
  }
  EXPECT_EQ(a.firstPassConverged, b.firstPassConverged) << where;
  EXPECT_EQ(a.secondPassConverged, b.secondPassConverged) << where;
}

inline void expectSameWarnings(const WarningList& a, const WarningList& b,
                               const std::string& where) {
  // The assertion leaves this function when the sizes differ, which keeps the loop from indexing
  // past the shorter list; the caller goes on.
  ASSERT_EQ(a.size(), b.size()) << where;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Warning& x = a.items()[i];
    const Warning& y = b.items()[i];
    EXPECT_EQ(x.kind, y.kind) << where;
    EXPECT_EQ(x.pass, y.pass) << where;
    EXPECT_TRUE(sameBits(x.Z, y.Z)) << where;
    EXPECT_TRUE(sameBits(x.value, y.value)) << where;
  }
}

// The figures and warnings of failed points are compared too, so two failing runs must also leave
// the same partial results.
inline void expectSamePoint(const PointResult& a, const PointResult& b, const std::string& where) {
  expectSameOutcome(a.outcome, b.outcome, where);
  expectSameFigures(a.figures, b.figures, where);
  expectSameWarnings(a.warnings, b.warnings, where);
}

}  // namespace crtbeam::classic::testing
