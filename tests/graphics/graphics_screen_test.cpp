/*
 * Tests the screen as a caller sees it: set a mode, a colour and a view origin, move, draw a line
 * or text, then read pixels back. Drawing works on state kept in the screen, so position, colour,
 * origin and selected font carry over from call to call. Text needs one more chain before it,
 * registerFonts and then setFont, and the font tests write small font files to a temporary folder
 * for it. The last tests cover the search patterns and the file matching that lead to those fonts.
 */
#include "graphics/graphics_screen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "../support/temporary_folder.hpp"
#include "graphics/font_files.hpp"

namespace crtbeam::graphics {
namespace {

// A pixel holds its colour number and 0 is the background, so anything drawn in colour 0 would not
// be counted.
int litPixels(const GraphicsScreen& screen) {
  return static_cast<int>(std::count_if(screen.pixels().begin(), screen.pixels().end(),
                                         [](std::uint8_t p) { return p != 0; }));
}

// The lit pixels of the screen lie in the rectangle [x0, x1) x [y0, y1).
bool allLitWithin(const GraphicsScreen& screen, int x0, int y0, int x1, int y1) {
  for (int y = 0; y < GraphicsScreen::kHeight; ++y) {
    for (int x = 0; x < GraphicsScreen::kWidth; ++x) {
      if (screen.pixel(x, y) != 0 && (x < x0 || x >= x1 || y < y0 || y >= y1)) return false;
    }
  }
  return true;
}

class GraphicsScreenTest : public ::testing::Test {
 protected:
  // Runs before each test body because the screen starts without pixels; drawing checks need the
  // 640 by 480 mode.
  void SetUp() override { screen.setVideoMode(VideoMode::MaximumResolution); }
  GraphicsScreen screen;
};

TEST(GraphicsScreenModes, StartUpModeHasNoPixelsAndGraphicsModeHas640By480) {
  GraphicsScreen screen;
  EXPECT_EQ(screen.videoMode(), VideoMode::StartUp);
  EXPECT_EQ(screen.videoConfiguration().pixelWidth, 0);
  screen.setVideoMode(VideoMode::MaximumResolution);
  EXPECT_EQ(screen.videoConfiguration().pixelWidth, 640);
  EXPECT_EQ(screen.videoConfiguration().pixelHeight, 480);
}

TEST_F(GraphicsScreenTest, SettingAModeClearsAndResetsOriginPositionAndColour) {
  // Colour, origin and position are all moved away from the values expected after the reset, so a
  // setting that was left alone would show.
  screen.setColour(4);
  screen.setViewOrigin(10, 20);
  screen.moveTo(5, 5);
  screen.lineTo(50, 5);
  screen.setVideoMode(VideoMode::MaximumResolution);
  EXPECT_EQ(litPixels(screen), 0);
  EXPECT_EQ(screen.viewOrigin(), (ScreenPoint{0, 0}));
  EXPECT_EQ(screen.currentPosition(), (ScreenPoint{0, 0}));
  EXPECT_EQ(screen.colour(), 15);
}

TEST_F(GraphicsScreenTest, ClearScreenKeepsPositionOriginAndColour) {
  screen.setColour(2);
  // With the origin at row 480, negative y values land on the screen: -4 is row 476 and -40 is row
  // 440.
  screen.setViewOrigin(0, 480);
  screen.moveTo(3, -4);
  screen.lineTo(30, -40);
  screen.clearScreen();
  EXPECT_EQ(litPixels(screen), 0);
  EXPECT_EQ(screen.currentPosition(), (ScreenPoint{30, -40}));
  EXPECT_EQ(screen.viewOrigin(), (ScreenPoint{0, 480}));
  EXPECT_EQ(screen.colour(), 2);
}

// Ends of a line in pixels. They serve both as drawing coordinates and as pixel positions, which
// holds as long as the view origin is (0, 0).
struct LineCase {
  ScreenPoint from;
  ScreenPoint to;
};

class LineTo : public GraphicsScreenTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineTo, DrawsOnePixelPerStepOfTheLongerAxisWithBothEnds) {
  const auto [from, to] = GetParam();
  screen.setColour(2);
  screen.moveTo(from.x, from.y);
  screen.lineTo(to.x, to.y);
  // From (0,0) to (100,37) there are 100 steps, so 101 lit pixels, as both ends count.
  const int steps = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y));
  EXPECT_EQ(litPixels(screen), steps + 1);
  EXPECT_EQ(screen.pixel(from.x, from.y), 2);
  EXPECT_EQ(screen.pixel(to.x, to.y), 2);
  EXPECT_EQ(screen.currentPosition(), to);
  // one pixel in every column (or row) of the longer axis, next to the ideal line
  const bool wide = std::abs(to.x - from.x) >= std::abs(to.y - from.y);
  for (int s = 0; s <= steps; ++s) {
    // A single point has no steps; without this case 0 / 0 would give NaN and the distance check
    // below would fail.
    const double t = steps == 0 ? 0.0 : static_cast<double>(s) / steps;
    // The sign follows the direction of drawing: from x = 639 to 0, step 1 is column 638.
    const int major = wide ? from.x + (to.x > from.x ? s : -s) : from.y + (to.y > from.y ? s : -s);
    const double ideal = wide ? from.y + t * (to.y - from.y) : from.x + t * (to.x - from.x);
    int found = 0;
    // Scans the full column or row, not just the surroundings of the line, so a stray pixel
    // anywhere in it raises the count above one.
    for (int minor = 0; minor < (wide ? GraphicsScreen::kHeight : GraphicsScreen::kWidth); ++minor) {
      const int x = wide ? major : minor;
      const int y = wide ? minor : major;
      if (screen.pixel(x, y) != 0) {
        ++found;
        // Halfway from (0,0) to (100,37) the ideal row is 18.5, and rows 18 and 19 both pass, each
        // 0.5 away. The small extra allows for floating-point rounding.
        EXPECT_LE(std::abs(minor - ideal), 0.5 + 1e-9) << x << "," << y;
      }
    }
    EXPECT_EQ(found, 1) << "step " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LineTo,
                         ::testing::Values(LineCase{{10, 10}, {10, 10}},   // a single pixel
                                           LineCase{{64, 384}, {511, 384}},
                                           LineCase{{64, 384}, {64, 49}},
                                           LineCase{{0, 0}, {100, 37}},
                                           LineCase{{300, 400}, {290, 100}},
                                           LineCase{{639, 479}, {0, 0}},
                                           LineCase{{200, 50}, {100, 60}}),
                         [](const auto& info) {
                           const LineCase& line = info.param;
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs unique names, so a case with a negative coordinate would need
                           // another spelling.
                           return "From" + std::to_string(line.from.x) + "_" + std::to_string(line.from.y) +
                                  "To" + std::to_string(line.to.x) + "_" + std::to_string(line.to.y);
                         });

