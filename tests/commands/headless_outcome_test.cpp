// How a headless run ends, as scripts read it: the JSON summary of every run past the usage
// checks with its outcome, the outputs of an earlier run never passed off as current, and the
// design warnings (an integrator that gave up among them) on stderr and in the JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "golden_files.hpp"
#include "program_run.hpp"
#include "reports/json_value.hpp"

namespace crtbeam::commands {
namespace {

using crtbeam::reports::JsonValue;
using crtbeam::testing::ProgramRun;
using crtbeam::testing::readFile;
using crtbeam::testing::runProgram;

const std::string kGolden = crtbeam::testing::goldenFolder();

JsonValue summary(const ProgramRun& run, const std::string& name = "a.json") {
  return JsonValue::parse(run.file(name));
}

bool hasWarning(const JsonValue& json, const std::string& kind, int pass) {
  for (const JsonValue& warning : json["warnings"]) {
    if (warning["kind"] == kind && warning["pass"] == pass) return true;
  }
  return false;
}

TEST(HeadlessOutcome, ACompletedRunSaysSoInItsSummary) {
  ProgramRun run;
  runProgram(run, "run --lens 0.1 --json a.json --results noname.res");
  ASSERT_EQ(run.status, 0) << run.err;
  const JsonValue json = summary(run);
  EXPECT_EQ(json["outcome"], JsonValue({{"status", 0}, {"calculation", "done"}}));
  EXPECT_EQ(json["firstPass"]["converged"], true);
  EXPECT_EQ(json["secondPass"]["converged"], true);
  for (const char* section : {"inputs", "gun", "firstPass", "lens", "secondPass", "results"}) {
    EXPECT_TRUE(json.contains(section)) << section;
  }
  EXPECT_TRUE(json["results"].contains("Rk"));
  // The start values leave the gun at 0.25 rad: in the summary and on stderr, in its words;
  // --quiet says nothing but errors.
  EXPECT_TRUE(hasWarning(json, "steepSlope", 1));
  EXPECT_EQ(run.file("noname.res"), readFile(kGolden + "default_run.res"));
  const std::string steep =
      "in the first pass the beam slope reaches 0.24934669 rad at Z = 0 m: beyond 0.2 rad the "
      "paraxial model no longer holds";
  EXPECT_EQ(run.err, "crtbeam: warning: " + steep + "\n");
  ProgramRun quiet;
  runProgram(quiet, "run --lens 0.1 --quiet");
  EXPECT_EQ(quiet.err, "");
}

TEST(HeadlessOutcome, AFailedRunRewritesItsSummaryAndLeavesTheEarlierPlot) {
  struct Case {
    const char* arguments;
    int status;
    const char* calculation;
    const char* step;  // "" when none
    const char* code;  // "" when none
    const char* lastSection;
    const char* why;
  };
  const Case cases[] = {
      {"--lens 0.1 --set S=0", 131, "mathError", "firstPass", "M6103", "gun",
       "the calculation ended in its firstPass step with run-time error M6103"},
      {"--lens 0.1 --set Ua=-1100", 1, "mathError", "gun", "M6201", "inputs",
       "the calculation ended in its gun step with run-time error M6201"},
      {"--lens 0.1 --set S=10", 132, "mathError", "firstPass", "M6104", "gun",
       "the calculation ended in its firstPass step with run-time error M6104"},
      {"--lens 0.5", 3, "lensRejected", "lensPlacement", "", "firstPass",
       "the lens position was rejected"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    runProgram(run, "run --lens 0.1 --json a.json --plot a.png");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string earlierPlot = run.file("a.png");
    runProgram(run, std::string("run --json a.json --plot a.png ") + c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    const JsonValue json = summary(run);
    const JsonValue& outcome = json["outcome"];
    EXPECT_EQ(outcome["status"], c.status) << c.arguments;
    EXPECT_EQ(outcome["calculation"], c.calculation) << c.arguments;
    EXPECT_EQ(outcome.value("step", ""), c.step) << c.arguments;
    EXPECT_EQ(outcome.value("code", ""), c.code) << c.arguments;
    if (*c.code) {
      // on stderr, without the listing that it would follow
      const std::string report = outcome["report"].get<std::string>();
      EXPECT_EQ(report.rfind("\nrun-time error", 0), 0u) << report;
      EXPECT_EQ(run.err.rfind(report.substr(1), 0), 0u) << c.arguments << ": " << run.err;
      EXPECT_EQ(run.out, "") << c.arguments;
    } else {
      EXPECT_NE(outcome["message"].get<std::string>().find("matches no stored row"),
                std::string::npos);
    }
    // the sections of the steps that completed, none of those that did not
    const char* sections[] = {"inputs", "gun", "firstPass", "lens", "secondPass", "results"};
    bool past = false;
    for (const char* section : sections) {
      EXPECT_EQ(json.contains(section), !past) << c.arguments << ": " << section;
      past = past || std::string(section) == c.lastSection;
    }
    // the plot of the earlier run stays, and stderr says it is not this run's
    EXPECT_EQ(run.file("a.png"), earlierPlot) << c.arguments;
    EXPECT_NE(run.err.find(std::string("crtbeam: no plot was written to a.png: ") + c.why),
              std::string::npos)
        << c.arguments << ": " << run.err;
  }
  ProgramRun settings;
  runProgram(settings, "run --lens 0.1 --set S=0 --json a.json");
  EXPECT_EQ(summary(settings)["inputs"]["S"], 0.0f);
}

// An output that cannot be written ends the run with status 4, and its summary says why: a
// results file that cannot be opened before anything is computed, a plot after the calculation.
struct FailedOutput {
  const char* arguments;
  const char* calculation;  // how far the calculation came
  const char* outputError;
  const char* section;      // a section of the summary and whether it is there
  bool hasSection;
};

class HeadlessOutputFailure : public ::testing::TestWithParam<FailedOutput> {};

TEST_P(HeadlessOutputFailure, IsInTheSummary) {
  const FailedOutput& c = GetParam();
  ProgramRun run;
  runProgram(run, c.arguments);
  EXPECT_EQ(run.status, 4);
  const JsonValue json = summary(run);
  EXPECT_EQ(json["outcome"]["status"], 4);
  EXPECT_EQ(json["outcome"]["calculation"], c.calculation);
  EXPECT_EQ(json["outcome"]["outputErrors"][0], c.outputError);
  EXPECT_EQ(json.contains(c.section), c.hasSection);
}

INSTANTIATE_TEST_SUITE_P(
    HeadlessOutcome, HeadlessOutputFailure,
    ::testing::Values(
        FailedOutput{"run --lens 0.1 --results missing/x.res --json a.json", "notStarted",
                     "cannot open the results file missing/x.res: No such file or directory",
                     "gun", false},
        FailedOutput{"run --lens 0.1 --json a.json --plot missing/p.png", "done",
                     "cannot write missing/p.png: No such file or directory", "results", true}));

TEST(HeadlessOutcome, AnIntegratorThatGaveUpIsSaidOnStderrAndInTheSummary) {
  // Each of these ends its second pass with halving count 11: the error bound not reached.
  for (const char* setting : {"TK=0", "RkRa=6", "j=30000"}) {
    ProgramRun run;
    runProgram(run, std::string("run --lens 0.1 --json a.json --results noname.res --set ") + setting);
    EXPECT_EQ(run.status, 0) << setting;
    const JsonValue json = summary(run);
    EXPECT_EQ(json["secondPass"]["halvings"], 11) << setting;
    EXPECT_EQ(json["secondPass"]["converged"], false) << setting;
    EXPECT_EQ(json["firstPass"]["converged"], true) << setting;
    ASSERT_TRUE(hasWarning(json, "notConverged", 2)) << setting;
    const float lastZ = json["secondPass"]["lastZ"];
    // among the design warnings on stderr
    const char* expected = "crtbeam: warning: the second pass did not converge at Z = ";
    const auto at = run.err.find(expected);
    ASSERT_NE(at, std::string::npos) << setting << ": " << run.err;
    EXPECT_NE(
        run.err.find(": the results past that point are not converged (halving count 11)\n", at),
        std::string::npos)
        << run.err;
    float saidZ = 0;
    std::sscanf(run.err.c_str() + at + std::strlen(expected), "%f", &saidZ);
    EXPECT_EQ(saidZ, lastZ) << setting;
    // the results file keeps its own form: the same lines as a run without --json
    ProgramRun plain;
    runProgram(plain, std::string("run --lens 0.1 --results noname.res --set ") + setting);
    EXPECT_EQ(plain.file("noname.res"), run.file("noname.res")) << setting;
  }
}

TEST(HeadlessOutcome, DesignWarningsAreSaidOnStderrAndListedInTheSummary) {
  struct Case {
    const char* setting;
    const char* kind;
    int pass;
    const char* line;
  };
  const Case cases[] = {
      {"Rx=0.3", "tableFull", 2,
       "the second pass needed more than 700 rows; it was stopped at Z = 0.63"},
      {"Rx=0.3", "noWaist", 2, "the waist lies at the last row of the second pass"},
      {"RkRa=6", "beamAtElectrode", 1,
       "in the first pass the beam radius reaches the cylinder radius Rc inside the "
       "immersion lens at Z = "},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    runProgram(run, std::string("run --lens 0.1 --json a.json --set ") + c.setting);
    EXPECT_EQ(run.status, 0) << c.setting;
    const JsonValue json = summary(run);
    EXPECT_TRUE(hasWarning(json, c.kind, c.pass)) << c.setting << " " << c.kind;
    // each on stderr, one line in the words of the summary; none with --quiet
    EXPECT_NE(run.err.find("crtbeam: warning: " + std::string(c.line)), std::string::npos)
        << c.setting << ": " << run.err;
    EXPECT_EQ(run.out.find("warning"), std::string::npos) << run.out;
    ProgramRun quiet;
    runProgram(quiet, std::string("run --lens 0.1 --quiet --set ") + c.setting);
    EXPECT_EQ(quiet.err, "") << c.setting;
    for (const JsonValue& warning : json["warnings"]) {
      const std::string message = warning["message"].get<std::string>();
      EXPECT_NE(run.err.find("crtbeam: warning: " + message + "\n"), std::string::npos)
          << warning.dump();
    }
  }
}

TEST(HeadlessOutcome, EveryPassThatGaveUpIsSaidOnARandomSample) {
  std::mt19937 random(20261222);
  std::uniform_real_distribution<double> factor(0.2, 5.0);
  int notConverged = 0;
  for (int n = 0; n < 120; ++n) {
    char arguments[300];
    std::snprintf(arguments, sizeof arguments,
                  "run --lens 0.1 --results /dev/null --json a.json --set j=%g --set TK=%g "
                  "--set U2=%g --set Rx=%g --set Ua=%g",
                  7000 * factor(random), 1050 * factor(random), 40000 * factor(random),
                  0.011 * factor(random), 1100 * factor(random));
    ProgramRun run;
    runProgram(run, arguments);
    if (run.status != 0) continue;
    const JsonValue json = summary(run);
    for (int pass : {1, 2}) {
      const JsonValue& figures = json[pass == 1 ? "firstPass" : "secondPass"];
      const bool gaveUp = figures["halvings"] == 11;
      notConverged += gaveUp;
      EXPECT_EQ(figures["converged"], !gaveUp) << arguments;
      EXPECT_EQ(hasWarning(json, "notConverged", pass), gaveUp) << arguments;
      EXPECT_EQ(run.err.find(pass == 1 ? "crtbeam: warning: the first pass did not converge"
                                       : "crtbeam: warning: the second pass did not converge") !=
                    std::string::npos,
                gaveUp)
          << arguments << ": " << run.err;
    }
    // a negative radius is never reported as a plain result
    if (json["results"]["minRadius"].get<float>() < 0) {
      EXPECT_NE(run.err.find("crtbeam: warning: "), std::string::npos) << arguments;
    }
  }
  EXPECT_GT(notConverged, 0);  // the sample holds some
}

}  // namespace
}  // namespace crtbeam::commands
