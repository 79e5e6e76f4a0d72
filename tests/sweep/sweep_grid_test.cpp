/*
 * Checks the way from the texts of --vary, --set and --lens to the points of a sweep. parseVary
 * turns one text into an axis, and makeSweepGrid joins one or two axes with the fixed settings
 * into a grid whose point(k) gives a design. Both return a variant that holds either the result or
 * a message for the user, so the tests settle which one it is before reading it. The classic model
 * serves most cases, and the toy model shows that names, keys, units and precision come from the
 * model's own table.
 */
#include "sweep/sweep_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/classic_model.hpp"
#include "toy_model.hpp"
#include <vector>

namespace crtbeam::sweep {
namespace {

TEST(SweepGrid, VaryTextsGiveTheirValues) {
  struct Case {
    const char* text;
    const char* name;
    Spacing spacing;
    std::vector<float> values;
  };
  // Both ends belong to the axis: 0.02 to 0.1 in 5 values steps by 0.08 / 4 = 0.02, and 1000 to
  // 100000 in 3 logarithmic values multiplies by 10. A count of 1 gives FROM alone, and FROM above
  // TO runs downwards. For RkRa the bounds need not be keys: 1:10 takes the keys from 1.1 to 6,
  // and 2:3 has no 2.1 because the table has none.
  const Case cases[] = {
      {"lens=0.02:0.1:5", "lens", Spacing::Linear, {0.02f, 0.04f, 0.06f, 0.08f, 0.1f}},
      {"lens=0.1:0.02:3", "lens", Spacing::Linear, {0.1f, 0.06f, 0.02f}},
      {"lens=0.1:0.2:1", "lens", Spacing::Linear, {0.1f}},
      {"U2=20000:60000:3", "U2", Spacing::Linear, {20000.0f, 40000.0f, 60000.0f}},
      {"Ua=-100:100:3", "Ua", Spacing::Linear, {-100.0f, 0.0f, 100.0f}},
      {"U2=log:1000:100000:3", "U2", Spacing::Logarithmic, {1000.0f, 10000.0f, 100000.0f}},
      {"j=log:1e3:1e6:4", "j", Spacing::Logarithmic, {1e3f, 1e4f, 1e5f, 1e6f}},
      {"Rx=log:1e-30:1e-20:6", "Rx", Spacing::Logarithmic, {1e-30f, 1e-28f, 1e-26f, 1e-24f, 1e-22f, 1e-20f}},
      {"lens=+0.1:0.3:3", "lens", Spacing::Linear, {0.1f, 0.2f, 0.3f}},
      {"RkRa=2:3", "RkRa", Spacing::TableKeys,
       {2.0f, 2.2f, 2.3f, 2.4f, 2.5f, 2.6f, 2.7f, 2.8f, 2.9f, 3.0f}},
      {"RkRa=3:2.5", "RkRa", Spacing::TableKeys, {3.0f, 2.9f, 2.8f, 2.7f, 2.6f, 2.5f}},
      {"RkRa=2.8:2.8", "RkRa", Spacing::TableKeys, {2.8f}},
      {"RkRa=1:10:3", "RkRa", Spacing::TableKeys, {1.1f, 2.3f, 6.0f}},  // 22 keys, 3 spread
      {"RkRa=4:6:50", "RkRa", Spacing::TableKeys, {4.0f, 5.0f, 6.0f}},  // all there are
  };
  for (const Case& c : cases) {
    const auto parsed = parseVary(c.text);
    // The streamed text is evaluated just when the assertion fails, and then the variant does hold
    // the string.
    ASSERT_TRUE(std::holds_alternative<SweepAxis>(parsed))
        << c.text << ": " << std::get<std::string>(parsed);
    const SweepAxis& axis = std::get<SweepAxis>(parsed);
    EXPECT_EQ(axis.name, c.name) << c.text;
    EXPECT_EQ(axis.spacing, c.spacing) << c.text;
    // This has to stop the test on a mismatch, because the loop below indexes the axis by the size
    // of the expected list.
    ASSERT_EQ(axis.count(), c.values.size()) << c.text;
    // each value the float nearest to the decimal grid
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(axis.value(i), c.values[i]) << c.text << " value " << i;
    }
  }
}

TEST(SweepGrid, LinearValuesAreEvenAndLogarithmicOnesGeometric) {
  // 200 values make 199 steps, hence the division by 199 below. The first value is FROM and the
  // last, at i = 199, is 0.015 + 0.125 = 0.14.
  const auto linear = std::get<SweepAxis>(parseVary("lens=0.015:0.14:200")).allValues();
  ASSERT_EQ(linear.size(), 200u);
  for (std::size_t i = 0; i < linear.size(); ++i) {
    // to within the rounding of the value and of the typed ends to floats
    EXPECT_NEAR(linear[i], 0.015 + 0.125 * static_cast<double>(i) / 199, 1.2e-8) << i;
  }
  const auto geometric = std::get<SweepAxis>(parseVary("Rx=log:0.001:0.03:50")).allValues();
  ASSERT_EQ(geometric.size(), 50u);
  for (std::size_t i = 1; i < geometric.size(); ++i) {
    // 50 values from 0.001 to 0.03 span a factor of 30 in 49 equal ratios, each about 1.0719.
    EXPECT_NEAR(geometric[i] / geometric[i - 1], std::pow(30.0, 1.0 / 49), 1e-6) << i;
  }
}

TEST(SweepGrid, BadVaryTextsAreRefusedWithAReason) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each message is a part of the full text, enough to tell which rule refused it. 1e99 is refused
  // since it is beyond a float. A COUNT of 0 is a number but below 1, while a sign, even in +3,
  // makes it no whole number. 10000001 is one above the limit, and the count of 23 digits gets the
  // same limit message although it overflows 64 bits. 2.01:2.09 falls between the neighbouring
  // keys 2.0 and 2.2.
  const Case cases[] = {
      {"lens", "NAME=FROM:TO:COUNT"},
      {"U2=1:2", "needs the count of its values in a sweep: 'U2=1:2:COUNT'"},
      {"lens=0.1:20kV", "the TO of --vary lens takes a length (m, mm, \u00b5m): '20kV' is a voltage"},
      {"lens=log:0.1:0.2", "'lens=log:0.1:0.2:COUNT'"},
      {"lens=0.1:0.2:3:4", "NAME=FROM:TO:COUNT"},
      {"lens=", "NAME=FROM:TO:COUNT"},
      {"U2=log:1:2", "'U2=log:1:2:COUNT'"},
      {"foo=1:2:3", "unknown quantity 'foo'"},
      {"=1:2:3", "unknown quantity ''"},
      {"lens=a:0.2:3", "FROM 'a' of --vary lens is not a decimal number"},
      {"lens=0.1:1e99:3", "TO '1e99' of --vary lens is not a decimal number"},
      {"lens=0.1:0.2:0", "COUNT of --vary lens must be at least 1"},
      {"lens=0.1:0.2:-3", "COUNT '-3' of --vary lens is not a whole number"},
      {"lens=0.1:0.2:2.5", "COUNT '2.5' of --vary lens is not a whole number"},
      {"lens=0.1:0.2:+3", "not a whole number"},
      {"lens=0.1:0.2:", "not a whole number"},
      {"lens=0.1:0.2:10000001", "at most 10000000 points"},
      {"lens=0.1:0.2:99999999999999999999999", "at most 10000000 points"},
      {"U2=log:0:1000:3", "needs FROM and TO above 0"},
      {"U2=log:-10:1000:3", "needs FROM and TO above 0"},
      {"RkRa=log:2:3:4", "RkRa takes no log"},
      {"RkRa=2.01:2.09", "no key of the gun's table lies between"},
      {"RkRa=2:3:0", "must be at least 1"},
  };
  for (const Case& c : cases) {
    const auto parsed = parseVary(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
    EXPECT_NE(std::get<std::string>(parsed).find(c.message), std::string::npos)
        << c.text << ": " << std::get<std::string>(parsed);
  }
}

TEST(SweepGrid, PointsRunInGridOrderWithTheLastAxisFastest) {
  // Three lens positions by two voltages give six points, numbered lens index times 2 plus U2
  // index. Point 3 has the indices {1, 1}: lens 0.075 and U2 30000.
  const auto made = makeSweepGrid({"lens=0.05:0.1:3", "U2=20000:30000:2"}, {"Ua=1200"}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<SweepGrid>(made)) << std::get<std::string>(made);
  const SweepGrid& grid = std::get<SweepGrid>(made);
  ASSERT_EQ(grid.pointCount(), 6u);
  const float lens[] = {0.05f, 0.05f, 0.075f, 0.075f, 0.1f, 0.1f};
  const float U2[] = {20000.0f, 30000.0f, 20000.0f, 30000.0f, 20000.0f, 30000.0f};
  for (std::size_t k = 0; k < 6; ++k) {
    const engine::Design point = grid.point(k);
    const formulas::InputParameters inputs = engine::classicInputs(point);
    // The middle position is computed rather than typed, so this comparison allows a few units in
    // the last place; the values below must match exactly.
    EXPECT_FLOAT_EQ(point.lens(), lens[k]) << k;
    EXPECT_EQ(inputs.U2, U2[k]) << k;
    EXPECT_EQ(inputs.Ua, 1200.0f) << k;
    EXPECT_EQ(inputs.j, 7000.0f) << k;  // the start values stand for the rest
    EXPECT_EQ(grid.axisIndices(k), (std::vector<std::size_t>{k / 2, k % 2})) << k;
  }
}

TEST(SweepGrid, AFixedLensPositionServesEveryPoint) {
  const auto made = makeSweepGrid({"RkRa=2:2.4"}, {}, std::string("0.09"));
  ASSERT_TRUE(std::holds_alternative<SweepGrid>(made)) << std::get<std::string>(made);
  const SweepGrid& grid = std::get<SweepGrid>(made);
  ASSERT_EQ(grid.pointCount(), 4u);  // 2.0, 2.2, 2.3, 2.4: there is no key 2.1
  // The typed 0.09 must arrive as the nearest float, the precision of the classic model's numbers,
  // for this exact comparison to hold.
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(grid.point(k).lens(), 0.09f);
  EXPECT_EQ(engine::classicInputs(grid.point(1)).RkRa, 2.2f);
}

TEST(SweepGrid, UsageErrorsOfTheWholeGrid) {
  struct Case {
    std::vector<std::string> vary, settings;
    std::optional<std::string> lens;
    const char* message;
  };
  // The columns are the --vary texts, the --set texts, the --lens text and a part of the message.
  // A quantity may be given in just one way: varied twice, varied and set, or lens varied and
  // fixed are all refused. 10000 x 1001 is 10010000 points, above the 10000000 allowed, though
  // each axis alone is within it. A key that the table lacks is refused in a setting as well as in
  // an axis.
  const Case cases[] = {
      {{}, {}, "0.1", "give --vary once or twice"},
      {{"U2=1:2:2", "Ua=1:2:2", "Rx=1:2:2"}, {}, "0.1", "give --vary once or twice"},
      {{"U2=1:2:2", "U2=3:4:2"}, {}, "0.1", "--vary names U2 twice"},
      {{"U2=1:2:2"}, {"U2=5"}, "0.1", "U2 is both set with --set and varied"},
      {{"U2=1:2:2"}, {"Foo=5"}, "0.1", "unknown input parameter 'Foo'"},
      {{"lens=0.1:0.2:2"}, {}, "0.1", "--lens cannot fix it as well"},
      {{"U2=1:2:2"}, {}, "x", "the lens position 'x' is not a decimal number"},
      {{"lens=0.02:0.1:10000", "U2=1:2:1001"}, {}, std::nullopt, "10000 x 1001 points is larger"},
      {{"U2=1:2:2"}, {"RkRa=2.1"}, "0.1", "accepted keys are 1.1 1.2"},
  };
  for (const Case& c : cases) {
    const auto made = makeSweepGrid(c.vary, c.settings, c.lens);
    ASSERT_TRUE(std::holds_alternative<std::string>(made)) << c.message;
    EXPECT_NE(std::get<std::string>(made).find(c.message), std::string::npos)
        << std::get<std::string>(made);
  }
  // a lens neither given nor varied stands at the model's default position
  const auto fixed = makeSweepGrid({"U2=1:2:2"}, {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<SweepGrid>(fixed));
  EXPECT_EQ(std::get<SweepGrid>(fixed).lens, 0.1f);
  // exactly the largest grid is taken
  EXPECT_TRUE(std::holds_alternative<SweepGrid>(
      makeSweepGrid({"lens=0.02:0.1:10000", "U2=1:2:1000"}, {}, std::nullopt)));
}

TEST(SweepGrid, StoredRowsAreCountedAgainstTheLimitBeforeTheOtherValuesAreTried) {
  // the rows of the first pass at the first U2 tell the size; the first passes of the other
  // 100 000 (seconds of them) are made only for a grid within the limit
  const engine::Model& model = engine::defaultModel();
  // The lens axis alone gives the number of stored rows, which the messages and the grid size
  // below are measured against.
  const auto rows = makeSweepGrid({"lens=rows:0.015:0.14"}, {}, std::nullopt, model);
  ASSERT_TRUE(std::holds_alternative<SweepGrid>(rows)) << std::get<std::string>(rows);
  const std::size_t count = std::get<SweepGrid>(rows).pointCount();
  // With two rows or more, a U2 axis of limit values is sure to exceed the limit, which the loop
  // below relies on.
  ASSERT_GT(count, 1u);
  // U2 gets as many values as the limit allows, so its own count is accepted and the product with
  // the rows is what breaks it. 10000000 is also the largest COUNT that parseVary takes.
  for (const std::size_t limit : {std::size_t{100'000}, std::size_t{10'000'000}}) {
    const auto made = makeSweepGrid({"lens=rows:0.015:0.14", "U2=20000:60000:" + std::to_string(limit)},
                                    {}, std::nullopt, model, limit);
    // If a grid were made instead, std::get would throw and so fail the test.
    const std::string message = std::get<std::string>(made);
    EXPECT_NE(message.find(std::to_string(count) + " x " + std::to_string(limit) + " points is larger"),
              std::string::npos) << message;
    EXPECT_NE(message.find("(at most " + std::to_string(limit) + " points)"), std::string::npos) << message;
  }
  // within the limit every value is tried, and the grid made
  const auto within = makeSweepGrid({"lens=rows:0.015:0.14", "U2=20000:60000:3"}, {}, std::nullopt,
                                    model, 3 * count);
  // The limit passed is exactly the size of this grid, so the limit itself is still allowed.
  ASSERT_TRUE(std::holds_alternative<SweepGrid>(within)) << std::get<std::string>(within);
  EXPECT_EQ(std::get<SweepGrid>(within).pointCount(), 3 * count);
}

TEST(SweepGrid, TheLensBetweenTwoBoundsTakesTheStoredRowsAndACountKeepsAnEvenGrid) {
  // lens=FROM:TO is lens=rows:FROM:TO: every point a place the lens is taken at
  const auto rows = makeSweepGrid({"lens=15mm:0.14"}, {}, std::nullopt);
  // 15mm in the grid above and 0.015 here must mean the same bound, so this also checks that a
  // unit is converted before the rows are looked up.
  const auto stored = makeSweepGrid({"lens=rows:0.015:0.14"}, {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<SweepGrid>(rows)) << std::get<std::string>(rows);
  const SweepAxis& axis = std::get<SweepGrid>(rows).axes.front();
  EXPECT_EQ(axis.spacing, Spacing::StoredRows);
  EXPECT_EQ(axis.allValues(), std::get<SweepGrid>(stored).axes.front().allValues());
  // lensRows is asked directly, with a design at the default model's start values, for the places
  // the axis has to reproduce. The comparison is exact: a stored row that was rounded or
  // interpolated would fail it.
  const std::vector<double> places =
      std::get<std::vector<double>>(lensRows(engine::Design(engine::defaultModel()), 0.015, 0.14));
  EXPECT_EQ(axis.allValues(), places);
  // a second quantity that keeps the first pass's rows (U2 stores the same ones) makes a map of
  // them; one that changes them asks for an even grid
  const auto map = makeSweepGrid({"lens=0.015:0.14", "U2=20kV:60kV:3"}, {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<SweepGrid>(map)) << std::get<std::string>(map);
  EXPECT_EQ(std::get<SweepGrid>(map).pointCount(), 3 * places.size());
  // Z0 shifts the rows from one value to the next, so no single lens axis could serve every Z0,
  // and the answer is a message instead of a grid.
  const auto moved = makeSweepGrid({"lens=0.015:0.14", "Z0=0.04:0.05:3"}, {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<std::string>(moved));
  // rfind with position 0 matches at the start only, so the message must open with the user's own
  // --vary text.
  EXPECT_EQ(std::get<std::string>(moved).rfind("--vary lens=0.015:0.14: the rows of the first pass differ", 0), 0u)
      << std::get<std::string>(moved);
  // with a count, the even grid of before
  const auto even = makeSweepGrid({"lens=0.015:0.14:200"}, {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<SweepGrid>(even));
  // The number of parts decides the spacing: the same bounds followed by :200 give even steps and
  // no stored rows.
  EXPECT_EQ(std::get<SweepGrid>(even).axes.front().spacing, Spacing::Linear);
  EXPECT_EQ(std::get<SweepGrid>(even).pointCount(), 200u);
  // a model that takes the lens anywhere has no rows: it needs the count
  const auto anywhere = makeSweepGrid({"lens=0.05:0.1"}, {}, std::nullopt, testing::toyModel());
  // The bounds are valid for the toy model, so the absent count is the reason for this refusal.
  ASSERT_TRUE(std::holds_alternative<std::string>(anywhere));
  EXPECT_NE(std::get<std::string>(anywhere).find("needs the count of its values in a sweep, as "),
            std::string::npos)
      << std::get<std::string>(anywhere);
}

TEST(SweepGrid, AnotherModelsGridFollowsItsTable) {
  // The toy model has inputs U, coil and n: a plain number, a choice, and an input limited to the
  // keys 1, 2 and 4.
  const testing::ToyModel& toy = testing::toyModel();
  // its numbers are doubles, not rounded to floats
  const auto U = parseVary("U=0.1:0.3:3", toy);
  ASSERT_TRUE(std::holds_alternative<SweepAxis>(U)) << std::get<std::string>(U);
  // Exact equality with double literals would fail if a value had passed through a float, since
  // 0.1f differs from 0.1.
  EXPECT_EQ(std::get<SweepAxis>(U).allValues(), (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_EQ(std::get<SweepAxis>(U).unit, "V");
  // an input with keys runs over them, a choice is set, not varied
  const auto n = parseVary("n=1:4", toy);
  ASSERT_TRUE(std::holds_alternative<SweepAxis>(n)) << std::get<std::string>(n);
  // No count is needed, and 3 is left out because it is no key.
  EXPECT_EQ(std::get<SweepAxis>(n).allValues(), (std::vector<double>{1, 2, 4}));
  struct Refusal {
    std::vector<std::string> vary, settings;
    const char* message;
  };
  // These messages are built from the toy model's table: its keys, its choices and its list of
  // quantities. U = 0 is refused although 0 is the lower bound there, so that bound is excluded.
  // RkRa, an input of the classic model, gets a message that says so, while Qx is just unknown.
  // The bad lens number is measured against a double, where the classic model's limit is a float.
  const Refusal refusals[] = {
      {{"coil=0:1:2"}, {}, "a choice is not varied"},
      {{"n=log:1:4:3"}, {}, "--vary n takes no log: it varies over the keys of the table of turns"},
      {{"lens=a:1:2"}, {}, "is not a decimal number within the range of a double"},
      {{"lens=0.1:1:2"}, {"n=3"}, "n = 3 is not one of the values the toy model takes: 1 2 4"},
      {{"lens=0.1:1:2"}, {"U=0"}, "U = 0 lies outside what the toy model takes"},
      {{"lens=0.1:1:2"}, {"coil=ring"}, "'ring' for coil is none of its choices (loop, bell)"},
      {{"Qx=1:2"}, {}, "unknown quantity 'Qx' (the quantities are lens, U, coil, n)"},
      {{"RkRa=1:2"}, {}, "'RkRa' is an input of the classic model, not of the toy model"},
  };
  for (const Refusal& r : refusals) {
    const auto made = makeSweepGrid(r.vary, r.settings, std::nullopt, toy);
    ASSERT_TRUE(std::holds_alternative<std::string>(made)) << r.message;
    EXPECT_NE(std::get<std::string>(made).find(r.message), std::string::npos)
        << std::get<std::string>(made);
  }
  const auto made = makeSweepGrid({"lens=0.25:0.75:3"}, {"coil=bell"}, std::nullopt, toy);
  ASSERT_TRUE(std::holds_alternative<SweepGrid>(made)) << std::get<std::string>(made);
  // Point 1 is the middle of 0.25, 0.5 and 0.75, which binary numbers hold exactly, so the
  // comparison below can be exact.
  const engine::Design point = std::get<SweepGrid>(made).point(1);
  EXPECT_EQ(point.lens(), 0.5);
  // A choice is stored as its position in the list: loop is 0, bell is 1.
  EXPECT_EQ(point.value(testing::ToyModel::kCoil), 1);
}

}  // namespace
}  // namespace crtbeam::sweep
