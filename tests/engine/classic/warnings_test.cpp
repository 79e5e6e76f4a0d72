// The design warnings: each where the model stops holding, none where it holds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/classic/calculation.hpp"
#include "calculation_test_support.hpp"

namespace crtbeam::classic {
namespace {

using testing::with;

const Warning* find(const WarningList& warnings, WarningKind kind, int pass) {
  for (const Warning& warning : warnings.items()) {
    if (warning.kind == kind && warning.pass == pass) return &warning;
  }
  return nullptr;
}

TEST(Warnings, EachConditionGivesItsWarningAtItsPassAndPlace) {
  struct Case {
    const char* name;
    formulas::InputParameters inputs;
    float lens;
    WarningKind kind;
    int pass;
  };
  const Case cases[] = {
      // a beam of 0.3 m at the lens still converges at 0.8 m: more than 700 rows
      {"wide beam", with({{"Rx", 0.3f}}), 0.1f, WarningKind::TableFull, 2},
      {"wide beam", with({{"Rx", 0.3f}}), 0.1f, WarningKind::NoWaist, 2},
      // no current: the beam behind the field never narrows
      {"no current", with({{"j", 0}}), 0.1f, WarningKind::NoWaist, 2},
      {"no current", with({{"j", 0}}), 0.1f, WarningKind::TableFull, 2},
      // cylinders narrower than the beam that passes them
      {"narrow cylinders", with({{"Rc", 0.0003f}}), 0.1f, WarningKind::BeamAtElectrode, 1},
      // the gun's slope of 0.249 rad at the anode
      {"start values", with({}), 0.1f, WarningKind::SteepSlope, 1},
      // a slow, dense beam that space charge spreads behind the lens beyond the gun's slope
      {"slow dense beam", with({{"j", 20000}, {"RkRa", 1.6f}, {"U2", 1200}}), 0.1f,
       WarningKind::SteepSlope, 2},
      // a strong current focused in a short gap: the step control gives up behind the lens
      {"strong current", with({{"j", 42831}, {"TK", 53.7247f}, {"S", 0.000122533f}}), 0.0338983f,
       WarningKind::NotConverged, 2},
      {"strong current", with({{"j", 42831}, {"TK", 53.7247f}, {"S", 0.000122533f}}), 0.0338983f,
       WarningKind::BeamAtElectrode, 1},
      // a negative gap computes as the positive one; the lens's field before the cathode
      {"negative gap", with({{"S", -0.004f}}), 0.1f, WarningKind::InputOutOfRange, 0},
      {"lens at the cathode", with({{"Z0", 0.02f}}), 0.1f, WarningKind::InputOutOfRange, 0},
  };
  for (const Case& c : cases) {
    const PointResult point = computePoint(c.inputs, c.lens);
    const Warning* warning = find(point.warnings, c.kind, c.pass);
    ASSERT_NE(warning, nullptr) << c.name << ": " << warningName(c.kind) << " pass " << c.pass;
    EXPECT_FALSE(describeWarning(*warning).empty());
    switch (c.kind) {
      case WarningKind::TableFull:
        EXPECT_EQ(warning->value, 700.0f) << c.name;
        EXPECT_GT(warning->Z, 0.5f) << c.name;
        break;
      case WarningKind::NotConverged:
        EXPECT_EQ(warning->value, 11.0f) << c.name;
        EXPECT_FALSE(point.figures.secondPassConverged) << c.name;
        break;
      case WarningKind::BeamAtElectrode:
        EXPECT_GE(warning->value, c.inputs.Rc) << c.name;
        EXPECT_GE(warning->Z, c.inputs.Z0 - 2 * c.inputs.Rc - 1e-6f) << c.name;
        EXPECT_LE(warning->Z, c.inputs.Z0 + 2 * c.inputs.Rc + 1e-6f) << c.name;
        break;
      case WarningKind::SteepSlope:
        EXPECT_GT(warning->value, 0.2f) << c.name;
        break;
      case WarningKind::NoWaist:
        EXPECT_GT(warning->Z, c.lens) << c.name;
        break;
      case WarningKind::InputOutOfRange:
        EXPECT_GE(warning->input, 0) << c.name;
        break;
    }
  }
}

TEST(Warnings, TheStartValuesWarnOnlyOfTheGunsSlope) {
  // The gun's slope, atan 0.2546 = 0.249 rad, is beyond the paraxial 0.2 rad; nothing else is
  // wrong with the worked run. The second pass starts at the lens with that same slope (the
  // model hands it the gun's DY0) and keeps it to the waist: no warning of its own.
  const PointResult point = computePoint(formulas::InputParameters{}, 0.1f);
  ASSERT_EQ(point.warnings.size(), 1u);
  const Warning& first = point.warnings.items()[0];
  EXPECT_EQ(first.kind, WarningKind::SteepSlope);
  EXPECT_EQ(first.pass, 1);
  EXPECT_EQ(first.Z, 0.0f);
  EXPECT_NEAR(first.value, 0.2493, 0.0001);
  EXPECT_EQ(describeWarning(first).substr(0, 46), "in the first pass the beam slope reaches 0.249");
  EXPECT_NE(describeWarning(first).find("rad at Z = 0 m: beyond 0.2 rad"), std::string::npos);
}

TEST(Warnings, AGentleColumnHasNone) {
  // A weaker gun and a lens that turns the beam gently: every slope stays below 0.2 rad.
  const PointResult point = computePoint(with({{"RkRa", 1.6f}, {"Rx", 0.005f}}), 0.1f);
  ASSERT_TRUE(point.outcome.ok()) << point.outcome.report();
  for (const Warning& warning : point.warnings.items()) ADD_FAILURE() << describeWarning(warning);
}

TEST(Warnings, TheDescriptionsNameTheirPlaceAndValue) {
  struct Case {
    Warning warning;
    const char* text;
  };
  const Case cases[] = {
      {{WarningKind::NotConverged, 2, 0.125f, 11},
       "the second pass did not converge at Z = 0.125 m: the results past that point are not "
       "converged (halving count 11)"},
      {{WarningKind::TableFull, 1, 0.5f, 700},
       "the first pass needed more than 700 rows; it was stopped at Z = 0.5 m"},
      {{WarningKind::BeamAtElectrode, 1, 0.03f, 0.02f},
       "in the first pass the beam radius reaches the cylinder radius Rc inside the immersion "
       "lens at Z = 0.03 m (R = 0.02 m): the beam would hit the electrode"},
      {{WarningKind::SteepSlope, 2, 0.25f, 0.5f},
       "in the second pass the beam slope reaches 0.5 rad at Z = 0.25 m: beyond 0.2 rad the "
       "paraxial model no longer holds"},
      {{WarningKind::NoWaist, 2, 0.5f, 0},
       "the second pass found no waist: the beam never narrowed behind its widest point (it "
       "ended at Z = 0.5 m)"},
      {{WarningKind::NoWaist, 2, 0.5f, 0.5f},
       "the waist lies at the last row of the second pass (Z = 0.5 m): the beam was still "
       "narrowing where the pass ended, so no waist was found"},
      {{WarningKind::InputOutOfRange, 0, 0, -0.004f, 7},
       "S = -0.004 m: the gap between the cylinders makes a column only above 0 m"},
      {{WarningKind::InputOutOfRange, 0, 0, 0, 0},
       "j = 0 A/m2: the current density at the cathode makes a column only above 0 A/m2"},
      {{WarningKind::InputOutOfRange, 0, -0.012f, 0.02f, 5},
       "Z0 = 0.02 m: the field of the immersion lens (Z0 +- 2 Rc) begins at Z = -0.012 m, before "
       "the cathode; a column needs Z0 above 2 Rc"},
  };
  for (const Case& c : cases) EXPECT_EQ(describeWarning(c.warning), c.text);
  EXPECT_EQ(warningName(WarningKind::InputOutOfRange), "inputOutOfRange");
  EXPECT_EQ(warningName(WarningKind::BeamAtElectrode), "beamAtElectrode");
  EXPECT_EQ(warningName(WarningKind::NoWaist), "noWaist");
}

TEST(Warnings, EveryInputAColumnNeedsAboveZeroWarnsAtZeroAndBelowOnly) {
  // each alone, the others at their start values; Z0 also at and below 2 Rc
  for (std::size_t k = 0; k < formulas::kInputParameters.size(); ++k) {
    const formulas::InputParameterInfo& input = formulas::kInputParameters[k];
    if (!input.positive) continue;
    const float start = formulas::InputParameters{}.*(input.field);
    for (const float value : {-start, 0.0f, start * 0.5f, start * 2}) {
      formulas::InputParameters inputs;
      inputs.*(input.field) = value;
      WarningList warnings;
      addInputWarnings(inputs, warnings);
      // Z0 above 0 but within 2 Rc of the cathode (also when Rc grows) warns of Z0
      const bool below = !(value > 0);
      const bool lensAtCathode = inputs.Z0 > 0 && !(inputs.Z0 > 2 * inputs.Rc);
      ASSERT_EQ(warnings.size(), std::size_t{below} + std::size_t{lensAtCathode && inputs.Rc > 0})
          << input.name << " = " << value;
      if (!below) continue;
      EXPECT_EQ(warnings.items()[0].input, static_cast<int>(k)) << input.name;
      EXPECT_EQ(warnings.items()[0].value, value) << input.name;
      EXPECT_EQ(describeWarning(warnings.items()[0]).rfind(std::string(input.symbol) + " = ", 0), 0u)
          << describeWarning(warnings.items()[0]);
    }
  }
  // the first two of many, before the warnings of the passes
  formulas::InputParameters inputs;
  inputs.S = -1;
  inputs.Rx = 0;
  inputs.Rm = -1;
  WarningList warnings;
  addInputWarnings(inputs, warnings);
  ASSERT_EQ(warnings.size(), WarningList::kInputWarnings);
  EXPECT_EQ(warnings.items()[1].value, 0.0f);  // Rx
}

TEST(Warnings, TheListHoldsItsCapacityAndDropsTheRest) {
  WarningList list;
  for (int i = 0; i < 14; ++i) list.add({WarningKind::SteepSlope, 1, static_cast<float>(i), 0.3f});
  EXPECT_EQ(list.size(), WarningList::kCapacity);
  EXPECT_EQ(list.items().back().Z, static_cast<float>(WarningList::kCapacity - 1));
  EXPECT_TRUE(list.has(WarningKind::SteepSlope, 1));
  EXPECT_FALSE(list.has(WarningKind::SteepSlope, 2));
}

}  // namespace
}  // namespace crtbeam::classic
