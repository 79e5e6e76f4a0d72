// The final results of whole runs are the floats nearest to their formulas at full precision:
// the convergence angle from the lens and screen positions, the lens power with the tangent of
// the unrounded angle, the ampere-turns, and both radii of curvature with one sine. The values
// are read back from the JSON summary, whose floats read back as the same float.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>

#include "program_run.hpp"

namespace crtbeam::commands {
namespace {

using crtbeam::testing::ProgramRun;
using crtbeam::testing::runProgram;
using Wide = long double;

// The number of a member of an object of the summary, e.g. number(json, "results", "NI").
float number(const std::string& json, const std::string& object, const std::string& key) {
  const auto section = json.find("\"" + object + "\": {");
  EXPECT_NE(section, std::string::npos) << object;
  const auto at = json.find("\"" + key + "\": ", section);
  EXPECT_NE(at, std::string::npos) << object << "." << key;
  const char* begin = json.c_str() + at + key.size() + 4;
  float value = 0;
  std::from_chars(begin, json.c_str() + json.size(), value);
  return value;
}

float stored(Wide value) { return static_cast<float>(value); }

TEST(FinalResultsPrecision, EveryResultIsTheNearestFloatOfItsFormula) {
  std::vector<std::string> arguments = {
      "--lens 0.1",
      "--lens 0.09 --set Ua=1200 --set RkRa=2.5",
      "--lens 0.12 --set U2=30000 --set Rx=0.02",
      "--lens 0.1 --set RkRa=1.3",
      "--lens 0.06 --set Rm=0.04 --set TK=1200",
  };
  std::mt19937 random(1442);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 20; ++i) {
    arguments.push_back("--lens " + std::to_string(0.08 + 0.06 * unit(random)) +
                        " --set U2=" + std::to_string(20000 + 40000 * unit(random)) +
                        " --set Rx=" + std::to_string(0.005 + 0.03 * unit(random)) +
                        " --set Rm=" + std::to_string(0.03 + 0.08 * unit(random)));
  }
  int compared = 0;
  for (const std::string& argument : arguments) {
    ProgramRun run;
    runProgram(run, "run " + argument + " --json summary.json");
    if (run.status != 0) continue;
    const std::string json = run.file("summary.json");
    const float Rx = number(json, "inputs", "Rx"), Rm = number(json, "inputs", "Rm");
    const float U2 = number(json, "inputs", "U2"), R0 = number(json, "inputs", "R0");
    const float DY0 = number(json, "gun", "DY0"), Y0 = number(json, "gun", "Y0");
    const float theta = number(json, "gun", "theta");
    const float lensZ = number(json, "lens", "Z");
    const float screenZ = number(json, "results", "screenZ");

    const Wide beta = std::atan(Wide{Rx} / (Wide{screenZ} - lensZ));
    const float lensPower = stored((std::tan(beta) - DY0) / Rx);
    const Wide sine = std::sin(Wide{theta});
    EXPECT_EQ(number(json, "results", "beta"), stored(beta)) << argument;
    EXPECT_EQ(number(json, "results", "lensPower"), lensPower) << argument;
    EXPECT_EQ(number(json, "results", "NI"), stored(10 * std::sqrt(Wide{Rm} * U2 / lensPower)))
        << argument;
    EXPECT_EQ(number(json, "results", "Rk"), stored(R0 / sine)) << argument;
    EXPECT_EQ(number(json, "results", "Ra"), stored(Y0 / sine)) << argument;
    ++compared;
  }
  EXPECT_GE(compared, 20);
}

}  // namespace
}  // namespace crtbeam::commands
