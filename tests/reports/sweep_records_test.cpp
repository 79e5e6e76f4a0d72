/*
 * Checks how evaluated sweep points turn into CSV rows and JSON records. An Evaluation, made from
 * a hand-filled classic point or by running a model on a Design, goes with the varied quantities
 * and their values to appendCsvRow and to jsonRecord, whose value jsonText prints. The varied
 * columns come first, then status, outcome, step and report, then the model's own figures and the
 * warnings. A toy model goes through the same functions to show that the columns follow the given
 * model. The last test holds the direct writer appendJsonRecord to the text of jsonRecord and
 * jsonText.
 */
#include "reports/sweep_records.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/classic_model.hpp"
#include "toy_model.hpp"

namespace crtbeam::reports {
namespace {

const engine::Model& classic() { return engine::classicModel(); }

// The outcome is left at its default, which the rows below show as status 0 and done. The two
// warnings differ in kind and pass, so that their order and the separator between them can be
// seen.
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
  // A quantity without a unit gets no brackets in its heading, as RkRa shows.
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
  // The floats are widened to double here, so 0.1f arrives as 0.10000000149011612. Only the Float
  // precision of the varied quantity lets the row print 0.1.
  const double values[] = {0.1f, 2.8f};
  appendCsvRow(out, classic(), varied, values, completed());
  // The empty field after the two words done is the report. The warnings share the last field,
  // joined by semicolons, each as kind, pass, position and value separated by colons.
  EXPECT_EQ(out,
            "0.1,2.8,0,done,done,,0.1,0.1442,0.0442,6.5e-06,0.2438,45.8,75.4,0.002475,0.0008838,"
            "true,false,notConverged:2:0.1441:11;steepSlope:1:0.03:0.25\n");
}

TEST(SweepRecords, AFailedPointHasItsReportOnOneLineAndNoFigures) {
  // Only the outcome and the warnings are replaced, and the point still holds its figures. The
  // empty fields below thus come from the failed outcome and not from missing data.
  classic::PointResult point = completedPoint();
  point.outcome = classic::Outcome::lensRejected();
  point.warnings = classic::WarningList{};
  const engine::Evaluation result = engine::classicEvaluation(point);
  std::string out;
  const VariedQuantity lens[] = {{"lens", "m", kFloat}};
  const double values[] = {0.2f};
  appendCsvRow(out, classic(), lens, values, result);
  // After the step come 13 empty fields: the report, nine figures, two flags and the warnings. The
  // row keeps its full count of columns, so it still lines up with the header.
  EXPECT_EQ(out, "0.2,3,lensRejected,lensPlacement,,,,,,,,,,,,,\n");

  const JsonValue record = jsonRecord(classic(), lens, values, result);
  EXPECT_EQ(record["status"], 3);
  EXPECT_EQ(record["outcome"], "lensRejected");
  EXPECT_TRUE(record["minRadius"].is_null());
  EXPECT_TRUE(record["firstPassConverged"].is_null());
  EXPECT_TRUE(record["warnings"].empty());
}

TEST(SweepRecords, ReportsAreJoinedIntoOneLine) {
  // Line breaks at either end vanish, and one between two lines becomes a single space.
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
  // The text is parsed as a double and narrowed again, which must give the very float that was
  // written.
  EXPECT_EQ(back["NI"].get<float>(), 75.4f);
  EXPECT_EQ(back["secondPassConverged"], false);
  ASSERT_EQ(back["warnings"].size(), 2u);
  EXPECT_EQ(back["warnings"][0]["kind"], "notConverged");
  EXPECT_EQ(back["warnings"][0]["pass"], 2);
  EXPECT_EQ(back["warnings"][0]["Z"].get<float>(), 0.1441f);
}

TEST(SweepRecords, AnotherModelsRecordsFollowItsOwnTables) {
  // doubles as doubles, a figure that does not apply empty and null, warnings without a pass
  const testing::ToyModel& toy = testing::toyModel();
  constexpr engine::Precision kDouble = engine::Precision::Double;
  const VariedQuantity varied[] = {{"lens", "m", kDouble}, {"U", "V", kDouble}};
  std::string header;
  appendCsvHeader(header, toy, varied);
  EXPECT_EQ(header,
            "lens [m],U [V],status,outcome,step,report,focal [m],image [m],spot [m],real,"
            "warnings\n");

  struct Case {
    double lens, U;
    const char* row;
  };
  // The first row has f = 0.25 and an image at 1 / (4 - 2) = 0.5. In the second f = 0.2 and 1 / (5
  // - 10) is negative, so there is no image and real is false. At 0.205 the image is far off, at
  // about 8.2, and its last digits depend on rounding, so that row is given only as far as the
  // focal length.
  const Case cases[] = {
      // f = 2 U / 1e4; a real image at 1 / (1/f - 1/lens)
      {0.5, 1250, "0.5,1250,0,done,done,,0.25,0.5,1e-06,true,\n"},
      {0.1, 1000, "0.1,1000,0,done,done,,0.2,,2e-07,false,\n"},  // virtual: no image
      {0.205, 1000, "0.205,1000,0,done,done,,0.2,"},                // near the focus
      {-1, 1000, "-1,1000,3,badLens,lens,,,,,,\n"},
  };
  for (const Case& c : cases) {
    engine::Design design(toy);
    design.setLens(c.lens);
    design.set(testing::ToyModel::kU, c.U);
    const engine::Evaluation evaluation = toy.evaluate(design);
    const double values[] = {c.lens, c.U};
    std::string row;
    appendCsvRow(row, toy, varied, values, evaluation);
    // Only as much of the row as the case spells out is compared. A case that ends in a line break
    // thereby fixes its complete row.
    EXPECT_EQ(row.substr(0, std::string_view(c.row).size()), c.row) << row;

    const JsonValue record = jsonRecord(toy, varied, values, evaluation);
    const std::string text = jsonText(record, kDouble);
    // The digits are checked for 0.205 alone; for the other lenses this asks only that the member
    // is there.
    EXPECT_NE(text.find("\"lens\":" + std::string(c.lens == 0.205 ? "0.205" : "")),
              std::string::npos)
        << text;
    EXPECT_EQ(record["image"].is_null(), !evaluation.figure(testing::ToyModel::kImage)) << text;
    EXPECT_EQ(record["real"].is_boolean(), evaluation.outcome.ok()) << text;
    if (c.lens == 0.205) {
      // The last number is the lens distance over the focal length, 0.205 / 0.2 = 1.025, matched
      // without its final digits.
      EXPECT_NE(row.find(",nearFocus:0.205:1.02"), std::string::npos) << row;
      ASSERT_EQ(record["warnings"].size(), 1u);
      EXPECT_FALSE(record["warnings"][0].contains("pass")) << text;
      EXPECT_EQ(record["warnings"][0]["Z"].get<double>(), 0.205);
    }
  }
}

TEST(SweepRecords, TheJsonTextWrittenDirectlyIsTheTextOfTheValue) {
  // Random designs of both models, over ranges that give completed points with warnings,
  // rejected lens positions and run-time errors (reports with line breaks), and a varied
  // quantity named like a member of the record.
  std::mt19937 random(20261226);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<engine::Design> designs;
  const engine::Model& model = classic();
  for (int k = 0; k < 400; ++k) {
    engine::Design design(model);
    design.setLens(0.2 * unit(random));
    design.set(*engine::findInput(model, "U2"), 20000 + 40000 * unit(random));
    design.set(*engine::findInput(model, "S"), -0.002 + 0.01 * unit(random));
    // Every seventh design has Ua at zero, the others between 800 and 1400.
    design.set(*engine::findInput(model, "Ua"), k % 7 == 0 ? 0.0 : 800 + 600 * unit(random));
    designs.push_back(design);
  }
  const std::vector<engine::Evaluation> results = model.evaluateAll(designs, 2);
  const VariedQuantity varied[] = {{"lens", "m", kFloat}, {"U2", "V", kFloat}, {"S", "m", kFloat}};
  int reports = 0, warned = 0;
  for (std::size_t k = 0; k < designs.size(); ++k) {
    // The values are read back from the design with the index of the result, in the order of the
    // varied quantities; both writers match values to names by position.
    const double values[] = {designs[k].lens(), designs[k].value(*engine::findInput(model, "U2")),
                             designs[k].value(*engine::findInput(model, "S"))};
    std::string direct;
    appendJsonRecord(direct, model, varied, values, results[k]);
    EXPECT_EQ(direct, jsonText(jsonRecord(model, varied, values, results[k]), kFloat)) << k;
    reports += !results[k].outcome.report.empty();
    warned += !results[k].warnings.empty();
  }
  // These two guard the sample itself. If changed ranges or another model gave no reports or no
  // warnings, the comparison above would pass without having tried them.
  EXPECT_GT(reports, 0);
  EXPECT_GT(warned, 0);

  const testing::ToyModel& toy = testing::toyModel();
  // The varied quantity has the same name as the record's own status, and 7.25 can be told from
  // any status code. Both writers have to settle the clash in the same way.
  const VariedQuantity toyVaried[] = {{"lens", "m", engine::Precision::Double},
                                      {"status", "", engine::Precision::Double}};
  // One third needs the full digits of a double, so a writer that falls back to float precision
  // shows up here.
  for (const double lens : {-1.0, 0.1, 0.205, 0.5, 1.0 / 3}) {
    engine::Design design(toy);
    design.setLens(lens);
    const engine::Evaluation evaluation = toy.evaluate(design);
    const double values[] = {lens, 7.25};
    std::string direct;
    appendJsonRecord(direct, toy, toyVaried, values, evaluation);
    EXPECT_EQ(direct, jsonText(jsonRecord(toy, toyVaried, values, evaluation),
                               engine::Precision::Double))
        << lens;
  }
}

}  // namespace
}  // namespace crtbeam::reports
