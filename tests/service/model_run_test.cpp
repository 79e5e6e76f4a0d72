// `crtbeam run` of a model other than the classic one goes through the door: its summary with
// the outcome of the run, its trajectory by its own columns, and the classic model's own
// outputs refused, its report written from its tables. The toy model stands for any model.
#include "service/model_run.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "program_run.hpp"
#include "temporary_folder.hpp"
#include "toy_model.hpp"

namespace crtbeam::service {
namespace {

TEST(ModelRun, AnotherModelWritesItsSummaryAndTrajectory) {
  const testing::TemporaryFolder folder;
  HeadlessOptions options;
  options.model = "toy";
  options.lens = "0.5";
  options.settings = {"U=1250", "coil=loop"};
  options.jsonPath = (folder.path() / "s.json").string();
  options.trajectoryPath = (folder.path() / "t.csv").string();
  options.trajectoryJson = true;
  options.resultsPath = (folder.path() / "r.txt").string();
  ASSERT_EQ(runThroughTheDoor(testing::toyModel(), options), kStatusDone);

  const std::string text = testing::readFile(folder.path() / "s.json");
  EXPECT_NE(text.find("\"U\": 1250.0"), std::string::npos) << text;  // its own double text
  const nlohmann::json summary = nlohmann::json::parse(text);
  EXPECT_EQ(summary["model"], "toy");
  EXPECT_EQ(summary["outcome"]["status"], 0);
  EXPECT_EQ(summary["results"]["focal"].get<double>(), 0.25);
  ASSERT_EQ(summary["trajectory"].size(), 11u);
  EXPECT_EQ(summary["trajectory"][10]["Z"].get<double>(), 1.0);

  const std::string csv = testing::readFile(folder.path() / "t.csv");
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "Z (m),R (m)");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 12);

  // --results: a plain-text report of the inputs, the figures and the warnings
  const std::string report = testing::readFile(folder.path() / "r.txt");
  for (const char* line : {"  U                           1250 V", "  coil                        loop",
                           "  focal                       250 mm", "  image                       500 mm",
                           "design warnings\n  none\n"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }
}

TEST(ModelRun, TheClassicModelsOwnOutputsAndRefusedInputsAreUsageErrors) {
  struct Case {
    const char* what;
    HeadlessOptions options;
  };
  const auto with = [](auto change) {
    HeadlessOptions options;
    options.lens = "0.5";
    change(options);
    return options;
  };
  const Case cases[] = {
      {"plot", with([](HeadlessOptions& o) { o.plotPath = "p.png"; })},
      {"column", with([](HeadlessOptions& o) { o.columnPath = "c.svg"; })},
      {"trajectory in no summary", with([](HeadlessOptions& o) { o.trajectoryJson = true; })},
      {"a key it does not take", with([](HeadlessOptions& o) { o.settings = {"n=3"}; })},
      {"an unknown input", with([](HeadlessOptions& o) { o.settings = {"RkRa=2.8"}; })},
      {"a lens that is no number", with([](HeadlessOptions& o) { o.lens = "x"; })},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runThroughTheDoor(testing::toyModel(), c.options), kStatusUsage) << c.what;
  }
  // a failure of the model is its own status
  EXPECT_EQ(runThroughTheDoor(testing::toyModel(), with([](HeadlessOptions& o) { o.lens = "-1"; })),
            3);
}

}  // namespace
}  // namespace crtbeam::service
