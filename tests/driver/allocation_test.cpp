// A complete calculation allocates nothing, from the gun step to the last result line.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <fcntl.h>

#include "driver/pipeline.hpp"
#include "engine/classic/calculation.hpp"
#include "engine/classic_model.hpp"
#include "files/results_file.hpp"
#include "platform/math_errors.hpp"
#include "reports/console_writers.hpp"
#include "terminal/console.hpp"
#include "terminal/text_screen.hpp"

namespace {
// Gates the counter: the replaced operator new runs for the whole test program, GoogleTest
// included, so a test raises this flag only around the calls it measures. Atomic, since an
// allocation may come from any thread.
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (gCounting) ++gAllocations;
  // A request for 0 bytes becomes 1, because malloc(0) may return null, which here would be taken
  // for exhausted memory and throw.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Goes to malloc directly rather than through the single-object form, so an array allocation adds
// one to the count, not two.
void* operator new[](std::size_t size) {
  if (gCounting) ++gAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replacement pairs malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace crtbeam::driver {
namespace {

TEST(Allocations, ACompleteCalculationAllocatesNothing) {
  // The state, the file and the consoles are built before counting starts, so whatever their
  // constructors allocate stays out of the total.
  CalculationState state;
  files::ResultsFile file;
  ASSERT_TRUE(file.open("/dev/null"));
  terminal::TextScreen screen;
  terminal::ScreenConsole console(screen);
  terminal::StreamConsole listing(open("/dev/null", 1));

  gCounting = true;
  {
    // The inner block ends before the flag is cleared, so the destructor of the traps is measured
    // along with the steps.
    const platform::FloatingPointTraps traps;
    startCalculation(state, file);
    reports::computingScreen(console);
    reports::progressBox(console);
    runFirstPass(state, console);
    listFirstPass(state, listing, file);
    placeLens(state, 0.1f);
    prepareSecondPass(state);
    runSecondPass(state, console);
    listSecondPass(state, file);
    computeFinalResults(state, file);
  }
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
  EXPECT_EQ(state.table.rowCount, 274);  // it did run
}

TEST(Allocations, TheEngineAllocatesNothingInAPointNorInACopyAfterTheFirstPass) {
  const physics::InputParameters inputs;
  // Constructed before counting; only its gun step and first pass, then the point that continues
  // from them, are measured.
  classic::Calculation afterFirstPass(inputs);
  gCounting = true;
  const classic::PointResult whole = classic::computePoint(inputs, 0.1f);
  afterFirstPass.computeGun();
  afterFirstPass.runFirstPass();
  const classic::PointResult rest = classic::computePointAfterFirstPass(afterFirstPass, 0.09f);
  // a failing point: the report is kept inside the outcome
  physics::InputParameters noGap;
  noGap.S = 0;
  const classic::PointResult failed = classic::computePoint(noGap, 0.1f);
  gCounting = false;
  // One total covers all three points, so a non-zero count does not tell which of them allocated.
  EXPECT_EQ(gAllocations.load(), 0);
  EXPECT_TRUE(whole.outcome.ok());  // they did run
  EXPECT_TRUE(rest.outcome.ok());
  EXPECT_EQ(failed.outcome.code, "M6103");
  // Shows that the measured run also recorded warnings, so keeping them is covered by the zero
  // count.
  EXPECT_FALSE(whole.warnings.empty());
}

TEST(Allocations, TheDoorAllocatesNothingForADesignThatCompletes) {
  const engine::Model& model = engine::classicModel();
  const engine::Design design(model);
  // Starts from zero whatever earlier tests in the same process have counted.
  gAllocations = 0;
  gCounting = true;
  const engine::Evaluation evaluation = model.evaluate(design);
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
  EXPECT_TRUE(evaluation.outcome.ok());  // it did run
  EXPECT_TRUE(evaluation.figure(*engine::findFigure(model, "NI")).has_value());
}

}  // namespace
}  // namespace crtbeam::driver
