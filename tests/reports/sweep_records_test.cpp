#include "reports/sweep_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "engine/classic_model.hpp"

namespace crtbeam::reports {
namespace {

const engine::Model& classic() { return engine::classicModel(); }

classic::PointResult completedPoint() {
  classic::PointResult result;
  result.figures = {0.1f, 0.1442f, 0.0442f, 6.5e-6f, 0.2438f, 45.8f, 75.4f, 2.475e-3f, 8.838e-4f,
                    true, false};
  result.warnings.add({classic::WarningKind::NotConverged, 2, 0.1441f, 11.0f});
  result.warnings.add({classic::WarningKind::SteepSlope, 1, 0.03f, 0.25f});
  return result;
}

engine::Evaluation completed() { return engine::classicEvaluation(completedPoint()); }

constexpr engine::Precision kFloat = engine::Precision::Float;

TEST(SweepRecords, TheHeaderNamesEveryColumnWithItsUnit) {
  std::string out;
  const VariedQuantity varied[] = {{"lens", "m", kFloat}, {"RkRa", "", kFloat}};
  appendCsvHeader(out, classic(), varied);
  EXPECT_EQ(out,
            "lens [m],RkRa,status,outcome,step,report,lensZ [m],screenZ [m],throw [m],"
            "minRadius [m],beta [rad],lensPower [1/m],NI [A],Rk [m],Ra [m],firstPassConverged,"
            "secondPassConverged,warnings\n");
}

TEST(SweepRecords, ACompletedPointHasEveryFigureInItsShortestForm) {
  std::string out;
  const VariedQuantity varied[] = {{"lens", "m", kFloat}, {"RkRa", "", kFloat}};
  const double values[] = {0.1f, 2.8f};
  appendCsvRow(out, classic(), varied, values, completed());
  EXPECT_EQ(out,
            "0.1,2.8,0,done,done,,0.1,0.1442,0.0442,6.5e-06,0.2438,45.8,75.4,0.002475,0.0008838,"
            "true,false,notConverged:2:0.1441:11;steepSlope:1:0.03:0.25\n");
}

TEST(SweepRecords, AFailedPointHasItsReportOnOneLineAndNoFigures) {
  classic::PointResult point = completedPoint();
  point.outcome = classic::Outcome::lensRejected();
  point.warnings = classic::WarningList{};
  const engine::Evaluation result = engine::classicEvaluation(point);
  std::string out;
  const VariedQuantity lens[] = {{"lens", "m", kFloat}};
  const double values[] = {0.2f};
  appendCsvRow(out, classic(), lens, values, result);
  EXPECT_EQ(out, "0.2,3,lensRejected,lensPlacement,,,,,,,,,,,,,\n");

  const JsonValue record = jsonRecord(classic(), lens, values, result);
  EXPECT_EQ(record["status"], 3);
  EXPECT_EQ(record["outcome"], "lensRejected");
  EXPECT_TRUE(record["minRadius"].is_null());
  EXPECT_TRUE(record["firstPassConverged"].is_null());
  EXPECT_TRUE(record["warnings"].empty());
}

TEST(SweepRecords, ReportsAreJoinedIntoOneLine) {
  EXPECT_EQ(reportOnOneLine("\nrun-time error M6103: MATH\n- floating-point error: divide by 0\n"),
            "run-time error M6103: MATH - floating-point error: divide by 0");
  EXPECT_EQ(reportOnOneLine(""), "");
  EXPECT_EQ(reportOnOneLine("one line"), "one line");
}

TEST(SweepRecords, JsonNumbersAreFloatsThatReadBackTheSame) {
  const VariedQuantity lens[] = {{"lens", "m", kFloat}};
  const double values[] = {0.1f};
  const JsonValue record = jsonRecord(classic(), lens, values, completed());
  const std::string text = jsonText(record, kFloat);
  EXPECT_NE(text.find("\"lens\":0.1,"), std::string::npos) << text;  // not 0.10000000149011612
  EXPECT_NE(text.find("\"minRadius\":6.5e-06"), std::string::npos) << text;
  const JsonValue back = JsonValue::parse(text);
  EXPECT_EQ(back["NI"].get<float>(), 75.4f);
  EXPECT_EQ(back["secondPassConverged"], false);
  ASSERT_EQ(back["warnings"].size(), 2u);
  EXPECT_EQ(back["warnings"][0]["kind"], "notConverged");
  EXPECT_EQ(back["warnings"][0]["pass"], 2);
  EXPECT_EQ(back["warnings"][0]["Z"].get<float>(), 0.1441f);
}

}  // namespace
}  // namespace crtbeam::reports
