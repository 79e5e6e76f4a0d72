// The figures on the screen after the listing: four significant digits in the units a designer
// reads, the first estimates beside their figures, then the design warnings.
#include "reports/figure_screen.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "program_run.hpp"

namespace crtbeam::reports {
namespace {

// Pins where the plain form gives way to the exponent form. 0.0012345 and 123456.7 are still
// written plainly, the latter with its six integer digits, while 0.00012345 and 1234567 get an
// exponent. The carry cases show that the rounded value decides the form: 99.996 gives 100.0 and
// not 100.00, and 999960 gives 1.000E+06 although it lies below a million.
TEST(FigureScreen, NumbersHaveFourSignificantDigits) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {144.23057, "144.2"}, {6.5384243, "6.538"}, {0.88376, "0.8838"}, {100.00015, "100.0"},
      {75.37906, "75.38"},  {-0.25464, "-0.2546"}, {0.0012345, "0.001234"}, {0, "0"},
      {1234.56, "1235"},    {123456.7, "123457"}, {1234567.0, "1.235E+06"}, {0.00012345, "1.234E-04"},
      {99.996, "100.0"}, {0.99996, "1.000"}, {9.9996e5, "1.000E+06"},
  };
  for (const Case& c : cases) EXPECT_EQ(designerNumber(c.value), c.text) << c.value;
}

// The value and unit of a line "  NAME  VALUE UNIT ..." of the screen.
bool shownValue(const std::string& screen, const std::string& name, double& value,
                std::string& unit, std::string& rest) {
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first;
    // The whole first word has to equal the name and the first such line wins; blank lines and
    // headings are passed over.
    if (!(words >> first) || first != name) continue;
    words >> value >> unit;
    // When the line ends right after the unit the stream is already at its end, and getline then
    // leaves rest as it was. The caller must therefore pass an empty string to be able to tell
    // that nothing follows.
    std::getline(words, rest);
    return true;
  }
  return false;
}

TEST(FigureScreen, RunShowsEachFigureOfItsSummaryInTheUnitItIsReadIn) {
  std::mt19937 random(31);
  std::uniform_real_distribution<double> factor(0.7, 1.4);
  for (int n = 0; n < 6; ++n) {
    char arguments[200];
    // The factor 0.7 to 1.4 gives lens positions of 0.07 to 0.14, Ua of 770 to 1540 and Rx of
    // 0.0077 to 0.0154.
    std::snprintf(arguments, sizeof arguments,
                  "run --lens %.6g --set Ua=%.6g Rx=%.6g --json s.json", 0.1 * factor(random),
                  1100 * factor(random), 0.011 * factor(random));
    testing::ProgramRun run;
    testing::runProgram(run, arguments);
    ASSERT_EQ(run.status, 0) << arguments << run.err;
    const auto summary = nlohmann::json::parse(run.file("s.json"));
    // The figures start where the listing ends, so cutting off the listing by its length leaves
    // text that must open with the heading.
    const std::string screen = run.out.substr(testing::listingPart(run.out).size());
    ASSERT_EQ(screen.rfind("Figures:\n", 0), 0u) << screen;
    struct Expected {
      const char* figure;
      double value;
      const char* unit;
      double factor;
      const char* estimate;  // the member of "gun" beside it
    };
    const auto& results = summary["results"];
    const Expected expected[] = {
        {"lensZ", summary["lens"]["Z"], "mm", 1e3, nullptr},
        {"screenZ", results["screenZ"], "mm", 1e3, nullptr},
        {"minRadius", results["minRadius"], "µm", 1e6, nullptr},
        {"beta", results["beta"], "mrad", 1e3, "beta0"},
        {"lensPower", results["lensPower"], "1/m", 1, nullptr},
        {"NI", results["NI"], "A", 1, "NI0"},
        {"Rk", results["Rk"], "mm", 1e3, nullptr},
        {"Ra", results["Ra"], "mm", 1e3, nullptr},
    };
    for (const Expected& e : expected) {
      double value = 0;
      std::string unit, rest;
      ASSERT_TRUE(shownValue(screen, e.figure, value, unit, rest)) << e.figure << "\n" << screen;
      EXPECT_EQ(unit, e.unit) << e.figure;
      // Four significant digits are off by at most half a unit of the fourth, which is worst just
      // above a power of ten: 0.0005 in 1.000, or 5e-4. The bound of 6e-4 leaves a little room
      // above that.
      EXPECT_NEAR(value, e.value * e.factor, std::abs(e.value * e.factor) * 6e-4) << e.figure;
      if (e.estimate) {
        const double estimate = summary["gun"][e.estimate].get<double>() * e.factor;
        EXPECT_EQ(rest.substr(rest.find_first_not_of(' ')),
                  "first estimate " + designerNumber(estimate) + " " + unit)
            << e.figure;
      } else {
        EXPECT_EQ(rest, "") << e.figure;
      }
    }
    // then each design warning of the summary in its words
    for (const auto& warning : summary["warnings"]) {
      // The heading is looked for only when the summary has a warning; a run without warnings
      // makes no demand on this part of the screen.
      EXPECT_NE(screen.find("\nDesign warnings:\n"), std::string::npos);
      EXPECT_NE(screen.find("\n  " + warning["message"].get<std::string>() + "\n"),
                std::string::npos)
          << warning;
    }
  }
}

}  // namespace
}  // namespace crtbeam::reports