TEST_F(GraphicsScreenTest, CoordinatesAreRelativeToTheViewOrigin) {
  screen.setColour(7);
  screen.setViewOrigin(0, 480);
  // Row -96 from an origin at 480 is screen row 384.
  screen.moveTo(64, -96);
  screen.lineTo(66, -96);
  EXPECT_EQ(screen.pixel(64, 384), 7);
  EXPECT_EQ(screen.pixel(66, 384), 7);
  EXPECT_EQ(litPixels(screen), 3);
}

TEST_F(GraphicsScreenTest, PixelsOffTheScreenAreDroppedAndHugeCoordinatesTakenAtTheRangeEnds) {
  screen.setColour(1);
  screen.moveTo(-100000, 5);
  EXPECT_EQ(screen.currentPosition(), (ScreenPoint{-32768, 5}));
  // The line runs along row 5 from far left to far right of the screen, so exactly the 640 visible
  // columns are lit.
  screen.lineTo(100000, 5);
  EXPECT_EQ(litPixels(screen), 640);
  EXPECT_EQ(screen.pixel(0, 5), 1);
  EXPECT_EQ(screen.pixel(639, 5), 1);
}

TEST_F(GraphicsScreenTest, ColourKeepsItsLowFourBits) {
  // 18 is 10010 in binary; its low four bits are 0010, which is 2.
  screen.setColour(18);
  EXPECT_EQ(screen.colour(), 2);
}

