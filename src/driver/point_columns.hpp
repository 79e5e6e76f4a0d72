// Column pictures of the points of a sweep: each point calculated again with its trajectory
// (the batch keeps only the figures), then drawn; and the choice of the best points by a
// figure. For `crtbeam sweep --columns DIR` and `--columns-best N --by FIGURE`.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/classic/calculation.hpp"
#include "graphics/plot_module_loader.hpp"

namespace crtbeam::driver {

// The figures the best points can be chosen by, smallest first: "minRadius", "NI", "beta",
// "lensPower", "throw".
inline constexpr std::string_view kColumnFigures[] = {"minRadius", "NI", "beta", "lensPower",
                                                      "throw"};
bool isColumnFigure(std::string_view figure);

// The indices of the (at most) count points with the smallest value of figure, in the order
// of that value; ties keep the grid order. Only points that completed count (a failed or
// rejected point, or one whose figure is not a number, is never among the best).
std::vector<std::size_t> bestPoints(std::span<const classic::PointResult> results,
                                    std::string_view figure, std::size_t count);

// The file of point index (0-based) of a sweep of pointCount points in folder:
// "column-0042.png", with as many digits as the largest index needs (at least 4).
std::string columnPictureName(std::size_t index, std::size_t pointCount,
                              std::string_view extension);

// The picture of one point: the calculation of inputs with the lens at lens, drawn into path
// (PNG of width x height, or SVG or PDF by the extension). False with a reason when the point
// does not complete (no picture then) or the picture cannot be written.
bool writePointColumnPicture(
    const physics::InputParameters& inputs, float lens, const std::string& path,
    std::string& error, int width = graphics::kDefaultPictureWidth,
    int height = graphics::kDefaultPictureHeight,
    const std::filesystem::path& moduleFolder = graphics::defaultPlotModuleFolder());

}  // namespace crtbeam::driver
