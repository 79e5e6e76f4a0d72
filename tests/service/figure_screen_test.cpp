// The figures on the screen after run's listing: each in the unit a designer reads it in, the
// first estimates beside their figures; the design warnings on stderr.
#include "engine/figure_texts.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "program_run.hpp"

namespace crtbeam::service {
namespace {

// What the line of a figure says after its name: its value, and what stands beside it.
bool shownText(const std::string& screen, const std::string& name, std::string& value,
               std::string& beside) {
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + " ", 0) != 0) continue;
    std::string rest = line.substr(line.find_first_not_of(' ', name.size()));
    const auto estimate = rest.find("  first estimate ");
    value = rest.substr(0, estimate == std::string::npos ? rest.size() : rest.find_last_not_of(' ', estimate) + 1);
    beside = estimate == std::string::npos ? "" : rest.substr(rest.find("first estimate "));
    return true;
  }
  return false;
}

TEST(FigureScreen, RunShowsEachFigureOfItsSummaryInTheUnitItIsReadIn) {
  std::mt19937 random(31);
  std::uniform_real_distribution<double> factor(0.7, 1.4);
  for (int n = 0; n < 6; ++n) {
    char arguments[200];
    std::snprintf(arguments, sizeof arguments,
                  "run --listing --lens %.6g --set Ua=%.6g Rx=%.6g --json s.json", 0.1 * factor(random),
                  1100 * factor(random), 0.011 * factor(random));
    testing::ProgramRun run;
    testing::runProgram(run, arguments);
    ASSERT_EQ(run.status, 0) << arguments << run.err;
    const auto summary = nlohmann::json::parse(run.file("s.json"));
    const std::string screen = run.out.substr(testing::listingPart(run.out).size());
    ASSERT_EQ(screen.rfind("lensZ ", 0), 0u) << screen;
    struct Expected {
      const char* figure;
      double value;
      const char* unit;      // its SI unit
      const char* estimate;  // the member of "gun" beside it
    };
    const auto& results = summary["results"];
    const Expected expected[] = {
        {"lensZ", summary["lens"]["Z"], "m", nullptr},
        {"screenZ", results["screenZ"], "m", nullptr},
        {"minRadius", results["minRadius"], "m", nullptr},
        {"beta", results["beta"], "rad", "beta0"},
        {"lensPower", results["lensPower"], "1/m", nullptr},
        {"NI", results["NI"], "A", "NI0"},
        {"Rk", results["Rk"], "m", nullptr},
        {"Ra", results["Ra"], "m", nullptr},
    };
    for (const Expected& e : expected) {
      std::string value, beside;
      ASSERT_TRUE(shownText(screen, e.figure, value, beside)) << e.figure << "\n" << screen;
      // the summary's floats as their text reads back: each the float the run computed
      EXPECT_EQ(value, engine::designerText(static_cast<float>(e.value), e.unit)) << e.figure;
      EXPECT_EQ(beside, e.estimate ? "first estimate " +
                                         engine::designerText(summary["gun"][e.estimate].get<float>(),
                                                      e.unit)
                                   : "")
          << e.figure;
    }
    // the lengths as a designer reads them
    std::string spot, ignored;
    shownText(screen, "minRadius", spot, ignored);
    EXPECT_NE(spot.find(" \u00b5m"), std::string::npos) << spot;
    // and each design warning of the summary in its words on stderr, none among the figures
    EXPECT_EQ(screen.find("warning"), std::string::npos) << screen;
    for (const auto& warning : summary["warnings"]) {
      EXPECT_NE(run.err.find("crtbeam: warning: " + warning["message"].get<std::string>() + "\n"),
                std::string::npos)
          << warning;
    }
  }
}

}  // namespace
}  // namespace crtbeam::service
