/*
 * Condenses a sweep into a bounded number of cells and hands them to the plot module as a view of
 * plain pointers. The constructor cuts each axis into cells; add() then takes the points strictly
 * in grid order, because a point's place comes from a running position and not from its arguments.
 * view() points into the picture's own storage, and writeSweepPlot refuses a picture whose grid is
 * not filled. Data given as whole arrays are checked for size and fed through the same add().
 */
#include "graphics/sweep_plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "graphics/plot_module_loader.hpp"
#include "platform/escaped_text.hpp"

namespace crtbeam::graphics {

namespace {

// The first index of each of `cells` cells over `count` values, and count at the end.
std::vector<std::size_t> cellStarts(std::size_t count, std::size_t cells) {
  std::vector<std::size_t> starts(cells + 1);
  // Rounds c * count / cells up: 10 values in 4 cells start at 0, 3, 5, 8 and end at 10. With no
  // more cells than values, each cell gets at least one; cells must not be 0.
  for (std::size_t c = 0; c <= cells; ++c) starts[c] = (c * count + cells - 1) / cells;
  return starts;
}

plot_module::SweepCell emptyCell() {
  // NaN stands for no figure yet; the first value given to widen replaces it.
  constexpr float none = std::numeric_limits<float>::quiet_NaN();
  return {none, none, none, none, {}};
}

// The value itself must not be NaN, which would overwrite both bounds; add() passes finite figures
// only.
void widen(float& low, float& high, float value) {
  if (!(low <= value)) low = value;  // also when low is NaN
  if (!(high >= value)) high = value;
}

}  // namespace

SweepStateLabels defaultSweepStateLabels() {
  // The order must follow SweepPointState, whose values index both these labels and the counts of
  // a cell.
  return {"converged", "not converged", "failed (no result)", "no waist", "no lens position"};
}

SweepPicture::SweepPicture(std::vector<SweepPictureAxis> axes, std::string title,
                           SweepStateLabels labels)
    : title_(std::move(title)), labels_(std::move(labels)) {
  // The value functions are not kept: they are called only within this constructor, for the ends
  // of the cells.
  for (const SweepPictureAxis& axis : axes) {
    axes_.push_back({axis.name, axis.unit, axis.count, axis.logarithmic, {}});
  }
  const bool drawable = !axes_.empty() && axes_.size() <= 2 &&
                        std::all_of(axes_.begin(), axes_.end(),
                                    [](const Axis& axis) { return axis.count > 0; });
  // Leaves gridSize_ at 0, so that add() ignores every point and complete() stays false.
  if (!drawable) return;
  // A map has rows and columns of cells; a line (one axis, or two of which one has a single
  // value) has its cells along the axis that varies.
  const bool map = axes_.size() == 2 && axes_[0].count > 1 && axes_[1].count > 1;
  std::size_t cellCount = 1;
  gridSize_ = 1;
  for (std::size_t a = 0; a < axes_.size(); ++a) {
    const std::size_t count = axes_[a].count;
    // A map of 1000 by 200 values gets 400 by 200 cells; a line of 5000 values gets 1200, and an
    // axis with a single value gets one.
    const std::size_t room = map ? (a == 0 ? kSweepMapColumns : kSweepMapRows) : kSweepLineCells;
    cellStarts_[a] = cellStarts(count, std::min(count, room));
    const std::size_t cells = cellStarts_[a].size() - 1;
    for (std::size_t c = 0; c < cells; ++c) {
      axes_[a].cellValues.push_back(axes[a].value(cellStarts_[a][c]));
      // A cell of one value stores it twice, so cellValues holds two entries per cell whatever the
      // cell's size.
      axes_[a].cellValues.push_back(axes[a].value(cellStarts_[a][c + 1] - 1));
    }
    cellCount *= cells;
    gridSize_ *= count;
  }
  cells_.assign(cellCount, emptyCell());
}

SweepPicture::SweepPicture(const std::vector<SweepPlotAxis>& axes, std::string title,
                           SweepStateLabels labels)
    : SweepPicture(
          [&] {
            std::vector<SweepPictureAxis> made;
            for (const SweepPlotAxis& axis : axes) {
              // Points into the caller's vector, without a copy. That is enough because the
              // constructor delegated to has finished with the function before it returns.
              const std::vector<double>* values = &axis.values;
              made.push_back({axis.name, axis.unit, axis.values.size(),
                              [values](std::size_t k) { return (*values)[k]; }, axis.logarithmic});
            }
            return made;
          }(),
          std::move(title), std::move(labels)) {}

void SweepPicture::add(SweepPointState state, float minRadius, float NI) {
  // Surplus points are dropped; this also protects cells_, which is empty when the axes were
  // refused.
  if (added_ >= gridSize_) return;
  const bool valued = state == SweepPointState::Ok || state == SweepPointState::NotConverged;
  if (valued && !(std::isfinite(minRadius) && minRadius > 0 && std::isfinite(NI))) {
    state = SweepPointState::Failed;
  }
  const std::size_t columns = axes_.size() == 2 ? cellStarts_[1].size() - 1 : 1;
  // Cells lie row by row with the last axis fastest: with 300 cells along it, cell 2 of the first
  // axis and 5 of the last is entry 605.
  plot_module::SweepCell& cell = cells_[cell_[0] * columns + (axes_.size() == 2 ? cell_[1] : 0)];
  ++cell.counts[static_cast<std::size_t>(state)];
  if (state == SweepPointState::Ok || state == SweepPointState::NotConverged) {
    widen(cell.radiusLow, cell.radiusHigh, minRadius);
    widen(cell.NILow, cell.NIHigh, NI);
  }
  ++added_;
  // The next point's place: the last axis varies fastest.
  for (std::size_t a = axes_.size(); a-- > 0;) {
    // Counts like an odometer: in a grid of 2 by 3, the step after indices 0, 2 resets the last
    // axis to 0 and moves the first to 1.
    if (++index_[a] < axes_[a].count) {
      // One step enters at most one new cell, as no cell is empty. With starts 0, 3, 5, index 3
      // moves on to cell 1.
      if (index_[a] == cellStarts_[a][cell_[a] + 1]) ++cell_[a];
      break;
    }
    index_[a] = 0;
    cell_[a] = 0;
  }
}

// Without the first test a picture with refused axes would pass as complete, with 0 points of 0.
bool SweepPicture::complete() const { return gridSize_ > 0 && added_ == gridSize_; }

plot_module::SweepView SweepPicture::view() const {
  // Rebuilt on each call, so a further call rewrites the axis records an earlier view points to,
  // and one picture must not be viewed from two threads at once.
  axisViews_.clear();
  for (const Axis& axis : axes_) {
    axisViews_.push_back({axis.name.c_str(), axis.unit.c_str(), axis.cellValues.data(),
                          axis.count, axis.logarithmic});
  }
  plot_module::SweepView view{};
  view.axes = axisViews_.data();
  view.axisCount = axisViews_.size();
  for (std::size_t a = 0; a < 2 && a < axes_.size(); ++a) {
    view.cellStarts[a] = cellStarts_[a].data();
    // A refused picture has no starts; the test keeps the unsigned subtraction from wrapping.
    view.cellCounts[a] = cellStarts_[a].empty() ? 0 : cellStarts_[a].size() - 1;
  }
  view.cells = cells_.data();
  view.pointCount = added_;
  view.title = title_.c_str();
  for (std::size_t k = 0; k < labels_.size(); ++k) view.stateLabels[k] = labels_[k].c_str();
  return view;
}

bool writeSweepPlot(const SweepPicture& picture, const std::string& path, std::string& error,
                    const std::filesystem::path& moduleFolder) {
  if (!picture.complete()) {
    error = "cannot draw the picture " + platform::escapeControlCharacters(path) +
            ": the sweep's data do not fill its grid";
    return false;
  }
  // The view borrows from picture, which must stay unchanged until writePicture returns.
  const plot_module::SweepView view = picture.view();
  return writePicture(
      path, kDefaultPictureWidth, kDefaultPictureHeight,
      [&](const plot_module::Functions& module, const plot_module::PictureTarget& target,
          char* reason, std::size_t reasonSize) {
        return module.writeSweepPlot(view, target, reason, reasonSize);
      },
      moduleFolder, error);
}

bool writeSweepPlot(const SweepPicture& picture, const std::string& path, std::string& error) {
  return writeSweepPlot(picture, path, error, defaultPlotModuleFolder());
}

bool writeSweepPlot(const SweepPlotData& data, const std::string& path, std::string& error,
                    const std::filesystem::path& moduleFolder) {
  // No axes must give 0 here, since an empty product would claim one point.
  std::size_t gridSize = data.axes.empty() ? 0 : 1;
  for (const SweepPlotAxis& axis : data.axes) gridSize *= axis.values.size();
  // The loop below indexes all three arrays by k without a check, so their sizes must match first.
  // An axis without values passes with empty arrays and is then refused by complete().
  if (data.axes.empty() || data.axes.size() > 2 || data.minRadius.size() != gridSize ||
      data.NI.size() != gridSize || data.states.size() != gridSize) {
    error = "cannot draw the picture " + platform::escapeControlCharacters(path) +
            ": the sweep's data do not fill its grid";
    return false;
  }
  SweepPicture picture(data.axes, data.title, data.labels);
  for (std::size_t k = 0; k < gridSize; ++k) picture.add(data.states[k], data.minRadius[k], data.NI[k]);
  return writeSweepPlot(picture, path, error, moduleFolder);
}

bool writeSweepPlot(const SweepPlotData& data, const std::string& path, std::string& error) {
  return writeSweepPlot(data, path, error, defaultPlotModuleFolder());
}

}  // namespace crtbeam::graphics
