/*
 * Feeds recordStep single points and checks what each call leaves behind: a table row, a progress
 * mark, the radius search of the second pass and the stop flag. Table, lens, screen and control
 * persist between calls to record, so the order of the points within a test matters. Rows count
 * from 1, and rowCount is the index of the last one.
 */
#include "engine/classic/integration/recording_step.hpp"

#include <gtest/gtest.h>

#include <array>

#include "engine/classic/console_writers.hpp"
#include "terminal/console.hpp"
#include "terminal/text_screen.hpp"

namespace crtbeam::integration {
namespace {

struct RecordingFixture : ::testing::Test {
  TrajectoryTable table;
  formulas::ImmersionLens lens;
  terminal::TextScreen screen;
  terminal::ScreenConsole console{screen};
  IntegrationControl control{0.0f, 0.15f, 0.001f, 1E-6f, 0.0f};

  void SetUp() override { screen.clear(); }
  void record(float x, float R, float dRdZ = 0.0f) {
    const std::array<float, 2> y = {R, dRdZ};
    recordStep(table, lens, [&] { classic::progressMark(console); }, x, y, control);
  }
  // Counts the 0xDB cells of screen row 0 only, so the cursor has to be on that row before a point
  // is recorded.
  int marks() const {
    int count = 0;
    for (int column = 0; column < terminal::TextScreen::kColumns; ++column) {
      count += screen.cellAt(0, column).character == 0xDB;
    }
    return count;
  }
};

TEST_F(RecordingFixture, AppendsEachPointWithTheLatestPotential) {
  lens.U = 1234.5f;
  lens.D2U = -7.0f;
  record(0.0f, 0.001f, -0.25f);
  record(0.01f, 0.002f, 0.5f);
  EXPECT_EQ(table.rowCount, 2);
  EXPECT_EQ(table.Z[2], 0.01f);
  EXPECT_EQ(table.R[2], 0.002f);
  EXPECT_EQ(table.dRdZ[2], 0.5f);
  EXPECT_EQ(table.U[1], 1234.5f);
  EXPECT_EQ(table.D2U[1], -7.0f);
}

// The rise is compared before truncation: 0.0031 is 2.07 percent, which earns a mark and is stored
// as 2. Without a mark lastPercent keeps its old value, so small steps add up until the limit is
// passed.
TEST_F(RecordingFixture, AProgressMarkNeedsARiseOfMoreThanTwoPercent) {
  struct Case {
    float x;
    int lastPercentBefore;
    bool mark;
    int lastPercentAfter;
  };
  // 0.15 * 2 / 100 = 0.003 is two percent of the first pass
  for (const Case c : {Case{0.0f, 0, false, 0}, Case{0.003f, 0, false, 0},
                       Case{0.0031f, 0, true, 2}, Case{0.15f, 98, false, 98},
                       Case{0.15f, 97, true, 100}}) {
    SetUp();
    table = {};
    table.lastPercent = c.lastPercentBefore;
    screen.setCursor({0, 0});
    record(c.x, 0.001f);
    EXPECT_EQ(marks(), c.mark ? 1 : 0) << c.x;
    EXPECT_EQ(table.lastPercent, c.lastPercentAfter) << c.x;
  }
}

// The last point is a hundred times wider than the one before, which would end a second pass.
TEST_F(RecordingFixture, TheFirstPassNeverWatchesTheFocus) {
  for (const float R : {0.01f, 0.001f, 0.0001f, 0.01f}) record(0.001f, R);
  EXPECT_EQ(control.stopFlag, 0.0f);
  EXPECT_EQ(table.maxRadius, 0.0f);
  EXPECT_EQ(table.minRadius, 0.0f);
}

TEST_F(RecordingFixture, TheSecondPassStopsOnceTheRadiusExceedsTenTimesItsMinimum) {
  control = {0.1f, 0.8f, 0.001f, 1E-6f, 0.0f};
  // A start value above every radius used here shows whether the search has begun; it begins at
  // 0.001, the first radius below maxRadius.
  table.minRadius = 10.0f;
  record(0.1f, 0.011f);
  EXPECT_EQ(table.maxRadius, 0.011f);
  EXPECT_EQ(table.minRadius, 10.0f);  // the first point never starts the search
  record(0.11f, 0.001f);
  EXPECT_EQ(table.minRadius, 0.001f);
  record(0.12f, 0.01f);  // exactly ten times: goes on
  EXPECT_EQ(control.stopFlag, 0.0f);
  record(0.13f, 0.0101f);
  EXPECT_EQ(control.stopFlag, 3.0f);
  EXPECT_EQ(table.rowCount, 4);  // the row that stops the run is stored
}

TEST_F(RecordingFixture, AFullTableStopsThePassInsteadOfOverflowing) {
  table.rowCount = TrajectoryTable::kCapacity - 1;
  record(0.01f, 0.001f);
  EXPECT_EQ(table.rowCount, TrajectoryTable::kCapacity);
  EXPECT_FALSE(table.overflowed);
  EXPECT_EQ(control.stopFlag, 0.0f);
  record(0.02f, 0.002f);
  EXPECT_EQ(table.rowCount, TrajectoryTable::kCapacity);
  EXPECT_TRUE(table.overflowed);
  EXPECT_NE(control.stopFlag, 0.0f);
  EXPECT_EQ(table.Z[TrajectoryTable::kCapacity + 1], 0.0f);  // the row after the last stays zero
}

}  // namespace
}  // namespace crtbeam::integration
