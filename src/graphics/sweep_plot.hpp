// The picture of a sweep: the spot radius and NI over one varied parameter (two panels), or a
// colour map of the spot radius over two (contour lines, a colour bar). Failed and
// non-converged points are marked as such. Drawn by the plot module, which is loaded only
// when a plot is wanted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace crtbeam::graphics {

struct SweepPlotAxis {
  std::string name, unit;       // e.g. "lens", "m"; unit may be empty
  std::vector<double> values;   // the grid values of this parameter, in order
  bool logarithmic = false;     // spaced logarithmically: drawn on a log axis
};

// NoWaist: the calculation completed, but its second pass found no waist behind the lens, so
// that its spot radius describes no focus (it may even be negative, the beam having crossed
// the axis): drawn as a point of its own kind, without a value.
enum class SweepPointState : std::uint8_t { Ok, NotConverged, Failed, NoWaist };

struct SweepPlotData {
  std::vector<SweepPlotAxis> axes;   // 1 or 2; grid order: the LAST axis varies fastest
  std::vector<float> minRadius, NI;  // m, A; one per point
  std::vector<SweepPointState> states;
  std::string title;
};

// PNG, SVG or PDF by the path's extension; false with a reason in error.
bool writeSweepPlot(const SweepPlotData& data, const std::string& path, std::string& error);
// The same with the plot module taken from a given folder (tests).
bool writeSweepPlot(const SweepPlotData& data, const std::string& path, std::string& error,
                    const std::filesystem::path& moduleFolder);

}  // namespace crtbeam::graphics
