/*
 * Draws a numbered grid and a curve over it on a graphics screen, and can save the picture as a
 * PNG without anyone at the keyboard. Both drawing routines work out the window from the same
 * fractions of the screen size and put the origin at the bottom edge, so heights are passed on
 * negated. The axes must come first, because the curve routine may end by clearing the screen. The
 * sign of the curve's colour decides that: the file-writing path passes no wait, which makes the
 * colour negative and keeps the picture until it is written.
 */
#include "graphics/trajectory_plot.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/classic/number_format.hpp"
#include "graphics/graphics_mode.hpp"
#include "graphics/png_output.hpp"
#include "platform/escaped_text.hpp"

namespace crtbeam::graphics {

namespace {

// A coordinate for the graphics layer: truncated toward zero. A value that no screen
// coordinate can hold (beyond the 16-bit range, or not a number) is taken at the range's end
// (0 for not a number), so that no conversion sees a value out of range.
int screenCoordinate(double value) {
  // This test has to come first: std::clamp hands a NaN back unchanged, and converting that to int
  // is undefined.
  if (std::isnan(value)) return 0;
  const double limited = std::clamp(value, double{graphics::GraphicsScreen::kLowestCoordinate},
                                    double{graphics::GraphicsScreen::kHighestCoordinate});
  return static_cast<int>(std::trunc(limited));
}

// trunc(fraction * size), the product formed in double from the 32-bit fraction.
std::int32_t truncatedSpan(float fraction, std::int32_t size) {
  // The float fraction shows in the result: 0.7f is slightly below 0.7, so a width of 640 gives
  // 447.99999 and a span of 447, not 448.
  return screenCoordinate(double{fraction} * size);
}

// (index * span) div divisions in integer arithmetic, truncating.
std::int64_t gridOffset(std::int64_t index, std::int32_t span, std::int32_t divisions) {
  // Multiplying before dividing keeps the rounding from adding up and puts the last line exactly
  // on the span: 447 over 9 divisions gives 0, 49, 99 and so on up to 447. The 64-bit index keeps
  // the product from overflowing.
  return index * span / divisions;
}

// Fills drawCurve's reference parameter when there is nobody to wait for; the negative colour
// passed with it means it is not called.
class NoWait final : public graphics::EnterWait {
 public:
  void waitForEnter() override {}
};

}  // namespace

std::string plotNumberLabel(float value) {
  return std::string(classic::Line().fixed(value, 6, 5).blanks(1).view());
}

void drawAxes(graphics::GraphicsScreen& screen, std::int32_t colour, float zMin, float zMax,
              float rMin, float rMax, float spanFraction, float leftFraction,
              float bottomFraction, std::int32_t zDivisions, std::int32_t rDivisions,
              std::string_view zLabel, std::string_view rLabel, std::string_view title) {
  // Checked before the screen is touched, since both counts are divisors below and in gridOffset.
  if (zDivisions < 1 || rDivisions < 1) {
    throw std::invalid_argument("drawAxes needs at least one division on each axis");
  }
  const graphics::VideoConfiguration video = screen.videoConfiguration();
  const std::int32_t W = video.pixelWidth;
  const std::int32_t H = video.pixelHeight;
  screen.setColour(colour);

  const std::int32_t spanX = truncatedSpan(spanFraction, W);
  const std::int32_t spanY = truncatedSpan(spanFraction, H);
  const float left = static_cast<float>(double{leftFraction} * W);
  const float bottom = static_cast<float>(double{bottomFraction} * H);
  screen.setViewOrigin(0, H);

  // The steps are narrowed to float and the labels are running float sums, so the last label may
  // differ slightly from the maximum. Line positions come from the index instead, so this rounding
  // cannot shift a line.
  const float dZ = static_cast<float>((double{zMax} - zMin) / zDivisions);
  const float dR = static_cast<float>((double{rMax} - rMin) / rDivisions);
  const float right = static_cast<float>(spanX + double{left});
  // The running label values start one step below their first value.
  float rValue = static_cast<float>(double{rMin} - dR);
  // The loop adds a step before printing: with zMin 0 and zMax 0.9 the sum starts at about -0.1
  // and the first label is 0.
  float zValue = static_cast<float>(double{zMin} - dZ);

  // Declared outside the loop because the R label is placed 20 pixels above the last, topmost
  // line.
  float y = 0;
  for (std::int64_t i = 0; i <= rDivisions; ++i) {
    y = static_cast<float>(gridOffset(i, spanY, rDivisions) + double{bottom});
    rValue = static_cast<float>(double{rValue} + dR);
    screen.moveTo(screenCoordinate(left - 60.0), screenCoordinate(-(y + 5.0)));
    screen.outputText(plotNumberLabel(rValue));
    screen.moveTo(screenCoordinate(left), screenCoordinate(-double{y}));
    screen.lineTo(screenCoordinate(right), screenCoordinate(-double{y}));
  }
  screen.moveTo(screenCoordinate(left), screenCoordinate(-(y + 20.0)));
  screen.outputText(rLabel);

  // Equals the height of the last horizontal line, so the vertical lines end on it.
  const float top = static_cast<float>(spanY + double{bottom});
  float x = 0;
  for (std::int64_t j = 0; j <= zDivisions; ++j) {
    x = static_cast<float>(gridOffset(j, spanX, zDivisions) + double{left});
    zValue = static_cast<float>(double{zValue} + dZ);
    // The texts under the window are stacked by their distance below its lower edge: numbers at 5
    // pixels, the Z label at 15, the title at 30.
    screen.moveTo(screenCoordinate(x - 40.0), screenCoordinate(5.0 - bottom));
    screen.outputText(plotNumberLabel(zValue));
    screen.moveTo(screenCoordinate(x), screenCoordinate(-double{bottom}));
    screen.lineTo(screenCoordinate(x), screenCoordinate(-double{top}));
  }
  screen.moveTo(screenCoordinate(x - 10.0), screenCoordinate(15.0 - bottom));
  screen.outputText(zLabel);

  screen.moveTo(screenCoordinate(left), screenCoordinate(30.0 - bottom));
  screen.outputText(title);
}

void drawCurve(graphics::GraphicsScreen& screen, std::int32_t colour, float zMin, float zMax,
               float rMin, float rMax, std::int32_t N, std::span<const float> Z,
               std::span<const float> R, float spanFraction, float leftFraction,
               float bottomFraction, graphics::EnterWait& enterWait) {
  const graphics::VideoConfiguration video = screen.videoConfiguration();
  const std::int32_t W = video.pixelWidth;
  const std::int32_t H = video.pixelHeight;
  screen.setViewOrigin(0, H);
  // Taken in 64 bits because the lowest 32-bit value has no positive counterpart in 32 bits.
  screen.setColour(static_cast<int>(std::abs(std::int64_t{colour})));

  const double zWidth = double{zMax} - zMin;
  const double rHeight = double{rMax} - rMin;
  // Both extents are divisors in the scaling below, so an empty window gets no points at all.
  const bool windowHasArea = zWidth != 0 && rHeight != 0;
  // A negative N counts as 0, and the shorter span limits the count, so neither is read past its
  // end.
  const std::size_t points =
      windowHasArea ? std::min({static_cast<std::size_t>(std::max(N, 0)), Z.size(), R.size()}) : 0;
  for (std::size_t k = 0; k < points; ++k) {
    float z = Z[k];
    if (zMin > z) z = zMin;
    if (zMax < z) z = zMax;
    float r = R[k];
    if (rMin > r) r = rMin;
    if (rMax < r) r = rMax;
    // Scales the distance from zMin to the window's width, then adds the margin: halfway along,
    // with W 640 and fractions 0.7 and 0.1, it gives 224 + 64 = 288.
    float x = static_cast<float>((double{z} - zMin) * W / zWidth * spanFraction);
    x = static_cast<float>(x + double{leftFraction} * W);
    float v = static_cast<float>((double{r} - rMin) * H / rHeight * spanFraction);
    v = static_cast<float>(v + double{bottomFraction} * H);
    // The first point places the pen, so no line is drawn to it from wherever the labels left off.
    if (k == 0) screen.moveTo(screenCoordinate(x), screenCoordinate(-double{v}));
    screen.lineTo(screenCoordinate(x), screenCoordinate(-double{v}));
  }

  // Runs even when no point was drawn. The wait precedes the clearing so that the picture can be
  // seen.
  if (colour >= 0) {
    enterWait.waitForEnter();
    screen.clearScreen();
  }
}

void drawTrajectoryPlot(graphics::GraphicsScreen& screen, float zMax, float rMax,
                        const integration::TrajectoryTable& table,
                        graphics::EnterWait* enterWait) {
  drawAxes(screen, kAxesColour, 0.0f, zMax, 0.0f, rMax, kSpanFraction, kLeftFraction,
           kBottomFraction, kZDivisions, kRDivisions, kZLabel, kRLabel, kPlotTitle);
  // Bounds the count before it sizes the subspans, which skip element 0 because the stored rows
  // start at 1.
  const std::int32_t rows = std::clamp(table.rowCount, 0, integration::TrajectoryTable::kCapacity);
  const auto stored = [rows](const integration::TrajectoryTable::Column& column) {
    return std::span<const float>(column).subspan(1, static_cast<std::size_t>(rows));
  };
  NoWait noWait;
  drawCurve(screen, enterWait != nullptr ? kCurveColour : -kCurveColour, 0.0f, zMax, 0.0f, rMax,
            rows, stored(table.Z), stored(table.R), kSpanFraction, kLeftFraction,
            kBottomFraction, enterWait != nullptr ? *enterWait : noWait);
}

PlotFileResult writeTrajectoryPlot(const graphics::FontSearch& fonts, float zMax, float rMax,
                                   const integration::TrajectoryTable& table,
                                   const std::string& pngPath) {
  graphics::GraphicsScreen screen;
  const std::string firstPattern = platform::escapeControlCharacters(fonts.firstPattern());
  const std::string secondPattern = platform::escapeControlCharacters(fonts.secondPattern());
  switch (const GraphicsStart start = beginGraphics(screen, fonts)) {
    case GraphicsStart::Ok:
      break;
    case GraphicsStart::NoFontFiles:
      return {PlotFileOutcome::NoFontFiles, std::string(graphicsStartMessage(start)),
              "none in " + firstPattern + ", none in " + secondPattern};
    case GraphicsStart::CannotSetFont:
      return {PlotFileOutcome::CannotSetFont, std::string(graphicsStartMessage(start)),
              "no vector font \"modern\" among the font files found; " + firstPattern +
                  " is searched first, then " + secondPattern + " when it has none"};
  }
  // The null wait keeps drawCurve from clearing the screen, which writePng still has to read.
  drawTrajectoryPlot(screen, zMax, rMax, table, nullptr);
  const graphics::PngWriteResult png = graphics::writePng(screen, pngPath);
  // Comes before the result is examined, so graphics mode is left whether or not the image was
  // written.
  endGraphics(screen);
  if (!png.written) {
    return {PlotFileOutcome::ImageNotWritten, png.error, {}};
  }
  return {};
}

PlotFileResult writeTrajectoryPlot(const graphics::FontSearch& fonts,
                                   const engine::TrajectoryPlot& plot, const std::string& pngPath) {
  integration::TrajectoryTable table{};
  // Points beyond the shorter column or the table's capacity are dropped from the end.
  const std::size_t rows = std::min<std::size_t>(
      std::min(plot.Z.size(), plot.R.size()), integration::TrajectoryTable::kCapacity);
  table.rowCount = static_cast<std::int32_t>(rows);
  // Shifted by one to match the subspan that drawTrajectoryPlot takes.
  std::copy_n(plot.Z.begin(), rows, table.Z.begin() + 1);
  std::copy_n(plot.R.begin(), rows, table.R.begin() + 1);
  return writeTrajectoryPlot(fonts, plot.zMax, plot.rMax, table, pngPath);
}

}  // namespace crtbeam::graphics