// A font whose glyph "A" is the diagonal of its cell and "." a dot at the cell's top left.
constexpr std::string_view kDiagonalFont =
    "crtbeam-font 1\ntypeface modern\nvector yes\ncell 20 24\n"
    "glyph 65\nstroke 0 0 20 24\nglyph 46\nstroke 0 0\nend\n";

class GraphicsScreenFonts : public GraphicsScreenTest {
 protected:
  testing::TemporaryFolder folder;
};

TEST_F(GraphicsScreenFonts, RegisterCountsReadableFontsAndMatchesExtensionsInEitherCase) {
  folder.write("a.FON", kDiagonalFont);
  folder.write("b.fon", kDiagonalFont);
  folder.write("c.Fon", kDiagonalFont);
  // A longer extension does not match, while e.FON below matches by name but cannot be read as a
  // font; three of the five files count.
  folder.write("d.FONT", kDiagonalFont);
  folder.write("e.FON", "not a font");
  EXPECT_EQ(screen.registerFonts((folder.path() / "*.FON").string()), 3);
  EXPECT_EQ(screen.registeredFontCount(), 3u);
  // Registering the same files again adds them a second time, hence six fonts and not three.
  EXPECT_EQ(screen.registerFonts((folder.path() / "*.fon").string()), 3);
  EXPECT_EQ(screen.registeredFontCount(), 6u);
}

TEST_F(GraphicsScreenFonts, RegisterIsNegativeWhenNoFileMatchesOrNoneIsAFont) {
  EXPECT_LT(screen.registerFonts((folder.path() / "*.FON").string()), 0);
  EXPECT_LT(screen.registerFonts((folder.path() / "missing" / "*.FON").string()), 0);
  // The name matches, but the text stops after the typeface, so no font comes of it and the result
  // is negative as if nothing had matched.
  folder.write("broken.FON", "crtbeam-font 1\ntypeface modern\n");
  EXPECT_LT(screen.registerFonts((folder.path() / "*.FON").string()), 0);
  EXPECT_EQ(screen.registeredFontCount(), 0u);
}

TEST_F(GraphicsScreenFonts, SetFontFindsTheTypefaceAndTheVectorFlag) {
  folder.write("other.fon",
               "crtbeam-font 1\ntypeface other\nvector yes\ncell 20 24\nend\n");
  folder.write("raster.fon", "crtbeam-font 1\ntypeface modern\nvector no\ncell 8 8\nend\n");
  ASSERT_EQ(screen.registerFonts((folder.path() / "*.fon").string()), 2);
  EXPECT_EQ(screen.setFont("t'modern' h8w7 v"), -2);  // the only "modern" is no vector font
  EXPECT_EQ(screen.setFont("t'modern' h8w7"), -3);    // found, but this layer draws strokes only
  EXPECT_EQ(screen.setFont("t'modern' h8w7 x"), -1);
  // None of the three failed requests has selected a font.
  EXPECT_FALSE(screen.selectedFont());
  // The typeface is matched regardless of case, and with no w given the width follows from the
  // height and the font's own cell.
  EXPECT_EQ(screen.setFont("t'OTHER' h16 v"), 0);
  ASSERT_TRUE(screen.selectedFont());
  EXPECT_EQ(screen.selectedFont()->typeface, "other");
  EXPECT_EQ(screen.selectedFont()->cellHeight, 16);
  EXPECT_EQ(screen.selectedFont()->cellWidth, 13);  // 16 * 20 / 24, rounded
}

