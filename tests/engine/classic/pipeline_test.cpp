#include "engine/classic/pipeline.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/classic/console_writers.hpp"
#include "files/results_file.hpp"
#include "platform/math_errors.hpp"
#include "terminal/console.hpp"
#include "terminal/text_screen.hpp"

namespace crtbeam::classic {
namespace {

// The worked run: the start values of the form and the lens typed as 0.1.
struct WorkedRun : ::testing::Test {
  CalculationState state;
  files::ResultsFile file;
  terminal::NullConsole console;

  void SetUp() override { ASSERT_TRUE(file.open("/dev/null")); }
  void firstPass() {
    const platform::FloatingPointTraps traps;
    ASSERT_TRUE(startCalculation(state, file));
    runFirstPass(state, console);
    listFirstPass(state, console, file);
  }
  void secondPass(float lens, bool withFinalResults = true) {
    const platform::FloatingPointTraps traps;
    ASSERT_TRUE(placeLens(state, lens));
    prepareSecondPass(state);
    runSecondPass(state, console);
    listSecondPass(state, file);
    if (withFinalResults) computeFinalResults(state, file);
  }
};

TEST_F(WorkedRun, FirstPassRowsMarkersAndListing) {
  firstPass();
  const PipelineWork& work = state.work;
  EXPECT_EQ(state.table.rowCount, 221);
  EXPECT_EQ(state.table.Z[1], 0.0f);
  EXPECT_EQ(state.table.R[1], state.gun.Y0);
  EXPECT_EQ(state.table.dRdZ[1], state.gun.DY0);
  EXPECT_EQ(work.fieldEntryRow, 65);
  EXPECT_EQ(work.fieldCentreRow, 111);
  EXPECT_EQ(work.fieldExitRow, 144);
  EXPECT_NEAR(state.table.Z[65], 0.0130, 0.00005);
  EXPECT_NEAR(state.table.Z[111], 0.0440, 0.00005);
  EXPECT_NEAR(state.table.Z[144], 0.0765, 0.00005);
  // Row 65 lies just below the window's lower end, so its recorded D2U is exactly zero.
  EXPECT_EQ(state.table.D2U[65], 0.0f);
  EXPECT_GT(state.table.D2U[66], 0.0f);
  EXPECT_EQ(work.tableSteps, (std::array<std::int16_t, 4>{32, 7, 5, 9}));
  EXPECT_EQ(state.firstPass.listedRows, 26);
  EXPECT_NEAR(state.table.Z[221], 0.15, 1e-6);
  EXPECT_FALSE(state.firstPass.tableFull);
}

TEST_F(WorkedRun, SecondPassScreenAndFinalResults) {
  firstPass();
  secondPass(0.1f);
  EXPECT_EQ(state.results.lensRow, 169);
  EXPECT_NEAR(state.table.Z[169], 0.1000, 0.00005);
  EXPECT_NEAR(state.secondPass.startZ, 0.1010, 0.00005);
  EXPECT_EQ(state.table.rowCount, 274);
  EXPECT_NEAR(state.table.Z[274], 0.1445, 0.00005);
  EXPECT_NEAR(state.results.screenZ, 0.1442, 0.00005);
  EXPECT_NEAR(state.table.minRadius, 6.5E-6, 0.05E-6);
  EXPECT_EQ(state.results.tableMaxR, 0.011f);
  EXPECT_EQ(state.results.tableMaxZ, state.table.Z[274]);
  EXPECT_EQ(state.work.secondPassStep, 5);
  EXPECT_EQ(state.secondPass.listedRows, 22);
  EXPECT_NEAR(state.final.beta, 0.2438, 0.0001);
  EXPECT_NEAR(state.final.lensPower, 45.8, 0.05);
  EXPECT_NEAR(state.final.NI, 75.4, 0.05);
  EXPECT_NEAR(state.final.Rk, 2.475E-3, 0.0005E-3);
  EXPECT_NEAR(state.final.Ra, 8.838E-4, 0.0005E-4);
  // The second pass replaced the rows behind the lens row and kept those up to it.
  EXPECT_EQ(state.table.R[170], state.inputs.Rx);
  EXPECT_EQ(state.table.Z[170], state.secondPass.startZ);
}

TEST_F(WorkedRun, LensPlacementMatchesTheLastRowWithinTolerance) {
  firstPass();
  const float z100 = state.table.Z[100];
  struct Case {
    float typed;
    bool accepted;
  };
  // 0 matches row 1 only; far beyond the pass nothing matches; the last row has no row after it.
  for (const Case c : {Case{0.0f, true}, Case{0.5f, false}, Case{-0.01f, false},
                       Case{state.table.Z[221], false}}) {
    CalculationState copy = state;
    EXPECT_EQ(placeLens(copy, c.typed), c.accepted) << c.typed;
    if (c.typed == 0.0f) {
      EXPECT_EQ(copy.results.lensRow, 1);
      EXPECT_EQ(copy.control.lowerBound, state.table.Z[2]);
    }
  }
  // Within 0.9 % of a row's Z: the largest matching row wins.
  CalculationState copy = state;
  ASSERT_TRUE(placeLens(copy, z100 * 1.0089f));
  EXPECT_GE(copy.results.lensRow, 100);
  EXPECT_LE(std::fabs(copy.table.Z[copy.results.lensRow] - z100 * 1.0089f),
            0.009f * copy.table.Z[copy.results.lensRow]);
  for (std::int32_t i = copy.results.lensRow + 1; i <= 221; ++i) {
    EXPECT_GT(std::fabs(double{z100} * 1.0089f - copy.table.Z[i]), 0.009f * double{copy.table.Z[i]});
  }
  EXPECT_EQ(copy.control.lowerBound, copy.table.Z[copy.results.lensRow + 1]);
}

TEST_F(WorkedRun, ALensAtTheStartStillFindsTheWaist) {
  firstPass();
  secondPass(0.0f);
  EXPECT_EQ(state.results.lensRow, 1);
  EXPECT_EQ(state.secondPass.startZ, state.table.Z[2]);
  EXPECT_GT(state.results.screenZ, state.table.Z[1]);
}

TEST_F(WorkedRun, ABeamThatNeverNarrowsRunsToTheTableLimit) {
  // A diverging beam behind the immersion lens widens for good: the pass would run on to
  // 0.8 m in steps of at most 1 mm and fills the table first.
  firstPass();
  state.gun.DY0 = 0.3f;
  secondPass(0.1f, false);
  EXPECT_TRUE(state.secondPass.tableFull);
  EXPECT_EQ(state.table.rowCount, integration::TrajectoryTable::kCapacity);
  EXPECT_EQ(state.table.minRadius, 10.0f);  // never narrower than the widest so far
  EXPECT_EQ(state.results.screenZ, 0.0f);   // so no waist was found
}

TEST(WorkedRunScreen, TheFirstPassFillsTheProgressBar) {
  CalculationState state;
  files::ResultsFile file;
  ASSERT_TRUE(file.open("/dev/null"));
  terminal::TextScreen screen;
  screen.clear();
  terminal::ScreenConsole console(screen);
  computingScreen(console);
  progressBox(console);
  const platform::FloatingPointTraps traps;
  ASSERT_TRUE(startCalculation(state, file));
  runFirstPass(state, console);
  int marks = 0;
  for (int column = 0; column < terminal::TextScreen::kColumns; ++column) {
    marks += screen.cellAt(16, column).character == 0xDB;
  }
  EXPECT_EQ(marks, 50);
  EXPECT_EQ(screen.bellCount(), 1);
  EXPECT_EQ(screen.cursor(), (terminal::CursorPosition{16, 64}));  // on the blank after the bar
}

}  // namespace
}  // namespace crtbeam::classic
