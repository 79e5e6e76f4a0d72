/*
 * Draws axes, grids and curves on an in-memory 640x480 screen and compares the exact pixels and
 * texts with positions worked out by hand. The fixture starts graphics before each test, and its
 * drawing helpers fix the lower window limits at 0 and the layout fractions at the plot's own
 * constants. The screen subclass notes each text before drawing it, while the wait object counts
 * its calls and how many pixels were lit at that moment. The sign of the curve colour steers the
 * end of a drawing: a positive colour waits and then clears, a negative one leaves the picture.
 * The last tests go through the image writer and read the PNG back.
 */
#include "graphics/trajectory_plot.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../support/temporary_folder.hpp"
#include "graphics/graphics_mode.hpp"
#include "platform/math_errors.hpp"

namespace crtbeam::graphics {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One text as it reached the screen. Positions are absolute, so expectations can be compared
// directly with pixel coordinates whatever viewport was active.
struct DrawnText {
  graphics::ScreenPoint at;  // physical: column and screen row of the text position
  std::string text;
  int colour = 0;
  // The gmock container matchers compare elements with ==, so this type needs the operator.
  friend bool operator==(const DrawnText&, const DrawnText&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; it has to
// stay in the namespace of DrawnText.
void PrintTo(const DrawnText& drawn, std::ostream* out) {
  *out << "(" << drawn.at.x << ", " << drawn.at.y << ") \"" << drawn.text << "\" colour " << drawn.colour;
}

// The graphics screen with a record of every text handed to it.
class RecordingScreen : public graphics::GraphicsScreen {
 public:
  // The position is relative to the viewport, so the view origin is added to get a physical one.
  // The record is taken before the base class draws, so it holds the starting position even if
  // drawing moves the current one.
  void outputText(std::string_view text) override {
    const graphics::ScreenPoint origin = viewOrigin();
    const graphics::ScreenPoint position = currentPosition();
    texts.push_back({{origin.x + position.x, origin.y + position.y}, std::string(text), colour()});
    GraphicsScreen::outputText(text);
  }
  // Matches the exact starting column and keeps drawing order. The R numbers all start at column
  // 4, so textsAt(4) returns them from the lowest line up.
  std::vector<std::string> textsAt(int column) const {
    std::vector<std::string> found;
    for (const DrawnText& drawn : texts) {
      if (drawn.at.x == column) found.push_back(drawn.text);
    }
    return found;
  }
  std::vector<DrawnText> texts;
};

// Stands in for the user pressing Enter: it returns at once, so a plot that waits cannot block the
// test run.
class CountingWait : public graphics::EnterWait {
 public:
  explicit CountingWait(const graphics::GraphicsScreen& screen) : screen_(screen) {}
  void waitForEnter() override {
    ++calls;
    // The pixels are counted during the wait because the screen is cleared right after it;
    // afterwards the count could no longer show what the user saw.
    litWhileWaiting = litCount(screen_);
  }
  // Counts pixels of any colour but 0, the background. It is static so that tests can also count
  // outside a wait.
  static int litCount(const graphics::GraphicsScreen& screen) {
    return static_cast<int>(std::count_if(screen.pixels().begin(), screen.pixels().end(),
                                           [](std::uint8_t p) { return p != 0; }));
  }
  int calls = 0;
  // -1 cannot be a pixel count, so it tells "never waited" from "waited on an empty screen".
  int litWhileWaiting = -1;

 private:
  // Not owned: the screen has to outlive this object, which the fixture ensures by declaring the
  // screen first.
  const graphics::GraphicsScreen& screen_;
};

class TrajectoryPlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Folders are searched in this order. The first is empty, so the fonts come from the program
    // folder and no stray font file can change the labels. ASSERT stops the test here if graphics
    // did not start.
    ASSERT_EQ(beginGraphics(screen, {noFonts.path(), testing::programFolder()}), GraphicsStart::Ok);
  }
  void drawGrid(float zMax, float rMax) {
    drawAxes(screen, kAxesColour, 0.0f, zMax, 0.0f, rMax, kSpanFraction, kLeftFraction,
             kBottomFraction, kZDivisions, kRDivisions, kZLabel, kRLabel, kPlotTitle);
  }
  // Z and R need the same length, since the count passed on is taken from Z alone. The sign of the
  // colour decides whether the wait object is used.
  void drawPoints(std::int32_t colour, float zMax, float rMax, const std::vector<float>& Z,
                  const std::vector<float>& R) {
    drawCurve(screen, colour, 0.0f, zMax, 0.0f, rMax, static_cast<std::int32_t>(Z.size()), Z, R,
              kSpanFraction, kLeftFraction, kBottomFraction, wait);
  }
  // Scans row by row from the top and left to right within a row; expectations on several points
  // have to be listed in that order.
  std::vector<graphics::ScreenPoint> lit() const {
    std::vector<graphics::ScreenPoint> points;
    for (int y = 0; y < graphics::GraphicsScreen::kHeight; ++y) {
      for (int x = 0; x < graphics::GraphicsScreen::kWidth; ++x) {
        if (screen.pixel(x, y) != 0) points.push_back({x, y});
      }
    }
    return points;
  }