TEST_F(GraphicsScreenFonts, TextScalesGlyphsToTheCellFromItsTopLeftAndAdvancesByItsWidth) {
  folder.write("diagonal.FON", kDiagonalFont);
  ASSERT_EQ(screen.registerFonts((folder.path() / "*.FON").string()), 1);
  // The 20 by 24 cell is scaled to 7 by 8, so the stroke's end (20,24) falls 7 across and 8 down.
  ASSERT_EQ(screen.setFont("t'modern' h8w7 v"), 0);
  screen.setColour(7);
  screen.setViewOrigin(0, 480);
  screen.moveTo(100, -200);  // screen row 280
  screen.outputText("A.A");
  // Three characters advance by 7 each: 100 + 21 = 121. The row stays that of the cell's top.
  EXPECT_EQ(screen.currentPosition(), (ScreenPoint{121, -200}));
  EXPECT_EQ(screen.pixel(100, 280), 7);  // the cell's top left
  EXPECT_EQ(screen.pixel(107, 288), 7);  // its bottom right, 7 across and 8 down
  EXPECT_EQ(screen.pixel(107, 280), 7);  // the dot of the second cell
  EXPECT_EQ(screen.pixel(114, 280), 7);  // the third cell starts 14 pixels on
  EXPECT_EQ(screen.pixel(121, 288), 7);
  // Each diagonal has 8 steps down and so 9 pixels, the dot has one, and no two glyphs share a
  // pixel.
  EXPECT_EQ(litPixels(screen), 9 + 1 + 9);
}

TEST_F(GraphicsScreenFonts, TextOfTheModernFontStaysNearItsCellsAndIsDrawnInTheCurrentColour) {
  // A plain path without a wildcard serves as a pattern too.
  ASSERT_GT(screen.registerFonts(testing::builtModernFont().string()), 0);
  ASSERT_EQ(screen.setFont("t'modern' h8w7 v"), 0);
  screen.setColour(2);
  screen.moveTo(200, 100);
  screen.outputText("TRAEKTORIA 0.123");
  // The text has 16 characters including the space, so this asks for more than four lit pixels per
  // character on average.
  EXPECT_GT(litPixels(screen), 16 * 4);
  // capitals and digits keep to their cells: 16 cells of 7 by 8 pixels
  EXPECT_TRUE(allLitWithin(screen, 200, 100, 200 + 16 * 7, 100 + 8));
  for (const std::uint8_t p : screen.pixels()) ASSERT_TRUE(p == 0 || p == 2);
}

TEST_F(GraphicsScreenFonts, WithoutASelectedFontTextDrawsNothing) {
  folder.write("diagonal.FON", kDiagonalFont);
  screen.outputText("A");
  ASSERT_EQ(screen.registerFonts((folder.path() / "*.FON").string()), 1);
  ASSERT_EQ(screen.setFont("t'modern' h8w7 v"), 0);
  // Dropping the fonts also ends the selection made just above, so the second text draws nothing
  // either.
  screen.unregisterFonts();
  EXPECT_EQ(screen.registeredFontCount(), 0u);
  screen.outputText("A");
  EXPECT_EQ(litPixels(screen), 0);
}

TEST(FontSearch, PatternsAreTheCurrentFolderAndTheProgramsFontFolder) {
  const FontSearch search{"/work/here", "/opt/crtbeam/bin"};
  EXPECT_EQ(search.firstPattern(), "/work/here/*.FON");
  EXPECT_EQ(search.secondPattern(), "/opt/crtbeam/share/crtbeam/fonts/*.fon");
  EXPECT_EQ(FontSearch{}.firstPattern(), "./*.FON");
}

TEST(FontSearch, ExecutableFolderIsTheFolderOfTheRunningProgram) {
  const std::filesystem::path folder = executableFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // Expects a file of this name beside the running program, so renaming it in the build needs a
  // change here.
  EXPECT_TRUE(std::filesystem::exists(folder / "crtbeam_tests_graphics"));
}

TEST(FontSearch, FilesMatchingIsSortedAndIgnoresFoldersAndCase) {
  testing::TemporaryFolder folder;
  // Written in reverse order, so that sorted output differs from the order of creation. The folder
  // c.fon fits the pattern by name and must still be left out.
  folder.write("b.FON", "");
  folder.write("a.fon", "");
  std::filesystem::create_directories(folder.path() / "c.fon");
  const auto files = filesMatching((folder.path() / "*.Fon").string());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename(), "a.fon");
  EXPECT_EQ(files[1].filename(), "b.FON");
}

}  // namespace
}  // namespace crtbeam::graphics
