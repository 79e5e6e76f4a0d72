// The results file the door gives (the design page's download, Python's write_results) holds the
// bytes that the headless run writes to its file, for completed, failed and refused calculations
// alike.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/classic_model.hpp"
#include "platform/float_text.hpp"
#include "program_run.hpp"
#include "service/headless_run.hpp"
#include "temporary_folder.hpp"

namespace crtbeam::service {
namespace {

// One calculation as typed text, so that both routes start from the same characters. Inside this
// namespace the name hides engine::Design, which is therefore written in full.
struct Design {
  std::string lens;
  std::vector<std::string> settings;
};

std::string inMemory(const Design& design) {
  engine::Design values(engine::classicModel());
  EXPECT_FALSE(applySettings(values, design.settings));
  // Dereferenced without a check: the lens of each design must be a readable decimal.
  values.setLens(*parseDecimal(design.lens));
  const engine::Evaluation evaluation = values.model().evaluate(values, {.resultsFile = true});
  EXPECT_TRUE(evaluation.resultsFile);
  return evaluation.resultsFile ? evaluation.resultsFile->bytes : std::string();
}

std::string onFile(const Design& design, const testing::TemporaryFolder& folder) {
  HeadlessOptions options;
  options.lens = design.lens;
  options.settings = design.settings;
  options.resultsPath = (folder.path() / "run.res").string();
  options.listing = false;
  // The status is left aside, since runs that end in an error are compared too. Each design writes
  // to the same path, so the file is read before the next run.
  runHeadless(options);
  return testing::readFile(folder.path() / "run.res");
}

TEST(ResultsInMemory, HoldTheBytesOfTheFileTheHeadlessRunWrites) {
  std::vector<Design> designs = {
      {"0.1", {}}, {"0.1", {"S=0"}}, {"0.2", {}}, {"0.1", {"j=0"}}, {"0.1", {"U2=500", "Ua=1500"}}};
  std::mt19937 random(18);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int k = 0; k < 30; ++k) {
    // Braced lists are evaluated from left to right, so the draws go to lens, Ua, U2 and Rx in
    // that order, giving lenses from 0.02 to 0.15.
    designs.push_back({platform::shortestText(0.02f + 0.13f * unit(random)),
                       {"Ua=" + platform::shortestText(500 + 3000 * unit(random)),
                        "U2=" + platform::shortestText(2000 + 60000 * unit(random)),
                        "Rx=" + platform::shortestText(0.002f + 0.02f * unit(random))}});
  }
  const testing::TemporaryFolder folder;
  for (const Design& design : designs) {
    const std::string memory = inMemory(design);
    // Two empty texts would compare equal and prove nothing, so the designs must get far enough to
    // write something.
    EXPECT_FALSE(memory.empty());
    EXPECT_EQ(memory, onFile(design, folder)) << "lens " << design.lens;
  }
}

}  // namespace
}  // namespace crtbeam::service