  testing::TemporaryFolder noFonts;
  RecordingScreen screen;
  CountingWait wait{screen};
};

// Heights above the row below the screen, and the columns, of the grid lines on 640x480.
const std::vector<int> kRLineRows = {384, 337, 289, 241, 193, 145, 97, 49};
// Both lists follow from dropping fractions. Nine Z divisions share 447 pixels, 49.67 each: 64 +
// 49.67 = 113.67 gives column 113. Seven R divisions share 335 pixels, 47.86 each: a height of 96
// + 47.86 = 143.86 gives 143, and 480 - 143 is row 337.
const std::vector<int> kZLineColumns = {64, 113, 163, 213, 262, 312, 362, 411, 461, 511};

// Each line is checked along its full length and one pixel past both ends, so a line that is too
// long fails as well as one with gaps.
TEST_F(TrajectoryPlotTest, GridLinesOfTheProgramsArgumentsOn640By480) {
  drawGrid(0.3f, 0.011f);
  for (const int row : kRLineRows) {
    for (int x = 64; x <= 511; ++x) ASSERT_EQ(screen.pixel(x, row), 7) << x << "," << row;
    EXPECT_EQ(screen.pixel(63, row), 0) << row;
    EXPECT_EQ(screen.pixel(512, row), 0) << row;
  }
  for (const int column : kZLineColumns) {
    for (int row = 49; row <= 384; ++row) ASSERT_EQ(screen.pixel(column, row), 7) << column << "," << row;
    EXPECT_EQ(screen.pixel(column, 48), 0) << column;
    EXPECT_EQ(screen.pixel(column, 385), 0) << column;
  }
}

TEST_F(TrajectoryPlotTest, NumbersAxisNamesAndTitleInTheirPlacesAndOrder) {
  drawGrid(0.3f, 0.011f);
  // The order is part of the expectation: R numbers from the bottom up, the R name, Z numbers from
  // left to right, the Z name, then the title.
  std::vector<DrawnText> expected;
  const std::vector<std::string> rNumbers = {".00000 ", ".00157 ", ".00314 ", ".00471 ",
                                             ".00629 ", ".00786 ", ".00943 ", ".01100 "};
  for (std::size_t i = 0; i < kRLineRows.size(); ++i) {
    expected.push_back({{4, kRLineRows[i] - 5}, rNumbers[i], 7});  // 5 pixels above the line
  }
  expected.push_back({{64, 29}, "R , mm ", 7});
  const std::vector<std::string> zNumbers = {".00000 ", ".03333 ", ".06667 ", ".10000 ", ".13333 ",
                                             ".16667 ", ".20000 ", ".23333 ", ".26667 ", ".30000 "};
  for (std::size_t j = 0; j < kZLineColumns.size(); ++j) {
    // Each number starts 40 pixels left of its grid line and 5 rows below the lowest line, 384 + 5
    // = 389.
    expected.push_back({{kZLineColumns[j] - 40, 389}, zNumbers[j], 7});
  }
  expected.push_back({{501, 399}, "Z , mm ", 7});
  expected.push_back({{64, 414}, "TRAEKTORIA ELECTRONNOGO PUCHKA", 7});
  EXPECT_THAT(screen.texts, ElementsAreArray(expected));
}

TEST_F(TrajectoryPlotTest, LabelsAreDrawnInTheFontNearTheirPositions) {
  drawGrid(0.3f, 0.011f);
  // the title's cells: 30 of 7 by 8 pixels from (64, 414)
  int titlePixels = 0;
  for (int y = 414; y < 422; ++y) {
    for (int x = 64; x < 64 + 30 * 7; ++x) titlePixels += screen.pixel(x, y) == 7;
  }
  // A loose lower limit shows that glyphs were really drawn without tying the test to their
  // shapes.
  EXPECT_GT(titlePixels, 100);
}

TEST_F(TrajectoryPlotTest, WindowValuesOfOneOrMoreAreAsterisks) {
  // The R lines fall on 0, 1, 2 up to 7, so only the first fits a label without an integer digit.
  // The Z lines are 2/9 apart: the fifth is 0.88889, the sixth 1.11111 and no longer fits.
  drawGrid(2.0f, 7.0f);
  EXPECT_THAT(screen.textsAt(4), ElementsAre(".00000 ", "****** ", "****** ", "****** ",
                                             "****** ", "****** ", "****** ", "****** "));
  std::vector<std::string> zNumbers;
  for (const DrawnText& drawn : screen.texts) {
    if (drawn.at.y == 389) zNumbers.push_back(drawn.text);
  }
  EXPECT_THAT(zNumbers, ElementsAre(".00000 ", ".22222 ", ".44444 ", ".66667 ", ".88889 ",
                                    "****** ", "****** ", "****** ", "****** ", "****** "));
}

struct LabelCase {
  float value;
  const char* label;
};

class PlotNumberLabel : public ::testing::TestWithParam<LabelCase> {};

// The label has no place for a sign or an integer digit, and the decision falls after rounding:
// -0.000004 rounds to zero and prints, -0.00001 would need a minus, and 0.999996 rounds up to
// 1.00000. The blank at the end is part of the label.
TEST_P(PlotNumberLabel, SixCharactersFiveDecimalsAndABlank) {
  EXPECT_EQ(plotNumberLabel(GetParam().value), GetParam().label) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlotNumberLabel,
    ::testing::Values(LabelCase{0.045f, ".04500 "}, LabelCase{0.0f, ".00000 "},
                      LabelCase{-0.0f, ".00000 "}, LabelCase{-0.000004f, ".00000 "},
                      LabelCase{-0.00001f, "****** "}, LabelCase{0.999994f, ".99999 "},
                      LabelCase{0.999996f, "****** "}, LabelCase{1.0f, "****** "},
                      LabelCase{123.0f, "****** "},
                      LabelCase{0.015625f, ".01563 "},   // exactly half way: away from zero
                      LabelCase{0.0156249f, ".01562 "},
                      LabelCase{std::numeric_limits<float>::infinity(), "****** "},
                      LabelCase{std::numeric_limits<float>::quiet_NaN(), "****** "}));

// The count taken before the curve call is the reference: an empty table must add no pixel, yet
// still go through the wait and the clearing.
TEST_F(TrajectoryPlotTest, NoPointsDrawsOnlyTheGridAndStillWaits) {
  drawGrid(0.3f, 0.011f);
  const int gridPixels = CountingWait::litCount(screen);
  drawPoints(kCurveColour, 0.3f, 0.011f, {}, {});
  EXPECT_EQ(wait.calls, 1);
  EXPECT_EQ(wait.litWhileWaiting, gridPixels);
  EXPECT_EQ(CountingWait::litCount(screen), 0);  // cleared after the wait
}

TEST_F(TrajectoryPlotTest, OnePointIsASinglePixel) {
  // the middle of the window: 0.5 * 640 * 0.7 + 64 and 0.5 * 480 * 0.7 + 96 above the bottom
  drawPoints(-kCurveColour, 0.3f, 0.011f, {0.15f}, {0.0055f});
  // 480 - 264 turns a height above the bottom into a screen row, 216.
  EXPECT_THAT(lit(), ElementsAre(graphics::ScreenPoint{288, 480 - 264}));
  EXPECT_EQ(screen.pixel(288, 216), 2);
  EXPECT_EQ(wait.calls, 0);  // a negative colour does not wait and leaves the picture
}

// Coordinates are clamped to the window before scaling. In the first case 0.5 and 0.6 both become
// 0.3 and both negative radii become 0, so the joining line shrinks to one pixel. The curve
// reaches column 64 + 448 = 512, whereas the grid stops at 511.
TEST_F(TrajectoryPlotTest, PointsOutsideTheWindowAreDrawnOnItsBorder) {
  // beyond zMax and below rMin: the right end of the lower border, one pixel beyond the grid
  drawPoints(-kCurveColour, 0.3f, 0.011f, {0.5f, 0.6f}, {-0.001f, -0.002f});
  EXPECT_THAT(lit(), ElementsAre(graphics::ScreenPoint{512, 384}));
  screen.clearScreen();
  drawPoints(-kCurveColour, 0.3f, 0.011f, {0.3f}, {0.011f});  // the top right corner
  EXPECT_THAT(lit(), ElementsAre(graphics::ScreenPoint{512, 480 - 432}));
  screen.clearScreen();
  drawPoints(-kCurveColour, 0.3f, 0.011f, {-1.0f}, {1.0f});  // left of zMin, above rMax
  EXPECT_THAT(lit(), ElementsAre(graphics::ScreenPoint{64, 480 - 432}));
}

TEST_F(TrajectoryPlotTest, PointsAreJoinedByLinesInTheirOrder) {
  drawPoints(-kCurveColour, 0.3f, 0.011f, {0.0f, 0.3f, 0.3f}, {0.0f, 0.0f, 0.011f});
  for (int x = 64; x <= 512; ++x) ASSERT_EQ(screen.pixel(x, 384), 2) << x;
  for (int row = 48; row <= 384; ++row) ASSERT_EQ(screen.pixel(512, row), 2) << row;
  // The total proves that nothing else was lit: 449 pixels across plus 336 up, with the shared
  // corner at (512, 384) counted once.
  EXPECT_EQ(lit().size(), static_cast<std::size_t>((512 - 64 + 1) + (384 - 48)));
}

// Scaling divides by the width and the height of the window, so a zero extent has to be caught
// first. The two calls with colour -2 do not wait; the third, with colour 2, accounts for the
// single wait.
TEST_F(TrajectoryPlotTest, AWindowOfZeroWidthOrHeightDrawsNoCurve) {
  const std::vector<float> Z = {0.0f, 0.1f};
  const std::vector<float> R = {0.0f, 0.0f};
  drawCurve(screen, -2, 0.0f, 0.0f, 0.0f, 0.011f, 2, Z, R, kSpanFraction, kLeftFraction,
            kBottomFraction, wait);
  drawCurve(screen, -2, 0.0f, 0.3f, 0.0f, 0.0f, 2, Z, R, kSpanFraction, kLeftFraction,
            kBottomFraction, wait);
  EXPECT_TRUE(lit().empty());
  drawCurve(screen, 2, 0.0f, 0.3f, 0.0f, 0.0f, 2, Z, R, kSpanFraction, kLeftFraction,
            kBottomFraction, wait);
  EXPECT_EQ(wait.calls, 1);  // the wait for Enter still closes the plot
}

TEST_F(TrajectoryPlotTest, ThePlotOfATableRunsWithFloatingPointTrapsEnabled) {
  integration::TrajectoryTable table;
  // Rows of the table are numbered from 1; element 0 is not a row.
  table.rowCount = 3;
  table.Z[1] = 0.0f;
  table.Z[2] = 0.1f;
  table.Z[3] = 0.2f;
  {
    // Inside this block a division by zero or an overflow would trap instead of quietly giving
    // infinity. The zero height tests the first, the largest float as rMax the second. The checks
    // come after the block, when the object is gone.
    platform::FloatingPointTraps traps;
    drawTrajectoryPlot(screen, 0.2f, 0.0f, table, &wait);  // every R 0: a window of no height
    drawTrajectoryPlot(screen, 0.2f, std::numeric_limits<float>::max(), table, nullptr);
  }
  EXPECT_EQ(wait.calls, 1);
  EXPECT_GT(CountingWait::litCount(screen), 0);  // without a wait the picture stays
}

TEST_F(TrajectoryPlotTest, DivisionsBelowOneAreRefused) {
  // The Z count is the 0 here and the R count of 7 is valid, so the refusal comes from the Z
  // divisions.
  EXPECT_THROW(drawAxes(screen, 7, 0, 1, 0, 1, 0.7f, 0.1f, 0.2f, 0, 7, kZLabel, kRLabel, kPlotTitle),
               std::invalid_argument);
}

integration::TrajectoryTable madeUpTrajectory() {
  // A beam that leaves the gun at 0.5 mm, widens to about 9 mm and is focused at Z = 0.27 m.
  integration::TrajectoryTable table;
  table.rowCount = 300;
  // The 300 rows span Z from 0 to 0.28 in 299 equal steps. The radius rises along a quarter sine
  // to 9 mm at 0.1 m, then falls in a straight line to zero at 0.27 m.
  for (int k = 1; k <= table.rowCount; ++k) {
    const double z = 0.28 * (k - 1) / (table.rowCount - 1);
    const double r = z < 0.1 ? 0.0005 + 0.0085 * std::sin(z / 0.1 * 1.5707963)
                             : 0.009 * (0.27 - z) / 0.17;
    table.Z[static_cast<std::size_t>(k)] = static_cast<float>(z);
    // Past the focus the line turns negative; fabs folds it back so that the beam widens again,
    // about 0.53 mm at the last row. The added 0.01 mm keeps the radius above zero at the focus.
    table.R[static_cast<std::size_t>(k)] = static_cast<float>(std::fabs(r) + 0.00001);
  }
  return table;
}

TEST(TrajectoryPlotFile, WritesTheHeadlessPlotAsAPngImage) {
  testing::TemporaryFolder folder;
  const integration::TrajectoryTable table = madeUpTrajectory();
  const std::string path = (folder.path() / "plot.png").string();
  const PlotFileResult result =
      writeTrajectoryPlot({folder.path(), testing::programFolder()}, 0.28f, 0.0099f, table, path);
  ASSERT_EQ(result.outcome, PlotFileOutcome::Written) << result.errorText;

  png_image image;
  // libpng's simplified reader requires the structure zeroed and its version set before the first
  // call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0);
  // The output format is chosen between the two read calls, because PNG_IMAGE_SIZE and the final
  // read both depend on it.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0);
  EXPECT_EQ(image.width, 640u);
  EXPECT_EQ(image.height, 480u);
  // Three bytes per pixel in rows of 640 without padding, which is why the width is checked first.
  const auto at = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)) * 3;
    return graphics::Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
  };
  EXPECT_EQ(at(300, 49), (graphics::Rgb{170, 170, 170}));  // the top grid line
  // the curve's first point, at Z = 0 and R = 0.51 mm: green
  const int firstHeight = static_cast<int>(static_cast<float>(0.00051 * 480 / 0.0099 * 0.7) + 96.0f);
  // 0.00051 * 480 / 0.0099 * 0.7 + 96 is 113.3, so the height is 113 and the row 367. The left
  // grid line also passes through this pixel, so green shows that the curve is drawn over the
  // grid.
  EXPECT_EQ(at(64, 480 - firstHeight), (graphics::Rgb{0, 170, 0}));
}

