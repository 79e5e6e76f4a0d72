// The plot of the beam envelope R(Z): a grid with numbered lines, the axis names and a title
// (drawAxes), then the stored trajectory points joined by lines (drawCurve), which ends with
// the wait for Enter. Also the plot with the program's own arguments, and the headless plot
// written to a PNG file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "graphics/enter_wait.hpp"
#include "graphics/font_files.hpp"
#include "graphics/graphics_screen.hpp"
#include "engine/classic/integration/trajectory_table.hpp"
#include "engine/model.hpp"

namespace crtbeam::graphics {

inline constexpr std::string_view kZLabel = "Z , mm ";
inline constexpr std::string_view kRLabel = "R , mm ";
inline constexpr std::string_view kPlotTitle = "TRAEKTORIA ELECTRONNOGO PUCHKA";
inline constexpr std::int32_t kAxesColour = 7;   // light grey
inline constexpr std::int32_t kCurveColour = 2;  // green
inline constexpr float kSpanFraction = 0.7f;
inline constexpr float kLeftFraction = 0.1f;
inline constexpr float kBottomFraction = 0.2f;
inline constexpr std::int32_t kZDivisions = 9;
inline constexpr std::int32_t kRDivisions = 7;

// A number label: the value in six characters with five decimals and no digit before the
// point, then one blank (".04500 " for 0.045); six asterisks when it does not fit (1 or more,
// or negative but not zero to five decimals, or not a number). Rounded half away from zero on
// the exact value.
std::string plotNumberLabel(float value);

// The grid over the window zMin..zMax, rMin..rMax: rDivisions + 1 lines of constant R and
// zDivisions + 1 of constant Z, each numbered, then the axis names and the title. The window
// takes spanFraction of the screen's width and height, its lower left corner leftFraction of
// the width from the left and bottomFraction of the height from the bottom. Each division
// count must be at least 1 (std::invalid_argument otherwise).
void drawAxes(graphics::GraphicsScreen& screen, std::int32_t colour, float zMin, float zMax,
              float rMin, float rMax, float spanFraction, float leftFraction,
              float bottomFraction, std::int32_t zDivisions, std::int32_t rDivisions,
              std::string_view zLabel, std::string_view rLabel, std::string_view title);

// The N points (Z[k], R[k]), k = 0 .. N-1 (the table's rows 1 .. N), joined by lines in the
// colour's absolute value, points outside the window drawn on its border. A colour of 0 or
// more then waits for Enter through enterWait and clears the screen; a negative colour leaves
// the picture. A window of zero width or height draws no curve (its points have no place).
void drawCurve(graphics::GraphicsScreen& screen, std::int32_t colour, float zMin, float zMax,
               float rMin, float rMax, std::int32_t N, std::span<const float> Z,
               std::span<const float> R, float spanFraction, float leftFraction,
               float bottomFraction, graphics::EnterWait& enterWait);

// The plot of the stored trajectory with the program's arguments: the window 0..zMax by
// 0..rMax, the grid in light grey, the curve in green. With an enterWait the plot closes with
// it (and a cleared screen); without one nothing waits and the picture stays on the screen.
void drawTrajectoryPlot(graphics::GraphicsScreen& screen, float zMax, float rMax,
                        const integration::TrajectoryTable& table,
                        graphics::EnterWait* enterWait);

enum class PlotFileOutcome { Written, NoFontFiles, CannotSetFont, ImageNotWritten };

struct PlotFileResult {
  PlotFileOutcome outcome = PlotFileOutcome::Written;
  std::string errorText;  // the font message, or why the image could not be written
  std::string fontSearch;  // for a font failure: where the font files were looked for
};

// The headless plot: graphics mode with the label font, the plot without a wait, the screen
// written as a PNG image to pngPath, and graphics mode left.
PlotFileResult writeTrajectoryPlot(const graphics::FontSearch& fonts, float zMax, float rMax,
                                   const integration::TrajectoryTable& table,
                                   const std::string& pngPath);
// The same of what a model's trajectory plot draws (Request::plot at the door).
PlotFileResult writeTrajectoryPlot(const graphics::FontSearch& fonts,
                                   const engine::TrajectoryPlot& plot, const std::string& pngPath);

}  // namespace crtbeam::graphics
