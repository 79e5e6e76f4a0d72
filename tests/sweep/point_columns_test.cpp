/*
 * Checks how sweep results are ranked by a figure, how the picture of a point is named, and when a
 * picture is written or refused. The ranking works on results made by point, without running the
 * model, while the picture test starts from real designs and looks at the files in a temporary
 * folder.
 */
#include "sweep/point_columns.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../graphics/picture_test_support.hpp"
#include "engine/classic_model.hpp"

namespace crtbeam::sweep {
namespace {

const engine::Model& classic() { return engine::classicModel(); }

// A failed point still carries its figures, so a ranking that ignored the outcome would pick it.
// throwDistance falls as NI rises, which gives the two figures opposite orders.
engine::Evaluation point(bool ok, float minRadius, float NI) {
  classic::PointResult result;
  if (!ok) result.outcome = classic::Outcome::lensRejected();
  result.figures.minRadius = minRadius;
  result.figures.NI = NI;
  result.figures.beta = NI / 100;
  result.figures.lensPower = minRadius * 2;
  result.figures.throwDistance = 1 / NI;
  return engine::classicEvaluation(result);
}

TEST(PointColumns, TheBestPointsAreTheSmallestOfTheFigureAmongThoseThatCompleted) {
  const std::vector<engine::Evaluation> results = {
      point(true, 9e-6f, 80),  point(false, 1e-9f, 1),  point(true, 7e-6f, 90),
      point(true, 7e-6f, 70),  point(true, std::nanf(""), 60), point(true, 8e-6f, 75),
  };
  struct Case {
    const char* figure;
    std::size_t count;
    std::vector<std::size_t> best;
  };
  // Indices count from 0 in results. For NI the two smallest completed values are 60 (point 4) and
  // 70 (point 3): point 4 is NaN in minRadius alone, and the NI of 1 belongs to the failed point.
  // For throw, 1/90 at point 2 is smallest.
  const Case cases[] = {
      {"minRadius", 3, {2, 3, 5}},  // equal radii keep the grid order; failed 1 and NaN 4 never
      {"minRadius", 10, {2, 3, 5, 0}},
      {"minRadius", 0, {}},
      {"NI", 2, {4, 3}},
      {"throw", 1, {2}},
      {"unknown", 3, {}},
  };
  for (const Case& c : cases) {
    const auto figure = columnFigure(classic(), c.figure);
    EXPECT_EQ(figure ? bestPoints(results, *figure, c.count) : std::vector<std::size_t>{}, c.best)
        << c.figure << c.count;
  }
  for (std::string_view figure : {"minRadius", "NI", "beta", "lensPower", "throw", "Rk"}) {
    EXPECT_TRUE(columnFigure(classic(), figure)) << figure;
  }
  // Figure names are matched with their case.
  EXPECT_FALSE(columnFigure(classic(), "minradius"));
  EXPECT_FALSE(columnFigure(classic(), "firstPassConverged"));  // a flag, no figure to rank by
}

// The number has at least four digits and grows with the largest index: 100000 points end at
// 99999, five digits, and 1000001 points end at 1000000, seven. The extension may come with or
// without its dot.
TEST(PointColumns, PictureNamesSortInGridOrder) {
  EXPECT_EQ(columnPictureName(0, 200, ".png"), "column-0000.png");
  EXPECT_EQ(columnPictureName(42, 200, "svg"), "column-0042.svg");
  EXPECT_EQ(columnPictureName(99999, 100000, ".pdf"), "column-99999.pdf");
  EXPECT_EQ(columnPictureName(7, 1000001, ".png"), "column-0000007.png");
}

TEST(PointColumns, APointGivesItsPictureOrSaysWhyNot) {
  testing::TemporaryFolder folder;
  formulas::InputParameters inputs;
  std::string error;
  const std::string picture = (folder.path() / "a.svg").string();
  ASSERT_TRUE(writePointColumnPicture(engine::classicDesign(inputs, 0.1f), picture, error, 1600, 1000,
                                      testing::builtPlotModuleFolder()))
      << error;
  EXPECT_TRUE(testing::validPicture(picture));

  struct Refusal {
    const char* name;
    formulas::InputParameters inputs;
    float lens;
    const char* reason;
  };
  formulas::InputParameters noGap;
  noGap.S = 0;
  formulas::InputParameters badKey;
  badKey.RkRa = 2.1f;
  // The first case has the very inputs drawn above, so the lens at 0.5 alone causes its refusal.
  const Refusal refusals[] = {
      {"rejected lens", inputs, 0.5f, "rejected"},
      {"fatal error", noGap, 0.1f, "M6103"},
      {"no key", badKey, 0.1f, "Rk/Ra"},
  };
  for (const Refusal& r : refusals) {
    const std::string path = (folder.path() / (std::string(r.name) + ".png")).string();
    EXPECT_FALSE(writePointColumnPicture(engine::classicDesign(r.inputs, r.lens), path, error, 1600, 1000,
                                         testing::builtPlotModuleFolder()))
        << r.name;
    EXPECT_NE(error.find(r.reason), std::string::npos) << r.name << ": " << error;
    // A refusal must leave no file behind under the requested name.
    EXPECT_FALSE(std::filesystem::exists(path)) << r.name;
  }
}

}  // namespace
}  // namespace crtbeam::sweep