// The cases build on each other: the first needs both folders without fonts, and the second adds a
// font file to one of them.
TEST(TrajectoryPlotFile, SaysWhichFailureOccurred) {
  testing::TemporaryFolder folder;
  testing::TemporaryFolder noProgram;
  const integration::TrajectoryTable table = madeUpTrajectory();
  const std::string path = (folder.path() / "plot.png").string();

  PlotFileResult result = writeTrajectoryPlot({folder.path(), noProgram.path()}, 0.28f, 0.01f, table, path);
  EXPECT_EQ(result.outcome, PlotFileOutcome::NoFontFiles);
  EXPECT_EQ(result.errorText, "Error:  cannot find font files");

  // A valid font file of another typeface in the first folder is enough to fail, even though the
  // program folder holds the right one: the second folder is a fallback for when the first has no
  // fonts.
  folder.write("other.FON", "crtbeam-font 1\ntypeface other\nvector yes\ncell 20 24\nend\n");
  result = writeTrajectoryPlot({folder.path(), testing::programFolder()}, 0.28f, 0.01f, table, path);
  EXPECT_EQ(result.outcome, PlotFileOutcome::CannotSetFont);
  EXPECT_EQ(result.errorText, "Error:  cannot set font");
  EXPECT_FALSE(std::filesystem::exists(path));

  // The "missing" folder is never created, so the file cannot be opened. Fonts must load for the
  // run to get that far, hence the still empty noProgram as first folder.
  const std::string unwritable = (folder.path() / "missing" / "plot.png").string();
  result = writeTrajectoryPlot({noProgram.path(), testing::programFolder()}, 0.28f, 0.01f, table, unwritable);
  EXPECT_EQ(result.outcome, PlotFileOutcome::ImageNotWritten);
  EXPECT_THAT(result.errorText, ::testing::StartsWith("cannot write " + unwritable + ": "));
}

}  // namespace
}  // namespace crtbeam::graphics
