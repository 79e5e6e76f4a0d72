// Figures as a designer reads them: each length in µm, mm or m by its size, angles below a
// radian in mrad, the other units as they are, six significant digits.
#include "engine/figure_texts.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace crtbeam::engine {
namespace {

TEST(FigureTexts, EachValueInTheUnitThatSuitsItsSize) {
  struct Case {
    double value;
    const char* unit;
    const char* text;
  };
  const Case cases[] = {
      {402.25194e-6, "m", "402.252 \u00b5m"}, {0.31, "m", "310 mm"},      {1.5, "m", "1.5 m"},
      {-1.5479e-3, "m", "-1.5479 mm"},        {0, "m", "0 mm"},          {9.99e-4, "m", "999 \u00b5m"},
      {0.24375, "rad", "243.75 mrad"},        {2.5, "rad", "2.5 rad"},   {4118.2335, "A", "4118.23 A"},
      {45.7585, "1/m", "45.7585 1/m"},        {-0.3103312, "", "-0.310331"},
      {-0.0, "", "0"},                        {NAN, "m", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(designerText(c.value, c.unit), c.text) << c.value << " " << c.unit;
  }
  const FigureSpec flag{"ok", "", "", FigureKind::Flag, Precision::Double};
  EXPECT_EQ(figureText(flag, 1.0), "yes");
  EXPECT_EQ(figureText(flag, 0.0), "no");
  EXPECT_EQ(figureText(flag, std::nullopt), "none");
}

}  // namespace
}  // namespace crtbeam::engine
