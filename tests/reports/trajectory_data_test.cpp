/*
 * Checks that a trajectory written as CSV or JSON gives back the floats it was made from. Random
 * rows are built as TrajectoryRow, turned by trajectoryOf into the column-wise engine::Trajectory,
 * written by trajectoryCsv or by trajectoryJson with jsonText, then parsed and compared with the
 * rows. The floats sit in double columns on the way, so the text has to suit the float and not the
 * double. A missing count of halvings travels as NaN and comes out as an empty field or as null.
 */
#include "reports/trajectory_data.hpp"

#include "engine/classic_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <vector>

namespace crtbeam::reports {
namespace {

float readFloat(const std::string& text) {
  float value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number has to reach the end of the field, so a stray character after it fails the test.
  EXPECT_EQ(result.ptr, text.data() + text.size()) << text;
  return value;
}

// A row of the classic model's trajectory.
struct TrajectoryRow {
  std::int32_t pass = 1;
  std::int32_t row = 0;
  float Z = 0, R = 0, dRdZ = 0, U = 0, D2U = 0;
  std::int32_t halvings = -1;  // -1: none
  bool listed = false;
  bool stepBack = false;
};

constexpr std::string_view kTrajectoryCsvHeader =
    "pass,row,Z (m),R (m),dR/dZ,U (V),D2U (V/m^2),halvings,listed,stepBack\n";

// The rows as the classic model's trajectory holds them.
engine::Trajectory trajectoryOf(const std::vector<TrajectoryRow>& rows) {
  engine::Trajectory trajectory;
  trajectory.columns = engine::classicModel().trajectoryColumns();
  // There is one vector for each column, and a row is spread over them below. The values array
  // must therefore follow the order of the model's columns and have an entry for each; a column
  // added to the model needs one here too.
  trajectory.values.resize(trajectory.columns.size());
  for (const TrajectoryRow& row : rows) {
    const double values[] = {static_cast<double>(row.pass),
                             static_cast<double>(row.row),
                             row.Z,
                             row.R,
                             row.dRdZ,
                             row.U,
                             row.D2U,
                             row.halvings < 0 ? std::nan("") : row.halvings,
                             row.listed ? 1.0 : 0.0,
                             row.stepBack ? 1.0 : 0.0};
    for (std::size_t c = 0; c < trajectory.values.size(); ++c) {
      trajectory.values[c].push_back(values[c]);
    }
  }
  return trajectory;
}

std::vector<TrajectoryRow> randomRows(int count) {
  std::mt19937 random(2024);
  std::uniform_int_distribution<std::uint32_t> bits;
  auto anyFiniteFloat = [&] {
    for (;;) {
      // Random bits reach every sign and exponent, denormals and negative zero included, which a
      // uniform distribution of values would hardly touch. Infinities and NaN are drawn again.
      const float value = std::bit_cast<float>(bits(random));
      if (std::isfinite(value)) return value;
    }
  };
  std::vector<TrajectoryRow> rows;
  for (int i = 0; i < count; ++i) {
    TrajectoryRow row;
    row.pass = 1 + i % 2;
    row.row = i + 1;
    row.Z = anyFiniteFloat();
    row.R = anyFiniteFloat();
    row.dRdZ = anyFiniteFloat();
    row.U = anyFiniteFloat();
    row.D2U = anyFiniteFloat();
    // Every third row has no halvings. The others run from 1 to 11 without the multiples of 3, so
    // a count of zero does not occur.
    row.halvings = i % 3 == 0 ? -1 : i % 12;
    row.listed = i % 5 == 0;
    row.stepBack = i % 7 == 3;
    rows.push_back(row);
  }
  return rows;
}

TEST(TrajectoryData, CsvFloatsReadBackToTheSameBits) {
  const std::vector<TrajectoryRow> rows = randomRows(500);
  std::istringstream csv(trajectoryCsv(trajectoryOf(rows)));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line + "\n", kTrajectoryCsvHeader);
  for (const TrajectoryRow& row : rows) {
    ASSERT_TRUE(std::getline(csv, line));
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field);
    // Splitting with getline drops an empty field at the end of a line, so a closing comma has to
    // add it back to keep the count at ten.
    if (line.back() == ',') fields.push_back("");
    ASSERT_EQ(fields.size(), 10u) << line;
    EXPECT_EQ(fields[0], std::to_string(row.pass));
    EXPECT_EQ(fields[1], std::to_string(row.row));
    const float values[] = {row.Z, row.R, row.dRdZ, row.U, row.D2U};
    for (int k = 0; k < 5; ++k) {
      // The bits are compared and not the values, because negative zero equals zero as a float but
      // must keep its sign in the text.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(readFloat(fields[2 + k])),
                std::bit_cast<std::uint32_t>(values[k]))
          << line;
    }
    EXPECT_EQ(fields[7], row.halvings < 0 ? "" : std::to_string(row.halvings));
    EXPECT_EQ(fields[8], row.listed ? "true" : "false");
    EXPECT_EQ(fields[9], row.stepBack ? "true" : "false");
  }
  // Nothing may follow the last row, not even an empty line.
  EXPECT_FALSE(std::getline(csv, line));
}

TEST(TrajectoryData, JsonRowsReadBackToTheSameFloatsAndKeepTheirOrder) {
  std::vector<TrajectoryRow> rows = randomRows(300);
  // JSON has no infinity or NaN, so these two figures must come out as null while the rest of
  // their rows stays intact.
  rows[7].R = std::numeric_limits<float>::infinity();
  rows[8].U = std::nanf("");
  const std::string text = jsonText(trajectoryJson(trajectoryOf(rows)), engine::Precision::Float, 2);
  const nlohmann::json array = nlohmann::json::parse(text);
  ASSERT_EQ(array.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const nlohmann::json& row = array[i];
    const std::vector<std::string> keys = {"pass", "row", "Z", "R", "dRdZ", "U", "D2U",
                                           "halvings", "listed", "stepBack"};
    std::vector<std::string> order;
    for (const auto& item : row.items()) order.push_back(item.key());
    std::sort(order.begin(), order.end());
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    // Both lists are sorted first, so this compares the set of names and not their order in the
    // text. The order of the rows is what the index i checks.
    EXPECT_EQ(order, sorted);
    const float values[] = {rows[i].Z, rows[i].R, rows[i].dRdZ, rows[i].U, rows[i].D2U};
    const char* names[] = {"Z", "R", "dRdZ", "U", "D2U"};
    for (int k = 0; k < 5; ++k) {
      if (std::isfinite(values[k])) {
        EXPECT_EQ(row[names[k]].get<float>(), values[k]) << i << names[k];
      } else {
        EXPECT_TRUE(row[names[k]].is_null()) << i << names[k];
      }
    }
    EXPECT_EQ(row["halvings"].is_null(), rows[i].halvings < 0);
    EXPECT_EQ(row["listed"].get<bool>(), rows[i].listed);
  }
  // No rows must still give a valid, empty array.
  EXPECT_EQ(jsonText(trajectoryJson(trajectoryOf({})), engine::Precision::Float, 2), "[]");
}

}  // namespace
}  // namespace crtbeam::reports
