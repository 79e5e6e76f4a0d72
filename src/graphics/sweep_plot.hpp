// The picture of a sweep: the spot radius and NI over one varied parameter (two panels), or a
// colour map of the spot radius over two (contour lines, a colour bar). Failed and
// non-converged points are marked as such. The picture is gathered point by point at its own
// resolution, so that a sweep of millions of points costs no more to draw than one of a few
// thousand: a one-parameter sweep of more points than the picture has columns keeps, for each
// column, the least and the largest of each figure and the kinds of point in it (a failure
// stays visible however many points share its column); a map of more points than it has
// pixels keeps a raster of the grid. Drawn by the plot module, which is loaded only when a plot
// is wanted.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "graphics/plot_module_interface.hpp"

namespace crtbeam::graphics {

struct SweepPlotAxis {
  std::string name, unit;       // e.g. "lens", "m"; unit may be empty
  std::vector<double> values;   // the grid values of this parameter, in order
  bool logarithmic = false;     // spaced logarithmically: drawn on a log axis
};

// NoWaist: the calculation completed, but its second pass found no waist behind the lens, so
// that its spot radius describes no focus (it may even be negative, the beam having crossed
// the axis): drawn as a point of its own kind, without a value. NoLensPosition: the model has
// no place for the lens there (no stored row of the classic model's first pass at that
// position): drawn apart from the failures, the map's shading going on beneath it.
enum class SweepPointState : std::uint8_t { Ok, NotConverged, Failed, NoWaist, NoLensPosition };

// What the key calls each kind of point, by SweepPointState.
using SweepStateLabels = std::array<std::string, plot_module::kSweepStates>;
SweepStateLabels defaultSweepStateLabels();

// A whole sweep's data at once.
struct SweepPlotData {
  std::vector<SweepPlotAxis> axes;   // 1 or 2; grid order: the LAST axis varies fastest
  std::vector<float> minRadius, NI;  // m, A; one per point
  std::vector<SweepPointState> states;
  std::string title;
  SweepStateLabels labels = defaultSweepStateLabels();
};

// The cells along an axis of this many values: one per value up to the room the picture has.
inline constexpr std::size_t kSweepLineCells = 1200;  // a one-parameter sweep's columns
inline constexpr std::size_t kSweepMapColumns = 400, kSweepMapRows = 300;

// An axis of the picture by its count and the value at each index, so that an axis of millions
// of values needs not be held.
struct SweepPictureAxis {
  std::string name, unit;
  std::size_t count = 0;
  std::function<double(std::size_t index)> value;
  bool logarithmic = false;
};

// The picture's data gathered point by point, in grid order.
class SweepPicture {
 public:
  // axes: 1 or 2 (the last varies fastest), each with at least one value.
  SweepPicture(std::vector<SweepPictureAxis> axes, std::string title,
               SweepStateLabels labels = defaultSweepStateLabels());
  SweepPicture(const std::vector<SweepPlotAxis>& axes, std::string title,
               SweepStateLabels labels = defaultSweepStateLabels());

  // The next point of the grid. A point that should have figures but whose radius is not a
  // positive number or whose NI is not finite counts as failed.
  void add(SweepPointState state, float minRadius, float NI);

  std::size_t pointCount() const { return added_; }
  // Whether every point of the grid has been added.
  bool complete() const;
  // The view the plot module draws (valid until this object is changed or moved).
  plot_module::SweepView view() const;

 private:
  struct Axis {
    std::string name, unit;
    std::size_t count = 0;
    bool logarithmic = false;
    std::vector<double> cellValues;  // the first and last value of each cell
  };
  std::vector<Axis> axes_;
  std::string title_;
  SweepStateLabels labels_;
  std::vector<std::size_t> cellStarts_[2];
  std::vector<plot_module::SweepCell> cells_;
  mutable std::vector<plot_module::SweepAxisView> axisViews_;  // made by view()
  std::size_t gridSize_ = 0;
  std::size_t added_ = 0;
  // Where the next point lies: its index along each axis and the cell of that index.
  std::size_t index_[2] = {0, 0}, cell_[2] = {0, 0};
};

// PNG, SVG or PDF by the path's extension; false with a reason in error.
bool writeSweepPlot(const SweepPicture& picture, const std::string& path, std::string& error);
bool writeSweepPlot(const SweepPicture& picture, const std::string& path, std::string& error,
                    const std::filesystem::path& moduleFolder);
// The same from a whole sweep's data (a grid they do not fill is refused).
bool writeSweepPlot(const SweepPlotData& data, const std::string& path, std::string& error);
bool writeSweepPlot(const SweepPlotData& data, const std::string& path, std::string& error,
                    const std::filesystem::path& moduleFolder);

}  // namespace crtbeam::graphics
